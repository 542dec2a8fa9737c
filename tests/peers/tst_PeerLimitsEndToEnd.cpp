// The real client over loopback against strangers that try to make it hold memory or descriptors:
// connections that say who they are and then send most of a largest message, share lists nobody
// asked for that inflate to the most a list may, silent connections, more connections than it has
// descriptors, and requests whose answers are never read. Its resident memory stays bounded, it keeps
// answering a peer from another address and the server, and its log says what it refused.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QtTest>

#include "peers/admission/ConnectionAdmission.h"
#include "peers/connections/PeerListener.h"

#include "peers/wire/CompressedBody.h"
#include "peers/connections/PeerConnections.h"
#include "store/streams/FrameSplitter.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "tests/support/AddressBook.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/DeafPeer.h"
#include "tests/support/ProcessFigure.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SettingsDataFile.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace ServerBytes;
using TestSupport::ProcessFigure;

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
// What the strangers may make the client hold, beyond what it held before they came.
constexpr qint64 kAllowedGrowth = 300 * kMiB;

// The client logged in to a loopback server, listening on ports of its own, logging to files.
struct RunningClient
{
    TestServer m_server;
    // The server vouches for every name at 127.0.0.1, where the strangers and most peers are.
    AddressBook m_addresses{m_server, QHostAddress(QHostAddress::LocalHost).toIPv4Address()};
    std::unique_ptr<ClientHarness> mp_client;
    quint16 m_port = 0;
    // The client's limit on open descriptors; 0: the test's own.
    int m_descriptorLimit = 0;
    // The places the client keeps for connections that have not said who they are; 0: as its
    // descriptors give them.
    int m_unidentifiedPlaces = 0;

    bool Start(const QList<QPair<const char*, QString>>& i_settings = {})
    {
        if (!m_server.Listen())
            return false;
        m_server.AcceptLogins();
        m_server.AnswerSilenceProbes();
        mp_client = std::make_unique<ClientHarness>(m_server.Address());
        m_port = TestSupport::FreePort();
        QList<QPair<const char*, QString>> l_settings = {
            {SettingKey::Username, "alice"},
            {SettingKey::Password, "secret"},
            {SettingKey::UseUpnp, "no"},
            {SettingKey::ListeningPort, QString::number(m_port)},
            {SettingKey::ObfuscatedListeningPort, QString::number(TestSupport::FreePort())},
            {SettingKey::ShowDiagnostics, "yes"},
            {SettingKey::UserLevelLogging, "yes"},
        };
        l_settings += i_settings;
        const QByteArray l_data = TestSupport::DataFileWithSettings(l_settings);
        mp_client->SetDescriptorLimit(m_descriptorLimit);
        if (m_unidentifiedPlaces > 0)
            mp_client->SetEnvironment(QString::fromLatin1(PeerListener::kUnidentifiedPlacesVariable),
                                      QString::number(m_unidentifiedPlaces));
        // The sanitizer keeps freed blocks aside for a while; what is measured is what the client holds.
        const QString l_asan = qEnvironmentVariable("ASAN_OPTIONS");
        mp_client->SetEnvironment(QStringLiteral("ASAN_OPTIONS"), (l_asan.isEmpty() ? QString() : l_asan + ':') +
                                                                      QStringLiteral("quarantine_size_mb=16"));
        if (!mp_client->WriteHomeFile(".Quillfen", l_data) || !mp_client->Start())
            return false;
        // Listening, and the server told where: the client is ready for peers.
        return QTest::qWaitFor([this] { return !m_server.FramesWithCode(2).isEmpty(); }, kWaitMs);
    }

    qint64 Pid() { return mp_client->Process().processId(); }

    QString PeerLog() const
    {
        QFile l_file(mp_client->HomePath() + QStringLiteral("/c:\\qlfn-client-logs\\Peer Messenger.log"));
        return l_file.open(QIODevice::ReadOnly) ? QString::fromUtf8(l_file.readAll()) : QString();
    }

