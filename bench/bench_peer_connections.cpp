// Peer connection benchmark: the real client against strangers over loopback that hold its
// connections, its descriptors or its send buffers. For each case it prints the growth of resident
// memory to its peak, how many of 20 well-behaved peers (each from an address of its own) were
// answered within 5 s, and the longest any answered one waited; the churn case adds the client's CPU
// seconds while connections replace each other at its full cap, the one-address case how many of the
// connections behind one address were closed and how many of their requests were answered. Given two clients (the base build
// and the changed one), it runs them in turn, case by case, so that both meet the same load, and
// prints the median of the runs. Run release builds by hand; needs prlimit(1):
//   bench_peer_connections <client> [<other client>] [runs] [--case=<index from 0>]

#include "store/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kWellBehavedPeers = 20;
constexpr int kAnswerWindowMs = 5000;
constexpr int kSettleMs = 10000;

QByteArray UInt32(quint32 i_value)
{
    QByteArray l_bytes(4, '\0');
    qToLittleEndian(i_value, l_bytes.data());
    return l_bytes;
}

QByteArray String(const QByteArray& i_text)
{
    return UInt32(quint32(i_text.size())) + i_text;
}

QByteArray Frame(const QByteArray& i_message)
{
    return UInt32(quint32(i_message.size())) + i_message;
}

QByteArray Handshake(const QByteArray& i_name)
{
    return Frame(QByteArray(1, '\1') + String(i_name) + String("P") + UInt32(0));
}

QByteArray Message(quint32 i_code)
{
    return Frame(UInt32(i_code));
}

