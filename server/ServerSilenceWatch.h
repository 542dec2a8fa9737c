#pragma once

#include <QObject>
#include <QTimer>

// Notices a server that has gone quiet under an open socket: a server process that hangs, or a link
// that drops every packet, leaves the connection standing for many minutes, and the system's own
// keep-alive probes are answered by the far system even for a stopped process. Once a whole interval
// has passed without a byte from the server, a probe (a request the server answers) is due; when the
// next interval passes without a byte too, the server counts as gone. So a dead server is noticed two
// to three intervals after the last byte it sent. Knows no socket: the connection tells it what it
// hears and acts on its signals.
class ServerSilenceWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ServerSilenceWatch)

public:
    static constexpr int kDefaultIntervalMs = 40000;
    // Another interval in milliseconds, for tests that cannot wait minutes.
    static constexpr char kIntervalVariable[] = "QUILLFEN_SERVER_SILENCE_MS";

    explicit ServerSilenceWatch(int i_intervalMs = kDefaultIntervalMs, QObject* ip_parent = nullptr);

    // The interval from the environment variable, or the default when it is unset or not a positive
    // number.
    static int IntervalFromEnvironment();

    int Interval() const { return m_timer.interval(); }
    void SetInterval(int i_intervalMs);

    // Watching starts with a login and ends with the connection.
    void Start();
    void Stop();
    bool IsWatching() const { return m_timer.isActive(); }
    // Something came from the server.
    void OnHeard() { m_heard = true; }

signals:
    void ProbeDue();
    void Silent();

private slots:
    void OnInterval();

private:
    QTimer m_timer;
    bool m_heard = false;
    bool m_probeSent = false;
};
