// Stranger-work benchmark: the real client, logged in to a server double over loopback, sharing 200
// folders (one of 20,000 files, the others of 100 each), against a stranger who makes it work: asks
// for the large folder again and again under fresh request numbers, or a crowd asking many folders and
// never reading, or bulky search answers. Beside him a friend (in the user's list) asks for the share
// list and the user information every few seconds. For each case it prints each friend's try answered
// within 5 s, the longest the server waited for the client to acknowledge a private message (the
// window's thread was busy that long), the client's resident memory at its peak above its start and
// what it still kept 30 s after the stranger left, and per second what the stranger made the client
// do: the processor time it spent, the bytes it wrote (all its sockets; /proc's wchar) and the answers
// the stranger got, in all and per address. The bars a run must meet stand beside the figures. Given two
// clients (the base build and the changed one) it runs them in turn, run by run. Run release builds by
// hand:
//   bench_stranger_work <client> [<other client>] --case=N [--runs=N] [--seconds=N] [--after=N]
//                       [--strangers=N] [--friend-every=MS]
// Cases: 0 one connection asking the large folder 20 times a second, reading; 1 the same, each batch
// on a new connection closed at once; 2 --strangers (600 unless given) from an address each, 30 folders
// every 100 ms, never reading; 3 the same with 300; 4 20 bulky search answers, one a second, to the
// client's wish list search (made a minute after the server gives the wait). Cases 5 to 8: one
// connection, reading, asks 20 times a second, each time looking new: 5 the share list (a new number
// after its code), 6 the user information (a 4 MiB picture set), 7 answers to searches the server
// passes on from him (a new token each, matching the 19,900 songs), 8 to queue another shared file.
// With BENCH_LOGS set the client logs to its home (kept with BENCH_KEEP_HOMES).

#include "bench/PeerConnectionBench.h"
#include "peers/WishListSearcher.h"
#include "shares/SharedFoldersManager.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>

using namespace PeerConnectionBench;

namespace {

constexpr int kSmallFolders = 199;
constexpr int kSmallFolderFiles = 100;
constexpr int kFriendWindowMs = 5000;
// The bars a run must meet: the friend, the window, the memory at its peak and kept.
constexpr qint64 kWindowBarMs = 250;
constexpr double kPeakBarMiB = 100;
constexpr double kKeptBarMiB = 20;

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Bytes a process has written through write and send calls, sockets included; -1 when unreadable.
qint64 WrittenBytes(qint64 i_pid)
{
    QFile l_io(QStringLiteral("/proc/%1/io").arg(i_pid));
    if (!l_io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_io.readAll().split('\n'))
        if (l_line.startsWith("wchar:"))
            return l_line.mid(6).trimmed().toLongLong();
    return -1;
}

quint32 StrangerAddress(int i_index)
{
    return (127u << 24) | ((40u + quint32(i_index) / 250) << 8) | (1u + quint32(i_index) % 250);
}

// The strangers, on a thread of their own with non-blocking system calls, as a stranger's program
// would run: a connection from each address that says who it is, then a batch of frames every
// period (at most i_batches of them in all, 0: no end). Reading, each answer is counted; not reading,
// its receive buffer is small and a batch is left out while four wait unsent. Fresh, each batch goes
// on a new connection, closed as soon as it is sent. A connection the client closes is opened again.
class Strangers final
{
public:
    struct Options
    {
        std::vector<quint32> m_addresses;
        std::vector<QByteArray> m_handshakes;
        std::function<QByteArray()> m_batch;
        int m_periodMs = 100;
        int m_batches = 0;
        bool m_read = true;
        bool m_fresh = false;
    };

    Strangers(quint16 i_port, Options i_options)
        : m_port(i_port)
        , m_options(std::move(i_options))
    {}

    qint64 BytesRead() const { return m_read; }
    qint64 Answers() const { return m_answers; }
    qint64 Batches() const { return m_batches; }
    qint64 LeftOut() const { return m_leftOut; }
    int ClosedByClient() const { return m_closed; }

private:
    struct Connection
    {
        int m_member = 0;
        QByteArray m_unsent;
        QByteArray m_received;
        // Closed once its bytes are sent (a fresh connection).
        bool m_closeWhenSent = false;
    };