// Runs the event loop until the condition holds or the time is up; whether it holds.
bool WaitFor(const std::function<bool()>& i_condition, int i_timeoutMs)
{
    QElapsedTimer l_timer;
    l_timer.start();
    while (!i_condition()) {
        if (l_timer.elapsed() > i_timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

qint64 ProcessFigure(qint64 i_pid, const QByteArray& i_name)
{
    QFile l_status(QStringLiteral("/proc/%1/status").arg(i_pid));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n'))
        if (l_line.startsWith(i_name + ':'))
            return l_line.mid(i_name.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

quint16 FreePort()
{
    QTcpServer l_server;
    l_server.listen(QHostAddress::LocalHost, 0);
    return l_server.serverPort();
}

// A connection that never reads, written with blocking system calls.
class DeafConnection final
{
public:
    explicit DeafConnection(quint16 i_port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        const int l_small = 4096;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &l_small, sizeof(l_small));
        sockaddr_in l_address = {};
        l_address.sin_family = AF_INET;
        l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        l_address.sin_port = htons(i_port);
        m_connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&l_address), sizeof(l_address)) == 0;
    }
    ~DeafConnection()
    {
        // Wakes a write blocked on it in another thread.
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
    }
    DeafConnection(const DeafConnection&) = delete;
    DeafConnection& operator=(const DeafConnection&) = delete;

    // Blocks until written or refused.
    void Write(const QByteArray& i_bytes)
    {
        qint64 l_written = 0;
        while (m_connected && l_written < i_bytes.size()) {
            const ssize_t l_count =
                ::send(m_socket, i_bytes.constData() + l_written, size_t(i_bytes.size() - l_written), MSG_NOSIGNAL);
            if (l_count <= 0)
                return;
            l_written += l_count;
        }
    }

private:
    int m_socket = -1;
    bool m_connected = false;
};

// The real client in a home folder of its own, logged in to nothing.
class Client final
{
public:
    Client(const QString& i_binary, int i_descriptorLimit, const QString& i_picture)
    {
        m_port = FreePort();
        const QString l_home = m_home.path();
        {
            Data l_store;
            DataSaver l_saver(&l_store);
            Settings::DeclareSavedTypes(l_store, l_saver);
            const auto l_setting = [&l_store](const char* ip_key, const QString& i_value) {
                l_store[Settings::KeyType]->GetItem(Value(ip_key)) +=
                    l_store[Settings::ValueType]->GetItem(Value(i_value));
            };
            l_setting(SettingKey::Username, QStringLiteral("benchuser"));
            l_setting(SettingKey::Password, QStringLiteral("secret"));
            l_setting(SettingKey::UseUpnp, QStringLiteral("no"));
            l_setting(SettingKey::ListeningPort, QString::number(m_port));
            l_setting(SettingKey::ObfuscatedListeningPort, QString::number(FreePort()));
            if (!i_picture.isEmpty())
                l_setting(SettingKey::UserPictureFile, i_picture);
            l_saver.Save(QDir(l_home).filePath(QStringLiteral(".Quillfen")));
        }
        QFile l_script(QDir(l_home).filePath(QStringLiteral("prompt-script")));
        l_script.open(QIODevice::WriteOnly);
        l_script.write("\n");
        l_script.close();
        QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
        l_environment.insert("QT_QPA_PLATFORM", "offscreen");
        l_environment.insert("HOME", l_home);
        l_environment.insert("TMPDIR", l_home);
        l_environment.insert("XDG_RUNTIME_DIR", l_home);
        l_environment.insert("QUILLFEN_SERVER", QStringLiteral("127.0.0.1:%1").arg(FreePort()));
        l_environment.insert("QUILLFEN_WEB_HOST", "127.0.0.1:9");
        l_environment.insert("QUILLFEN_UPNP_GATEWAY", "http://127.0.0.1:9/rootDesc.xml");
        l_environment.insert("QUILLFEN_PROMPT_SCRIPT", l_script.fileName());
        m_process.setProcessEnvironment(l_environment);
        m_process.setWorkingDirectory(l_home);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // prlimit runs the client in its own process: the limits are the client's. 0: this program's.
        if (i_descriptorLimit > 0)
            m_process.start(QStringLiteral("prlimit"),
                            {QStringLiteral("--nofile=%1:%1").arg(i_descriptorLimit), i_binary});
        else
            m_process.start(i_binary, QStringList());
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

    quint16 Port() const { return m_port; }
    qint64 Pid() const { return m_process.processId(); }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    quint16 m_port = 0;
};

struct Figures
{
    qint64 m_growth = 0;
    int m_answered = 0;
    qint64 m_longestWaitMs = 0;
    int m_descriptors = 0;
    // Case figures; -1 where the case does not measure them.
    double m_cpuSeconds = -1;
    int m_closed = -1;
    int m_requestsAnswered = -1;
    int m_requests = -1;
};

// The CPU seconds (user and system) a process has used; -1 when they cannot be read.
double CpuSeconds(qint64 i_pid)
{
    QFile l_stat(QStringLiteral("/proc/%1/stat").arg(i_pid));
    if (!l_stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray l_text = l_stat.readAll();
    // The fields after the command name, which may hold spaces, start after its closing bracket.
    const QList<QByteArray> l_fields = l_text.mid(l_text.lastIndexOf(')') + 2).split(' ');
    if (l_fields.size() < 13)
        return -1;
    return double(l_fields[11].toLongLong() + l_fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A connection from a loopback address that says who it is and sends one message, with blocking
// system calls; it never reads.
int OpenIdentified(quint16 i_port, quint32 i_from, const QByteArray& i_name)
{
    const int l_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in l_local = {};
    l_local.sin_family = AF_INET;
    l_local.sin_addr.s_addr = htonl(i_from);
    ::bind(l_socket, reinterpret_cast<sockaddr*>(&l_local), sizeof(l_local));
    sockaddr_in l_address = {};
    l_address.sin_family = AF_INET;
    l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    l_address.sin_port = htons(i_port);
    if (::connect(l_socket, reinterpret_cast<sockaddr*>(&l_address), sizeof(l_address)) != 0) {
        ::close(l_socket);
        return -1;
    }
    const QByteArray l_bytes = Handshake(i_name) + Message(99);
    ::send(l_socket, l_bytes.constData(), size_t(l_bytes.size()), MSG_NOSIGNAL);
    return l_socket;
}

// Holds descriptors until destroyed.
struct Descriptors
{
    std::vector<int> m_descriptors;
    ~Descriptors()
    {
        for (int l_descriptor : m_descriptors)
            ::close(l_descriptor);
    }
};

constexpr int kFullCap = 4096;
constexpr int kReplacements = 1648;

// Fills the client's cap of 4,096 connections from 128 addresses, then opens 1,648 more, each of
// which replaces one; the client's CPU seconds over the replacements.
void ChurnAtTheCap(quint16 i_port, qint64 i_pid, std::vector<std::shared_ptr<void>>& o_held, Figures& o_figures)
{
    auto lp_held = std::make_shared<Descriptors>();
    o_held.push_back(lp_held);
    const auto Open = [&](int i_index) {
        const quint32 l_from = (127u << 24) | (2u << 8) | quint32(1 + i_index % 128);
        const int l_socket = OpenIdentified(i_port, l_from, "churn" + QByteArray::number(i_index));
        if (l_socket >= 0)
            lp_held->m_descriptors.push_back(l_socket);
    };
    for (int l_index = 0; l_index < kFullCap; ++l_index) {
        Open(l_index);
        if (l_index % 64 == 63)
            WaitFor([]() { return false; }, 20);
    }
    // Every one taken in and identified before the replacements start.
    WaitFor([]() { return false; }, 3000);
    const double l_before = CpuSeconds(i_pid);
    for (int l_index = 0; l_index < kReplacements; ++l_index) {
        Open(kFullCap + l_index);
        if (l_index % 16 == 15)
            WaitFor([]() { return false; }, 10);
    }
    WaitFor([]() { return false; }, 3000);
    o_figures.m_cpuSeconds = CpuSeconds(i_pid) - l_before;
}

constexpr int kBehindOneAddress = 40;
constexpr int kRequestsEach = 6;
constexpr int kRequestEveryMs = 5500;

// 40 well-behaved peers behind one address (a NAT), each with one messaging connection, ask for the
// user information every 5.5 s; how many connections were closed and how many requests answered.
void BehindOneAddress(quint16 i_port, Figures& o_figures)
{
    struct Peer
    {
        std::unique_ptr<QTcpSocket> mp_socket;
        QByteArray m_received;
        int m_answers = 0;
        bool m_closed = false;
    };
    std::vector<Peer> l_peers(kBehindOneAddress);
    for (int l_index = 0; l_index < kBehindOneAddress; ++l_index) {
        Peer& l_peer = l_peers[size_t(l_index)];
        l_peer.mp_socket = std::make_unique<QTcpSocket>();
        l_peer.mp_socket->bind(QHostAddress(QStringLiteral("127.0.3.1")));
        l_peer.mp_socket->connectToHost(QHostAddress::LocalHost, i_port);
        l_peer.mp_socket->write(Handshake("nat" + QByteArray::number(l_index)));
        WaitFor([]() { return false; }, 20);
    }
    const auto Collect = [&]() {
        for (Peer& l_peer : l_peers) {
            l_peer.m_received += l_peer.mp_socket->readAll();
            // Whole frames only: the length, then the code.
            while (l_peer.m_received.size() >= 8) {
                const quint32 l_length = qFromLittleEndian<quint32>(l_peer.m_received.constData());
                if (quint32(l_peer.m_received.size()) < 4 + l_length)
                    break;
                if (qFromLittleEndian<quint32>(l_peer.m_received.constData() + 4) == 16)
                    ++l_peer.m_answers;
                l_peer.m_received.remove(0, int(4 + l_length));
            }
            l_peer.m_closed = l_peer.m_closed || l_peer.mp_socket->state() != QAbstractSocket::ConnectedState;
        }
    };
    for (int l_round = 0; l_round < kRequestsEach; ++l_round) {
        for (Peer& l_peer : l_peers)
            if (l_peer.mp_socket->state() == QAbstractSocket::ConnectedState)
                l_peer.mp_socket->write(Message(15));
        WaitFor(
            [&]() {
                Collect();
                return false;
            },
            kRequestEveryMs);
    }
    o_figures.m_closed = 0;
    o_figures.m_requestsAnswered = 0;
    for (const Peer& l_peer : l_peers) {
        o_figures.m_closed += l_peer.m_closed ? 1 : 0;
        o_figures.m_requestsAnswered += l_peer.m_answers;
    }
    o_figures.m_requests = kBehindOneAddress * kRequestsEach;
}

// 20 well-behaved peers, from 127.0.0.2 on, say who they are and ask for the user information at
// once; how many are answered within the window and the longest wait of those.
void ProbeWellBehaved(quint16 i_port, Figures& o_figures)
{
    struct Peer
    {
        std::unique_ptr<QTcpSocket> mp_socket;
        QByteArray m_received;
        qint64 m_answeredMs = -1;
    };
    std::vector<Peer> l_peers(kWellBehavedPeers);
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_index = 0; l_index < kWellBehavedPeers; ++l_index) {
        Peer& l_peer = l_peers[size_t(l_index)];
        l_peer.mp_socket = std::make_unique<QTcpSocket>();
        l_peer.mp_socket->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + l_index)));
        l_peer.mp_socket->connectToHost(QHostAddress::LocalHost, i_port);
        l_peer.mp_socket->write(Handshake("wellbehaved" + QByteArray::number(l_index)) + Message(15));
    }
    WaitFor(
        [&]() {
            bool l_all = true;
            for (Peer& l_peer : l_peers) {
                l_peer.m_received += l_peer.mp_socket->readAll();
                // The reply's code follows its length.
                if (l_peer.m_answeredMs < 0 && l_peer.m_received.size() >= 8 &&
                    qFromLittleEndian<quint32>(l_peer.m_received.constData() + 4) == 16)
                    l_peer.m_answeredMs = l_timer.elapsed();
                l_all = l_all && l_peer.m_answeredMs >= 0;
            }
            return l_all;
        },
        kAnswerWindowMs);
    for (const Peer& l_peer : l_peers) {
        if (l_peer.m_answeredMs < 0)
            continue;
        ++o_figures.m_answered;
        o_figures.m_longestWaitMs = std::max(o_figures.m_longestWaitMs, l_peer.m_answeredMs);
    }
}

// Strangers on 127.0.0.1 holding 64 connections without a byte, opening a new one for each that
// closes, up to a number of attempts.
class SilentCrowd final
{
public:
    SilentCrowd(quint16 i_port, int i_attempts)
        : m_port(i_port)
        , m_attemptsLeft(i_attempts)
    {
        for (int l_index = 0; l_index < 64; ++l_index)
            Open();
    }
    SilentCrowd(const SilentCrowd&) = delete;
    SilentCrowd& operator=(const SilentCrowd&) = delete;

private:
    void Open()
    {
        if (m_attemptsLeft <= 0)
            return;
        --m_attemptsLeft;
        auto lp_socket = std::make_unique<QTcpSocket>();
        QObject::connect(lp_socket.get(), &QTcpSocket::disconnected, &m_owner, [this]() { Open(); });
        lp_socket->connectToHost(QHostAddress::LocalHost, m_port);
        m_sockets.push_back(std::move(lp_socket));
    }

    quint16 m_port = 0;
    int m_attemptsLeft = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    // Last, so that it goes first: a socket closed on the way out opens no other.
    QObject m_owner;
};

// 1,200 connections from 200 addresses that say who they are and send one message.
void IdentifiedCrowd(quint16 i_port, std::vector<std::shared_ptr<void>>& o_held)
{
    std::vector<std::shared_ptr<QTcpSocket>> l_sockets;
    for (int l_index = 0; l_index < 1200; ++l_index) {
        auto lp_socket = std::make_shared<QTcpSocket>();
        lp_socket->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(1 + l_index % 200)));
        lp_socket->connectToHost(QHostAddress::LocalHost, i_port);
        lp_socket->write(Handshake("crowd" + QByteArray::number(l_index)) + Message(99));
        o_held.push_back(lp_socket);
        l_sockets.push_back(lp_socket);
        // In batches, as strangers arriving over seconds would: each says who it is before the next come.
        if (l_index % 25 == 24)
            WaitFor([]() { return false; }, 50);
    }
    // Every one in and written, or turned away.
    WaitFor(
        [&]() {
            return std::all_of(l_sockets.begin(), l_sockets.end(), [](const std::shared_ptr<QTcpSocket>& i_socket) {
                return i_socket->state() == QAbstractSocket::UnconnectedState ||
                       (i_socket->state() == QAbstractSocket::ConnectedState && i_socket->bytesToWrite() == 0);
            });
        },
        30000);
}

