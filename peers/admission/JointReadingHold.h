#pragma once

#include "peers/admission/ReadingHold.h"

#include <QtGlobal>

// The reading holds of two owners as one: the line of queue requests and the answers waiting for the
// worker. A connection waits unread while either holds it, and has requests waiting while either has.
class JointReadingHold final : public ReadingHold
{
    Q_DISABLE_COPY(JointReadingHold)

public:
    enum class Owner
    {
        QueueRequests,
        Answers
    };

    JointReadingHold() = default;

    void Set(Owner i_owner, const ReadingHold* ip_hold);
    bool Empty() const { return mp_queueRequests == nullptr && mp_answers == nullptr; }

    bool HoldsReading(const QHostAddress& i_address, const QString& i_user) const override;
    bool HasWaiting(const QHostAddress& i_address, const QString& i_user) const override;

private:
    const ReadingHold* mp_queueRequests = nullptr;
    const ReadingHold* mp_answers = nullptr;
};
