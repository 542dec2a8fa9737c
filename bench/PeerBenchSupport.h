// What the benches running the real client against peers over loopback share: the client in a
// home folder of its own, the data files it starts from, and waiting on the event loop.
#pragma once

#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ProcessFigure.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

namespace PeerBench {

// Runs the event loop until the condition holds or the time is up; whether it holds.
inline bool WaitFor(const std::function<bool()>& i_condition, int i_timeoutMs)
{
    QElapsedTimer l_timer;
    l_timer.start();
    // The loop sleeps until an event or the tick: a bench pinned to the client's cores must not spin
    // beside it (processEvents with a time alone returns at once when nothing waits, and the bench's
    // thread took more of the two cores than the client did).
    QTimer l_tick;
    l_tick.start(5);
    while (!i_condition()) {
        if (l_timer.elapsed() > i_timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

inline void Pause(int i_ms)
{
    WaitFor([]() { return false; }, i_ms);
}

using TestSupport::ProcessFigure;

// A connection from the loopback address i_from to the port: with i_wait made, and the socket
// blocks; without, started, and it does not. -1 when it failed (or could not even start).
inline int OpenConnection(quint32 i_from, quint16 i_port, bool i_wait)
{
    const int l_socket = ::socket(AF_INET, i_wait ? SOCK_STREAM : SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in l_local = {};
    l_local.sin_family = AF_INET;
    l_local.sin_addr.s_addr = htonl(i_from);
    ::bind(l_socket, reinterpret_cast<sockaddr*>(&l_local), sizeof(l_local));
    sockaddr_in l_remote = {};
    l_remote.sin_family = AF_INET;
    l_remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    l_remote.sin_port = htons(i_port);
    if (::connect(l_socket, reinterpret_cast<sockaddr*>(&l_remote), sizeof(l_remote)) != 0 && errno != EINPROGRESS) {
        ::close(l_socket);
        return -1;
    }
    return l_socket;
}

// The managers of the client, in this program, to write the data files the client starts from.
class DataFiles final : private TestSupport::TransferManagers
{
public:
    DataFiles() { StartManagers(); }
    ~DataFiles() { StopManagers(); }
    DataFiles(const DataFiles&) = delete;
    DataFiles& operator=(const DataFiles&) = delete;

    // The settings of a client listening on the ports, and what the case adds.
    QByteArray Build(quint16 i_port, quint16 i_obfuscatedPort, const std::function<void()>& i_extra,
                     const char* ip_logsVariable)
    {
        d.RemoveAllItems();
        Settings::Write(SettingKey::Username, Value("benchuser"));
        Settings::Write(SettingKey::Password, Value("secret"));
        Settings::Write(SettingKey::UseUpnp, Value("no"));
        Settings::Write(SettingKey::ListeningPort, Value(static_cast<int>(i_port)));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(static_cast<int>(i_obfuscatedPort)));
        // For looking into a run: with the variable set, the client logs.
        if (qEnvironmentVariableIsSet(ip_logsVariable)) {
            Settings::Write(SettingKey::ShowDiagnostics, Value("yes"));
            Settings::Write(SettingKey::UserLevelLogging, Value("yes"));
        }
        if (i_extra)
            i_extra();
        QTemporaryDir l_folder;
        const QString l_path = l_folder.filePath(QStringLiteral("data"));
        mp_dataSaver->Save(l_path);
        d.RemoveAllItems();
        QFile l_file(l_path);
        return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray();
    }
};

// The real client in a home folder of its own.
class Client final
{
public:
    Client()
        : m_port(TestSupport::FreePort())
        , m_obfuscatedPort(TestSupport::FreePort())
    {
        // For looking into a run: the client's home and its logs are kept.
        if (qEnvironmentVariableIsSet("BENCH_KEEP_HOMES")) {
            m_home.setAutoRemove(false);
            std::fprintf(stderr, "client home %s\n", qPrintable(Home()));
        }
    }
    ~Client()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    QString Home() const { return m_home.path(); }
    quint16 Port() const { return m_port; }
    quint16 ObfuscatedPort() const { return m_obfuscatedPort; }
    qint64 Pid() const { return m_process.processId(); }

    void Start(const QString& i_binary, int i_descriptorLimit, const QString& i_server, const QByteArray& i_data)
    {
        QFile l_data(QDir(Home()).filePath(QStringLiteral(".Quillfen")));
        l_data.open(QIODevice::WriteOnly);
        l_data.write(i_data);
        l_data.close();
        QFile l_script(QDir(Home()).filePath(QStringLiteral("prompt-script")));
        l_script.open(QIODevice::WriteOnly);
        l_script.write("\n");
        l_script.close();
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        l_environment.insert("QT_QPA_PLATFORM", "offscreen");
        l_environment.insert("HOME", Home());
        l_environment.insert("TMPDIR", Home());
        l_environment.insert("XDG_RUNTIME_DIR", Home());
        l_environment.insert("QUILLFEN_SERVER", i_server);
        l_environment.insert("QUILLFEN_WEB_HOST", "127.0.0.1:9");
        l_environment.insert("QUILLFEN_UPNP_GATEWAY", "http://127.0.0.1:9/rootDesc.xml");
        l_environment.insert("QUILLFEN_PROMPT_SCRIPT", l_script.fileName());
        m_process.setProcessEnvironment(l_environment);
        m_process.setWorkingDirectory(Home());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // prlimit runs the client in its own process: the limits are the client's. 0: this program's.
        if (i_descriptorLimit > 0)
            m_process.start(QStringLiteral("prlimit"),
                            {QStringLiteral("--nofile=%1:%1").arg(i_descriptorLimit), i_binary});
        else
            m_process.start(i_binary, QStringList());
    }

    bool WaitListening()
    {
        return WaitFor(
            [this]() {
                QTcpSocket l_probe;
                l_probe.connectToHost(QHostAddress::LocalHost, m_port);
                return l_probe.waitForConnected(200);
            },
            30000);
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_obfuscatedPort = 0;
};

// Times the client's acknowledgements of the private messages the server sends it: a window's
// thread that does not come back to its event loop acknowledges late.
class Acknowledgements final
{
public:
    Acknowledgements() { m_clock.start(); }

    void Ping(TestServer& io_server)
    {
        ++m_lastId;
        m_sent.insert(m_lastId, m_clock.elapsed());
        io_server.SendFrame(22, ServerBytes::Int32(m_lastId) + ServerBytes::Int32(1700000000) +
                                    ServerBytes::String("pinger") + ServerBytes::String("ping") + ServerBytes::Byte(1));
    }
    // Takes in an acknowledgement (code 23); whether the frame was one.
    bool OnFrame(const TestServer::Frame& i_frame)
    {
        if (i_frame.code != 23 || i_frame.payload.size() < 4)
            return false;
        const auto l_sent = m_sent.find(qFromLittleEndian<qint32>(i_frame.payload.constData()));
        if (l_sent != m_sent.end()) {
            m_longestMs = std::max(m_longestMs, m_clock.elapsed() - l_sent.value());
            m_sent.erase(l_sent);
        }
        return true;
    }
    // Starts a new phase: the longest acknowledgement counts from now on (those still awaited too).
    void StartPhase() { m_longestMs = 0; }
    // The longest acknowledgement, counting those still awaited until now.
    qint64 LongestStallMs() const
    {
        qint64 l_longest = m_longestMs;
        for (auto l_sent = m_sent.begin(); l_sent != m_sent.end(); ++l_sent)
            l_longest = std::max(l_longest, m_clock.elapsed() - l_sent.value());
        return l_longest;
    }

private:
    QElapsedTimer m_clock;
    qint32 m_lastId = 1000000;
    QHash<qint32, qint64> m_sent;
    qint64 m_longestMs = 0;
};

// The thread of a stranger's program, running its owner's loop until the owner ends: held as the
// owner's last member, it starts once the owner's other members are made and is asked to stop and
// joined before any of them goes.
class LoopThread final
{
public:
    template <typename Loop>
    explicit LoopThread(Loop i_loop)
        : m_thread(std::move(i_loop))
    {}
    ~LoopThread()
    {
        m_stop = true;
        m_thread.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    bool Stopping() const { return m_stop; }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}
