// The real client downloads a file from "bob" while a stranger on another address says he is bob,
// offers the same file and feeds a file connection of his own: what lands in the complete folder is
// bob's file, which comes over the client's own connection to the address the server gives for bob.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/PeerRelay.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/UserPresence.h"
#include "transfers/TransferQueueManager.h"

#include <cstdio>
#include <memory>

namespace {

using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
constexpr qint64 kFileSize = 1000;
const QByteArray kRemotePath = "music\\song.mp3";

// Bob lives at one loopback address and the stranger at another; Linux routes all of 127/8 to lo.
const QHostAddress kBobAddress(QStringLiteral("127.0.0.2"));
const QHostAddress kStrangerAddress(QStringLiteral("127.0.0.3"));

QByteArray Offer(quint32 i_token)
{
    return TestPeer::Message(40, Int32(1) + UInt32(i_token) + String(kRemotePath) + Int64(kFileSize));
}

bool HasMessage(const QList<QByteArray>& i_messages, quint32 i_code)
{
    return std::any_of(i_messages.begin(), i_messages.end(),
                       [i_code](const QByteArray& i_message) { return i_message.startsWith(UInt32(i_code)); });
}

// An answer to the offer with this token.
bool HasAnswer(const QList<QByteArray>& i_messages, quint32 i_token)
{
    return std::any_of(i_messages.begin(), i_messages.end(), [i_token](const QByteArray& i_message) {
        return i_message.startsWith(UInt32(41) + UInt32(i_token));
    });
}

// Whether the numbered server connection has told the server its ports.
bool AnnouncedPorts(const TestServer& i_server, int i_connection)
{
    const QList<TestServer::Frame> l_frames = i_server.FramesWithCode(2);
    return std::any_of(l_frames.begin(), l_frames.end(),
                       [i_connection](const TestServer::Frame& i_frame) { return i_frame.connection == i_connection; });
}

QByteArray ReadAll(const QString& i_path)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray();
}

}

class TestClaimedNameEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private:
    // Alice's data file: her login, her ports, her download folder and the download from bob.
    QByteArray AliceData(quint16 i_port, const QString& i_downloads)
    {
        d.RemoveAllItems();
        WriteClientSettings("alice", i_port);
        Settings::Write(SettingKey::DownloadFolder, Value(i_downloads));
        AddQueuedDownload("bob", "song.mp3", "music", kFileSize);
        const QByteArray l_data = SaveData();
        d.RemoveAllItems();
        return l_data;
    }

    static QString PeerLog(ClientHarness& io_client)
    {
        return QString::fromUtf8(
            ReadAll(io_client.HomePath() + QStringLiteral("/c:\\qlfn-client-logs\\Peer Messenger.log")).right(4000));
    }

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    // i_addressKnown: the client has asked the server where bob is before the stranger comes;
    // otherwise the stranger comes first and the client asks then.
    void StrangerNamedLikeTheUploaderFeedsNothing_data()
    {
        QTest::addColumn<bool>("addressKnown");
        QTest::newRow("address known") << true;
        QTest::newRow("address asked for") << false;
    }

    void StrangerNamedLikeTheUploaderFeedsNothing()
    {
        QFETCH(bool, addressKnown);

        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        PeerRelay l_relay(l_server);
        UserPresence l_presence(l_server);

        TestPeer l_bob(QStringLiteral("bob"));
        QVERIFY(l_bob.Listen(false, kBobAddress));
        QVERIFY(l_bob.LogIn(l_server.Port(), l_bob.Port(), 0));
        QTRY_VERIFY_WITH_TIMEOUT(l_relay.ConnectionOf(QStringLiteral("bob")) != 0, kWaitMs);
        l_relay.SetUserAddress(QStringLiteral("bob"), kBobAddress.toIPv4Address(), l_bob.Port(), 0);

        ClientHarness l_alice(l_server.Address());
        QVERIFY(l_alice.IsValid());
        const quint16 l_port = TestSupport::FreePort();
        const QString l_downloads = l_alice.HomePath() + QStringLiteral("/Downloads");
        QVERIFY(l_alice.WriteHomeFile(QStringLiteral(".Quillfen"), AliceData(l_port, l_downloads)));
        if (!addressKnown)
            l_presence.SetOffline(QStringLiteral("bob"));
        QVERIFY(l_alice.Start());
        // Listening, and the server told where (bob has told it his ports already).
        QTRY_VERIFY_WITH_TIMEOUT(AnnouncedPorts(l_server, l_relay.ConnectionOf(QStringLiteral("alice"))), kWaitMs);

        if (addressKnown) {
            // The client reaches bob at his address and asks for the file.
            QTRY_VERIFY_WITH_TIMEOUT(l_bob.LinkCount() > 0 && HasMessage(l_bob.Messages(0), 43), kWaitMs);
        }

        // The stranger says he is bob, offers the file, and feeds it when the offer is taken.
        TestPeer l_stranger(QStringLiteral("mallory"));
        const int l_link = l_stranger.Connect(l_port, false, kStrangerAddress);
        QVERIFY(l_link >= 0);
        QVERIFY(l_stranger.SendFrame(l_link, TestPeer::PeerInit("bob", "P")));
        QVERIFY(l_stranger.SendFrame(l_link, Offer(777)));
        // The answer goes over the newest connection said to be bob's, or the older one when both
        // opened within the same second.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !l_stranger.IsOpen(l_link) || HasAnswer(l_stranger.Messages(l_link), 777) ||
                       (l_bob.LinkCount() > 0 && HasAnswer(l_bob.Messages(0), 777));
            },
            kWaitMs));
        BesideStrangers::FeedFile(kStrangerAddress, l_port, "bob", 777, QByteArray(int(kFileSize), 'X'));

        if (!addressKnown) {
            l_presence.SetOnline(QStringLiteral("bob"));
            QTRY_VERIFY_WITH_TIMEOUT(l_bob.LinkCount() > 0 && HasMessage(l_bob.Messages(0), 43), kWaitMs);
        }

        // Bob offers the file over the client's connection to him and feeds it from his address.
        QByteArray l_content(int(kFileSize), '\0');
        for (int l_index = 0; l_index < l_content.size(); ++l_index)
            l_content[l_index] = char('a' + l_index % 26);
        QVERIFY(l_bob.SendFrame(0, Offer(555)));
        const QString l_complete = l_downloads + QStringLiteral("/complete/music/song.mp3");
        if (QTest::qWaitFor([&] { return HasAnswer(l_bob.Messages(0), 555); }, kWaitMs))
            BesideStrangers::FeedFile(kBobAddress, l_port, "bob", 555, l_content);
        const bool l_completed = QTest::qWaitFor([&] { return QFileInfo::exists(l_complete); }, kWaitMs);
        if (!l_completed || ReadAll(l_complete) != l_content)
            fprintf(stderr, "%s\n", qPrintable(PeerLog(l_alice)));
        QVERIFY(l_completed);
        QCOMPARE(ReadAll(l_complete), l_content);
        // No offer of the stranger's was answered.
        QVERIFY(!HasAnswer(l_stranger.Messages(l_link), 777) && !HasAnswer(l_bob.Messages(0), 777));

        QVERIFY(l_alice.Stop());
        QCOMPARE(l_alice.ExitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestClaimedNameEndToEnd)
#include "tst_ClaimedNameEndToEnd.moc"
