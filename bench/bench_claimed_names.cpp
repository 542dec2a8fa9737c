// Claimed-names benchmark: the real client, logged in to a server double over loopback, against a
// stranger whose connections each claim a new name the server has not placed, reopened as soon as
// the client closes them, from many loopback addresses at once. Meanwhile a well-behaved newcomer
// from an address of his own, placed there by the server, says who he is once a second and asks for
// the user information. It prints what the stranger made the client send to the server (address
// requests, code 3, per second and in bytes), the client's resident memory (at the start, at its
// peak and after the stranger left), how many newcomers were answered within 5 s, and the longest
// the server waited for the client to acknowledge a private message (the window's thread is busy
// that long). Of the address requests it tells apart those about users the server places (the
// well-behaved ones') and those about a name asked about before, and the burst a budget of the
// client's question rate would need to let them through as they came (at most its burst when the
// client keeps to it, give or take the jitter of their delivery). Given two clients it runs them in
// turn. Run release builds by hand:
//   bench_claimed_names <client> [<other client>] [--addresses=N] [--per-address=N] [--name-bytes=N]
//                       [--seconds=N] [--after=N] [--late=MS]
//                       [--networks=1 | --inside=1] [--held=N] [--neighbour=N] [--friend-moves=1]
// --networks=1: each address of the crowd in a /24 of its own (up to 20,000); --inside=1: the crowd from
// 240 addresses inside the newcomers' own /24; --held: at most that many connections at once, each
// opened again from the next address (8,000 unless given); --neighbour=N: an address of the newcomers'
// /24 makes N false claims a second beside the crowd; --friend-moves=1: a friend in the user's list,
// whose name the crowd claims, moves to a new address after 10 s (answered from there within 10 s?).
// --late: the server answers names it gives no address for only after that long, as a real one does.
// --followed-by=BYTES: each claim is followed by that much of a large message.
// --asking=1: each claim is followed by a request only the named user may make (a place in the upload
// queue): a name that carries nothing is served as a stranger's, and such a request waits for the server.
// --shared=1 [--lie-every=MS] [--lie-bytes=N]: instead, one address shared by a stranger making false
// claims (names of N bytes) and well-behaved users placed there (see RunShared); the memory kept is
// read --after seconds once they all have left.
// For looking into a run: with BENCH_DUMP set, each address request's time and name go to stderr.

#include "bench/PeerBenchSupport.h"
#include "peers/admission/ClaimedNameCheck.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

using PeerBench::Client;
using PeerBench::DataFiles;
using PeerBench::ProcessFigure;
using PeerBench::WaitFor;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kAnswerWindowMs = 5000;

QByteArray Frame(const QByteArray& i_message)
{
    return TestPeer::PlainFrame(i_message);
}

qint64 ResidentBytes(qint64 i_pid)
{
    return ProcessFigure(i_pid, "VmRSS");
}

// The friend in the user's list, in the rows that have one.
constexpr char kFriendName[] = "pal";

// The server double: logs the client in, answers address requests (code 3) from its directory
// (anyone else is offline), counts them, and times the acknowledgement of a private message sent
// every 250 ms.
class ServerSide final
{
public:
    ServerSide()
    {
        m_server.Listen();
        m_server.AcceptLogins();
        m_clock.start();
        QObject::connect(&m_server, &TestServer::FrameReceived, &m_context,
                         [this](const TestServer::Frame& i_frame) { OnFrame(i_frame); });
        QObject::connect(&m_pinger, &QTimer::timeout, &m_context, [this]() { m_acknowledgements.Ping(m_server); });
    }

