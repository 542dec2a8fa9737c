// Peer connection benchmark: the real client, logged in to a server double over loopback, against
// strangers that hold its connections, its descriptors, its send buffers, its dials, its reports to
// the server or its upload queue. For each case it prints the growth of resident memory to its peak,
// the peak of its open descriptors, the longest the server waited for the client to acknowledge a
// private message while the strangers were at it (the window's thread is busy that long), and how
// many of 20 well-behaved peers (each from an address of its own, placed there by the server) were
// answered within 5 s and the longest any answered one waited; each case adds figures of its own.
// Given two clients (the base build and the changed one), it runs them in turn, case by case, so
// that both meet the same load, and prints the median of the runs. Run release builds by hand;
// needs prlimit(1):
//   bench_peer_connections <client> [<other client>] [runs] [--case=<index from 0>]

#include "bench/PeerBenchSupport.h"
#include "shares/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FullBacklogListener.h"
#include "tests/support/PeerRelay.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/UserPresence.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using PeerBench::Client;
using PeerBench::DataFiles;
using PeerBench::Pause;
using PeerBench::ProcessFigure;
using PeerBench::WaitFor;
using ServerBytes::Byte;
using ServerBytes::Int32;
using ServerBytes::Int64;
using ServerBytes::String;
using ServerBytes::UInt32;

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kWellBehavedPeers = 20;
constexpr int kAnswerWindowMs = 5000;
constexpr int kSettleMs = 10000;
// Nobody listens on port 1.
constexpr qint32 kNobodyListens = 1;

QByteArray Handshake(const QByteArray& i_name, const QByteArray& i_type = "P")
{
    return TestPeer::PlainFrame(TestPeer::PeerInit(i_name, i_type));
}

QByteArray Message(quint32 i_code, const QByteArray& i_fields = QByteArray())
{
    return TestPeer::PlainFrame(TestPeer::Message(i_code, i_fields));
}

quint32 Address(const QString& i_text)
{
    return QHostAddress(i_text).toIPv4Address();
}

int OpenDescriptors(qint64 i_pid)
{
    const QDir l_folder(QStringLiteral("/proc/%1/fd").arg(i_pid));
    return l_folder.exists() ? int(l_folder.entryList(QDir::Files | QDir::System).size()) : -1;
}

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

// The central server's word on where users are: address requests (code 3) are answered with the
// place the bench gave for the user, or the default place (address 0: offline).
class Directory final
{
public:
    explicit Directory(TestServer& io_server)
        : m_server(io_server)
    {
        QObject::connect(&m_server, &TestServer::FrameReceived, &m_context,
                         [this](const TestServer::Frame& i_frame) { OnFrame(i_frame); });
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    void Place(const QString& i_user, quint32 i_address, qint32 i_port)
    {
        m_places.insert(i_user, qMakePair(i_address, i_port));
    }
    void SetDefault(quint32 i_address, qint32 i_port) { m_default = qMakePair(i_address, i_port); }

private:
    void OnFrame(const TestServer::Frame& i_frame)
    {
        if (i_frame.code != 3)
            return;
        const QString l_user = ServerBytes::FirstText(i_frame.payload);
        const QPair<quint32, qint32> l_place = m_places.value(l_user, m_default);
        const QByteArray l_reply =
            ServerBytes::AddressReply(l_user.toUtf8(), l_place.first, l_place.first == 0 ? 0 : l_place.second);
        m_server.SendFrameTo(i_frame.connection, 3, l_reply.mid(8));
    }

    TestServer& m_server;
    QHash<QString, QPair<quint32, qint32>> m_places;
    QPair<quint32, qint32> m_default{0, 0};
    QObject m_context;
};

// The server double the client logs in to: a directory of users, or a relay of connection requests
// between clients logged in to it (for cases with other clients).
struct ServerSide
{
    explicit ServerSide(bool i_relay)
    {
        m_server.Listen();
        m_server.AcceptLogins();
        if (i_relay) {
            mp_relay = std::make_unique<PeerRelay>(m_server);
            mp_presence = std::make_unique<UserPresence>(m_server);
        } else {
            mp_directory = std::make_unique<Directory>(m_server);
        }
    }

    void Place(const QString& i_user, quint32 i_address, qint32 i_port = kNobodyListens)
    {
        if (mp_relay)
            mp_relay->SetUserAddress(i_user, i_address, i_port, 0);
        else
            mp_directory->Place(i_user, i_address, i_port);
    }

    int Count(quint32 i_code) const { return m_server.FramesWithCode(i_code).size(); }

    // Frames with the code whose text at the offset starts with the prefix.
    int CountNaming(quint32 i_code, int i_offset, const QString& i_prefix) const
    {
        const QList<TestServer::Frame> l_frames = m_server.FramesWithCode(i_code);
        return int(std::count_if(l_frames.begin(), l_frames.end(), [&](const TestServer::Frame& i_frame) {
            return ServerBytes::FirstText(i_frame.payload.mid(i_offset)).startsWith(i_prefix);
        }));
    }

    TestServer m_server;
    std::unique_ptr<Directory> mp_directory;
    std::unique_ptr<PeerRelay> mp_relay;
    std::unique_ptr<UserPresence> mp_presence;
};

struct Figures
{
    qint64 m_growth = 0;
    int m_answered = 0;
    qint64 m_longestWaitMs = 0;
    int m_peakDescriptors = 0;
    // The longest the server waited for a private message to be acknowledged; -1: none came back.
    qint64 m_longestStallMs = 0;
    // The case's own figures, by name, in the order the case gives them.
    std::vector<std::pair<std::string, double>> m_own;

    void Add(const std::string& i_name, double i_value) { m_own.emplace_back(i_name, i_value); }
};

class Watch;

// What a case works with while it runs.
struct Context
{
    ServerSide& m_server;
    Client& m_client;
    DataFiles& m_dataFiles;
    // What the strangers hold; it lives until the probe is done.
    std::vector<std::shared_ptr<void>> m_held;
    std::thread m_writer;
    // Added to the client's data file.
    std::function<void()> m_data;
    Figures m_figures;
    // Times the client's acknowledgements while the case runs.
    Watch* mp_watch = nullptr;
    // The client's resident memory before the case began.
    qint64 m_baselineRss = 0;

