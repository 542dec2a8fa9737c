/*
 * Passes port mapping work to a worker living on its own thread, using queued calls in one
 * direction and queued signals in the other. Calls run in the order they were posted, which the
 * wait at exit relies on. The object's own fields are used on its side only, so they need no lock.
 */
#include "server/PortForwarder.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSemaphore>
#include <QTcpSocket>

#include <memory>

#include "store/base/Clock.h"
#include "store/Log.h"

PortForwarder* portForwarder = nullptr;

PortForwarder::PortForwarder()
{
    m_thread.setObjectName(QStringLiteral("UPnP"));
    portForwarder = this;
    connect(&m_worker, &ThreadedServices::LinesReady, this, &PortForwarder::LogLines, Qt::QueuedConnection);
    connect(&m_worker, &ThreadedServices::PortMapped, this, &PortForwarder::OnPortMapped, Qt::QueuedConnection);
    m_worker.moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
}

PortForwarder::~PortForwarder()
{
    // The thread has to be finished before the members are destroyed: the worker goes first, and
    // destroying a QThread that still runs aborts the program.
    m_thread.exit(0);
    m_thread.wait();
    if (portForwarder == this)
        portForwarder = nullptr;
}

PortForwarder* PortForwarder::Instance()
{
    // The constructor stores the new object in portForwarder, so the result of new is not needed
    // here.
    if (portForwarder == nullptr)
        new PortForwarder;
    return portForwarder;
}

void PortForwarder::Init()
{
    // The slot is looked up by name at run time, so renaming it in the worker would still compile
    // but the call would fail.
    QMetaObject::invokeMethod(&m_worker, "Init", Qt::QueuedConnection);
}

void PortForwarder::AddPortMapping(QTcpSocket* ip_socket, int i_port)
{
    const QString l_address = ip_socket == nullptr ? QString() : ip_socket->localAddress().toString();
    // Set when asked, not when mapped, so the exit also cleans up after a request whose outcome is
    // not known yet.
    m_mappingRequested = true;
    QMetaObject::invokeMethod(&m_worker, "AddPortMapping", Qt::QueuedConnection, Q_ARG(QString, l_address),
                              Q_ARG(int, i_port));
}

void PortForwarder::RemovePortMapping(int i_port)
{
    QMetaObject::invokeMethod(&m_worker, "RemovePortMapping", Qt::QueuedConnection, Q_ARG(int, i_port));
}

void PortForwarder::RemoveAllPortMappings()
{
    QMetaObject::invokeMethod(&m_worker, "RemoveAllPortMappings", Qt::QueuedConnection);
}

void PortForwarder::RemoveMappingsBeforeExit(int i_timeoutMs)
{
    // Looks at the global directly, because Instance() would create a forwarder just to shut it
    // down.
    if (portForwarder == nullptr || !portForwarder->m_mappingRequested)
        return;
    portForwarder->RemoveAllPortMappings();
    // Shared, so a worker that answers after we gave up releases a live semaphore.
    auto lp_done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        &portForwarder->m_worker, [lp_done] { lp_done->release(); }, Qt::QueuedConnection);
    // The release was posted behind the removal, so getting it means the removal call has
    // returned; after the timeout the exit simply goes on.
    lp_done->tryAcquire(1, i_timeoutMs);
    // The removal's lines are still queued for us: log them before the window goes.
    QCoreApplication::sendPostedEvents(portForwarder, QEvent::MetaCall);
}

int PortForwarder::ExitWaitFromEnvironment()
{
    bool l_ok = false;
    const int l_wait = qEnvironmentVariableIntValue(kExitWaitVariable, &l_ok);
    // Unset, non-numeric, zero and negative values all fall back to kExitWaitMs.
    return l_ok && l_wait > 0 ? l_wait : kExitWaitMs;
}

bool PortForwarder::IsMappingOutdated() const
{
    return m_lastMapped.isNull() || m_lastMapped.secsTo(Clock::Now()) >= ThreadedServices::kLeaseSeconds;
}

void PortForwarder::OnPortMapped(int)
{
    // The port is ignored: one time stands for all mappings, and the latest success on either port
    // renews it.
    m_lastMapped = Clock::Now();
}

void PortForwarder::LogLines(QStringList i_lines)
{
    for (const QString& l_line : i_lines)
        Log(kLogArea, 1, l_line);
}