struct Case
{
    const char* mp_name;
    int m_descriptorLimit;
    bool m_picture;
    // Sets the strangers on the client; what they hold lives until the probe is done.
    std::function<void(quint16, std::vector<std::shared_ptr<void>>&, std::thread&)> m_attack;
    // Measures what the case adds to the figures, given the client's port and process.
    std::function<void(quint16, qint64, std::vector<std::shared_ptr<void>>&, Figures&)> m_measure = {};
};

Figures RunCase(const Case& i_case, const QString& i_binary, const QString& i_picture)
{
    Figures l_figures;
    Client l_client(i_binary, i_case.m_descriptorLimit, i_case.m_picture ? i_picture : QString());
    if (!l_client.WaitListening()) {
        std::fprintf(stderr, "client did not listen\n");
        return l_figures;
    }
    WaitFor([]() { return false; }, 1000);
    const qint64 l_before = ProcessFigure(l_client.Pid(), "VmRSS");
    std::vector<std::shared_ptr<void>> l_held;
    std::thread l_writer;
    i_case.m_attack(l_client.Port(), l_held, l_writer);
    if (i_case.m_measure)
        i_case.m_measure(l_client.Port(), l_client.Pid(), l_held, l_figures);
    l_figures.m_descriptors =
        int(QDir(QStringLiteral("/proc/%1/fd").arg(l_client.Pid())).entryList(QDir::Files | QDir::System).size());
    ProbeWellBehaved(l_client.Port(), l_figures);
    // What the strangers started may go on growing after the probe.
    WaitFor([]() { return false; }, kSettleMs);
    l_figures.m_growth = ProcessFigure(l_client.Pid(), "VmHWM") - l_before;
    // Closing the deaf connection ends a write still blocked on it.
    l_held.clear();
    if (l_writer.joinable())
        l_writer.join();
    return l_figures;
}

