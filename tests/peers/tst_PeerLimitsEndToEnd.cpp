// The real client over loopback against strangers that try to make it hold memory: connections that
// say who they are and then send most of a largest message, and share lists nobody asked for that
// inflate to the most a list may. Its resident memory stays bounded, it keeps answering a peer and
// the server, and its log says what it refused.
#include <QFile>
#include <QTcpSocket>
#include <QtTest>

#include "peers/CompressedBody.h"
#include "store/FrameSplitter.h"
#include "store/MemStream.h"
#include "store/SettingKeys.h"
#include "tests/support/ClientHarness.h"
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

constexpr qint64 kMiB = 1024 * 1024;
// What the strangers may make the client hold, beyond what it held before they came.
constexpr qint64 kAllowedGrowth = 300 * kMiB;

// A figure of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"); -1 when it cannot be read.
qint64 ProcessFigure(qint64 i_pid, const QByteArray& i_name)
{
    QFile l_status(QStringLiteral("/proc/%1/status").arg(i_pid));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n')) {
        if (l_line.startsWith(i_name + ':'))
            return l_line.mid(i_name.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The client logged in to a loopback server, listening on ports of its own, logging to files.
struct RunningClient
{
    TestServer m_server;
    std::unique_ptr<ClientHarness> mp_client;
    quint16 m_port = 0;

    bool Start()
    {
        if (!m_server.Listen())
            return false;
        m_server.AcceptLogins();
        mp_client = std::make_unique<ClientHarness>(m_server.Address());
        m_port = TestSupport::FreePort();
        const QByteArray l_data = TestSupport::DataFileWithSettings({
            {SettingKey::Username, "alice"},
            {SettingKey::Password, "secret"},
            {SettingKey::UseUpnp, "no"},
            {SettingKey::ListeningPort, QString::number(m_port)},
            {SettingKey::ObfuscatedListeningPort, QString::number(TestSupport::FreePort())},
            {SettingKey::ShowDiagnostics, "yes"},
            {SettingKey::UserLevelLogging, "yes"},
        });
        // The sanitizer keeps freed blocks aside for a while; what is measured is what the client holds.
        const QString l_asan = qEnvironmentVariable("ASAN_OPTIONS");
        mp_client->SetEnvironment(QStringLiteral("ASAN_OPTIONS"), (l_asan.isEmpty() ? QString() : l_asan + ':') +
                                                                      QStringLiteral("quarantine_size_mb=16"));
        if (!mp_client->WriteHomeFile(".Quillfen", l_data) || !mp_client->Start())
            return false;
        // Listening, and the server told where: the client is ready for peers.
        return QTest::qWaitFor([this] { return !m_server.FramesWithCode(2).isEmpty(); }, 30000);
    }

    qint64 Pid() { return mp_client->Process().processId(); }

    QString PeerLog() const
    {
        QFile l_file(mp_client->HomePath() + QStringLiteral("/c:\\qlfn-client-logs\\Peer Messenger.log"));
        return l_file.open(QIODevice::ReadOnly) ? QString::fromUtf8(l_file.readAll()) : QString();
    }

    // A peer that says who it is and asks for the user information gets it; a private message
    // from the server is acknowledged.
    bool StillAnswers(const QByteArray& i_peer, qint32 i_messageId)
    {
        TestPeer l_peer(QString::fromUtf8(i_peer));
        const int l_link = l_peer.Connect(m_port, false);
        if (l_link < 0 || !l_peer.SendFrame(l_link, TestPeer::PeerInit(i_peer, "P")) ||
            !l_peer.SendFrame(l_link, TestPeer::Message(15)))
            return false;
        const bool l_peerAnswered = QTest::qWaitFor(
            [&] {
                const QList<QByteArray> l_messages = l_peer.Messages(l_link);
                return std::any_of(l_messages.begin(), l_messages.end(),
                                   [](const QByteArray& i_message) { return i_message.startsWith(UInt32(16)); });
            },
            30000);
        m_server.SendFrame(22, Int32(i_messageId) + Int32(1700000000) + String("bob") + String("hello") + Byte(1));
        const bool l_serverAnswered = QTest::qWaitFor(
            [&] {
                const QList<TestServer::Frame> l_acks = m_server.FramesWithCode(23);
                return std::any_of(l_acks.begin(), l_acks.end(),
                                   [&](const TestServer::Frame& i_ack) { return i_ack.payload == Int32(i_messageId); });
            },
            30000);
        return l_peerAnswered && l_serverAnswered;
    }
};

// A raw connection to the client that says who it is, written to without waiting for answers.
std::unique_ptr<QTcpSocket> Identified(quint16 i_port, const QByteArray& i_name)
{
    auto lp_socket = std::make_unique<QTcpSocket>();
    lp_socket->connectToHost(QHostAddress::LocalHost, i_port);
    if (!lp_socket->waitForConnected(5000))
        return nullptr;
    lp_socket->write(TestPeer::PlainFrame(TestPeer::PeerInit(i_name, "P")));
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
        60000);
}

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
    void HalfFramesOnIdentifiedConnections()
    {
        RunningClient l_client;
        QVERIFY(l_client.Start());
        QVERIFY(l_client.StillAnswers("carol", 1));
        const qint64 l_before = ProcessFigure(l_client.Pid(), "VmRSS");
        QVERIFY(l_before > 0);

        // 120 strangers under names of their own, each one byte short of a largest message.
        const QByteArray l_half =
            UInt32(FrameSplitter::kMaxFrameLength) + QByteArray(int(FrameSplitter::kMaxFrameLength) - 1, 'h');
        std::vector<std::unique_ptr<QTcpSocket>> l_strangers;
        for (int l_batch = 0; l_batch < 15; ++l_batch) {
            std::vector<std::unique_ptr<QTcpSocket>> l_sending;
            for (int l_index = 0; l_index < 8; ++l_index) {
                auto lp_socket = Identified(l_client.m_port, "stranger" + QByteArray::number(l_batch * 8 + l_index));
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
        Report("120 half frames", l_before, l_peak, l_after);

        QVERIFY(l_answers);
        QVERIFY2(l_peak - l_before <= kAllowedGrowth, qPrintable(QString::number((l_peak - l_before) / kMiB)));
        const int l_open = int(std::count_if(l_strangers.begin(), l_strangers.end(), [](const auto& i_socket) {
            return i_socket->state() == QAbstractSocket::ConnectedState;
        }));
        QVERIFY2(l_open < 120, qPrintable(QString::number(l_open)));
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
        const auto Dropped = [&] {
            return l_client.PeerLog().count(QStringLiteral("that nothing waits for, dropped unread"));
        };
        // Whether all 20 came is checked below, after the memory figures are read.
        (void)QTest::qWaitFor([&] { return Dropped() == 20; }, 30000);
        const bool l_answers = l_client.StillAnswers("dave", 2);
        const qint64 l_peak = ProcessFigure(l_client.Pid(), "VmHWM");
        const qint64 l_after = ProcessFigure(l_client.Pid(), "VmRSS");
        Report("20 unrequested share lists", l_before, l_peak, l_after);

        QVERIFY(l_answers);
        QCOMPARE(Dropped(), 20);
        QVERIFY2(l_peak - l_before <= kAllowedGrowth, qPrintable(QString::number((l_peak - l_before) / kMiB)));
        // Dropped, not closed: a list is well formed, only nobody waits for it.
        QVERIFY(std::all_of(l_strangers.begin(), l_strangers.end(),
                            [](const auto& i_socket) { return i_socket->state() == QAbstractSocket::ConnectedState; }));
    }
};

QTEST_GUILESS_MAIN(TestPeerLimitsEndToEnd)
#include "tst_PeerLimitsEndToEnd.moc"
