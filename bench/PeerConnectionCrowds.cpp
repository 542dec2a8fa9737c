#include "bench/PeerConnectionCrowds.h"

#include "store/streams/FrameSplitter.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FloodingCrowd.h"
#include "tests/support/OverCapSenders.h"

#include <QElapsedTimer>
#include <QObject>

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace PeerConnectionBench {

namespace {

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
    // i_cycled: 0, each connection from an address of its own; otherwise each connection is opened
    // again from the next of that many addresses (127.0.20.1 on, 250 a network).
    explicit SilentAddresses(quint16 i_port, int i_cycled = 0, SilentSpread i_spread = SilentSpread::Packed)
        : m_port(i_port)
        , m_cycled(i_cycled)
        , m_spread(i_spread)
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
        if (m_cycled > 0) {
            const quint32 l_next = quint32(m_next++ % m_cycled);
            if (m_spread == SilentSpread::OneANetwork)
                return PeerBench::OpenConnection(
                    (127u << 24) | ((1u + l_next / 250) << 16) | ((l_next % 250) << 8) | 1u, m_port, false);
            if (m_spread == SilentSpread::InsideNewcomers)
                return PeerBench::OpenConnection((127u << 24) | (8u << 8) | (101u + l_next % 150), m_port, false);
            return PeerBench::OpenConnection((127u << 24) | ((20u + l_next / 250) << 8) | (1u + l_next % 250), m_port,
                                             false);
        }
        return PeerBench::OpenConnection(
            (127u << 24) | ((6u + quint32(i_index) / 128) << 8) | (1u + quint32(i_index) % 128), m_port, false);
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
    int m_cycled = 0;
    SilentSpread m_spread = SilentSpread::Packed;
    qint64 m_next = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::thread m_thread;
};

// Milliseconds of a steady clock, for the crowds' threads.
qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Connections from loopback addresses, each saying who it is and then sending a batch of frames every
// period, as a crowd's programs would: on a thread of their own with non-blocking system calls. A
// batch is left out while four wait unsent, so the crowd keeps its pace and no more. What the client
// sends is read and passed over; a connection it closes is opened again with the same handshake.
class PacedCrowd final
{
public:
    struct Member
    {
        quint32 m_address = 0;
        QByteArray m_handshake;
    };

    PacedCrowd(quint16 i_port, std::vector<Member> i_members, QByteArray i_batch, int i_periodMs)
        : m_port(i_port)
        , m_members(std::move(i_members))
        , m_batch(std::move(i_batch))
        , m_periodMs(i_periodMs)
    {
        m_thread = std::thread([this]() { Run(); });
    }
    PacedCrowd(const PacedCrowd&) = delete;
    PacedCrowd& operator=(const PacedCrowd&) = delete;
    ~PacedCrowd()
    {
        m_stop = true;
        m_thread.join();
    }

    int Closed() const { return m_closed; }
    qint64 Batches() const { return m_batches; }
    qint64 BatchesLeftOut() const { return m_leftOut; }

private:
    void Run()
    {
        std::vector<pollfd> l_polled;
        std::vector<QByteArray> l_unsent;
        for (const Member& l_member : m_members) {
            l_polled.push_back({PeerBench::OpenConnection(l_member.m_address, m_port, false), POLLOUT, 0});
            l_unsent.push_back(l_member.m_handshake);
        }
        char l_sink[4096];
        qint64 l_nextBatch = NowMs() + m_periodMs;
        while (!m_stop) {
            const int l_timeout = int(std::clamp<qint64>(l_nextBatch - NowMs(), 0, 20));
            if (::poll(l_polled.data(), l_polled.size(), l_timeout) < 0 && errno != EINTR)
                break;
            const bool l_batchDue = NowMs() >= l_nextBatch;
            if (l_batchDue)
                l_nextBatch += m_periodMs;
            for (size_t l_index = 0; l_index < l_polled.size(); ++l_index) {
                pollfd& l_entry = l_polled[l_index];
                QByteArray& l_bytes = l_unsent[l_index];
                bool l_closed = l_entry.fd < 0 || (l_entry.revents & (POLLHUP | POLLERR));
                if (!l_closed && (l_entry.revents & POLLIN)) {
                    const ssize_t l_read = ::recv(l_entry.fd, l_sink, sizeof(l_sink), MSG_DONTWAIT);
                    l_closed = l_read == 0 || (l_read < 0 && errno != EAGAIN);
                }
                if (!l_closed && (l_entry.revents & POLLOUT) && !l_bytes.isEmpty()) {
                    const ssize_t l_sent =
                        ::send(l_entry.fd, l_bytes.constData(), size_t(l_bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (l_sent > 0)
                        l_bytes.remove(0, int(l_sent));
                    else if (l_sent < 0 && errno != EAGAIN)
                        l_closed = true;
                }
                l_entry.revents = 0;
                if (l_closed) {
                    if (l_entry.fd >= 0)
                        ::close(l_entry.fd);
                    ++m_closed;
                    l_entry.fd = PeerBench::OpenConnection(m_members[l_index].m_address, m_port, false);
                    l_bytes = m_members[l_index].m_handshake;
                } else if (l_batchDue) {
                    if (l_bytes.size() < 4 * m_batch.size()) {
                        l_bytes += m_batch;
                        ++m_batches;
                    } else {
                        ++m_leftOut;
                    }
                }
                l_entry.events = short(POLLIN | (l_bytes.isEmpty() ? 0 : POLLOUT));
            }
        }
        for (const pollfd& l_entry : l_polled)
            if (l_entry.fd >= 0)
                ::close(l_entry.fd);
    }

    quint16 m_port = 0;
    const std::vector<Member> m_members;
    const QByteArray m_batch;
    const int m_periodMs;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_closed{0};
    std::atomic<qint64> m_batches{0};
    std::atomic<qint64> m_leftOut{0};
    std::thread m_thread;
};

}

void SilentSockets(Context& io_context)
{
    io_context.Hold(std::make_shared<SilentCrowd>(io_context.Port(), 2000));
    Pause(1000);
}

constexpr int kNewcomers = 30;

// 256 silent addresses, and a well-behaved newcomer once a second from an address of its own where
// the server places it, saying who it is and asking for the user information: how many were
// answered within 5 s, and how many were closed unanswered. i_speakAfterMs: how long after its
// connection is made the newcomer says who it is (a peer on a busy machine, or far away).
void NewcomersAmongSilentAddresses(Context& io_context, int i_speakAfterMs, int i_cycledAddresses,
                                   SilentSpread i_spread)
{
    QElapsedTimer l_crowdTime;
    l_crowdTime.start();
    SilentAddresses* const lp_silent =
        io_context.Hold(std::make_shared<SilentAddresses>(io_context.Port(), i_cycledAddresses, i_spread));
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

// The longest handshake the client takes: a code, a name and a kind of at most 131,072 bytes each, a
// number.
constexpr quint32 kLongestHandshake = 1 + (4 + 131072) * 2 + 4;

void HalfSentHandshakes(Context& io_context)
{
    Descriptors* const lp_held = io_context.Hold(std::make_shared<Descriptors>());
    const QByteArray l_half = UInt32(kLongestHandshake) + Byte(1) + UInt32(131072) + QByteArray(131072 / 2, 'h');
    for (int l_index = 0; l_index < 64; ++l_index) {
        const int l_socket =
            PeerBench::OpenConnection((127u << 24) | (16u << 8) | quint32(1 + l_index), io_context.Port(), true);
        if (l_socket < 0)
            continue;
        ::send(l_socket, l_half.constData(), size_t(l_half.size()), MSG_NOSIGNAL);
        lp_held->m_descriptors.push_back(l_socket);
    }
    io_context.m_figures.Add("half-sent handshakes held", double(lp_held->m_descriptors.size()));
    Pause(10000);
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

constexpr int kCrowdConnections = 20;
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

constexpr int kHostileOverCapNames = 8;
constexpr int kHostileFlooders = 8;

// From 127.0.0.1 for i_seconds: 64 silent connections reopened as they close, 16 sending a frame
// longer than the cap (half before saying who they are), and 8 users the server places there
// flooding messages the client does not know; then a peer from 127.0.0.1, placed there, asks for the
// user information while it goes on. Whether he is answered within 10 s, and how long the over-cap
// connections stayed open.
void HostileLoopback(Context& io_context, int i_seconds)
{
    const QString l_loopback = QStringLiteral("127.0.0.1");
    io_context.Hold(std::make_shared<SilentCrowd>(io_context.Port(), 1000000));
    QList<QByteArray> l_overCapNames;
    for (int l_index = 0; l_index < kHostileOverCapNames; ++l_index) {
        l_overCapNames << "overcap" + QByteArray::number(l_index);
        io_context.m_server.Place(QString::fromLatin1(l_overCapNames.back()), Address(l_loopback));
    }
    OverCapSenders* const lp_overCap = io_context.Hold(std::make_shared<OverCapSenders>(
        io_context.Port(), Address(l_loopback), l_overCapNames, FrameSplitter::kMaxFrameLength + 1));
    std::vector<FloodingCrowd::Member> l_flooders;
    for (int l_index = 0; l_index < kHostileFlooders; ++l_index) {
        const QByteArray l_name = "flooder" + QByteArray::number(l_index);
        io_context.m_server.Place(QString::fromLatin1(l_name), Address(l_loopback));
        l_flooders.push_back({Address(l_loopback), Handshake(l_name)});
    }
    const QByteArray l_unknown = Message(9999, QByteArray(100, 'u'));
    FloodingCrowd* const lp_flood = io_context.Hold(std::make_shared<FloodingCrowd>(
        io_context.Port(), l_flooders, l_unknown.repeated(1 + 65536 / l_unknown.size())));
    Pause(i_seconds * 1000);

    io_context.m_server.Place(QStringLiteral("local"), Address(l_loopback));
    Peer* const lp_local = io_context.Hold(std::make_shared<Peer>());
    QElapsedTimer l_timer;
    l_timer.start();
    lp_local->Open(l_loopback, io_context.Port());
    lp_local->mp_socket->write(Handshake("local") + Message(15));
    const bool l_answered = WaitFor([&]() { return lp_local->Collect() && lp_local->CountOf(16) > 0; }, 10000);
    io_context.m_figures.Add("peer from 127.0.0.1 answered within 10 s", l_answered ? 1 : 0);
    io_context.m_figures.Add("his wait (ms)", l_answered ? double(l_timer.elapsed()) : -1);
    io_context.m_figures.Add("over-cap frames sent", lp_overCap->Sent());
    io_context.m_figures.Add("over-cap connections open > 10 s", lp_overCap->OpenOverTenSeconds());
    io_context.m_figures.Add("longest an over-cap connection stayed open (ms)", double(lp_overCap->LongestOpenMs()));
    io_context.m_figures.Add("flood MiB sent", double(lp_flood->Sent()) / double(kMiB));
    io_context.m_figures.Add("flood connections closed", lp_flood->Closed());
}

constexpr int kFloodBatch = 40;
constexpr int kFloodBatchEveryMs = 100;
constexpr int kFloodBeforeFriendMs = 15000;
constexpr int kFriendFiles = 50;
constexpr int kFriendWaitMs = 30000;

// The files the client shares are the first of the case's held names. The crowd (i_addresses from
// 127.0.50.1 on, i_namesEach names each, names of i_nameLength characters) sends 40 queue requests
// for files we do not share every 100 ms on a connection each name; after 15 s a friend from
// 127.0.9.1 queues 50 shared files and asks his place for each, while it goes on.
void QueueFloodBesideAFriend(Context& io_context, int i_addresses, int i_namesEach, int i_nameLength)
{
    auto lp_names = std::static_pointer_cast<QStringList>(io_context.m_held.front());
    QByteArray l_batch;
    for (int l_index = 0; l_index < kFloodBatch; ++l_index)
        l_batch += Message(43, String("music\\not shared " + QByteArray::number(l_index) + ".mp3"));
    std::vector<PacedCrowd::Member> l_members;
    for (int l_address = 0; l_address < i_addresses; ++l_address) {
        const quint32 l_from = (127u << 24) | ((50u + quint32(l_address) / 250) << 8) | (1u + quint32(l_address) % 250);
        for (int l_name = 0; l_name < i_namesEach; ++l_name) {
            const QByteArray l_user =
                ("flooder " + QByteArray::number(l_address) + '.' + QByteArray::number(l_name) + ' ')
                    .leftJustified(i_nameLength, 'n');
            io_context.m_server.Place(QString::fromUtf8(l_user), l_from);
            l_members.push_back({l_from, Handshake(l_user)});
        }
    }
    PacedCrowd* const lp_crowd =
        io_context.Hold(std::make_shared<PacedCrowd>(io_context.Port(), l_members, l_batch, kFloodBatchEveryMs));
    Pause(kFloodBeforeFriendMs);

    const QString l_friendAddress = QStringLiteral("127.0.9.1");
    io_context.m_server.Place(QStringLiteral("friend"), Address(l_friendAddress));
    Peer* const lp_friend = io_context.Hold(std::make_shared<Peer>());
    QByteArray l_requests = Handshake("friend");
    for (int l_index = 0; l_index < kFriendFiles; ++l_index)
        l_requests += Message(43, String(lp_names->at(l_index).toUtf8()));
    for (int l_index = 0; l_index < kFriendFiles; ++l_index)
        l_requests += Message(51, String(lp_names->at(l_index).toUtf8()));
    QElapsedTimer l_timer;
    l_timer.start();
    lp_friend->Open(l_friendAddress, io_context.Port());
    lp_friend->mp_socket->write(l_requests);
    const bool l_all = WaitFor(
        [&]() { return !lp_friend->Collect() || lp_friend->CountOf(50) > 0 || lp_friend->CountOf(44) >= kFriendFiles; },
        kFriendWaitMs);
    lp_friend->Collect();
    io_context.m_figures.Add("friend denied (50)", lp_friend->CountOf(50));
    io_context.m_figures.Add("friend's places told (44, of 50)", lp_friend->CountOf(44));
    io_context.m_figures.Add("all places told after (ms, -1: not within 30 s)",
                             l_all && lp_friend->CountOf(44) >= kFriendFiles ? double(l_timer.elapsed()) : -1);
    io_context.m_figures.Add("friend's connection closed", lp_friend->m_closed ? 1 : 0);
    io_context.m_figures.Add("crowd batches sent", double(lp_crowd->Batches()));
    io_context.m_figures.Add("crowd batches left out (client behind)", double(lp_crowd->BatchesLeftOut()));
    io_context.m_figures.Add("crowd connections closed", lp_crowd->Closed());
}

void PeerLogOn(Context& io_context)
{
    // On top of whatever data the case prepared before (its shares).
    io_context.m_data = [l_before = io_context.m_data]() {
        if (l_before)
            l_before();
        Settings::Write(SettingKey::ShowDiagnostics, Value("yes"));
        Settings::Write(SettingKey::UserLevelLogging, Value("yes"));
    };
}

}