    void Place(const QString& i_user, quint32 i_address) { m_places.insert(i_user, i_address); }
    QString Address() const { return m_server.Address(); }
    void StartCounting()
    {
        m_counting = true;
        m_countStartMs = m_clock.elapsed();
        m_pinger.start(250);
    }
    void StopCounting()
    {
        m_counting = false;
        m_pinger.stop();
    }
    int Requests() const { return m_requests; }
    qint64 RequestBytes() const { return m_requestBytes; }
    int MostRequestsInASecond() const
    {
        int l_most = 0;
        for (const auto& l_second : m_bySecond)
            l_most = std::max(l_most, l_second.second);
        return l_most;
    }
    qint64 LongestStallMs() const { return m_acknowledgements.LongestStallMs(); }
    // Requests about names the server places (the well-behaved users'), and those about a name asked
    // about before.
    int PlacedRequests() const { return m_placedRequests; }
    int RepeatedRequests() const { return m_repeatedRequests; }
    // The smallest burst a budget of i_perSecond would need to let the requests through as they came:
    // the most any stretch of time holds beyond that rate.
    double BurstNeeded(double i_perSecond) const
    {
        double l_needed = 0;
        double l_bestStart = -1e300;
        for (size_t l_index = 0; l_index < m_arrivalsMs.size(); ++l_index) {
            const double l_at = i_perSecond * double(m_arrivalsMs[l_index]) / 1000.0;
            l_bestStart = std::max(l_bestStart, l_at - double(l_index));
            l_needed = std::max(l_needed, double(l_index + 1) + l_bestStart - l_at);
        }
        return l_needed;
    }

private:
    void OnFrame(const TestServer::Frame& i_frame)
    {
        if (m_acknowledgements.OnFrame(i_frame))
            return;
        if (i_frame.code != 3)
            return;
        if (m_counting) {
            ++m_requests;
            m_requestBytes += i_frame.payload.size() + 8;
            ++m_bySecond[(m_clock.elapsed() - m_countStartMs) / 1000];
            m_arrivalsMs.push_back(m_clock.elapsed());
            if (qEnvironmentVariableIsSet("BENCH_DUMP"))
                std::fprintf(stderr, "ASK %lld %s\n", static_cast<long long>(m_clock.elapsed() - m_countStartMs),
                             qPrintable(ServerBytes::FirstText(i_frame.payload)));
        }
        const QString l_user = ServerBytes::FirstText(i_frame.payload);
        const quint32 l_address = m_places.value(l_user, 0);
        if (m_counting) {
            m_placedRequests += l_address != 0 ? 1 : 0;
            m_repeatedRequests += m_asked.contains(l_user) ? 1 : 0;
            m_asked.insert(l_user);
        }
        // Nobody listens on port 1.
        const QByteArray l_reply = ServerBytes::AddressReply(l_user.toUtf8(), l_address, l_address == 0 ? 0 : 1);
        // A real server looks unknown names up before it says it has no address for them.
        if (l_address == 0 && m_lateMs > 0) {
            const auto l_connection = i_frame.connection;
            QTimer::singleShot(m_lateMs, &m_context, [this, l_connection, l_reply]() {
                m_server.SendFrameTo(l_connection, 3, l_reply.mid(8));
            });
            return;
        }
        m_server.SendFrameTo(i_frame.connection, 3, l_reply.mid(8));
    }

public:
    // How long the answer for a name nobody holds takes.
    void SetLate(int i_ms) { m_lateMs = i_ms; }

private:
    int m_lateMs = 0;

    TestServer m_server;
    QHash<QString, quint32> m_places;
    QElapsedTimer m_clock;
    QTimer m_pinger;
    bool m_counting = false;
    qint64 m_countStartMs = 0;
    int m_requests = 0;
    qint64 m_requestBytes = 0;
    std::map<qint64, int> m_bySecond;
    std::vector<qint64> m_arrivalsMs;
    QSet<QString> m_asked;
    int m_placedRequests = 0;
    int m_repeatedRequests = 0;
    PeerBench::Acknowledgements m_acknowledgements;
    QObject m_context;
};

// The stranger, on a thread of its own with blocking system calls: per-address connections from
// each of the addresses (127.0.1.x, 127.0.2.x, ...), each claiming a name never used before; a
// connection the client closes is opened again at once with the next name.
// Each claim asks for a queue place after its handshake (--asking=1).
bool s_askingClaims = false;

class Stranger final
{
public:
    // Where the stranger's addresses lie: 250 a network from 127.0.1.1, each in a network of its own
    // (127.1.0.1, 127.1.1.1, ...), or inside the newcomers' network (127.0.0.1-241, leaving out theirs).
    enum class Spread
    {
        Packed,
        OneANetwork,
        InsideNewcomers
    };

    // i_followedBy: bytes of a large message's start sent after each claim (0: none). i_held: at most
    // that many connections at once; with fewer than the addresses, each is opened again from the next
    // address in turn. i_name: every claim of that name rather than new ones.
    Stranger(quint16 i_port, int i_addresses, int i_perAddress, int i_nameBytes, int i_followedBy = 0,
             Spread i_spread = Spread::Packed, int i_held = 0, QByteArray i_name = QByteArray())
        : m_port(i_port)
        , m_addresses(i_addresses)
        , m_perAddress(i_perAddress)
        , m_nameBytes(i_nameBytes)
        , m_followedBy(i_followedBy)
        , m_spread(i_spread)
        , m_held(i_held)
        , m_name(std::move(i_name))
    {}