    int Open(int i_member)
    {
        const int l_socket = PeerBench::OpenConnection(m_options.m_addresses[size_t(i_member)], m_port, false);
        if (l_socket >= 0 && !m_options.m_read) {
            const int l_small = 4096;
            ::setsockopt(l_socket, SOL_SOCKET, SO_RCVBUF, &l_small, sizeof(l_small));
        }
        return l_socket;
    }

    // Counts the whole frames of what came, keeping the rest.
    void Count(Connection& io_connection)
    {
        while (io_connection.m_received.size() >= 4) {
            const quint32 l_length = qFromLittleEndian<quint32>(io_connection.m_received.constData());
            if (quint32(io_connection.m_received.size()) < 4 + l_length)
                break;
            ++m_answers;
            io_connection.m_received.remove(0, int(4 + l_length));
        }
    }

    void Run()
    {
        std::vector<pollfd> l_polled;
        std::vector<Connection> l_connections;
        const int l_members = int(m_options.m_addresses.size());
        if (!m_options.m_fresh)
            for (int l_member = 0; l_member < l_members; ++l_member) {
                l_polled.push_back({Open(l_member), POLLOUT, 0});
                l_connections.push_back({l_member, m_options.m_handshakes[size_t(l_member)], {}, false});
            }
        std::vector<char> l_sink(256 * 1024);
        qint64 l_nextBatch = NowMs() + m_options.m_periodMs;
        qint64 l_batchesLeft = m_options.m_batches > 0 ? m_options.m_batches : -1;
        while (!m_loop.Stopping()) {
            const int l_timeout = int(std::clamp<qint64>(l_nextBatch - NowMs(), 0, 20));
            if (::poll(l_polled.data(), l_polled.size(), l_timeout) < 0 && errno != EINTR)
                break;
            const bool l_batchDue = NowMs() >= l_nextBatch && l_batchesLeft != 0;
            if (l_batchDue) {
                l_nextBatch += m_options.m_periodMs;
                if (l_batchesLeft > 0)
                    --l_batchesLeft;
            }
            for (size_t l_index = 0; l_index < l_polled.size(); ++l_index) {
                pollfd& l_entry = l_polled[l_index];
                Connection& l_connection = l_connections[l_index];
                bool l_closed = l_entry.fd < 0 || (l_entry.revents & (POLLHUP | POLLERR));
                if (!l_closed && (l_entry.revents & POLLIN)) {
                    const ssize_t l_count = ::recv(l_entry.fd, l_sink.data(), l_sink.size(), MSG_DONTWAIT);
                    l_closed = l_count == 0 || (l_count < 0 && errno != EAGAIN);
                    if (l_count > 0) {
                        m_read += l_count;
                        l_connection.m_received.append(l_sink.data(), int(l_count));
                        Count(l_connection);
                    }
                }
                if (!l_closed && (l_entry.revents & POLLOUT) && !l_connection.m_unsent.isEmpty()) {
                    const ssize_t l_sent = ::send(l_entry.fd, l_connection.m_unsent.constData(),
                                                  size_t(l_connection.m_unsent.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (l_sent > 0)
                        l_connection.m_unsent.remove(0, int(l_sent));
                    else if (l_sent < 0 && errno != EAGAIN)
                        l_closed = true;
                }
                l_entry.revents = 0;
                if (l_connection.m_closeWhenSent) {
                    if (l_entry.fd >= 0 && (l_closed || l_connection.m_unsent.isEmpty())) {
                        m_closed += l_connection.m_unsent.isEmpty() ? 0 : 1;
                        ::close(l_entry.fd);
                        l_entry.fd = -1;
                    }
                    continue;
                }
                if (l_closed) {
                    if (l_entry.fd >= 0)
                        ::close(l_entry.fd);
                    ++m_closed;
                    l_entry.fd = Open(l_connection.m_member);
                    l_connection.m_unsent = m_options.m_handshakes[size_t(l_connection.m_member)];
                    l_connection.m_received.clear();
                } else if (l_batchDue && !m_options.m_fresh) {
                    if (m_options.m_read || m_lastBatchBytes == 0 ||
                        l_connection.m_unsent.size() < 4 * m_lastBatchBytes) {
                        const QByteArray l_batch = m_options.m_batch();
                        m_lastBatchBytes = std::max(m_lastBatchBytes, l_batch.size());
                        l_connection.m_unsent += l_batch;
                        ++m_batches;
                    } else {
                        ++m_leftOut;
                    }
                }
                // Not reading, a close shows as an error on the next send.
                l_entry.events = short((l_entry.fd >= 0 && m_options.m_read ? POLLIN : 0) |
                                       (l_connection.m_unsent.isEmpty() ? 0 : POLLOUT));
            }
            if (m_options.m_fresh) {
                // Connections sent and closed leave their places.
                for (size_t l_index = l_polled.size(); l_index-- > 0;)
                    if (l_polled[l_index].fd < 0) {
                        l_polled.erase(l_polled.begin() + long(l_index));
                        l_connections.erase(l_connections.begin() + long(l_index));
                    }
                if (l_batchDue)
                    for (int l_member = 0; l_member < l_members; ++l_member) {
                        l_polled.push_back({Open(l_member), POLLOUT, 0});
                        l_connections.push_back(
                            {l_member, m_options.m_handshakes[size_t(l_member)] + m_options.m_batch(), {}, true});
                        ++m_batches;
                    }
            }
        }
        for (const pollfd& l_entry : l_polled)
            if (l_entry.fd >= 0)
                ::close(l_entry.fd);
    }

    quint16 m_port = 0;
    const Options m_options;
    int m_lastBatchBytes = 0;
    std::atomic<qint64> m_read{0};
    std::atomic<qint64> m_answers{0};
    std::atomic<qint64> m_batches{0};
    std::atomic<qint64> m_leftOut{0};
    std::atomic<int> m_closed{0};
    PeerBench::LoopThread m_loop{[this]() { Run(); }};
};

// The friend, in the user's list, from an address of his own: every period he asks for the share list
// and the user information on his connection (a new one if the client closed it); a try is answered
// when both answers came.
class Friend final
{
public:
    static constexpr const char* kName = "pal";
    static QString Address() { return QStringLiteral("127.0.0.50"); }

    explicit Friend(quint16 i_port)
        : m_port(i_port)
    {
        m_clock.start();
    }

    void Try()
    {
        if (!mp_peer || !mp_peer->Collect()) {
            mp_peer = std::make_unique<Peer>();
            mp_peer->Open(Address(), m_port);
            mp_peer->mp_socket->write(Handshake(kName));
        }
        mp_peer->mp_socket->write(Message(4) + Message(15));
        m_tries.push_back({m_clock.elapsed(), -1, mp_peer.get(), mp_peer->CountOf(5), mp_peer->CountOf(16)});
        m_peers.push_back(mp_peer);
    }
    void Collect()
    {
        if (mp_peer)
            mp_peer->Collect();
        for (Attempt& io_try : m_tries)
            if (io_try.m_answeredMs < 0 && io_try.mp_peer->CountOf(5) > io_try.m_shareLists &&
                io_try.mp_peer->CountOf(16) > io_try.m_userInfos)
                io_try.m_answeredMs = m_clock.elapsed() - io_try.m_sentMs;
    }
    // Whether the share list's answer came, and its size.
    int ShareListBytes() const
    {
        if (!mp_peer)
            return -1;
        for (auto l_message = mp_peer->m_messages.crbegin(); l_message != mp_peer->m_messages.crend(); ++l_message)
            if (l_message->startsWith(UInt32(5)))
                return l_message->size();
        return -1;
    }
    void Forget() { m_tries.clear(); }

    int Tries() const { return int(m_tries.size()); }
    int Within(qint64 i_ms) const
    {
        return int(std::count_if(m_tries.begin(), m_tries.end(), [i_ms](const Attempt& i_try) {
            return i_try.m_answeredMs >= 0 && i_try.m_answeredMs <= i_ms;
        }));
    }
    // The longest try; one not answered counts as long as it has waited.
    qint64 LongestMs() const
    {
        qint64 l_longest = 0;
        for (const Attempt& l_try : m_tries)
            l_longest =
                std::max(l_longest, l_try.m_answeredMs >= 0 ? l_try.m_answeredMs : m_clock.elapsed() - l_try.m_sentMs);
        return l_longest;
    }

private:
    struct Attempt
    {
        qint64 m_sentMs = 0;
        qint64 m_answeredMs = -1;
        Peer* mp_peer = nullptr;
        int m_shareLists = 0;
        int m_userInfos = 0;
    };

    quint16 m_port = 0;
    QElapsedTimer m_clock;
    std::shared_ptr<Peer> mp_peer;
    // Every connection a try was made on lives until the figures are read.
    std::vector<std::shared_ptr<Peer>> m_peers;
    std::vector<Attempt> m_tries;
};

struct Run
{
    int m_tries = 0;
    int m_within = 0;
    qint64 m_friendLongestMs = 0;
    qint64 m_windowMs = 0;
    double m_peakMiB = 0;
    double m_keptMiB = 0;
    double m_cpuPerSecond = 0;
    double m_writtenMiBPerSecond = 0;
    double m_mostWrittenMiBInASecond = 0;
    double m_readMiBPerSecond = 0;
    double m_answersPerSecond = 0;
    double m_batchesPerSecond = 0;
    int m_addresses = 0;
    int m_closed = 0;
    qint64 m_leftOut = 0;
    bool m_started = false;
};

struct CaseOptions
{
    int m_case = 0;
    int m_seconds = 30;
    int m_after = 30;
    int m_strangers = 600;
    int m_friendEveryMs = 6000;
};

const char* CaseName(int i_case)
{
    switch (i_case) {
    case 0: return "one connection asks the 20,000-file folder 20 times a second, a new number each time, reading";
    case 1: return "the same, each batch on a new connection closed at once";
    case 2: return "strangers from an address each ask 30 folders every 100 ms, never reading";
    case 3: return "300 strangers from an address each ask 30 folders every 100 ms, never reading";
    case 4: return "20 search answers, one a second, of 63 files with 131,072 attribute pairs each";
    case 5: return "one connection asks the share list 20 times a second, a new number after it each time, reading";
    case 6:
        return "one connection asks the user information (4 MiB picture) 20 times a second, a new number after "
               "it each time, reading";
    case 7:
        return "the server passes on 20 searches a second from one stranger, a new token each, matching 19,900 "
               "files; his connection reads";
    default: return "one connection asks to queue another of the large folder's files 20 times a second, reading";
    }
}

QString FolderOnTheWire(const QString& i_path)
{
    return QString(i_path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString SmallFolder(const QString& i_root, int i_index)
{
    return i_root + QStringLiteral("/album %1").arg(i_index, 3, 10, QLatin1Char('0'));
}

// The shares: one large folder and the small ones beside it, under one root. Written once for every
// run: the client only reads them.
void WriteShares(const QString& i_root)
{
    for (int l_file = 0; l_file < 20000; ++l_file)
        TestSupport::WriteFile(i_root + QStringLiteral("/large/track %1.mp3").arg(l_file, 5, 10, QLatin1Char('0')), 1);
    for (int l_folder = 0; l_folder < kSmallFolders; ++l_folder)
        for (int l_file = 0; l_file < kSmallFolderFiles; ++l_file)
            TestSupport::WriteFile(
                SmallFolder(i_root, l_folder) + QStringLiteral("/song %1.mp3").arg(l_file, 3, 10, QLatin1Char('0')), 1);
}

Run RunOnce(const QString& i_binary, DataFiles& io_data, const QString& i_root, const CaseOptions& i_options)
{
    Run l_run;
    ServerSide l_server(false);
    Client l_client;
    const QString l_large = i_root + QStringLiteral("/large");
    QStringList l_small;
    for (int l_folder = 0; l_folder < kSmallFolders; ++l_folder)
        l_small << SmallFolder(i_root, l_folder);
    l_server.Place(QString::fromLatin1(Friend::kName), Address(Friend::Address()));
    // The search answers answer a search of ours: a wish list term, searched once the server gives
    // the wait between such searches (at least a minute).
    const bool l_searches = i_options.m_case == 4;
    const QString l_picture = i_root + QStringLiteral("/../picture.png");
    const bool l_withPicture = i_options.m_case == 6;
    const auto l_data = [i_root, l_searches, l_picture, l_withPicture]() {
        sharedFoldersManager->AddSharedFolder(i_root).NewItem("shared_public");
        d["user"]->GetItem(Value(Friend::kName)).NewItem("in_user_list");
        if (l_searches)
            d["wish_list_item"]->GetItem(Value("bench song")) += d["wish_list_item_enabled"]->GetGlobalNullItem();
        if (l_withPicture)
            Settings::Write(SettingKey::UserPictureFile, Value(QFileInfo(l_picture).absoluteFilePath()));
    };
    l_client.Start(i_binary, 0, l_server.m_server.Address(),
                   io_data.Build(l_client.Port(), l_client.ObfuscatedPort(), l_data, "BENCH_LOGS"));
    if (!WaitFor([&]() { return l_server.Count(2) > 0; }, 30000) || !l_client.WaitListening()) {
        std::fprintf(stderr, "client did not log in and listen\n");
        return l_run;
    }
    if (l_searches)
        l_server.m_server.SendFrame(104, UInt32(60));
    // The shares scanned: the friend's share list stops growing.
    Friend l_friend(l_client.Port());
    int l_lastBytes = -2;
    int l_steady = 0;
    QElapsedTimer l_scan;
    l_scan.start();
    while (l_steady < 2 && l_scan.elapsed() < 180000) {
        l_friend.Try();
        WaitFor(
            [&]() {
                l_friend.Collect();
                return false;
            },
            2000);
        const int l_bytes = l_friend.ShareListBytes();
        l_steady = l_bytes > 1000 && l_bytes == l_lastBytes ? l_steady + 1 : 0;
        l_lastBytes = l_bytes;
    }
    l_friend.Forget();
    // Past the interval within which the client holds back the same request again, so that the
    // friend's first try is not held back for the tries above.
    Pause(6000);
    quint32 l_searchToken = 77;
    if (l_searches) {
        if (WaitFor([&]() { return !l_server.m_server.FramesWithCode(103).isEmpty(); }, 90000))
            l_searchToken =
                qFromLittleEndian<quint32>(l_server.m_server.FramesWithCode(103).front().payload.constData());
        else
            std::fprintf(stderr, "the client made no wish list search: the answers wait for no search\n");
    }
    const qint64 l_pid = l_client.Pid();
    const qint64 l_start = ProcessFigure(l_pid, "VmRSS");
    qint64 l_peak = l_start;
    Watch l_watch(l_server, l_pid);
    l_watch.StartPinging();

    // The stranger.
    Strangers::Options l_options;
    std::atomic<quint32> l_number{1000};
    const QByteArray l_largeFolder = FolderOnTheWire(l_large).toUtf8();
    int l_addresses = 1;
    if (i_options.m_case <= 1) {
        l_options.m_periodMs = 50;
        l_options.m_fresh = i_options.m_case == 1;
        l_options.m_batch = [&l_number, l_largeFolder]() {
            return Message(36, UInt32(++l_number) + String(l_largeFolder));
        };
    } else if (i_options.m_case <= 3) {
        l_addresses = i_options.m_case == 3 ? 300 : i_options.m_strangers;
        l_options.m_periodMs = 100;
        l_options.m_read = false;
        QList<QByteArray> l_folders;
        for (int l_folder = 0; l_folder < 30; ++l_folder)
            l_folders << FolderOnTheWire(l_small[l_folder]).toUtf8();
        l_options.m_batch = [&l_number, l_folders]() {
            QByteArray l_batch;
            for (const QByteArray& l_folder : l_folders)
                l_batch += Message(36, UInt32(++l_number) + String(l_folder));
            return l_batch;
        };
    } else if (i_options.m_case >= 5) {
        // 20 a second from one connection, each looking new.
        l_options.m_periodMs = 50;
        if (i_options.m_case == 5)
            l_options.m_batch = [&l_number]() { return Message(4, UInt32(++l_number)); };
        else if (i_options.m_case == 6)
            l_options.m_batch = [&l_number]() { return Message(15, UInt32(++l_number)); };
        else if (i_options.m_case == 7)
            // His searches come through the server, below; the connection only reads their answers.
            l_options.m_batch = []() { return QByteArray(); };
        else
            l_options.m_batch = [&l_number, l_largeFolder]() {
                return Message(
                    43,
                    String(l_largeFolder +
                           QStringLiteral("\\track %1.mp3").arg(++l_number % 20000, 5, 10, QLatin1Char('0')).toUtf8()));
            };
    } else {
        l_options.m_periodMs = 1000;
        l_options.m_batches = 20;
        const QByteArray l_answer = BulkySearchAnswer("stranger 0", l_searchToken);
        l_options.m_batch = [l_answer]() { return l_answer; };
    }
    for (int l_index = 0; l_index < l_addresses; ++l_index) {
        const QByteArray l_name = "stranger " + QByteArray::number(l_index);
        l_server.Place(QString::fromLatin1(l_name), StrangerAddress(l_index));
        l_options.m_addresses.push_back(StrangerAddress(l_index));
        l_options.m_handshakes.push_back(Handshake(l_name));
    }
    l_run.m_addresses = l_addresses;
    const int l_seconds = i_options.m_case == 4 ? 22 : i_options.m_seconds;
    std::vector<double> l_cpu;
    std::vector<qint64> l_written;
    {
        Strangers l_strangers(l_client.Port(), l_options);
        QElapsedTimer l_clock;
        l_clock.start();
        qint64 l_nextTry = 1000;
        qint64 l_nextSecond = 1000;
        double l_lastCpu = CpuSeconds(l_pid);
        qint64 l_lastWritten = WrittenBytes(l_pid);
        qint64 l_searchesSent = 0;
        while (l_clock.elapsed() < qint64(l_seconds) * 1000) {
            WaitFor(
                [&]() {
                    l_friend.Collect();
                    return l_clock.elapsed() >= std::min(l_nextTry, l_nextSecond);
                },
                i_options.m_case == 7 ? 10 : 100);
            // The stranger's searches, 20 a second, each under a new token.
            for (; i_options.m_case == 7 && l_searchesSent < l_clock.elapsed() / 50; ++l_searchesSent)
                l_server.m_server.SendFrame(26, String("stranger 0") + UInt32(++l_number) + String("song"));
            l_peak = std::max(l_peak, ProcessFigure(l_pid, "VmRSS"));
            if (l_clock.elapsed() >= l_nextTry) {
                l_friend.Try();
                l_nextTry += i_options.m_friendEveryMs;
            }
            if (l_clock.elapsed() >= l_nextSecond) {
                const double l_nowCpu = CpuSeconds(l_pid);
                const qint64 l_nowWritten = WrittenBytes(l_pid);
                l_cpu.push_back(l_nowCpu - l_lastCpu);
                l_written.push_back(l_nowWritten - l_lastWritten);
                l_lastCpu = l_nowCpu;
                l_lastWritten = l_nowWritten;
                l_nextSecond += 1000;
            }
        }
        // The last tries get their full window, the stranger still at it.
        WaitFor(
            [&]() {
                l_friend.Collect();
                l_peak = std::max(l_peak, ProcessFigure(l_pid, "VmRSS"));
                return l_friend.Within(kFriendWindowMs) == l_friend.Tries();
            },
            kFriendWindowMs + 1000);
        const double l_attackSeconds = double(l_clock.elapsed()) / 1000.0;
        l_run.m_readMiBPerSecond = double(l_strangers.BytesRead()) / double(kMiB) / l_attackSeconds;
        l_run.m_answersPerSecond = double(l_strangers.Answers()) / l_attackSeconds;
        l_run.m_batchesPerSecond = double(l_strangers.Batches()) / l_attackSeconds;
        l_run.m_closed = l_strangers.ClosedByClient();
        l_run.m_leftOut = l_strangers.LeftOut();
    }
    l_watch.StopPinging();
    l_run.m_windowMs = l_watch.LongestStallMs();
    l_run.m_tries = l_friend.Tries();
    l_run.m_within = l_friend.Within(kFriendWindowMs);
    l_run.m_friendLongestMs = l_friend.LongestMs();
    // The stranger has left: what the client still keeps after a while alone.
    QElapsedTimer l_after;
    l_after.start();
    WaitFor(
        [&]() {
            l_peak = std::max(l_peak, ProcessFigure(l_pid, "VmRSS"));
            return false;
        },
        i_options.m_after * 1000);
    l_run.m_peakMiB = double(l_peak - l_start) / double(kMiB);
    l_run.m_keptMiB = double(ProcessFigure(l_pid, "VmRSS") - l_start) / double(kMiB);
    double l_cpuSum = 0;
    for (double l_second : l_cpu)
        l_cpuSum += l_second;
    qint64 l_writtenSum = 0;
    qint64 l_writtenMost = 0;
    for (qint64 l_second : l_written) {
        l_writtenSum += l_second;
        l_writtenMost = std::max(l_writtenMost, l_second);
    }
    const double l_samples = double(std::max<size_t>(1, l_cpu.size()));
    l_run.m_cpuPerSecond = l_cpuSum / l_samples;
    l_run.m_writtenMiBPerSecond = double(l_writtenSum) / double(kMiB) / l_samples;
    l_run.m_mostWrittenMiBInASecond = double(l_writtenMost) / double(kMiB);
    l_run.m_started = true;
    return l_run;
}

template <typename T>
T Median(std::vector<T> i_values)
{
    std::sort(i_values.begin(), i_values.end());
    return i_values.empty() ? T() : i_values[i_values.size() / 2];
}

void Print(const Run& i_run, int i_index, int i_afterSeconds)
{
    const double l_addresses = std::max(1, i_run.m_addresses);
    std::printf(
        "  run %d: friend's tries answered within 5 s %d of %d (target: all), longest %lld ms (target <= 5000)\n"
        "    longest wait of the window %lld ms (target <= %lld)\n"
        "    growth to peak %+.1f MiB (target <= +%.0f), kept %d s after %+.1f MiB (target <= +%.0f)\n"
        "    per second: client CPU %.2f s, written %.2f MiB (most in a second %.2f), stranger read %.2f MiB, "
        "answers %.1f, batches sent %.1f\n"
        "    per address (%d): written %.3f MiB/s, read %.3f MiB/s, answers %.2f/s; closed by the client %d, "
        "batches left out %lld\n",
        i_index, i_run.m_within, i_run.m_tries, static_cast<long long>(i_run.m_friendLongestMs),
        static_cast<long long>(i_run.m_windowMs), static_cast<long long>(kWindowBarMs), i_run.m_peakMiB, kPeakBarMiB,
        i_afterSeconds, i_run.m_keptMiB, kKeptBarMiB, i_run.m_cpuPerSecond, i_run.m_writtenMiBPerSecond,
        i_run.m_mostWrittenMiBInASecond, i_run.m_readMiBPerSecond, i_run.m_answersPerSecond, i_run.m_batchesPerSecond,
        i_run.m_addresses, i_run.m_writtenMiBPerSecond / l_addresses, i_run.m_readMiBPerSecond / l_addresses,
        i_run.m_answersPerSecond / l_addresses, i_run.m_closed, static_cast<long long>(i_run.m_leftOut));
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
    CaseOptions l_options;
    int l_runs = 1;
    for (const QString& l_argument : l_application.arguments().mid(1)) {
        const auto Number = [&l_argument](const char* ip_option, int& o_value) {
            const QString l_prefix = QStringLiteral("--%1=").arg(QLatin1String(ip_option));
            if (!l_argument.startsWith(l_prefix))
                return false;
            o_value = l_argument.mid(l_prefix.size()).toInt();
            return true;
        };
        if (!Number("case", l_options.m_case) && !Number("runs", l_runs) && !Number("seconds", l_options.m_seconds) &&
            !Number("after", l_options.m_after) && !Number("strangers", l_options.m_strangers) &&
            !Number("friend-every", l_options.m_friendEveryMs))
            l_clients << QFileInfo(l_argument).absoluteFilePath();
    }
    if (l_clients.isEmpty()) {
        std::fprintf(stderr, "usage: bench_stranger_work <client> [<other client>] --case=0..8 [--runs=N] "
                             "[--seconds=N] [--after=N] [--strangers=N] [--friend-every=MS]\n");
        return 2;
    }
    l_options.m_case = std::clamp(l_options.m_case, 0, 8);
    l_options.m_seconds = std::clamp(l_options.m_seconds, 5, 300);
    l_options.m_after = std::clamp(l_options.m_after, 0, 300);
    l_options.m_strangers = std::clamp(l_options.m_strangers, 1, 4000);
    l_options.m_friendEveryMs = std::clamp(l_options.m_friendEveryMs, 1000, 60000);
    l_runs = std::clamp(l_runs, 1, 20);
    DataFiles l_data;
    // The client's window declares the wish list; the data files written here need it too.
    if (d.HasType("wish_list_item") == nullptr)
        WishListSearcher::DeclareTypes();
    QTemporaryDir l_shares;
    const QString l_root = l_shares.filePath(QStringLiteral("share"));
    WriteShares(l_root);
    // Our picture, for the user information case.
    TestSupport::WriteFile(l_shares.filePath(QStringLiteral("picture.png")), 4 * 1024 * 1024);
    std::printf("case %d: %s%s\n  %d s (the search answers: 22 s), memory kept read %d s after; the friend asks every "
                "%d ms; %d runs a client, alternated\n",
                l_options.m_case, CaseName(l_options.m_case),
                l_options.m_case == 2 ? qPrintable(QStringLiteral(" (%1 strangers)").arg(l_options.m_strangers)) : "",
                l_options.m_seconds, l_options.m_after, l_options.m_friendEveryMs, l_runs);
    std::vector<std::vector<Run>> l_results(size_t(l_clients.size()));
    for (int l_run = 0; l_run < l_runs; ++l_run)
        for (int l_client = 0; l_client < l_clients.size(); ++l_client) {
            const QByteArray l_load = [] {
                QFile l_file(QStringLiteral("/proc/loadavg"));
                return l_file.open(QIODevice::ReadOnly) ? l_file.readAll().trimmed() : QByteArray();
            }();
            std::printf("%s, run %d (load %s)\n", qPrintable(l_clients[l_client]), l_run + 1, l_load.constData());
            l_results[size_t(l_client)].push_back(RunOnce(l_clients[l_client], l_data, l_root, l_options));
            Print(l_results[size_t(l_client)].back(), l_run + 1, l_options.m_after);
            std::fflush(stdout);
        }
    for (int l_client = 0; l_client < l_clients.size(); ++l_client) {
        const std::vector<Run>& l_of = l_results[size_t(l_client)];
        const auto MedianOf = [&](auto i_figure) {
            std::vector<double> l_values;
            for (const Run& l_one : l_of)
                l_values.push_back(double(i_figure(l_one)));
            return Median(l_values);
        };
        std::printf("%s, medians of %d: friend within 5 s %.0f of %.0f, longest %.0f ms; window %.0f ms; peak %+.1f "
                    "MiB; kept %+.1f MiB; written %.2f MiB/s; CPU %.2f s/s\n",
                    qPrintable(l_clients[l_client]), int(l_of.size()),
                    MedianOf([](const Run& i_run) { return i_run.m_within; }),
                    MedianOf([](const Run& i_run) { return i_run.m_tries; }),
                    MedianOf([](const Run& i_run) { return i_run.m_friendLongestMs; }),
                    MedianOf([](const Run& i_run) { return i_run.m_windowMs; }),
                    MedianOf([](const Run& i_run) { return i_run.m_peakMiB; }),
                    MedianOf([](const Run& i_run) { return i_run.m_keptMiB; }),
                    MedianOf([](const Run& i_run) { return i_run.m_writtenMiBPerSecond; }),
                    MedianOf([](const Run& i_run) { return i_run.m_cpuPerSecond; }));
    }
    return 0;
}
