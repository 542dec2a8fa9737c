// The real client answers a flood of searches from its distributed parent, each naming a user whose
// address never answers, while the user's own download waits for bob: bob, once online, is asked for
// the file at once, whatever the results on their way to strangers.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/FullBacklogListener.h"
#include "tests/support/PeerRelay.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/UserPresence.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
// Results on their way to as many searchers at once fill every place the client gives them.
constexpr int kDeliveriesUnderWay = 16;
const QHostAddress kBobAddress(QStringLiteral("127.0.0.2"));

QByteArray SearchRequest(const QByteArray& i_user, quint32 i_token, const QByteArray& i_text)
{
    return Byte(3) + UInt32(49) + String(i_user) + UInt32(i_token) + String(i_text);
}

bool HasMessage(const QList<QByteArray>& i_messages, quint32 i_code)
{
    return std::any_of(i_messages.begin(), i_messages.end(),
                       [i_code](const QByteArray& i_message) { return i_message.startsWith(UInt32(i_code)); });
}

// Connection requests the client asked the server to pass on to users named like the stem.
int RequestsTo(const TestServer& i_server, const QByteArray& i_stem)
{
    const QList<TestServer::Frame> l_frames = i_server.FramesWithCode(18);
    return int(std::count_if(l_frames.begin(), l_frames.end(),
                             [&](const TestServer::Frame& i_frame) { return i_frame.payload.contains(i_stem); }));
}

QString PeerLog(ClientHarness& io_client)
{
    QFile l_file(io_client.HomePath() + QStringLiteral("/c:\\qlfn-client-logs\\Peer Messenger.log"));
    return l_file.open(QIODevice::ReadOnly) ? QString::fromUtf8(l_file.readAll()) : QString();
}

}

class TestSearchDeliveriesEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    void OwnDownloadGoesBeforeResultsForStrangers()
    {
        constexpr int kSearches = 400;
        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        PeerRelay l_relay(l_server);
        UserPresence l_presence(l_server);
        // The searchers' addresses take a connection request and never answer it, nor do their clients
        // answer the requests the server passes on.
        l_relay.SetLoseRequestsToAbsentUsers(true);
        FullBacklogListener l_void;
        QVERIFY(l_void.Listen());
        for (int l_index = 0; l_index < kSearches; ++l_index)
            l_relay.SetUserAddress(QStringLiteral("ghost%1").arg(l_index), 0x7f000001, l_void.Port(), 0);

        TestPeer l_bob(QStringLiteral("bob"));
        QVERIFY(l_bob.Listen(false, kBobAddress));
        QVERIFY(l_bob.LogIn(l_server.Port(), l_bob.Port(), 0));
        QTRY_VERIFY_WITH_TIMEOUT(l_relay.ConnectionOf(QStringLiteral("bob")) != 0, kWaitMs);
        l_relay.SetUserAddress(QStringLiteral("bob"), kBobAddress.toIPv4Address(), l_bob.Port(), 0);
        l_presence.SetOffline(QStringLiteral("bob"));

        TestPeer l_parent(QStringLiteral("parent"));
        QVERIFY(l_parent.Listen());

        ClientHarness l_alice(l_server.Address());
        QVERIFY(l_alice.IsValid());
        const quint16 l_port = TestSupport::FreePort();
        const QString l_shared = l_alice.HomePath() + QStringLiteral("/Shared");
        QVERIFY(QDir().mkpath(l_shared));
        QFile l_song(l_shared + QStringLiteral("/night train.mp3"));
        QVERIFY(l_song.open(QIODevice::WriteOnly) && l_song.write(QByteArray(4096, 'n')) == 4096);
        l_song.close();
        QVERIFY(l_alice.WriteHomeFile(
            QStringLiteral(".Quillfen"),
            AliceData(l_port, l_alice.HomePath() + QStringLiteral("/Downloads"), l_shared, true)));
        QVERIFY(l_alice.Start());
        QTRY_VERIFY_WITH_TIMEOUT(
            l_relay.ConnectionOf(QStringLiteral("alice")) != 0 && !l_server.FramesWithCode(2).isEmpty(), kWaitMs);

        // The server names the parent; it takes the client's connection and sends the searches.
        l_server.SendFrameTo(l_relay.ConnectionOf(QStringLiteral("alice")), 102,
                             UInt32(1) + String("parent") + UInt32(0x7f000001) + Int32(l_parent.Port()));
        QTRY_VERIFY_WITH_TIMEOUT(l_parent.LinkCount() == 1 && !l_parent.Messages(0).isEmpty(), kWaitMs);
        QByteArray l_searches;
        for (int l_index = 0; l_index < kSearches; ++l_index)
            l_searches += TestPeer::PlainFrame(
                SearchRequest(QByteArray("ghost") + QByteArray::number(l_index), quint32(l_index), "night train"));
        QVERIFY(l_parent.Write(0, l_searches));
        // The results are on their way to the searchers, as many as may be at once, and more wait
        // than the client keeps waiting: it has taken in the searches.
        QTRY_VERIFY_WITH_TIMEOUT(RequestsTo(l_server, "ghost") >= kDeliveriesUnderWay, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(PeerLog(l_alice).contains("waiting attempts given up"), kWaitMs);

        l_presence.SetOnline(QStringLiteral("bob"));
        const bool l_asked =
            QTest::qWaitFor([&] { return l_bob.LinkCount() > 0 && HasMessage(l_bob.Messages(0), 43); }, kWaitMs);
        QVERIFY2(l_asked, qPrintable(QStringLiteral("%1 requests to the searchers\n%2")
                                         .arg(RequestsTo(l_server, "ghost"))
                                         .arg(PeerLog(l_alice).right(3000))));

        // Dials still hanging do not hold the client up when it ends.
        QVERIFY(l_alice.Stop(kWaitMs));
        QCOMPARE(l_alice.ExitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSearchDeliveriesEndToEnd)
#include "tst_SearchDeliveriesEndToEnd.moc"