    long Connections() const { return m_opened; }

private:
    quint32 AddressOf(int i_index) const
    {
        switch (m_spread) {
        case Spread::OneANetwork:
            return (127u << 24) | (quint32(1 + i_index / 250) << 16) | (quint32(i_index % 250) << 8) | 1u;
        case Spread::InsideNewcomers:
            // 127.0.0.200 is the newcomers'.
            return (127u << 24) | quint32(1 + i_index % 240 + (i_index % 240 >= 199 ? 1 : 0));
        case Spread::Packed: break;
        }
        return (127u << 24) | (1u << 8) * quint32(1 + i_index / 250) | quint32(1 + i_index % 250);
    }

    // Starts a connection without waiting for it; its handshake goes once it is writable.
    int Open(int i_address)
    {
        const int l_socket = PeerBench::OpenConnection(AddressOf(i_address), m_port, false);
        if (l_socket >= 0)
            ++m_opened;
        return l_socket;
    }

    QByteArray NextHandshake()
    {
        const QByteArray l_serial = QByteArray::number(++m_serial);
        const QByteArray l_name =
            !m_name.isEmpty() ? m_name : l_serial + QByteArray(std::max(0, m_nameBytes - l_serial.size()), 'n');
        const QByteArray l_claim =
            Frame(TestPeer::PeerInit(l_name, "P")) + (s_askingClaims ? Frame(TestPeer::QueueRequest()) : QByteArray());
        if (m_followedBy <= 0)
            return l_claim;
        // The start of a message of 3 MiB: the connection stays while the rest is awaited.
        return l_claim + ServerBytes::UInt32(3 * 1024 * 1024) + ServerBytes::UInt32(9999) +
               QByteArray(m_followedBy, 'm');
    }

