#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// A listening socket on 127.0.0.1 that never accepts and whose queue of waiting connections is full:
// the system drops every further connection request unanswered, so a connect to it neither completes
// nor fails for minutes, as to a server that is down behind a silent network. Written with plain
// system calls; nothing in the event loop accepts on it.
class FullBacklogListener final
{
    Q_DISABLE_COPY(FullBacklogListener)

public:
    FullBacklogListener() = default;
    ~FullBacklogListener();

    // Listens and fills the queue; false when either fails.
    bool Listen();
    quint16 Port() const { return m_port; }
    // "127.0.0.1:<port>", the form of the QUILLFEN_SERVER variable.
    QString Address() const { return QString("127.0.0.1:%1").arg(m_port); }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};