    quint16 Port() const { return m_client.Port(); }
    qint64 Pid() const { return m_client.Pid(); }
    template <typename T>
    T* Hold(std::shared_ptr<T> ip_thing)
    {
        m_held.push_back(ip_thing);
        return ip_thing.get();
    }
};

// Samples the client's descriptors while the event loop runs, and sends the client a private
// message every 250 ms, timing its acknowledgement: a window's thread that does not come back to its
// event loop acknowledges late.
class Watch final
{
public:
    Watch(ServerSide& io_server, qint64 i_pid)
        : m_server(io_server)
        , m_pid(i_pid)
    {
        QObject::connect(&m_sampler, &QTimer::timeout, &m_context,
                         [this]() { m_peakDescriptors = std::max(m_peakDescriptors, OpenDescriptors(m_pid)); });
        m_sampler.start(100);
        QObject::connect(&m_pinger, &QTimer::timeout, &m_context,
                         [this]() { m_acknowledgements.Ping(m_server.m_server); });
        QObject::connect(&m_server.m_server, &TestServer::FrameReceived, &m_context,
                         [this](const TestServer::Frame& i_frame) { m_acknowledgements.OnFrame(i_frame); });
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void StartPinging() { m_pinger.start(250); }
    // Starts a new phase: the longest acknowledgement counts from now on (those still awaited too).
    void StartPhase() { m_acknowledgements.StartPhase(); }
    void StopPinging() { m_pinger.stop(); }
    int PeakDescriptors() { return std::max(m_peakDescriptors, OpenDescriptors(m_pid)); }
    // The longest acknowledgement, counting those still awaited until now.
    qint64 LongestStallMs() const { return m_acknowledgements.LongestStallMs(); }

private:
    ServerSide& m_server;
    qint64 m_pid = 0;
    int m_peakDescriptors = 0;
    PeerBench::Acknowledgements m_acknowledgements;
    QTimer m_sampler;
    QTimer m_pinger;
    QObject m_context;
};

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

// A connection from a loopback address that says who it is and sends one message, with blocking
// system calls; it never reads.
int OpenIdentified(quint16 i_port, quint32 i_from, const QByteArray& i_name, quint32 i_code = 99, bool i_send = true)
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
    const QByteArray l_bytes = Handshake(i_name) + Message(i_code);
    if (i_send)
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

// A connection opened with Qt from a loopback address; what it receives is kept whole frame by frame.
struct Peer
{
    std::unique_ptr<QTcpSocket> mp_socket = std::make_unique<QTcpSocket>();
    QByteArray m_received;
    QList<QByteArray> m_messages;
    bool m_closed = false;

    void Open(const QString& i_from, quint16 i_port)
    {
        mp_socket->bind(QHostAddress(i_from));
        mp_socket->connectToHost(QHostAddress::LocalHost, i_port);
    }

    // Takes in what arrived; whether it is still connected.
    bool Collect()
    {
        m_received += mp_socket->readAll();
        while (m_received.size() >= 8) {
            const quint32 l_length = qFromLittleEndian<quint32>(m_received.constData());
            if (quint32(m_received.size()) < 4 + l_length)
                break;
            m_messages += m_received.mid(4, int(l_length));
            m_received.remove(0, int(4 + l_length));
        }
        // Still connecting is not closed.
        m_closed = m_closed || mp_socket->state() == QAbstractSocket::UnconnectedState;
        return !m_closed;
    }