    void Run()
    {
        struct Connection
        {
            int m_address = 0;
            QByteArray m_unsent;
        };
        std::vector<pollfd> l_polled;
        std::vector<Connection> l_connections;
        const int l_total = m_addresses * m_perAddress;
        const bool l_cycled = m_held > 0 && m_held < l_total;
        for (int l_slot = 0; l_slot < (l_cycled ? m_held : l_total); ++l_slot) {
            const int l_address = l_slot / m_perAddress;
            l_polled.push_back({Open(l_address), POLLOUT, 0});
            l_connections.push_back({l_address, NextHandshake()});
        }
        int l_next = l_cycled ? m_held : 0;
        char l_sink[4096];
        while (!m_loop.Stopping()) {
            if (::poll(l_polled.data(), l_polled.size(), 50) < 0)
                break;
            for (size_t l_index = 0; l_index < l_polled.size() && !m_loop.Stopping(); ++l_index) {
                pollfd& l_entry = l_polled[l_index];
                Connection& l_connection = l_connections[l_index];
                bool l_closed = l_entry.fd < 0 || (l_entry.revents & (POLLHUP | POLLERR));
                if (!l_closed && (l_entry.revents & POLLOUT) && !l_connection.m_unsent.isEmpty()) {
                    const ssize_t l_sent = ::send(l_entry.fd, l_connection.m_unsent.constData(),
                                                  size_t(l_connection.m_unsent.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (l_sent > 0)
                        l_connection.m_unsent.remove(0, int(l_sent));
                    else if (errno != EAGAIN)
                        l_closed = true;
                    if (l_connection.m_unsent.isEmpty())
                        l_entry.events = POLLIN;
                }
                if (!l_closed && (l_entry.revents & POLLIN))
                    l_closed = ::recv(l_entry.fd, l_sink, sizeof(l_sink), MSG_DONTWAIT) == 0;
                l_entry.revents = 0;
                if (!l_closed)
                    continue;
                if (l_entry.fd >= 0)
                    ::close(l_entry.fd);
                if (l_cycled)
                    l_connection.m_address = l_next++ % l_total / m_perAddress;
                l_entry.fd = Open(l_connection.m_address);
                l_entry.events = POLLOUT;
                l_connection.m_unsent = NextHandshake();
            }
        }
        for (const pollfd& l_entry : l_polled)
            if (l_entry.fd >= 0)
                ::close(l_entry.fd);
    }

    quint16 m_port;
    int m_addresses;
    int m_perAddress;
    int m_nameBytes;
    int m_followedBy;
    Spread m_spread;
    int m_held;
    QByteArray m_name;
    std::atomic<long> m_opened{0};
    qint64 m_serial = 0;
    PeerBench::LoopThread m_loop{[this]() { Run(); }};
};

struct Figures
{
    int m_requests = 0;
    double m_requestsPerSecond = 0;
    int m_mostInASecond = 0;
    int m_placedRequests = 0;
    int m_repeatedRequests = 0;
    double m_burstNeeded = 0;
    double m_requestMiB = 0;
    double m_startMiB = 0;
    double m_peakGrowthMiB = 0;
    double m_keptGrowthMiB = 0;
    int m_newcomers = 0;
    int m_answered = 0;
    qint64 m_longestStallMs = 0;
    long m_connections = 0;
    int m_neighbourLies = 0;
    // From the friend's move to his answer; -1: none (or no friend).
    qint64 m_friendMs = -1;
};

// Starts the client against the server double, which answers late as asked, and lets it settle;
// false when it does not listen.
// i_friend: the user's list holds the friend.
bool StartClient(Client& io_client, ServerSide& io_server, const QString& i_binary, DataFiles& io_data, int i_lateMs,
                 bool i_friend = false)
{
    io_server.SetLate(i_lateMs);
    std::function<void()> l_extra;
    if (i_friend)
        l_extra = []() { d["user"]->GetItem(Value(kFriendName)).NewItem("in_user_list"); };
    io_client.Start(i_binary, 0, io_server.Address(),
                    io_data.Build(io_client.Port(), io_client.ObfuscatedPort(), l_extra, "BENCH_LOGS"));
    if (!io_client.WaitListening()) {
        std::fprintf(stderr, "the client did not listen\n");
        return false;
    }
    WaitFor([]() { return false; }, 2000);
    return true;
}

// What the crowd adds beside the false claims: where its addresses lie, how many connections it holds
// at once (0: one for each address and place), a neighbour of the newcomers (127.0.0.9) making false
// claims of his own each second, and a friend in the user's list whose name the crowd claims and who
// moves to a new address while it does.
struct Beside
{
    Stranger::Spread m_spread = Stranger::Spread::Packed;
    int m_held = 0;
    int m_neighbourLies = 0;
    bool m_friendMoves = false;
};

constexpr const char* kFriend = kFriendName;
const QHostAddress kFriendBefore(QStringLiteral("127.0.0.60"));
const QHostAddress kFriendAfter(QStringLiteral("127.0.0.61"));
constexpr int kFriendMovesAfterMs = 10000;
constexpr int kFriendWindowMs = 10000;

Figures Run(const QString& i_binary, DataFiles& io_data, int i_addresses, int i_perAddress, int i_nameBytes,
            int i_seconds, int i_afterSeconds, int i_lateMs, int i_followedBy, const Beside& i_beside)
{
    Figures l_figures;
    ServerSide l_server;
    Client l_client;
    if (i_beside.m_friendMoves)
        l_server.Place(QString::fromLatin1(kFriend), kFriendBefore.toIPv4Address());
    if (!StartClient(l_client, l_server, i_binary, io_data, i_lateMs, i_beside.m_friendMoves))
        return l_figures;
    const qint64 l_start = ResidentBytes(l_client.Pid());
    qint64 l_peak = l_start;
    QTimer l_sampler;
    QObject::connect(&l_sampler, &QTimer::timeout, [&]() { l_peak = std::max(l_peak, ResidentBytes(l_client.Pid())); });
    l_sampler.start(100);

    l_server.StartCounting();
    QElapsedTimer l_clock;
    l_clock.start();
    {
        Stranger l_stranger(l_client.Port(), i_addresses, i_perAddress, i_nameBytes, i_followedBy, i_beside.m_spread,
                            i_beside.m_held, i_beside.m_friendMoves ? QByteArray(kFriend) : QByteArray());
        // The neighbour's false claims, each on a connection of its own.
        std::vector<std::unique_ptr<QTcpSocket>> l_lies;
        QTimer l_liar;
        QObject::connect(&l_liar, &QTimer::timeout, [&]() {
            auto lp_socket = std::make_unique<QTcpSocket>();
            lp_socket->bind(QHostAddress(QStringLiteral("127.0.0.9")));
            lp_socket->connectToHost(QHostAddress::LocalHost, l_client.Port());
            lp_socket->write(Frame(TestPeer::PeerInit("liar " + QByteArray::number(qulonglong(l_lies.size())), "P")) +
                             Frame(TestPeer::Message(15)));
            l_lies.push_back(std::move(lp_socket));
        });
        if (i_beside.m_neighbourLies > 0)
            l_liar.start(1000 / i_beside.m_neighbourLies);
        // The friend: answered at his address, then moved by the server to another, from where he says
        // who he is and asks again on a new connection every 2 s until answered.
        std::vector<std::unique_ptr<QTcpSocket>> l_friends;
        qint64 l_movedAt = -1;
        qint64 l_nextFriendTry = 0;
        QTimer l_friendTimer;
        const auto FriendTry = [&](const QHostAddress& i_from) {
            auto lp_socket = std::make_unique<QTcpSocket>();
            lp_socket->bind(i_from);
            lp_socket->connectToHost(QHostAddress::LocalHost, l_client.Port());
            lp_socket->write(Frame(TestPeer::PeerInit(kFriend, "P")) + Frame(TestPeer::Message(15)));
            l_friends.push_back(std::move(lp_socket));
        };
        QObject::connect(&l_friendTimer, &QTimer::timeout, [&]() {
            if (l_movedAt < 0 && l_clock.elapsed() >= kFriendMovesAfterMs) {
                l_server.Place(QString::fromLatin1(kFriend), kFriendAfter.toIPv4Address());
                l_movedAt = l_clock.elapsed();
                l_friends.clear();
            }
            if (l_movedAt >= 0 && l_figures.m_friendMs < 0) {
                for (const auto& lp_socket : l_friends)
                    if (lp_socket->peek(8).size() >= 8 &&
                        qFromLittleEndian<quint32>(lp_socket->peek(8).constData() + 4) == 16)
                        l_figures.m_friendMs = l_clock.elapsed() - l_movedAt;
                if (l_figures.m_friendMs < 0 && l_clock.elapsed() >= l_nextFriendTry) {
                    FriendTry(kFriendAfter);
                    l_nextFriendTry = l_clock.elapsed() + 2000;
                }
            }
        });
        if (i_beside.m_friendMoves) {
            FriendTry(kFriendBefore);
            l_friendTimer.start(100);
        }
        // A newcomer a second from 127.0.0.200, each under a name of his own that the server places
        // there; answered when the user information comes back within the window.
        std::vector<std::unique_ptr<QTcpSocket>> l_newcomers;
        std::vector<qint64> l_sentAt;
        std::vector<bool> l_answered;
        const quint32 l_newcomerAddress = QHostAddress(QStringLiteral("127.0.0.200")).toIPv4Address();
        while (l_clock.elapsed() < qint64(i_seconds) * 1000) {
            const QString l_name = QStringLiteral("newcomer%1").arg(l_newcomers.size());
            l_server.Place(l_name, l_newcomerAddress);
            auto lp_socket = std::make_unique<QTcpSocket>();
            lp_socket->bind(QHostAddress(l_newcomerAddress));
            lp_socket->connectToHost(QHostAddress::LocalHost, l_client.Port());
            lp_socket->write(Frame(TestPeer::PeerInit(l_name.toUtf8(), "P")) + Frame(TestPeer::Message(15)));
            l_newcomers.push_back(std::move(lp_socket));
            l_sentAt.push_back(l_clock.elapsed());
            l_answered.push_back(false);
            WaitFor(
                [&]() {
                    for (size_t l_index = 0; l_index < l_newcomers.size(); ++l_index) {
                        if (l_answered[l_index] || l_clock.elapsed() - l_sentAt[l_index] > kAnswerWindowMs)
                            continue;
                        // The user information reply (16) is the first message the client sends.
                        const QByteArray l_bytes = l_newcomers[l_index]->peek(8);
                        if (l_bytes.size() >= 8 && qFromLittleEndian<quint32>(l_bytes.constData() + 4) == 16)
                            l_answered[l_index] = true;
                    }
                    return false;
                },
                1000);
        }
        // The last newcomers get their full window too.
        WaitFor(
            [&]() {
                for (size_t l_index = 0; l_index < l_newcomers.size(); ++l_index) {
                    const QByteArray l_bytes = l_newcomers[l_index]->peek(8);
                    if (l_bytes.size() >= 8 && qFromLittleEndian<quint32>(l_bytes.constData() + 4) == 16)
                        l_answered[l_index] = true;
                }
                return false;
            },
            kAnswerWindowMs);
        l_liar.stop();
        l_figures.m_neighbourLies = int(l_lies.size());
        // The friend gets his full window from his move.
        if (i_beside.m_friendMoves)
            WaitFor(
                [&]() {
                    return l_movedAt >= 0 &&
                           (l_figures.m_friendMs >= 0 || l_clock.elapsed() - l_movedAt > kFriendWindowMs + 5000);
                },
                kFriendWindowMs + 20000);
        l_friendTimer.stop();
        l_figures.m_newcomers = int(l_newcomers.size());
        l_figures.m_answered = int(std::count(l_answered.begin(), l_answered.end(), true));
        l_figures.m_connections = l_stranger.Connections();
    }
    const double l_attackSeconds = double(l_clock.elapsed()) / 1000.0;
    l_server.StopCounting();
    l_figures.m_requests = l_server.Requests();
    l_figures.m_requestsPerSecond = double(l_server.Requests()) / l_attackSeconds;
    l_figures.m_mostInASecond = l_server.MostRequestsInASecond();
    l_figures.m_placedRequests = l_server.PlacedRequests();
    l_figures.m_repeatedRequests = l_server.RepeatedRequests();
    l_figures.m_burstNeeded = l_server.BurstNeeded(ClaimedNameCheck::kQuestionsPerSecond);
    l_figures.m_requestMiB = double(l_server.RequestBytes()) / kMiB;
    l_figures.m_longestStallMs = l_server.LongestStallMs();
    WaitFor([]() { return false; }, i_afterSeconds * 1000);
    l_figures.m_startMiB = double(l_start) / kMiB;
    l_figures.m_peakGrowthMiB = double(l_peak - l_start) / kMiB;
    l_figures.m_keptGrowthMiB = double(ResidentBytes(l_client.Pid()) - l_start) / kMiB;
    return l_figures;
}

// Whether the client's user information reply (16), the first message it sends, has come.
bool Answered(QTcpSocket& io_socket)
{
    const QByteArray l_bytes = io_socket.peek(8);
    return l_bytes.size() >= 8 && qFromLittleEndian<quint32>(l_bytes.constData() + 4) == 16;
}

// One address shared by a stranger and well-behaved users: the stranger behind 127.0.0.9 makes a
// false claim a second (a made-up name the server gives no address for); meanwhile a user a second
// behind the same address, a new name the server places there, says who he is and asks for the
// user information, and bob, placed there too, tries every 2 s until he is answered.
struct SharedFigures
{
    int m_users = 0;
    int m_answered = 0;
    qint64 m_bobInMs = -1;
    int m_requests = 0;
    int m_mostInASecond = 0;
    int m_placedRequests = 0;
    double m_burstNeeded = 0;
    qint64 m_longestStallMs = 0;
    double m_peakGrowthMiB = 0;
    double m_keptGrowthMiB = 0;
};

SharedFigures RunShared(const QString& i_binary, DataFiles& io_data, int i_seconds, int i_afterSeconds, int i_lateMs,
                        int i_lieEveryMs, int i_lieBytes)
{
    SharedFigures l_figures;
    ServerSide l_server;
    Client l_client;
    if (!StartClient(l_client, l_server, i_binary, io_data, i_lateMs))
        return l_figures;
    const qint64 l_start = ResidentBytes(l_client.Pid());
    qint64 l_peak = l_start;
    QTimer l_sampler;
    QObject::connect(&l_sampler, &QTimer::timeout, [&]() { l_peak = std::max(l_peak, ResidentBytes(l_client.Pid())); });
    l_sampler.start(100);
    const QHostAddress l_shared(QStringLiteral("127.0.0.9"));
    l_server.Place(QStringLiteral("bob"), l_shared.toIPv4Address());
    const auto Open = [&](const QByteArray& i_name) {
        auto lp_socket = std::make_unique<QTcpSocket>();
        lp_socket->bind(l_shared);
        lp_socket->connectToHost(QHostAddress::LocalHost, l_client.Port());
        lp_socket->write(Frame(TestPeer::PeerInit(i_name, "P")) + Frame(TestPeer::Message(15)));
        return lp_socket;
    };
    l_server.StartCounting();
    QElapsedTimer l_clock;
    l_clock.start();
    std::vector<std::unique_ptr<QTcpSocket>> l_lies;
    std::vector<std::unique_ptr<QTcpSocket>> l_users;
    std::vector<qint64> l_sentAt;
    std::vector<bool> l_answered;
    std::vector<std::unique_ptr<QTcpSocket>> l_bobs;
    qint64 l_nextLie = 0;
    qint64 l_nextUser = 500;
    qint64 l_nextBob = 250;
    int l_serial = 0;
    const auto Look = [&]() {
        for (size_t l_index = 0; l_index < l_users.size(); ++l_index)
            if (!l_answered[l_index] && l_clock.elapsed() - l_sentAt[l_index] <= kAnswerWindowMs &&
                Answered(*l_users[l_index]))
                l_answered[l_index] = true;
        if (l_figures.m_bobInMs < 0)
            for (const auto& lp_bob : l_bobs)
                if (Answered(*lp_bob))
                    l_figures.m_bobInMs = l_clock.elapsed();
    };
    while (l_clock.elapsed() < qint64(i_seconds) * 1000) {
        const qint64 l_now = l_clock.elapsed();
        if (l_now >= l_nextLie) {
            const QByteArray l_lie = "nobody " + QByteArray::number(++l_serial);
            l_lies.push_back(Open(l_lie.leftJustified(i_lieBytes, 'n')));
            l_nextLie += i_lieEveryMs;
        }
        if (l_now >= l_nextUser) {
            const QByteArray l_name = "neighbour " + QByteArray::number(++l_serial);
            l_server.Place(QString::fromLatin1(l_name), l_shared.toIPv4Address());
            l_users.push_back(Open(l_name));
            l_sentAt.push_back(l_now);
            l_answered.push_back(false);
            l_nextUser += 1000;
        }
        if (l_now >= l_nextBob && l_figures.m_bobInMs < 0) {
            l_bobs.push_back(Open("bob"));
            l_nextBob += 2000;
        }
        WaitFor(
            [&]() {
                Look();
                return false;
            },
            50);
    }
    WaitFor(
        [&]() {
            Look();
            return false;
        },
        kAnswerWindowMs);
    l_server.StopCounting();
    l_figures.m_users = int(l_users.size());
    l_figures.m_answered = int(std::count(l_answered.begin(), l_answered.end(), true));
    l_figures.m_requests = l_server.Requests();
    l_figures.m_mostInASecond = l_server.MostRequestsInASecond();
    l_figures.m_placedRequests = l_server.PlacedRequests();
    l_figures.m_burstNeeded = l_server.BurstNeeded(ClaimedNameCheck::kQuestionsPerSecond);
    l_figures.m_longestStallMs = l_server.LongestStallMs();
    // Everyone leaves; what the client still holds once left alone.
    l_lies.clear();
    l_users.clear();
    l_bobs.clear();
    WaitFor([]() { return false; }, i_afterSeconds * 1000);
    l_figures.m_peakGrowthMiB = double(l_peak - l_start) / kMiB;
    l_figures.m_keptGrowthMiB = double(ResidentBytes(l_client.Pid()) - l_start) / kMiB;
    return l_figures;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication l_application(argc, argv);
    rlimit l_limit = {};
    getrlimit(RLIMIT_NOFILE, &l_limit);
    l_limit.rlim_cur = l_limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l_limit);

    QStringList l_clients;
    int l_addresses = 256;
    int l_perAddress = 1;
    int l_nameBytes = 16;
    int l_seconds = 30;
    int l_after = 30;
    int l_late = 0;
    int l_shared = 0;
    int l_lieEvery = 1000;
    int l_lieBytes = 0;
    int l_followedBy = 0;
    int l_networks = 0;
    int l_inside = 0;
    int l_held = 0;
    int l_neighbour = 0;
    int l_friendMoves = 0;
    int l_asking = 0;
    for (const QString& l_argument : l_application.arguments().mid(1)) {
        const auto Number = [&l_argument](const char* ip_option, int& o_value) {
            const QString l_prefix = QStringLiteral("--%1=").arg(QLatin1String(ip_option));
            if (!l_argument.startsWith(l_prefix))
                return false;
            o_value = l_argument.mid(l_prefix.size()).toInt();
            return true;
        };
        if (!Number("addresses", l_addresses) && !Number("per-address", l_perAddress) &&
            !Number("name-bytes", l_nameBytes) && !Number("seconds", l_seconds) && !Number("after", l_after) &&
            !Number("late", l_late) && !Number("shared", l_shared) && !Number("lie-every", l_lieEvery) &&
            !Number("lie-bytes", l_lieBytes) && !Number("followed-by", l_followedBy) &&
            !Number("networks", l_networks) && !Number("inside", l_inside) && !Number("held", l_held) &&
            !Number("neighbour", l_neighbour) && !Number("friend-moves", l_friendMoves) && !Number("asking", l_asking))
            l_clients << QFileInfo(l_argument).absoluteFilePath();
    }
    s_askingClaims = l_asking != 0;
    if (l_clients.isEmpty()) {
        std::fprintf(stderr, "usage: bench_claimed_names <client> [<other client>] [--addresses=N] "
                             "[--per-address=N] [--name-bytes=N] [--seconds=N] [--after=N]\n");
        return 2;
    }
    l_seconds = std::clamp(l_seconds, 1, 300);
    l_after = std::clamp(l_after, 0, 300);
    // Each address a network of its own reaches further; at most 8,000 connections are held at once.
    l_addresses = std::clamp(l_addresses, 1, l_networks != 0 ? 20000 : 2000);
    Beside l_beside;
    l_beside.m_spread = l_networks != 0 ? Stranger::Spread::OneANetwork
                        : l_inside != 0 ? Stranger::Spread::InsideNewcomers
                                        : Stranger::Spread::Packed;
    if (l_inside != 0)
        l_addresses = 240;
    l_beside.m_held = std::clamp(l_held != 0 ? l_held : std::min(l_addresses * l_perAddress, 8000), 1, 8000);
    l_beside.m_neighbourLies = std::clamp(l_neighbour, 0, 50);
    l_beside.m_friendMoves = l_friendMoves != 0;
    DataFiles l_data;
    l_late = std::clamp(l_late, 0, 60000);
    if (l_shared != 0) {
        l_lieEvery = std::clamp(l_lieEvery, 100, 60000);
        std::printf("one address shared: a false claim every %d ms, a user a second, bob every 2 s; %d s, "
                    "unknown names answered after %d ms, memory kept %d s after\n",
                    l_lieEvery, l_seconds, l_late, l_after);
        for (const QString& l_client : l_clients) {
            const SharedFigures l_figures =
                RunShared(l_client, l_data, l_seconds, l_after, l_late, l_lieEvery, std::clamp(l_lieBytes, 0, 131000));
            std::printf("%s\n  users behind the address answered %d of %d; bob let in after %lld ms (-1: never)\n"
                        "  address requests %d (most in a second %d, about placed users %d, burst needed %.1f); "
                        "longest wait of the window %lld ms\n  growth to peak %+.1f MiB, kept %+.1f MiB\n",
                        qPrintable(l_client), l_figures.m_answered, l_figures.m_users,
                        static_cast<long long>(l_figures.m_bobInMs), l_figures.m_requests, l_figures.m_mostInASecond,
                        l_figures.m_placedRequests, l_figures.m_burstNeeded,
                        static_cast<long long>(l_figures.m_longestStallMs), l_figures.m_peakGrowthMiB,
                        l_figures.m_keptGrowthMiB);
            std::fflush(stdout);
        }
        return 0;
    }
    std::printf("%d addresses x %d connections (%s, at most %d at once), names of %d bytes, %d s, memory kept %d s "
                "after; a lying neighbour %d/s; %s\n",
                l_addresses, l_perAddress,
                l_networks != 0 ? "each a network of its own"
                : l_inside != 0 ? "inside the newcomers' network"
                                : "250 a network",
                l_beside.m_held, l_nameBytes, l_seconds, l_after, l_beside.m_neighbourLies,
                l_beside.m_friendMoves ? "the crowd claims the friend's name, who moves after 10 s" : "no friend");
    std::printf("  targets: newcomers >= 95 %% within 5 s, the friend within 10 s, window <= 250 ms, peak <= +100 MB, "
                "kept <= +20 MB, questions to the server <= 32/s with a burst of 16\n");
    for (const QString& l_client : l_clients) {
        const Figures l_figures = Run(l_client, l_data, l_addresses, l_perAddress, l_nameBytes, l_seconds, l_after,
                                      l_late, std::clamp(l_followedBy, 0, 2 * 1024 * 1024), l_beside);
        std::printf("%s\n  stranger's connections %ld; address requests %d (%.1f/s, most in a second %d, "
                    "%.1f MiB)\n  of them about placed users %d, about a name asked before %d; burst the "
                    "rate's budget would need %.1f\n  resident at start %.1f MiB, growth to peak %+.1f MiB, "
                    "kept %+.1f MiB\n  newcomers answered %d of %d; longest wait of the window %lld ms\n",
                    qPrintable(l_client), l_figures.m_connections, l_figures.m_requests, l_figures.m_requestsPerSecond,
                    l_figures.m_mostInASecond, l_figures.m_requestMiB, l_figures.m_placedRequests,
                    l_figures.m_repeatedRequests, l_figures.m_burstNeeded, l_figures.m_startMiB,
                    l_figures.m_peakGrowthMiB, l_figures.m_keptGrowthMiB, l_figures.m_answered, l_figures.m_newcomers,
                    static_cast<long long>(l_figures.m_longestStallMs));
        if (l_beside.m_neighbourLies > 0)
            std::printf("  the neighbour's false claims %d\n", l_figures.m_neighbourLies);
        if (l_beside.m_friendMoves)
            std::printf("  the friend answered %lld ms after his move (-1: not within 15 s)\n",
                        static_cast<long long>(l_figures.m_friendMs));
        std::fflush(stdout);
    }
    return 0;
}
