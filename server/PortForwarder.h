#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QThread>

#include "server/ThreadedServices.h"

class QTcpSocket;
class PortForwarder;

// The one port forwarder; made when UPnP is first needed and kept until the process ends.
extern PortForwarder* portForwarder;

// Maps the listening ports on the home router by UPnP. Every operation only
// posts a call to the worker on its own thread and returns; the worker's log
// lines come back to LogLines in the GUI thread.
class PortForwarder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PortForwarder)

public:
    static constexpr char kLogArea[] = "Port Forwarding";
    // How long the exit waits for the router to drop our mappings.
    static constexpr int kExitWaitMs = 5000;
    // Tests of the real program on a busy machine give a longer wait with this variable (milliseconds).
    static constexpr char kExitWaitVariable[] = "QUILLFEN_UPNP_EXIT_WAIT_MS";

    PortForwarder();
    ~PortForwarder() override;

    // The global port forwarder, made on first use.
    static PortForwarder* Instance();

    void Init();
    // Maps i_port to the machine's side of ip_socket (its local address, read
    // here so the socket never crosses threads); null lets the worker choose.
    void AddPortMapping(QTcpSocket* ip_socket, int i_port);
    void RemovePortMapping(int i_port);
    // Removes every mapping this run made (UPnP switched off).
    void RemoveAllPortMappings();
    // At exit: removes this run's mappings and waits for the router, at most
    // i_timeoutMs. Does nothing when no forwarder was made or nothing was mapped.
    static void RemoveMappingsBeforeExit(int i_timeoutMs = ExitWaitFromEnvironment());
    static int ExitWaitFromEnvironment();

    // Whether the router may have dropped our mappings: none has succeeded in this run yet, or the
    // last success is a lease or more ago (Clock time).
    bool IsMappingOutdated() const;

public slots:
    void LogLines(QStringList i_lines);
    void OnPortMapped(int i_port);

private:
    QThread m_thread;
    ThreadedServices m_worker;
    // A mapping was asked for in this run, so the exit has something to remove.
    bool m_mappingRequested = false;
    // When a mapping last succeeded (Clock time); null before the first.
    QDateTime m_lastMapped;
};
