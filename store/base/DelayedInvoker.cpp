#include "store/base/DelayedInvoker.h"

#include <QDebug>
#include <QTimer>

DelayedInvoker* delayedInvoker = nullptr;

DelayedInvoker::DelayedInvoker(QObject* ip_parent)
    : QObject(ip_parent)
{
    delayedInvoker = this;
}

// The pending timers are children and go with the invoker, so their calls
// never happen.
DelayedInvoker::~DelayedInvoker()
{
    if (delayedInvoker == this)
        delayedInvoker = nullptr;
}

void DelayedInvoker::Invoke(QObject* ip_object, QString i_slot, int i_milliseconds)
{
    if (ip_object == nullptr) {
        qWarning() << "DelayedInvoker: no object for" << i_slot;
        return;
    }
    const Call l_call(ip_object, i_slot);
    if (m_pendingCalls.count(l_call) != 0)
        return;

    auto* lp_timer = new QTimer(this);
    lp_timer->setSingleShot(true);
    // Qt calls the slots of one signal in connection order: the pending mark
    // is cleared before the target runs.
    connect(lp_timer, &QTimer::timeout, this, &DelayedInvoker::OnTimeout);
    if (!connect(lp_timer, SIGNAL(timeout()), ip_object, i_slot.toLatin1().constData())) {
        qWarning() << "DelayedInvoker: cannot call" << i_slot << "on" << ip_object;
        delete lp_timer;
        return;
    }
    // Dropping the mark as soon as the object goes keeps a later object at
    // the same address from being taken for it.
    connect(ip_object, &QObject::destroyed, this, &DelayedInvoker::OnTargetDestroyed, Qt::UniqueConnection);

    m_pendingCalls.emplace(l_call, lp_timer);
    m_callsByTimer.emplace(lp_timer, l_call);
    lp_timer->start(i_milliseconds);
}

bool DelayedInvoker::IsPending(const QObject* ip_object, const QString& i_slot) const
{
    return m_pendingCalls.count(Call(ip_object, i_slot)) != 0;
}

void DelayedInvoker::OnTimeout()
{
    auto* lp_timer = qobject_cast<QTimer*>(sender());
    const auto l_found = m_callsByTimer.find(lp_timer);
    if (l_found == m_callsByTimer.end())
        return;
    const QObject* lp_object = l_found->second.first;
    m_pendingCalls.erase(l_found->second);
    m_callsByTimer.erase(l_found);
    lp_timer->deleteLater();

    const auto l_next = m_pendingCalls.lower_bound(Call(lp_object, QString()));
    if (l_next == m_pendingCalls.end() || l_next->first.first != lp_object)
        disconnect(lp_object, &QObject::destroyed, this, &DelayedInvoker::OnTargetDestroyed);
}

void DelayedInvoker::OnTargetDestroyed(QObject* ip_object)
{
    auto l_call = m_pendingCalls.lower_bound(Call(ip_object, QString()));
    while (l_call != m_pendingCalls.end() && l_call->first.first == ip_object) {
        QTimer* lp_timer = l_call->second;
        lp_timer->stop();
        lp_timer->deleteLater();
        m_callsByTimer.erase(lp_timer);
        l_call = m_pendingCalls.erase(l_call);
    }
}
