// What the cases of the peer connection benchmark share: the server double and its directory, the
// figures of a run, what a case works with while it runs, the watch on the client's descriptors and
// acknowledgements, the connections the strangers open, and the run of one case.
#pragma once

#include "bench/PeerBenchSupport.h"
#include "tests/support/PeerRelay.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/UserPresence.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace PeerConnectionBench {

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

QByteArray Handshake(const QByteArray& i_name, const QByteArray& i_type = "P");
QByteArray Message(quint32 i_code, const QByteArray& i_fields = QByteArray());
quint32 Address(const QString& i_text);
int OpenDescriptors(qint64 i_pid);
// The CPU seconds (user and system) a process has used; -1 when they cannot be read.
double CpuSeconds(qint64 i_pid);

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
int OpenIdentified(quint16 i_port, quint32 i_from, const QByteArray& i_name, quint32 i_code = 99, bool i_send = true);

// An answer to our search of the token with 63 files of 131,072 attribute pairs each, as a peer sends it.
QByteArray BulkySearchAnswer(const QByteArray& i_user, quint32 i_token = 77);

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

// Prepares the case, starts the client, sets the strangers on it, probes the well-behaved peers and
// gathers the figures.
Figures RunCase(const Case& i_case, const QString& i_binary, DataFiles& io_dataFiles);

}