template <typename T>
T Median(std::vector<T> i_values)
{
    std::sort(i_values.begin(), i_values.end());
    return i_values.empty() ? T() : i_values[i_values.size() / 2];
}

}

int main(int argc, char* argv[])
{
    QCoreApplication l_application(argc, argv);
    const QStringList l_arguments = l_application.arguments();
    if (l_arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_peer_connections <client> [<other client>] [runs]\n");
        return 2;
    }
    rlimit l_limit = {};
    getrlimit(RLIMIT_NOFILE, &l_limit);
    l_limit.rlim_cur = l_limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l_limit);

    QStringList l_clients = {l_arguments[1]};
    int l_runs = 3;
    int l_onlyCase = -1;
    for (int l_index = 2; l_index < l_arguments.size(); ++l_index) {
        if (l_arguments[l_index].startsWith(QStringLiteral("--case="))) {
            l_onlyCase = l_arguments[l_index].mid(7).toInt();
            continue;
        }
        bool l_number = false;
        const int l_value = l_arguments[l_index].toInt(&l_number);
        if (l_number)
            l_runs = l_value;
        else
            l_clients << l_arguments[l_index];
    }
    QTemporaryDir l_folder;
    const QString l_picture = l_folder.filePath(QStringLiteral("me.png"));
    {
        QFile l_file(l_picture);
        l_file.open(QIODevice::WriteOnly);
        l_file.write(QByteArray(2 * int(kMiB), 'p'));
    }

    const std::vector<Case> l_cases = {
        {"64 silent sockets from one address, reopened (2,000 attempts)", 0, false,
         [](quint16 i_port, auto& o_held, auto&) {
             o_held.push_back(std::make_shared<SilentCrowd>(i_port, 2000));
             WaitFor([]() { return false; }, 1000);
         }},
        {"1,200 identified connections from 200 addresses, 1,024 descriptors", 1024, false,
         [](quint16 i_port, auto& o_held, auto&) { IdentifiedCrowd(i_port, o_held); }},
        {"700 unread user-info requests, 2 MB picture", 0, true,
         [](quint16 i_port, auto& o_held, auto&) {
             auto lp_deaf = std::make_shared<DeafConnection>(i_port);
             QByteArray l_requests = Handshake("reader");
             for (int l_index = 0; l_index < 700; ++l_index)
                 l_requests += Message(15);
             lp_deaf->Write(l_requests);
             o_held.push_back(lp_deaf);
         }},
        {"16 MB of unread user-info requests, no picture", 0, false,
         [](quint16 i_port, auto& o_held, auto& o_writer) {
             auto lp_deaf = std::make_shared<DeafConnection>(i_port);
             o_held.push_back(lp_deaf);
             DeafConnection* const lp_raw = lp_deaf.get();
             o_writer = std::thread([lp_raw]() {
                 QByteArray l_requests = Handshake("reader");
                 const QByteArray l_request = Message(15);
                 for (int l_index = 0; l_index < 2 * 1024 * 1024; ++l_index)
                     l_requests += l_request;
                 lp_raw->Write(l_requests);
             });
             WaitFor([]() { return false; }, 500);
         }},
        {"churn at the full cap: 4,096 connections from 128 addresses, 1,648 replacements", kFullCap + 256, false,
         [](quint16, auto&, auto&) {},
         [](quint16 i_port, qint64 i_pid, auto& o_held, Figures& o_figures) {
             ChurnAtTheCap(i_port, i_pid, o_held, o_figures);
         }},
        {"40 well-behaved peers behind one address, 6 user-info requests each", 0, false, [](quint16, auto&, auto&) {},
         [](quint16 i_port, qint64, auto&, Figures& o_figures) { BehindOneAddress(i_port, o_figures); }},
    };

    std::printf("%d runs per client and case, medians; %d well-behaved peers, answered within %d ms\n", l_runs,
                kWellBehavedPeers, kAnswerWindowMs);
    for (size_t l_caseIndex = 0; l_caseIndex < l_cases.size(); ++l_caseIndex) {
        if (l_onlyCase >= 0 && size_t(l_onlyCase) != l_caseIndex)
            continue;
        const Case& l_case = l_cases[l_caseIndex];
        std::vector<std::vector<Figures>> l_results(size_t(l_clients.size()));
        for (int l_run = 0; l_run < l_runs; ++l_run)
            for (int l_client = 0; l_client < l_clients.size(); ++l_client)
                l_results[size_t(l_client)].push_back(RunCase(l_case, l_clients[l_client], l_picture));
        std::printf("%s\n", l_case.mp_name);
        for (int l_client = 0; l_client < l_clients.size(); ++l_client) {
            std::vector<qint64> l_growth;
            std::vector<int> l_answered;
            std::vector<qint64> l_wait;
            std::vector<int> l_descriptors;
            std::vector<double> l_cpu;
            std::vector<int> l_closed;
            std::vector<int> l_requestsAnswered;
            for (const Figures& l_figures : l_results[size_t(l_client)]) {
                l_cpu.push_back(l_figures.m_cpuSeconds);
                l_closed.push_back(l_figures.m_closed);
                l_requestsAnswered.push_back(l_figures.m_requestsAnswered);
                l_growth.push_back(l_figures.m_growth);
                l_answered.push_back(l_figures.m_answered);
                l_wait.push_back(l_figures.m_longestWaitMs);
                l_descriptors.push_back(l_figures.m_descriptors);
            }
            std::printf("  %-50s peak growth %5lld MiB, answered %2d/%d, longest wait %5lld ms, %4d descriptors\n",
                        qPrintable(l_clients[l_client]), static_cast<long long>(Median(l_growth) / kMiB),
                        Median(l_answered), kWellBehavedPeers, static_cast<long long>(Median(l_wait)),
                        Median(l_descriptors));
            const Figures& l_first = l_results[size_t(l_client)].front();
            if (l_first.m_cpuSeconds >= 0)
                std::printf("  %-50s client CPU over the replacements %.2f s\n", "", Median(l_cpu));
            if (l_first.m_closed >= 0)
                std::printf("  %-50s connections closed %d/%d, requests answered %d/%d\n", "", Median(l_closed),
                            kBehindOneAddress, Median(l_requestsAnswered), l_first.m_requests);
        }
        std::fflush(stdout);
    }
    return 0;
}
