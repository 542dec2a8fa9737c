#pragma once

#include "peers/admission/ReadingHold.h"

#include <QtGlobal>

// The reading holds of three owners as one: the line of queue requests, the answers waiting for room
// on the worker, and the answers the worker has taken and is making. A connection waits unread while
// any holds it, and has requests waiting while any has.
class JointReadingHold final : public ReadingHold
{
    Q_DISABLE_COPY(JointReadingHold)

public:
    enum class Owner
    {
        QueueRequests,
        Answers,
        AnswersInMaking
    };

    JointReadingHold() = default;

    void Set(Owner i_owner, const ReadingHold* ip_hold);
    bool Empty() const { return mp_queueRequests == nullptr && mp_answers == nullptr && mp_answersInMaking == nullptr; }

    bool HoldsReading(const QHostAddress& i_address, const QString& i_user) const override;
    bool HasWaiting(const QHostAddress& i_address, const QString& i_user) const override;

private:
    const ReadingHold* mp_queueRequests = nullptr;
    const ReadingHold* mp_answers = nullptr;
    const ReadingHold* mp_answersInMaking = nullptr;
};