    int CountOf(quint32 i_code) const
    {
        return int(std::count_if(m_messages.begin(), m_messages.end(), [i_code](const QByteArray& i_message) {
            return i_message.startsWith(UInt32(i_code));
        }));
    }
};

// 20 well-behaved peers, each from an address of its own where the server places it, say who they
// are and ask for the user information at once; how many are answered within the window and the
// longest wait of those.
void ProbeWellBehaved(Context& io_context)
{
    std::vector<Peer> l_peers(kWellBehavedPeers);
    for (int l_index = 0; l_index < kWellBehavedPeers; ++l_index)
        io_context.m_server.Place(QStringLiteral("wellbehaved%1").arg(l_index),
                                  Address(QStringLiteral("127.0.0.%1").arg(100 + l_index)));
    std::vector<qint64> l_answeredMs(kWellBehavedPeers, -1);
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_index = 0; l_index < kWellBehavedPeers; ++l_index) {
        Peer& l_peer = l_peers[size_t(l_index)];
        l_peer.Open(QStringLiteral("127.0.0.%1").arg(100 + l_index), io_context.Port());
        l_peer.mp_socket->write(Handshake("wellbehaved" + QByteArray::number(l_index)) + Message(15));
    }
    WaitFor(
        [&]() {
            bool l_all = true;
            for (int l_index = 0; l_index < kWellBehavedPeers; ++l_index) {
                Peer& l_peer = l_peers[size_t(l_index)];
                l_peer.Collect();
                if (l_answeredMs[size_t(l_index)] < 0 && l_peer.CountOf(16) > 0)
                    l_answeredMs[size_t(l_index)] = l_timer.elapsed();
                l_all = l_all && l_answeredMs[size_t(l_index)] >= 0;
            }
            return l_all;
        },
        kAnswerWindowMs);
    for (qint64 l_ms : l_answeredMs) {
        if (l_ms < 0)
            continue;
        ++io_context.m_figures.m_answered;
        io_context.m_figures.m_longestWaitMs = std::max(io_context.m_figures.m_longestWaitMs, l_ms);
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

// Strangers from 256 addresses (127.0.6.1-128, 127.0.7.1-128) each holding one connection without a
// byte, opening it again the moment it closes. They run on a thread of their own with non-blocking
// system calls, as an attacker's program would: reopened from this program's event loop, the crowd
// came back only as fast as the loop got round to it (a few hundred a second), and the client never
// met the crowd that reopens thousands a second.
class SilentAddresses final
{
public:
    explicit SilentAddresses(quint16 i_port)
        : m_port(i_port)
    {
        m_thread = std::thread([this]() { Run(); });
    }
    SilentAddresses(const SilentAddresses&) = delete;
    SilentAddresses& operator=(const SilentAddresses&) = delete;
    ~SilentAddresses()
    {
        m_stop = true;
        m_thread.join();
    }

    int Reopened() const { return m_reopened; }

private:
    static constexpr int kAddresses = 256;

    int Open(int i_index)
    {
        const int l_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in l_local = {};
        l_local.sin_family = AF_INET;
        l_local.sin_addr.s_addr =
            htonl((127u << 24) | ((6u + quint32(i_index) / 128) << 8) | (1u + quint32(i_index) % 128));
        ::bind(l_socket, reinterpret_cast<sockaddr*>(&l_local), sizeof(l_local));
        sockaddr_in l_remote = {};
        l_remote.sin_family = AF_INET;
        l_remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        l_remote.sin_port = htons(m_port);
        if (::connect(l_socket, reinterpret_cast<sockaddr*>(&l_remote), sizeof(l_remote)) != 0 &&
            errno != EINPROGRESS) {
            ::close(l_socket);
            return -1;
        }
        return l_socket;
    }

    void Run()
    {
        std::vector<pollfd> l_polled;
        for (int l_index = 0; l_index < kAddresses; ++l_index)
            l_polled.push_back({Open(l_index), POLLIN, 0});
        char l_sink[256];
        while (!m_stop) {
            if (::poll(l_polled.data(), l_polled.size(), 20) < 0)
                break;
            for (size_t l_index = 0; l_index < l_polled.size(); ++l_index) {
                pollfd& l_entry = l_polled[l_index];
                bool l_closed = l_entry.fd < 0 || (l_entry.revents & (POLLHUP | POLLERR));
                if (!l_closed && (l_entry.revents & POLLIN))
                    l_closed = ::recv(l_entry.fd, l_sink, sizeof(l_sink), MSG_DONTWAIT) <= 0;
                l_entry.revents = 0;
                if (!l_closed)
                    continue;
                if (l_entry.fd >= 0)
                    ::close(l_entry.fd);
                ++m_reopened;
                l_entry.fd = Open(int(l_index));
            }
        }
        for (const pollfd& l_entry : l_polled)
            if (l_entry.fd >= 0)
                ::close(l_entry.fd);
    }

    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

constexpr int kNewcomers = 30;

// 256 silent addresses, and a well-behaved newcomer once a second from an address of its own where
// the server places it, saying who it is and asking for the user information: how many were
// answered within 5 s, and how many were closed unanswered. i_speakAfterMs: how long after its
// connection is made the newcomer says who it is (a peer on a busy machine, or far away).
void NewcomersAmongSilentAddresses(Context& io_context, int i_speakAfterMs = 0)
{
    QElapsedTimer l_crowdTime;
    l_crowdTime.start();
    SilentAddresses* const lp_silent = io_context.Hold(std::make_shared<SilentAddresses>(io_context.Port()));
    Pause(2000);
    std::vector<Peer> l_newcomers(kNewcomers);
    std::vector<qint64> l_startedMs(kNewcomers, -1);
    std::vector<bool> l_answered(kNewcomers, false);
    QElapsedTimer l_timer;
    l_timer.start();
    const auto CollectAll = [&]() {
        for (int l_index = 0; l_index < kNewcomers; ++l_index) {
            if (l_startedMs[size_t(l_index)] < 0)
                continue;
            Peer& l_peer = l_newcomers[size_t(l_index)];
            l_peer.Collect();
            l_answered[size_t(l_index)] =
                l_answered[size_t(l_index)] ||
                (l_peer.CountOf(16) > 0 && l_timer.elapsed() - l_startedMs[size_t(l_index)] <= kAnswerWindowMs);
        }
    };
    for (int l_index = 0; l_index < kNewcomers; ++l_index) {
        const QString l_from = QStringLiteral("127.0.8.%1").arg(1 + l_index);
        const QByteArray l_name = "newcomer" + QByteArray::number(l_index);
        io_context.m_server.Place(QString::fromLatin1(l_name), Address(l_from));
        Peer& l_peer = l_newcomers[size_t(l_index)];
        // Its handshake goes out as soon as the connection is made, as a peer's does, however busy this
        // program's loop is with the strangers.
        l_startedMs[size_t(l_index)] = l_timer.elapsed();
        const int l_socket = OpenIdentified(io_context.Port(), Address(l_from), l_name, 15, i_speakAfterMs == 0);
        if (l_socket < 0 || !l_peer.mp_socket->setSocketDescriptor(l_socket))
            l_peer.m_closed = true;
        else if (i_speakAfterMs > 0)
            QTimer::singleShot(i_speakAfterMs, l_peer.mp_socket.get(), [lp_socket = l_peer.mp_socket.get(), l_name]() {
                lp_socket->write(Handshake(l_name) + Message(15));
            });
        WaitFor(
            [&]() {
                CollectAll();
                return false;
            },
            1000);
    }
    WaitFor(
        [&]() {
            CollectAll();
            return std::all_of(l_answered.begin(), l_answered.end(), [](bool i_answered) { return i_answered; });
        },
        kAnswerWindowMs);
    int l_closedUnanswered = 0;
    for (int l_index = 0; l_index < kNewcomers; ++l_index)
        l_closedUnanswered += !l_answered[size_t(l_index)] && l_newcomers[size_t(l_index)].m_closed ? 1 : 0;
    io_context.m_figures.Add("newcomers answered within 5 s (of 30)",
                             double(std::count(l_answered.begin(), l_answered.end(), true)));
    io_context.m_figures.Add("newcomers closed unanswered", l_closedUnanswered);
    io_context.m_figures.Add("silent connections closed", lp_silent->Reopened());
    io_context.m_figures.Add("silent connections reopened a second",
                             double(lp_silent->Reopened()) * 1000.0 /
                                 double(std::max<qint64>(1, l_crowdTime.elapsed())));
}

// 1,200 connections from 200 addresses that say who they are (the server places each name at its
// address) and send one message.
void IdentifiedCrowd(Context& io_context)
{
    auto lp_sockets = std::make_shared<std::vector<std::unique_ptr<QTcpSocket>>>();
    io_context.Hold(lp_sockets);
    for (int l_index = 0; l_index < 1200; ++l_index) {
        const QString l_from = QStringLiteral("127.0.1.%1").arg(1 + l_index % 200);
        io_context.m_server.Place(QStringLiteral("crowd%1").arg(l_index), Address(l_from));
        auto lp_socket = std::make_unique<QTcpSocket>();
        lp_socket->bind(QHostAddress(l_from));
        lp_socket->connectToHost(QHostAddress::LocalHost, io_context.Port());
        lp_socket->write(Handshake("crowd" + QByteArray::number(l_index)) + Message(99));
        lp_sockets->push_back(std::move(lp_socket));
        // In batches, as strangers arriving over seconds would: each says who it is before the next come.
        if (l_index % 25 == 24)
            Pause(50);
    }
    // Every one in and written, or turned away.
    WaitFor(
        [&]() {
            return std::all_of(lp_sockets->begin(), lp_sockets->end(), [](const std::unique_ptr<QTcpSocket>& i_socket) {
                return i_socket->state() == QAbstractSocket::UnconnectedState ||
                       (i_socket->state() == QAbstractSocket::ConnectedState && i_socket->bytesToWrite() == 0);
            });
        },
        30000);
}

constexpr int kFullCap = 4096;
constexpr int kReplacements = 1648;

// Fills the client's cap of 4,096 connections from 128 addresses, then opens 1,648 more, each of
// which replaces one; the client's CPU seconds over the replacements.
void ChurnAtTheCap(Context& io_context)
{
    Descriptors* const lp_held = io_context.Hold(std::make_shared<Descriptors>());
    const auto Open = [&](int i_index) {
        const quint32 l_from = (127u << 24) | (2u << 8) | quint32(1 + i_index % 128);
        io_context.m_server.Place(QStringLiteral("churn%1").arg(i_index), l_from);
        const int l_socket = OpenIdentified(io_context.Port(), l_from, "churn" + QByteArray::number(i_index));
        if (l_socket >= 0)
            lp_held->m_descriptors.push_back(l_socket);
    };
    for (int l_index = 0; l_index < kFullCap; ++l_index) {
        Open(l_index);
        if (l_index % 64 == 63)
            Pause(20);
    }
    // Every one taken in and identified before the replacements start.
    Pause(3000);
    const double l_before = CpuSeconds(io_context.Pid());
    for (int l_index = 0; l_index < kReplacements; ++l_index) {
        Open(kFullCap + l_index);
        if (l_index % 16 == 15)
            Pause(10);
    }
    Pause(3000);
    io_context.m_figures.Add("client CPU over the replacements, s", CpuSeconds(io_context.Pid()) - l_before);
}

constexpr int kBehindOneAddress = 40;
constexpr int kRequestsEach = 6;
constexpr int kRequestEveryMs = 5500;

// 40 well-behaved peers behind one address (a NAT), each with one messaging connection, ask for the
// user information every 5.5 s; how many connections were closed and how many requests answered.
void BehindOneAddress(Context& io_context)
{
    std::vector<Peer> l_peers(kBehindOneAddress);
    for (int l_index = 0; l_index < kBehindOneAddress; ++l_index) {
        io_context.m_server.Place(QStringLiteral("nat%1").arg(l_index), Address(QStringLiteral("127.0.3.1")));
        Peer& l_peer = l_peers[size_t(l_index)];
        l_peer.Open(QStringLiteral("127.0.3.1"), io_context.Port());
        l_peer.mp_socket->write(Handshake("nat" + QByteArray::number(l_index)));
        Pause(20);
    }
    for (int l_round = 0; l_round < kRequestsEach; ++l_round) {
        for (Peer& l_peer : l_peers)
            if (l_peer.mp_socket->state() == QAbstractSocket::ConnectedState)
                l_peer.mp_socket->write(Message(15));
        WaitFor(
            [&]() {
                for (Peer& l_peer : l_peers)
                    l_peer.Collect();
                return false;
            },
            kRequestEveryMs);
    }
    int l_closed = 0;
    int l_answered = 0;
    for (const Peer& l_peer : l_peers) {
        l_closed += l_peer.m_closed ? 1 : 0;
        l_answered += l_peer.CountOf(16);
    }
    io_context.m_figures.Add("connections closed (of 40)", l_closed);
    io_context.m_figures.Add("requests answered (of 240)", l_answered);
}

// Files the client shares, in a folder of its home: what the strangers' searches and queue requests
// name. Their names as peers ask for them, with backslashes.
QStringList ShareFiles(Context& io_context, int i_count)
{
    const QString l_folder = io_context.m_client.Home() + QStringLiteral("/share");
    QDir().mkpath(l_folder);
    QStringList l_names;
    for (int l_index = 0; l_index < i_count; ++l_index) {
        const QString l_path = l_folder + QStringLiteral("/bench song %1.mp3").arg(l_index, 3, 10, QLatin1Char('0'));
        TestSupport::WriteFile(l_path, 1000);
        l_names << QString(l_path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    io_context.m_data = [l_folder]() { sharedFoldersManager->AddSharedFolder(l_folder).NewItem("shared_public"); };
    return l_names;
}

// A distributed search request as the parent passes it on: the searching user, the token, the text.
QByteArray DistributedSearch(const QByteArray& i_user, quint32 i_token, const QByteArray& i_text)
{
    const QByteArray l_message = Byte(3) + UInt32(49) + String(i_user) + UInt32(i_token) + String(i_text);
    return UInt32(quint32(l_message.size())) + l_message;
}

constexpr int kDistributedSearches = 3000;

// A stranger the server names as a possible parent is dialled, then sends 3,000 searches that match
// our shares, each from another user; the server places those users where a dial hangs, as an
// unreachable user's would, and never relays our requests to them.
void SearchesFromAParent(Context& io_context)
{
    FullBacklogListener* const lp_sink = io_context.Hold(std::make_shared<FullBacklogListener>());
    lp_sink->Listen();
    io_context.m_server.mp_directory->SetDefault(Address(QStringLiteral("127.0.0.1")), lp_sink->Port());
    QTcpServer* const lp_parent = io_context.Hold(std::make_shared<QTcpServer>());
    lp_parent->listen(QHostAddress(QStringLiteral("127.0.0.4")), 0);
    io_context.m_server.m_server.SendFrame(102, UInt32(1) + String("parent") +
                                                    UInt32(Address(QStringLiteral("127.0.0.4"))) +
                                                    Int32(lp_parent->serverPort()));
    if (!WaitFor([&]() { return lp_parent->hasPendingConnections(); }, 15000)) {
        std::fprintf(stderr, "the client did not dial the parent\n");
        return;
    }
    QTcpSocket* const lp_socket = lp_parent->nextPendingConnection();
    QByteArray l_searches;
    for (int l_index = 0; l_index < kDistributedSearches; ++l_index)
        l_searches += DistributedSearch("seeker" + QByteArray::number(l_index), quint32(l_index + 1), "bench song");
    lp_socket->write(l_searches);
    WaitFor([&]() { return lp_socket->bytesToWrite() == 0; }, 10000);
    Pause(10000);
}

void CountDials(Context& io_context)
{
    // Code 3 names the user first; code 18 after the token.
    io_context.m_figures.Add("address requests (3) for the seekers",
                             io_context.m_server.CountNaming(3, 0, QStringLiteral("seeker")));
    io_context.m_figures.Add("connect requests (18) for the seekers",
                             io_context.m_server.CountNaming(18, 4, QStringLiteral("seeker")));
}

constexpr int kRelayedRequests = 3000;

// The server relays 3,000 requests to connect to users of distinct names, placed where a dial hangs.
void RelayedRequests(Context& io_context)
{
    FullBacklogListener* const lp_sink = io_context.Hold(std::make_shared<FullBacklogListener>());
    lp_sink->Listen();
    for (int l_index = 0; l_index < kRelayedRequests; ++l_index)
        io_context.m_server.m_server.SendFrame(18, String("caller" + QByteArray::number(l_index)) + String("P") +
                                                       UInt32(Address(QStringLiteral("127.0.0.1"))) +
                                                       Int32(lp_sink->Port()) + UInt32(quint32(500000 + l_index)) +
                                                       Byte(0) + Int32(0));
    Pause(10000);
}

constexpr int kDepthReports = 200000;

// A child that says who it is sends 200,000 child depths, 0 and 1 in turn.
void ChildDepths(Context& io_context)
{
    io_context.m_server.Place(QStringLiteral("child"), Address(QStringLiteral("127.0.0.5")));
    Peer* const lp_child = io_context.Hold(std::make_shared<Peer>());
    lp_child->Open(QStringLiteral("127.0.0.5"), io_context.Port());
    lp_child->mp_socket->write(Handshake("child", "D"));
    Pause(1000);
    QByteArray l_depths;
    l_depths.reserve(kDepthReports * 9);
    for (int l_index = 0; l_index < kDepthReports; ++l_index)
        l_depths += UInt32(5) + Byte(7) + Int32(l_index % 2);
    lp_child->mp_socket->write(l_depths);
    WaitFor([&]() { return lp_child->mp_socket->bytesToWrite() == 0 || !lp_child->Collect(); }, 30000);
    Pause(3000);
}

const QHostAddress kBobAddress(QStringLiteral("127.0.0.2"));
const QHostAddress kImpostorAddress(QStringLiteral("127.0.0.3"));
constexpr qint64 kImpostorFileSize = 1000;

QByteArray Offer(quint32 i_token)
{
    return TestPeer::Message(40, Int32(1) + UInt32(i_token) + String("music\\song.mp3") + Int64(kImpostorFileSize));
}

bool HasAnswer(const QList<QByteArray>& i_messages, quint32 i_token)
{
    return std::any_of(i_messages.begin(), i_messages.end(), [i_token](const QByteArray& i_message) {
        return i_message.startsWith(UInt32(41) + UInt32(i_token));
    });
}

// A file connection from the address, named "bob", with the token: it waits for the resume offset
// and sends the bytes.
void FeedFile(const QHostAddress& i_from, quint16 i_port, quint32 i_token, const QByteArray& i_content)
{
    QTcpSocket l_socket;
    l_socket.bind(i_from);
    l_socket.connectToHost(QHostAddress::LocalHost, i_port);
    if (!l_socket.waitForConnected(5000))
        return;
    l_socket.write(TestPeer::PlainFrame(TestPeer::PeerInit("bob", "F")) + UInt32(i_token));
    if (!WaitFor(
            [&]() { return l_socket.bytesAvailable() >= 8 || l_socket.state() != QAbstractSocket::ConnectedState; },
            15000) ||
        l_socket.bytesAvailable() < 8)
        return;
    l_socket.write(i_content);
    WaitFor([&]() { return l_socket.state() != QAbstractSocket::ConnectedState; }, 15000);
}

// Bob logs in at 127.0.0.2 and the client's saved queue holds a download of a 1,000-byte file from him.
void PrepareImpostor(Context& io_context)
{
    TestPeer* const lp_bob = io_context.Hold(std::make_shared<TestPeer>(QStringLiteral("bob")));
    lp_bob->Listen(false, kBobAddress);
    lp_bob->LogIn(io_context.m_server.m_server.Port(), lp_bob->Port(), 0);
    WaitFor([&]() { return io_context.m_server.mp_relay->ConnectionOf(QStringLiteral("bob")) != 0; }, 15000);
    io_context.m_server.Place(QStringLiteral("bob"), kBobAddress.toIPv4Address(), lp_bob->Port());
    const QString l_downloads = io_context.m_client.Home() + QStringLiteral("/Downloads");
    io_context.m_data = [l_downloads]() {
        Settings::Write(SettingKey::DownloadFolder, Value(l_downloads));
        const ItemPtr l_download = d["download_entry"]->NewItem();
        l_download += d["user"]->GetItem(Value("bob"));
        l_download += d["file_name"]->GetItem(Value("song.mp3"));
        l_download += d["remote_folder"]->GetItem(Value("music"));
        l_download += d["file_size"]->GetItem(Value(static_cast<long long>(kImpostorFileSize)));
        l_download += d["subfolder_save_level"]->GetItem(Value(0));
        l_download += d["download_order"]->GetItem(Value(1));
        l_download += d["download_entry_status"]->GetItem(Value("queued"));
    };
}

// Once the client asked bob for the file, a stranger from 127.0.0.3 says he is bob, offers the file
// and feeds it; then bob offers it and feeds it from his address.
void Impostor(Context& io_context)
{
    auto* const lp_bob = static_cast<TestPeer*>(io_context.m_held.front().get());
    const auto l_asked = [&]() {
        if (lp_bob->LinkCount() == 0)
            return false;
        const QList<QByteArray> l_messages = lp_bob->Messages(0);
        return std::any_of(l_messages.begin(), l_messages.end(),
                           [](const QByteArray& i_message) { return i_message.startsWith(UInt32(43)); });
    };
    if (!WaitFor(l_asked, 30000))
        std::fprintf(stderr, "the client did not ask bob for the file\n");
    TestPeer* const lp_stranger = io_context.Hold(std::make_shared<TestPeer>(QStringLiteral("mallory")));
    const int l_link = lp_stranger->Connect(io_context.Port(), false, kImpostorAddress);
    lp_stranger->SendFrame(l_link, TestPeer::PeerInit("bob", "P"));
    lp_stranger->SendFrame(l_link, Offer(777));
    WaitFor(
        [&]() {
            return !lp_stranger->IsOpen(l_link) || HasAnswer(lp_stranger->Messages(l_link), 777) ||
                   (lp_bob->LinkCount() > 0 && HasAnswer(lp_bob->Messages(0), 777));
        },
        10000);
    FeedFile(kImpostorAddress, io_context.Port(), 777, QByteArray(int(kImpostorFileSize), 'X'));
    QByteArray l_content(int(kImpostorFileSize), '\0');
    for (int l_index = 0; l_index < l_content.size(); ++l_index)
        l_content[l_index] = char('a' + l_index % 26);
    if (lp_bob->LinkCount() > 0) {
        lp_bob->SendFrame(0, Offer(555));
        if (WaitFor([&]() { return HasAnswer(lp_bob->Messages(0), 555); }, 15000))
            FeedFile(kBobAddress, io_context.Port(), 555, l_content);
    }
    const QString l_complete = io_context.m_client.Home() + QStringLiteral("/Downloads/complete/music/song.mp3");
    WaitFor([&]() { return QFileInfo::exists(l_complete); }, 15000);
    const QByteArray l_landed = TestSupport::ReadFile(l_complete);
    io_context.m_figures.Add("complete/ holds bob's bytes", l_landed == l_content ? 1 : 0);
    io_context.m_figures.Add("complete/ holds the stranger's bytes",
                             l_landed == QByteArray(int(kImpostorFileSize), 'X') ? 1 : 0);
}

constexpr int kMalloryConnections = 792;
constexpr int kMalloryAddresses = 24;

// 792 connections from 24 addresses all say they are "mallory", whom the server places at the first
// of them; how many are still open after 10 s.
void ManyMallories(Context& io_context)
{
    io_context.m_server.Place(QStringLiteral("mallory"), Address(QStringLiteral("127.0.5.1")));
    auto lp_peers = std::make_shared<std::vector<Peer>>(kMalloryConnections);
    io_context.Hold(lp_peers);
    for (int l_index = 0; l_index < kMalloryConnections; ++l_index) {
        Peer& l_peer = (*lp_peers)[size_t(l_index)];
        l_peer.Open(QStringLiteral("127.0.5.%1").arg(1 + l_index % kMalloryAddresses), io_context.Port());
        l_peer.mp_socket->write(Handshake("mallory") + Message(99));
        if (l_index % kMalloryAddresses == kMalloryAddresses - 1)
            Pause(30);
    }
    Pause(10000);
    int l_open = 0;
    for (Peer& l_peer : *lp_peers)
        l_open += l_peer.Collect() ? 1 : 0;
    io_context.m_figures.Add("mallory connections still open (of 792)", l_open);
}

constexpr int kFillAddresses = 10;
constexpr int kFillNamesEach = 5;
constexpr int kFillFiles = 100;

// 10 addresses with 5 names each ask to queue 100 files each, 5,000 requests for the 5,000 places of
// the upload queue; then a newcomer from another address asks to queue one.
void QueueFill(Context& io_context)
{
    auto lp_names = std::static_pointer_cast<QStringList>(io_context.m_held.front());
    auto lp_fillers = std::make_shared<std::vector<Peer>>(kFillAddresses * kFillNamesEach);
    io_context.Hold(lp_fillers);
    for (int l_index = 0; l_index < kFillAddresses * kFillNamesEach; ++l_index) {
        const QString l_from = QStringLiteral("127.0.7.%1").arg(1 + l_index / kFillNamesEach);
        const QByteArray l_name = "filler" + QByteArray::number(l_index);
        io_context.m_server.Place(QString::fromUtf8(l_name), Address(l_from));
        Peer& l_peer = (*lp_fillers)[size_t(l_index)];
        l_peer.Open(l_from, io_context.Port());
        QByteArray l_requests = Handshake(l_name);
        for (const QString& l_file : *lp_names)
            l_requests += Message(43, String(l_file.toUtf8()));
        l_peer.mp_socket->write(l_requests);
        Pause(20);
    }
    WaitFor(
        [&]() {
            return std::all_of(lp_fillers->begin(), lp_fillers->end(),
                               [](const Peer& i_peer) { return i_peer.mp_socket->bytesToWrite() == 0; });
        },
        30000);
    Pause(5000);
    int l_refused = 0;
    for (Peer& l_peer : *lp_fillers) {
        l_peer.Collect();
        l_refused += l_peer.CountOf(50);
    }
    io_context.m_figures.Add("filler requests refused (of 5,000)", l_refused);
    io_context.m_server.Place(QStringLiteral("newcomer"), Address(QStringLiteral("127.0.8.1")));
    Peer* const lp_newcomer = io_context.Hold(std::make_shared<Peer>());
    lp_newcomer->Open(QStringLiteral("127.0.8.1"), io_context.Port());
    const QByteArray l_file = lp_names->front().toUtf8();
    lp_newcomer->mp_socket->write(Handshake("newcomer") + Message(43, String(l_file)));
    WaitFor([&]() { return !lp_newcomer->Collect() || lp_newcomer->CountOf(50) > 0; }, 5000);
    lp_newcomer->mp_socket->write(Message(51, String(l_file)));
    WaitFor([&]() { return !lp_newcomer->Collect() || lp_newcomer->CountOf(44) > 0 || lp_newcomer->CountOf(50) > 1; },
            5000);
    io_context.m_figures.Add("newcomer refused (50)", lp_newcomer->CountOf(50) > 0 ? 1 : 0);
    io_context.m_figures.Add("newcomer told its place (44)", lp_newcomer->CountOf(44) > 0 ? 1 : 0);
}

constexpr int kFloodFillAddresses = 200;
constexpr int kFloodFillFiles = 25;
constexpr int kFloodConnections = 20;
constexpr int kFloodRequestsEach = 500;

// 200 addresses, one name each, queue 25 files each: the 5,000 places of the upload queue. Then 20
// connections, each from an address of its own, ask to queue 500 other files each, 10,000 requests.
// The longest acknowledgement of each phase, what the flood's requests were answered, and whether a
// newcomer after them is queued or refused.
void QueueFlood(Context& io_context)
{
    auto lp_names = std::static_pointer_cast<QStringList>(io_context.m_held.front());
    const auto Connect = [&](std::vector<Peer>& io_peers, int i_index, const QString& i_from, const QByteArray& i_name,
                             const QByteArray& i_requests) {
        io_context.m_server.Place(QString::fromUtf8(i_name), Address(i_from));
        Peer& l_peer = io_peers[size_t(i_index)];
        l_peer.Open(i_from, io_context.Port());
        l_peer.mp_socket->write(Handshake(i_name) + i_requests);
    };
    const auto AllWritten = [](std::vector<Peer>& io_peers) {
        return std::all_of(io_peers.begin(), io_peers.end(), [](Peer& io_peer) {
            io_peer.Collect();
            return io_peer.m_closed || io_peer.mp_socket->bytesToWrite() == 0;
        });
    };

    io_context.mp_watch->StartPhase();
    auto lp_fillers = std::make_shared<std::vector<Peer>>(kFloodFillAddresses);
    io_context.Hold(lp_fillers);
    for (int l_index = 0; l_index < kFloodFillAddresses; ++l_index) {
        QByteArray l_requests;
        for (int l_file = 0; l_file < kFloodFillFiles; ++l_file)
            l_requests += Message(43, String(lp_names->at(l_file).toUtf8()));
        Connect(*lp_fillers, l_index, QStringLiteral("127.0.10.%1").arg(1 + l_index),
                "filler" + QByteArray::number(l_index), l_requests);
        if (l_index % 20 == 19)
            Pause(20);
    }
    WaitFor([&]() { return AllWritten(*lp_fillers); }, 60000);
    Pause(3000);
    io_context.m_figures.Add("fill: longest acknowledgement (ms)", double(io_context.mp_watch->LongestStallMs()));

    io_context.mp_watch->StartPhase();
    auto lp_flooders = std::make_shared<std::vector<Peer>>(kFloodConnections);
    io_context.Hold(lp_flooders);
    for (int l_index = 0; l_index < kFloodConnections; ++l_index) {
        QByteArray l_requests;
        for (int l_file = 0; l_file < kFloodRequestsEach; ++l_file)
            l_requests += Message(43, String(lp_names->at(kFloodFillFiles + l_file).toUtf8()));
        Connect(*lp_flooders, l_index, QStringLiteral("127.0.11.%1").arg(1 + l_index),
                "flooder" + QByteArray::number(l_index), l_requests);
    }
    WaitFor([&]() { return AllWritten(*lp_flooders); }, 120000);
    Pause(5000);
    io_context.m_figures.Add("flood: longest acknowledgement (ms)", double(io_context.mp_watch->LongestStallMs()));
    int l_denied = 0;
    int l_closed = 0;
    for (Peer& l_peer : *lp_flooders) {
        l_peer.Collect();
        l_denied += l_peer.CountOf(50);
        l_closed += l_peer.m_closed ? 1 : 0;
    }
    io_context.m_figures.Add("flood requests denied (50, of 10,000)", l_denied);
    io_context.m_figures.Add("flood connections closed (of 20)", l_closed);

    // A newcomer after the flood asks for one file, then for its place.
    Peer* const lp_newcomer = io_context.Hold(std::make_shared<Peer>());
    io_context.m_server.Place(QStringLiteral("newcomer"), Address(QStringLiteral("127.0.12.1")));
    lp_newcomer->Open(QStringLiteral("127.0.12.1"), io_context.Port());
    const QByteArray l_file = lp_names->back().toUtf8();
    lp_newcomer->mp_socket->write(Handshake("newcomer") + Message(43, String(l_file)) + Message(51, String(l_file)));
    WaitFor([&]() { return !lp_newcomer->Collect() || lp_newcomer->CountOf(44) + lp_newcomer->CountOf(50) > 0; },
            10000);
    io_context.m_figures.Add("newcomer refused (50)", lp_newcomer->CountOf(50) > 0 ? 1 : 0);
    io_context.m_figures.Add("newcomer told its place (44)", lp_newcomer->CountOf(44) > 0 ? 1 : 0);
}

constexpr int kCrowdConnections = 20;
constexpr int kCrowdRequestsEach = 500;
constexpr int kCrowdSeconds = 30;

// One name placed at 127.0.14.1 holds 20 connections and sends 500 queue requests on each every
// 100 ms for 30 s; meanwhile a well-behaved user behind the same address, a new name each second,
// asks to queue one file and for its place. How many of them were denied, how many told their place.
void OneNameManyConnections(Context& io_context)
{
    auto lp_names = std::static_pointer_cast<QStringList>(io_context.m_held.front());
    const QString l_from = QStringLiteral("127.0.14.1");
    io_context.m_server.Place(QStringLiteral("crowd"), Address(l_from));
    auto lp_crowd = std::make_shared<std::vector<Peer>>(kCrowdConnections);
    io_context.Hold(lp_crowd);
    for (Peer& l_peer : *lp_crowd) {
        l_peer.Open(l_from, io_context.Port());
        l_peer.mp_socket->write(Handshake("crowd"));
    }
    QByteArray l_burst;
    for (int l_file = 0; l_file < kCrowdRequestsEach; ++l_file)
        l_burst += Message(43, String(lp_names->at(l_file).toUtf8()));
    QTimer* const lp_flood = io_context.Hold(std::make_shared<QTimer>());
    QObject::connect(lp_flood, &QTimer::timeout, [lp_crowd, l_burst]() {
        for (Peer& l_peer : *lp_crowd) {
            l_peer.Collect();
            // What the client has not read yet is not sent again: the flood keeps its pace, not more.
            if (!l_peer.m_closed && l_peer.mp_socket->bytesToWrite() < 4 * l_burst.size())
                l_peer.mp_socket->write(l_burst);
        }
    });
    lp_flood->start(100);
    const QByteArray l_file = lp_names->at(kCrowdRequestsEach).toUtf8();
    auto lp_neighbours = std::make_shared<std::vector<Peer>>(kCrowdSeconds);
    io_context.Hold(lp_neighbours);
    for (int l_second = 0; l_second < kCrowdSeconds; ++l_second) {
        const QByteArray l_name = "neighbour" + QByteArray::number(l_second);
        io_context.m_server.Place(QString::fromUtf8(l_name), Address(l_from));
        Peer& l_peer = (*lp_neighbours)[size_t(l_second)];
        l_peer.Open(l_from, io_context.Port());
        l_peer.mp_socket->write(Handshake(l_name) + Message(43, String(l_file)) + Message(51, String(l_file)));
        Pause(1000);
    }
    lp_flood->stop();
    WaitFor(
        [&]() {
            return std::all_of(lp_neighbours->begin(), lp_neighbours->end(), [](Peer& io_peer) {
                return !io_peer.Collect() || io_peer.CountOf(44) + io_peer.CountOf(50) > 0;
            });
        },
        10000);
    int l_denied = 0;
    int l_placed = 0;
    for (Peer& l_peer : *lp_neighbours) {
        l_peer.Collect();
        l_denied += l_peer.CountOf(50) > 0 ? 1 : 0;
        l_placed += l_peer.CountOf(44) > 0 ? 1 : 0;
    }
    int l_open = 0;
    for (Peer& l_peer : *lp_crowd)
        l_open += l_peer.Collect() ? 1 : 0;
    io_context.m_figures.Add("neighbours denied (of 30)", l_denied);
    io_context.m_figures.Add("neighbours told their place (of 30)", l_placed);
    io_context.m_figures.Add("crowd connections still open (of 20)", l_open);
}

constexpr int kLongNameBytes = 131000;

QByteArray LongName(const char* ip_stem, int i_index)
{
    QByteArray l_name = ip_stem + QByteArray::number(i_index);
    return l_name + QByteArray(kLongNameBytes - l_name.size(), 'n');
}

// 2,000 distributed ("D") handshakes, each with a name of its own of 131,000 bytes, from 64
// addresses, 64 at a time; each connection is closed a second after it was opened.
void LongDistributedNames(Context& io_context)
{
    constexpr int kHandshakes = 2000;
    constexpr int kAddresses = 64;
    for (int l_first = 0; l_first < kHandshakes; l_first += kAddresses) {
        std::vector<Peer> l_batch(kAddresses);
        for (int l_index = 0; l_index < kAddresses && l_first + l_index < kHandshakes; ++l_index) {
            Peer& l_peer = l_batch[size_t(l_index)];
            l_peer.Open(QStringLiteral("127.0.15.%1").arg(1 + l_index), io_context.Port());
            l_peer.mp_socket->write(Handshake(LongName("distributed", l_first + l_index), "D"));
        }
        WaitFor(
            [&]() {
                return std::all_of(l_batch.begin(), l_batch.end(), [](Peer& io_peer) {
                    io_peer.Collect();
                    return io_peer.m_closed || io_peer.mp_socket->bytesToWrite() == 0;
                });
            },
            5000);
        Pause(1000);
    }
}

// One stranger placed at 127.0.0.1 who reads nothing asks to queue 1,900 files we do not share,
// each named in 131,000 bytes.
void LongUnsharedRequests(Context& io_context)
{
    io_context.m_server.Place(QStringLiteral("reader"), Address(QStringLiteral("127.0.0.1")));
    DeafConnection* const lp_deaf = io_context.Hold(std::make_shared<DeafConnection>(io_context.Port()));
    io_context.m_writer = std::thread([lp_deaf]() {
        lp_deaf->Write(Handshake("reader"));
        for (int l_index = 0; l_index < 1900; ++l_index)
            lp_deaf->Write(Message(43, String(LongName("unshared", l_index))));
    });
    Pause(15000);
}

// Resident memory now, beyond what the client held before the case.
void KeptMemory(Context& io_context)
{
    io_context.m_figures.Add("kept (MiB)",
                             double(ProcessFigure(io_context.Pid(), "VmRSS") - io_context.m_baselineRss) / kMiB);
}

struct Case
{
    const char* mp_name;
    int m_descriptorLimit;
    // The server relays between clients logged in to it, rather than only placing users.
    bool m_relay;
    // Before the client starts: its data and what the case needs of the server.
    std::function<void(Context&)> m_prepare;
    // Sets the strangers on the client once it has logged in and listens.
    std::function<void(Context&)> m_attack;
    // After the probe and the settling: figures counted over the whole case.
    std::function<void(Context&)> m_after = {};
    int m_settleMs = kSettleMs;
};

Figures RunCase(const Case& i_case, const QString& i_binary, DataFiles& io_dataFiles)
{
    ServerSide l_server(i_case.m_relay);
    Client l_client;
    Context l_context{l_server, l_client, io_dataFiles, {}, {}, {}, {}};
    if (i_case.m_prepare)
        i_case.m_prepare(l_context);
    l_client.Start(
        i_binary, i_case.m_descriptorLimit, l_server.m_server.Address(),
        io_dataFiles.Build(l_client.Port(), l_client.ObfuscatedPort(), l_context.m_data, "BENCH_KEEP_HOMES"));
    // Logged in and listening: the server has been told the ports.
    if (!WaitFor([&]() { return l_server.Count(2) > 0; }, 30000) || !l_client.WaitListening()) {
        std::fprintf(stderr, "client did not log in and listen\n");
        return l_context.m_figures;
    }
    Pause(1000);
    const qint64 l_before = ProcessFigure(l_client.Pid(), "VmRSS");
    l_context.m_baselineRss = l_before;
    Watch l_watch(l_server, l_client.Pid());
    l_server.m_server.ClearFrames();
    l_watch.StartPinging();
    l_context.mp_watch = &l_watch;
    i_case.m_attack(l_context);
    l_watch.StopPinging();
    l_context.m_figures.m_longestStallMs = l_watch.LongestStallMs();
    ProbeWellBehaved(l_context);
    // What the strangers started may go on growing after the probe.
    Pause(i_case.m_settleMs);
    if (i_case.m_after)
        i_case.m_after(l_context);
    l_context.m_figures.m_peakDescriptors = l_watch.PeakDescriptors();
    l_context.m_figures.m_growth = ProcessFigure(l_client.Pid(), "VmHWM") - l_before;
    // Closing the deaf connection ends a write still blocked on it.
    l_context.m_held.clear();
    if (l_context.m_writer.joinable())
        l_context.m_writer.join();
    return l_context.m_figures;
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
        std::fprintf(stderr, "usage: bench_peer_connections <client> [<other client>] [runs] [--case=<index>]\n");
        return 2;
    }
    rlimit l_limit = {};
    getrlimit(RLIMIT_NOFILE, &l_limit);
    l_limit.rlim_cur = l_limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l_limit);

    // The client starts in its home folder: a path relative to here would not be found from there.
    QStringList l_clients = {QFileInfo(l_arguments[1]).absoluteFilePath()};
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
            l_clients << QFileInfo(l_arguments[l_index]).absoluteFilePath();
    }
    QTemporaryDir l_folder;
    const QString l_picture = l_folder.filePath(QStringLiteral("me.png"));
    TestSupport::WriteFile(l_picture, 2 * int(kMiB));
    DataFiles l_dataFiles;

    const std::vector<Case> l_cases = {
        {"64 silent sockets from one address, reopened (2,000 attempts)",
         0,
         false,
         {},
         [](Context& io_context) {
             io_context.Hold(std::make_shared<SilentCrowd>(io_context.Port(), 2000));
             Pause(1000);
         }},
        {"1,200 identified connections from 200 addresses, 1,024 descriptors",
         1024,
         false,
         {},
         [](Context& io_context) { IdentifiedCrowd(io_context); }},
        {"700 unread user-info requests, 2 MB picture", 0, false,
         [l_picture](Context& io_context) {
             io_context.m_data = [l_picture]() { Settings::Write(SettingKey::UserPictureFile, Value(l_picture)); };
         },
         [](Context& io_context) {
             io_context.m_server.Place(QStringLiteral("reader"), Address(QStringLiteral("127.0.0.1")));
             DeafConnection* const lp_deaf = io_context.Hold(std::make_shared<DeafConnection>(io_context.Port()));
             QByteArray l_requests = Handshake("reader");
             for (int l_index = 0; l_index < 700; ++l_index)
                 l_requests += Message(15);
             lp_deaf->Write(l_requests);
         }},
        {"16 MB of unread user-info requests, no picture",
         0,
         false,
         {},
         [](Context& io_context) {
             io_context.m_server.Place(QStringLiteral("reader"), Address(QStringLiteral("127.0.0.1")));
             DeafConnection* const lp_deaf = io_context.Hold(std::make_shared<DeafConnection>(io_context.Port()));
             io_context.m_writer = std::thread([lp_deaf]() {
                 QByteArray l_requests = Handshake("reader");
                 const QByteArray l_request = Message(15);
                 for (int l_index = 0; l_index < 2 * 1024 * 1024; ++l_index)
                     l_requests += l_request;
                 lp_deaf->Write(l_requests);
             });
             Pause(500);
         }},
        {"churn at the full cap: 4,096 connections from 128 addresses, 1,648 replacements",
         kFullCap + 256,
         false,
         {},
         [](Context& io_context) { ChurnAtTheCap(io_context); }},
        {"40 well-behaved peers behind one address, 6 user-info requests each",
         0,
         false,
         {},
         [](Context& io_context) { BehindOneAddress(io_context); }},
        {"3,000 distributed searches from an adopted parent, each from another user", 0, false,
         [](Context& io_context) { ShareFiles(io_context, 3); },
         [](Context& io_context) { SearchesFromAParent(io_context); },
         [](Context& io_context) { CountDials(io_context); }},
        {"3,000 relayed connect requests (18) with distinct names, 2,048 descriptors",
         2048,
         false,
         {},
         [](Context& io_context) { RelayedRequests(io_context); },
         [](Context& io_context) {
             io_context.m_figures.Add("cannot-connect notices (1001)", io_context.m_server.Count(1001));
         }},
        {"200,000 child depths 0 and 1 in turn from one child",
         0,
         false,
         {},
         [](Context& io_context) { ChildDepths(io_context); },
         [](Context& io_context) {
             io_context.m_figures.Add("child-depth reports (129)", io_context.m_server.Count(129));
         }},
        {"a stranger from 127.0.0.3 says he is bob and feeds the file bob is asked for",
         0,
         true,
         [](Context& io_context) { PrepareImpostor(io_context); },
         [](Context& io_context) { Impostor(io_context); },
         {},
         3000},
        {"792 connections from 24 addresses all saying mallory (no upload running)",
         0,
         false,
         {},
         [](Context& io_context) { ManyMallories(io_context); },
         {},
         3000},
        {"upload queue filled by 10 addresses x 5 names x 100 files, then a newcomer",
         0,
         false,
         [](Context& io_context) {
             io_context.Hold(std::make_shared<QStringList>(ShareFiles(io_context, kFillFiles)));
         },
         [](Context& io_context) { QueueFill(io_context); },
         {},
         3000},
        {"upload queue filled from 200 addresses, then 10,000 queue requests on 20 connections",
         0,
         false,
         [](Context& io_context) {
             io_context.Hold(
                 std::make_shared<QStringList>(ShareFiles(io_context, kFloodFillFiles + kFloodRequestsEach + 1)));
         },
         [](Context& io_context) { QueueFlood(io_context); },
         {},
         3000},
        {"256 addresses holding a silent connection each, reopened; a newcomer once a second (30)",
         0,
         false,
         {},
         [](Context& io_context) { NewcomersAmongSilentAddresses(io_context); },
         {},
         3000},
        {"one name, 20 connections, 500 queue requests on each every 100 ms; a neighbour behind its address",
         0,
         false,
         [](Context& io_context) {
             io_context.Hold(std::make_shared<QStringList>(ShareFiles(io_context, kCrowdRequestsEach + 1)));
         },
         [](Context& io_context) { OneNameManyConnections(io_context); },
         {},
         3000},
        {"2,000 distributed handshakes with names of 131,000 bytes from 64 addresses, kept 30 s later",
         0,
         false,
         {},
         [](Context& io_context) { LongDistributedNames(io_context); },
         [](Context& io_context) { KeptMemory(io_context); },
         30000},
        {"1,900 queue requests for unshared files named in 131,000 bytes, never read; kept 60 s later",
         0,
         false,
         {},
         [](Context& io_context) { LongUnsharedRequests(io_context); },
         [](Context& io_context) { KeptMemory(io_context); },
         60000},
        {"256 addresses holding a silent connection each, reopened; a newcomer once a second (30), speaking 100 ms "
         "after connecting",
         0,
         false,
         {},
         [](Context& io_context) { NewcomersAmongSilentAddresses(io_context, 100); },
         {},
         3000},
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
                l_results[size_t(l_client)].push_back(RunCase(l_case, l_clients[l_client], l_dataFiles));
        std::printf("%zu. %s\n", l_caseIndex, l_case.mp_name);
        for (int l_client = 0; l_client < l_clients.size(); ++l_client) {
            const std::vector<Figures>& l_runsOf = l_results[size_t(l_client)];
            const auto MedianOf = [&](auto i_figure) {
                std::vector<decltype(i_figure(l_runsOf.front()))> l_values;
                for (const Figures& l_figures : l_runsOf)
                    l_values.push_back(i_figure(l_figures));
                return Median(l_values);
            };
            std::printf("  %s\n    peak growth %lld MiB, %d descriptors at peak, answered %d/%d, longest wait %lld ms, "
                        "longest server acknowledgement %lld ms\n",
                        qPrintable(l_clients[l_client]),
                        static_cast<long long>(MedianOf([](const Figures& i_f) { return i_f.m_growth; }) / kMiB),
                        MedianOf([](const Figures& i_f) { return i_f.m_peakDescriptors; }),
                        MedianOf([](const Figures& i_f) { return i_f.m_answered; }), kWellBehavedPeers,
                        static_cast<long long>(MedianOf([](const Figures& i_f) { return i_f.m_longestWaitMs; })),
                        static_cast<long long>(MedianOf([](const Figures& i_f) { return i_f.m_longestStallMs; })));
            // The case's own figures, by the names the first run gave.
            std::map<std::string, std::vector<double>> l_own;
            for (const Figures& l_figures : l_runsOf)
                for (const auto& l_figure : l_figures.m_own)
                    l_own[l_figure.first].push_back(l_figure.second);
            for (const auto& l_figure : l_runsOf.front().m_own)
                std::printf("    %s: %g\n", l_figure.first.c_str(), Median(l_own[l_figure.first]));
        }
        std::fflush(stdout);
    }
    return 0;
}