    // A peer that says who it is and asks for the user information gets it; a private message
    // from the server is acknowledged.
    // i_waitMs: how long each answer may take.
    bool StillAnswers(const QByteArray& i_peer, qint32 i_messageId, const QHostAddress& i_from = QHostAddress(),
                      int i_waitMs = kWaitMs)
    {
        m_addresses.SetAddress(QString::fromUtf8(i_peer),
                               (i_from.isNull() ? QHostAddress(QHostAddress::LocalHost) : i_from).toIPv4Address());
        TestPeer l_peer(QString::fromUtf8(i_peer));
        const int l_link = l_peer.Connect(m_port, false, i_from);
        if (l_link < 0 || !l_peer.SendFrame(l_link, TestPeer::PeerInit(i_peer, "P")) ||
            !l_peer.SendFrame(l_link, TestPeer::Message(15)))
            return false;
        const bool l_peerAnswered = QTest::qWaitFor(
            [&] {
                const QList<QByteArray> l_messages = l_peer.Messages(l_link);
                return std::any_of(l_messages.begin(), l_messages.end(),
                                   [](const QByteArray& i_message) { return i_message.startsWith(UInt32(16)); });
            },
            i_waitMs);
        m_server.SendFrame(22, Int32(i_messageId) + Int32(1700000000) + String("bob") + String("hello") + Byte(1));
        const bool l_serverAnswered = QTest::qWaitFor(
            [&] {
                const QList<TestServer::Frame> l_acks = m_server.FramesWithCode(23);
                return std::any_of(l_acks.begin(), l_acks.end(),
                                   [&](const TestServer::Frame& i_ack) { return i_ack.payload == Int32(i_messageId); });
            },
            i_waitMs);
        m_lastAnswers = QStringLiteral("%1 %2 the peer, %3 the server")
                            .arg(QString::fromUtf8(i_peer), l_peerAnswered ? "answered" : "did not answer",
                                 l_serverAnswered ? "answered" : "did not answer");
        return l_peerAnswered && l_serverAnswered;
    }

    // Which of the two the last StillAnswers saw answered, for a failure's message.
    QString m_lastAnswers;
};

// A raw connection to the client that says who it is, written to without waiting for answers.
std::unique_ptr<QTcpSocket> Identified(quint16 i_port, const QByteArray& i_name)
{
    auto lp_socket = std::make_unique<QTcpSocket>();
    lp_socket->connectToHost(QHostAddress::LocalHost, i_port);
    if (!lp_socket->waitForConnected(kWaitMs))
        return nullptr;
    lp_socket->write(TestPeer::PlainFrame(TestPeer::PeerInit(i_name, "P")));
    // Said at once, as a peer would: a connection that has sent nothing is a silent one.
    lp_socket->flush();
    return lp_socket;
}

// Waits until every socket has written what it holds or is closed.
bool Drained(const std::vector<std::unique_ptr<QTcpSocket>>& i_sockets)
{
    return QTest::qWaitFor(
        [&] {
            return std::all_of(i_sockets.begin(), i_sockets.end(), [](const std::unique_ptr<QTcpSocket>& i_socket) {
                return i_socket->state() != QAbstractSocket::ConnectedState || i_socket->bytesToWrite() == 0;
            });
        },
        kWaitMs);
}

// The descriptors a process holds; -1 when they cannot be counted.
int OpenDescriptors(qint64 i_pid)
{
    const QDir l_folder(QStringLiteral("/proc/%1/fd").arg(i_pid));
    return l_folder.exists() ? int(l_folder.entryList(QDir::Files | QDir::System).size()) : -1;
}

// Strangers on one address that keep a number of connections open without sending a byte, and open
// a new one for each the client closes, up to a number of attempts in all.
class SilentCrowd final
{
public:
    SilentCrowd(quint16 i_port, int i_size, int i_attempts)
        : m_port(i_port)
        , m_attemptsLeft(i_attempts)
    {
        for (int l_index = 0; l_index < i_size; ++l_index)
            OpenOne();
    }
    SilentCrowd(const SilentCrowd&) = delete;
    SilentCrowd& operator=(const SilentCrowd&) = delete;

    int Attempts() const { return m_attempts; }
    int OpenCount() const
    {
        return int(std::count_if(m_sockets.begin(), m_sockets.end(), [](const auto& i_socket) {
            return i_socket->state() == QAbstractSocket::ConnectedState;
        }));
    }

private:
    void OpenOne()
    {
        if (m_attemptsLeft <= 0)
            return;
        --m_attemptsLeft;
        ++m_attempts;
        auto lp_socket = std::make_unique<QTcpSocket>();
        QTcpSocket* const lp_raw = lp_socket.get();
        QObject::connect(lp_raw, &QTcpSocket::disconnected, &m_owner, [this]() { OpenOne(); });
        lp_raw->connectToHost(QHostAddress::LocalHost, m_port);
        m_sockets.push_back(std::move(lp_socket));
    }

