#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <utility>

class QTimer;

// Calls a slot of an object once after a delay, folding the requests that
// come while that call is pending into it, so that a burst of events leads
// to one piece of follow-up work.
class DelayedInvoker final : public QObject
{
    Q_OBJECT

public:
    // Sets delayedInvoker.
    explicit DelayedInvoker(QObject* ip_parent = nullptr);
    ~DelayedInvoker() override;

    // Asks for one call of i_slot (as SLOT() writes it, "1Sort()") on
    // ip_object after i_milliseconds. While that call is pending, further
    // requests change nothing, whatever their delay. Calls still pending
    // when the invoker or the object goes are never made.
    void Invoke(QObject* ip_object, QString i_slot, int i_milliseconds);

    bool IsPending(const QObject* ip_object, const QString& i_slot) const;

private slots:
    // Reached before the target slot, so the target may ask again.
    void OnTimeout();
    void OnTargetDestroyed(QObject* ip_object);

private:
    Q_DISABLE_COPY(DelayedInvoker)

    using Call = std::pair<const QObject*, QString>;

    std::map<Call, QTimer*> m_pendingCalls;
    std::map<QTimer*, Call> m_callsByTimer;
};

extern DelayedInvoker* delayedInvoker;