    quint16 m_port = 0;
    int m_attemptsLeft = 0;
    int m_attempts = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    // Last, so that it goes first: a socket closed on the way out opens no other.
    QObject m_owner;
};

void Report(const char* ip_what, qint64 i_before, qint64 i_peak, qint64 i_after)
{
    std::fprintf(stderr, "%s: resident %lld MiB before, peak %lld MiB, %lld MiB after (growth to peak %lld MiB)\n",
                 ip_what, static_cast<long long>(i_before / kMiB), static_cast<long long>(i_peak / kMiB),
                 static_cast<long long>(i_after / kMiB), static_cast<long long>((i_peak - i_before) / kMiB));
}

}

class TestPeerLimitsEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    // A port from the kernel's range for outgoing connections may be handed to one of the thousands
    // these tests open before the client binds it.
    void PortsForTheClientAreNeverGivenToOutgoingConnections()
    {
        QSet<quint16> l_ports;
        for (int l_index = 0; l_index < 20; ++l_index) {
            const quint16 l_port = TestSupport::FreePort();
            QVERIFY(l_port != 0);
            QVERIFY2(l_port < TestSupport::EphemeralPortsStart(), qPrintable(QString::number(l_port)));
            l_ports.insert(l_port);
        }
        QCOMPARE(l_ports.size(), 20);
    }

    void HalfFramesOnIdentifiedConnections()
    {
        RunningClient l_client;
        QVERIFY(l_client.Start());
        QVERIFY(l_client.StillAnswers("carol", 1));
        const qint64 l_before = ProcessFigure(l_client.Pid(), "VmRSS");
        QVERIFY(l_before > 0);

        // Strangers under names of their own, each one byte short of a largest message: a few more
        // than the unfinished messages of all connections may hold together.
        constexpr int kBatch = 8;
        constexpr int kBatches =
            int(PeerConnections::kMaxUnfinishedBytes / (qint64(FrameSplitter::kMaxFrameLength) * kBatch)) + 1;
        constexpr int kStrangers = kBatches * kBatch;
        static_assert(qint64(kStrangers - 2) * (FrameSplitter::kMaxFrameLength - 1) >
                      PeerConnections::kMaxUnfinishedBytes);
        const QByteArray l_half =
            UInt32(FrameSplitter::kMaxFrameLength) + QByteArray(int(FrameSplitter::kMaxFrameLength) - 1, 'h');
        std::vector<std::unique_ptr<QTcpSocket>> l_strangers;
        for (int l_batch = 0; l_batch < kBatches; ++l_batch) {
            std::vector<std::unique_ptr<QTcpSocket>> l_sending;
            for (int l_index = 0; l_index < kBatch; ++l_index) {
                auto lp_socket =
                    Identified(l_client.m_port, "stranger" + QByteArray::number(l_batch * kBatch + l_index));
                QVERIFY(lp_socket);
                lp_socket->write(l_half);
                l_sending.push_back(std::move(lp_socket));
            }
            QVERIFY(Drained(l_sending));
            for (auto& lp_socket : l_sending)
                l_strangers.push_back(std::move(lp_socket));
        }
        const bool l_answers = l_client.StillAnswers("dave", 2);
        const qint64 l_peak = ProcessFigure(l_client.Pid(), "VmHWM");
        const qint64 l_after = ProcessFigure(l_client.Pid(), "VmRSS");
        Report(qPrintable(QStringLiteral("%1 half frames").arg(kStrangers)), l_before, l_peak, l_after);

        QVERIFY(l_answers);
        QVERIFY2(l_peak - l_before <= kAllowedGrowth, qPrintable(QString::number((l_peak - l_before) / kMiB)));
        const int l_open = int(std::count_if(l_strangers.begin(), l_strangers.end(), [](const auto& i_socket) {
            return i_socket->state() == QAbstractSocket::ConnectedState;
        }));
        QVERIFY2(l_open < kStrangers, qPrintable(QString::number(l_open)));
        QVERIFY2(l_client.PeerLog().contains(QStringLiteral("Unfinished messages of all connections hold")),
                 qPrintable(l_client.PeerLog().right(2000)));
    }

    void ShareListsNobodyAskedFor()
    {
        // 63 files of 131,072 attribute pairs each: 63 MiB once inflated, about 64 KB on the wire,
        // and several times that once parsed.
        QByteArray l_body = UInt32(1) + String("Music") + UInt32(63);
        const QByteArray l_pairs(131072 * 8, '\0');
        for (int l_index = 0; l_index < 63; ++l_index)
            l_body += Byte(1) + String("f") + Int64(l_index) + String("") + UInt32(131072) + l_pairs;
        MemStream l_plain;
        l_plain.WriteBuffer(l_body.constData(), size_t(l_body.size()));
        MemStream l_compressed;
        QVERIFY(CompressedBody::Build(5, l_plain, l_compressed));
        const QByteArray l_list(l_compressed.GetBuffer(), int(l_compressed.GetWriteIndex()));
        QVERIFY2(l_list.size() < 70000, qPrintable(QString::number(l_list.size())));

        RunningClient l_client;
        QVERIFY(l_client.Start());
        QVERIFY(l_client.StillAnswers("carol", 1));
        const qint64 l_before = ProcessFigure(l_client.Pid(), "VmRSS");
        QVERIFY(l_before > 0);

        std::vector<std::unique_ptr<QTcpSocket>> l_strangers;
        for (int l_index = 0; l_index < 20; ++l_index) {
            auto lp_socket = Identified(l_client.m_port, "lister" + QByteArray::number(l_index));
            QVERIFY(lp_socket);
            lp_socket->write(TestPeer::PlainFrame(l_list));
            l_strangers.push_back(std::move(lp_socket));
        }
        QVERIFY(Drained(l_strangers));
        // The log writes a burst in part and says how many lines it left out; only the listers' lists
        // are dropped here, so every line left out of that kind is one of theirs.
        const auto Dropped = [&] {
            const QString l_log = l_client.PeerLog();
            int l_dropped = l_log.count(QStringLiteral("that nothing waits for, dropped unread"));
            static const QRegularExpression s_leftOut(
                QStringLiteral("(\\d+) more lines beginning \"Share list of [^\"]*\" left out"));
            for (auto l_match = s_leftOut.globalMatch(l_log); l_match.hasNext();)
                l_dropped += l_match.next().captured(1).toInt();
            return l_dropped;
        };
        // Whether all 20 came is checked below, after the memory figures are read.
        (void)QTest::qWaitFor([&] { return Dropped() == 20; }, kWaitMs);
        const bool l_answers = l_client.StillAnswers("dave", 2);
        const qint64 l_peak = ProcessFigure(l_client.Pid(), "VmHWM");
        const qint64 l_after = ProcessFigure(l_client.Pid(), "VmRSS");
        Report("20 unrequested share lists", l_before, l_peak, l_after);

        QVERIFY2(l_answers, qPrintable(l_client.m_lastAnswers));
        QVERIFY2(
            Dropped() == 20,
            qPrintable(
                QStringLiteral("%1 dropped; the log ends:\n%2").arg(Dropped()).arg(l_client.PeerLog().right(6000))));
        QVERIFY2(l_peak - l_before <= kAllowedGrowth, qPrintable(QString::number((l_peak - l_before) / kMiB)));
        // Dropped, not closed: a list is well formed, only nobody waits for it.
        QVERIFY(std::all_of(l_strangers.begin(), l_strangers.end(),
                            [](const auto& i_socket) { return i_socket->state() == QAbstractSocket::ConnectedState; }));
    }

    // A stranger holding 64 silent connections from one address, and opening a new one for each that
    // closes, leaves room for a peer from another address.
    void SilentConnectionsFromOneAddress()
    {
        RunningClient l_client;
        // The room this test means: the fewest places, which its crowd and carol overflow (the
        // descriptors give more).
        l_client.m_unidentifiedPlaces = ConnectionAdmission::kLeastUnidentified;
        QVERIFY(l_client.Start());
        SilentCrowd l_crowd(l_client.m_port, ConnectionAdmission::kLeastUnidentified, 2000);
        // All in, or closed and opened again until the attempts ran out.
        (void)QTest::qWaitFor(
            [&] {
                return l_crowd.OpenCount() == ConnectionAdmission::kLeastUnidentified || l_crowd.Attempts() == 2000;
            },
            kWaitMs);

        QVERIFY(l_client.StillAnswers("carol", 1, QHostAddress(QStringLiteral("127.0.0.2"))));
        QTRY_VERIFY2_WITH_TIMEOUT(
            l_client.PeerLog().contains(QStringLiteral("have not identified themselves: closing")),
            qPrintable(l_client.PeerLog().right(2000)), kWaitMs);
    }

    // 1,200 identified strangers from 200 addresses against a client limited to 1,024 descriptors:
    // it keeps descriptors free, answers a peer from another address and the server, and holds little.
    void IdentifiedConnectionsAtADescriptorLimit()
    {
        TestSupport::RaiseOwnDescriptorLimit();
        RunningClient l_client;
        l_client.m_descriptorLimit = 1024;
        QVERIFY(l_client.Start());
        QVERIFY(l_client.StillAnswers("carol", 1, QHostAddress(QStringLiteral("127.0.0.2"))));
        const qint64 l_before = ProcessFigure(l_client.Pid(), "VmRSS");
        QVERIFY(l_before > 0);

        std::vector<std::unique_ptr<QTcpSocket>> l_strangers;
        for (int l_index = 0; l_index < 1200; ++l_index) {
            auto lp_socket = std::make_unique<QTcpSocket>();
            QVERIFY(lp_socket->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(1 + l_index % 200))));
            lp_socket->connectToHost(QHostAddress::LocalHost, l_client.m_port);
            lp_socket->write(TestPeer::PlainFrame(TestPeer::PeerInit("crowd" + QByteArray::number(l_index), "P")) +
                             TestPeer::PlainFrame(TestPeer::Message(99)));
            l_strangers.push_back(std::move(lp_socket));
            // In batches, as strangers arriving over seconds would: each says who it is before the
            // next come.
            if (l_index % 25 == 24)
                QTest::qWait(50);
        }
        QVERIFY(Drained(l_strangers));
        // The server answers address requests in the order asked, and every stranger's name was asked
        // about first: a sanitizer build on a loaded machine takes minutes over those answers, so the
        // witness is given that long here. How soon he is answered is the Release bench's to measure.
        const bool l_answers =
            l_client.StillAnswers("dave", 2, QHostAddress(QStringLiteral("127.0.0.3")), 3 * 60 * 1000);
        const int l_descriptors = OpenDescriptors(l_client.Pid());
        const qint64 l_peak = ProcessFigure(l_client.Pid(), "VmHWM");
        const qint64 l_after = ProcessFigure(l_client.Pid(), "VmRSS");
        Report("1,200 identified connections", l_before, l_peak, l_after);

        const QString l_log = l_client.PeerLog();
        QStringList l_daveLines;
        for (const QString& l_line : l_log.split(QLatin1Char('\n')))
            if (l_line.contains(QStringLiteral("dave")) || l_line.contains(QStringLiteral("127.0.0.3")))
                l_daveLines << l_line;
        QVERIFY2(l_answers, qPrintable(QStringLiteral("%1 descriptors; the client %2; the lines naming dave:\n%3\n%4")
                                           .arg(l_descriptors)
                                           .arg(l_client.m_lastAnswers)
                                           .arg(l_daveLines.join(QLatin1Char('\n')))
                                           .arg(l_log.right(1500))));
        QVERIFY2(l_descriptors > 0 && l_descriptors <= 1024 - 128, qPrintable(QString::number(l_descriptors)));
        QVERIFY2(l_peak - l_before <= 100 * kMiB, qPrintable(QString::number((l_peak - l_before) / kMiB)));
    }

    // Requests for the user information, with a picture of 2 MB, from a peer that never reads: their
    // answers come to more than all connections may leave unsent.
    void UnreadUserInformationReplies()
    {
        QTemporaryDir l_folder;
        const QString l_picture = l_folder.filePath(QStringLiteral("me.png"));
        {
            QFile l_file(l_picture);
            QVERIFY(l_file.open(QIODevice::WriteOnly));
            QCOMPARE(l_file.write(QByteArray(2 * int(kMiB), 'p')), qint64(2 * kMiB));
        }
        RunningClient l_client;
        QVERIFY(l_client.Start({{SettingKey::UserPictureFile, l_picture}}));
        QVERIFY(l_client.StillAnswers("carol", 1, QHostAddress(QStringLiteral("127.0.0.2"))));
        const qint64 l_before = ProcessFigure(l_client.Pid(), "VmRSS");
        QVERIFY(l_before > 0);

        DeafPeer l_reader(l_client.m_port, "reader");
        QVERIFY(l_reader.IsConnected());
        constexpr int kRequests = int(PeerConnections::kMaxUnsentBytes / (2 * kMiB)) + 16;
        QByteArray l_requests;
        for (int l_index = 0; l_index < kRequests; ++l_index)
            l_requests += TestPeer::PlainFrame(TestPeer::Message(15));
        QVERIFY(l_reader.Write(l_requests));
        // The log writes a burst of one kind of line in part and then says how many it left out; every
        // such line left out here is the reader's, since nobody else asks while he does.
        const auto Handled = [&] {
            const QString l_log = l_client.PeerLog();
            int l_handled = l_log.count(QStringLiteral("Received PM_USER_INFO_REQUEST message from user reader"));
            static const QRegularExpression s_leftOut(
                QStringLiteral("(\\d+) more lines beginning \"Received PM_USER_INFO_RE[^\"]*\" left out"));
            for (auto l_match = s_leftOut.globalMatch(l_log); l_match.hasNext();)
                l_handled += l_match.next().captured(1).toInt();
            return l_handled;
        };
        (void)QTest::qWaitFor([&] { return Handled() == kRequests; }, kWaitMs);
        // The server answers address requests in the order asked, and every stranger's name was asked
        // about first: a sanitizer build on a loaded machine takes minutes over those answers, so the
        // witness is given that long here. How soon he is answered is the Release bench's to measure.
        const bool l_answers =
            l_client.StillAnswers("dave", 2, QHostAddress(QStringLiteral("127.0.0.3")), 3 * 60 * 1000);
        const qint64 l_peak = ProcessFigure(l_client.Pid(), "VmHWM");
        const qint64 l_after = ProcessFigure(l_client.Pid(), "VmRSS");
        Report(qPrintable(QStringLiteral("%1 unread user-info requests").arg(kRequests)), l_before, l_peak, l_after);

        QVERIFY(l_answers);
        QCOMPARE(Handled(), kRequests);
        QVERIFY2(l_peak - l_before <= 100 * kMiB, qPrintable(QString::number((l_peak - l_before) / kMiB)));
    }

    // Strangers flood identified connections with messages, while others claim names the server is
    // slow to place and then announce a frame no connection may send. The claims' connections go
    // within seconds, once their handshakes are read, rather than waiting unread for the server; the
    // server's message is acknowledged and a peer asking for the user information is answered within
    // 10 s (from another address: those claims hold their address's questions to the server).
    void ClaimsAnnouncingRefusedFramesAmidAFlood()
    {
        constexpr int kPromptMs = 10000;
        RunningClient l_client;
        QVERIFY(l_client.Start());
        QVERIFY(l_client.StillAnswers("carol", 1));

        std::vector<std::unique_ptr<QTcpSocket>> l_flooders;
        QByteArray l_flood;
        for (int l_index = 0; l_index < 100000; ++l_index)
            l_flood += TestPeer::PlainFrame(UInt32(9999) + Int32(l_index));
        for (int l_index = 0; l_index < 4; ++l_index) {
            auto lp_socket = Identified(l_client.m_port, "flooder" + QByteArray::number(l_index));
            QVERIFY(lp_socket);
            lp_socket->write(l_flood);
            l_flooders.push_back(std::move(lp_socket));
        }
        std::vector<std::unique_ptr<QTcpSocket>> l_claimers;
        for (int l_index = 0; l_index < 11; ++l_index) {
            const QByteArray l_name = "claimer" + QByteArray::number(l_index);
            l_client.m_addresses.HoldAnswers(QString::fromUtf8(l_name));
            auto lp_socket = Identified(l_client.m_port, l_name);
            QVERIFY(lp_socket);
            lp_socket->write(UInt32(FrameSplitter::kMaxFrameLength + 1) + QByteArray(1000, 'x'));
            lp_socket->flush();
            l_claimers.push_back(std::move(lp_socket));
        }
        const bool l_claimersGone = QTest::qWaitFor(
            [&] {
                return std::all_of(l_claimers.begin(), l_claimers.end(), [](const auto& i_socket) {
                    return i_socket->state() != QAbstractSocket::ConnectedState;
                });
            },
            kPromptMs);
        const bool l_answers = l_client.StillAnswers("dave", 2, QHostAddress(QStringLiteral("127.0.0.2")), kPromptMs);
        const int l_open = int(std::count_if(l_claimers.begin(), l_claimers.end(), [](const auto& i_socket) {
            return i_socket->state() == QAbstractSocket::ConnectedState;
        }));
        QVERIFY2(l_claimersGone, qPrintable(QStringLiteral("%1 claimers still connected").arg(l_open)));
        QVERIFY2(l_answers, qPrintable(l_client.m_lastAnswers));
        for (int l_index = 0; l_index < 11; ++l_index)
            l_client.m_addresses.ReleaseAnswers(QStringLiteral("claimer%1").arg(l_index));
    }
};

QTEST_GUILESS_MAIN(TestPeerLimitsEndToEnd)
#include "tst_PeerLimitsEndToEnd.moc"
