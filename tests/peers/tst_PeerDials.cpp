// The messenger's own dials against a loopback server that never answers: attempts beyond the dial
// budget wait for a place and do not reach the server, the oldest waiting ones are given up when
// too many wait, and relayed requests beyond the budget are declined at once.
#include <QHostAddress>
#include <QSignalSpy>
#include <QtTest>

#include "peers/admission/DialBudget.h"
#include "peers/PeerMessenger.h"
#include "store/Log.h"
#include "tests/support/ClientOnTestServer.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <algorithm>

namespace {

using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

size_t Count(const char* ip_type)
{
    return d[ip_type]->ItemCount();
}

}

class TestPeerDials final : public QObject, private TestSupport::ClientOnTestServer
{
    Q_OBJECT

private:
    // Every request the client has sent so far has reached the server.
    bool ServerHasCaughtUp()
    {
        static int s_marker = 0;
        const QString l_marker = QStringLiteral("marker%1").arg(++s_marker);
        mp_server->GetUserAddress(l_marker);
        return QTest::qWaitFor(
            [&]() {
                const QList<TestServer::Frame> l_frames = mp_testServer->FramesWithCode(3);
                return std::any_of(l_frames.begin(), l_frames.end(), [&](const TestServer::Frame& i_frame) {
                    return i_frame.payload == String(l_marker.toUtf8());
                });
            },
            kWaitMs);
    }

    int IndirectRequests(const char* ip_type) const
    {
        const QList<TestServer::Frame> l_frames = mp_testServer->FramesWithCode(18);
        return int(std::count_if(l_frames.begin(), l_frames.end(), [ip_type](const TestServer::Frame& i_frame) {
            return i_frame.payload.endsWith(String(ip_type));
        }));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(StartClient(false));
        Settings::Write(SettingKey::ListeningPort, Value(int(TestSupport::FreePort())));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(int(TestSupport::FreePort())));
        mp_messenger->DataLoaded();
        QVERIFY(LogInClient());
    }

    void cleanupTestCase() { StopClient(); }

    void cleanup()
    {
        // The attempts that waited start as places free: they go too, until none is left.
        const auto Clear = []() {
            for (const char* lp_type :
                 {"connect_to_peer_request", "indirect_connect_to_peer_request", "connect_to_peer_request_socket",
                  "peer_connection_request", "peer_connection_request_socket", "user_address_request"})
                d[lp_type]->RemoveAllItems();
        };
        QVERIFY(QTest::qWaitFor(
            [&]() {
                Clear();
                return mp_messenger->WaitingAttemptCount() == 0;
            },
            kWaitMs));
        Clear();
        QVERIFY(ServerHasCaughtUp());
        mp_testServer->ClearFrames();
    }

    // Thousands of users to answer (a stranger's parent sends searches naming them) cost the
    // server no more requests, and us no more attempts, than the budget holds; another kind of
    // connection still goes out, and a waiting attempt starts when a place frees.
    void AttemptsBeyondTheBudgetWait()
    {
        const int l_perKind = DialBudget::kMaxInFlightPerKind;
        for (int l_index = 0; l_index < l_perKind + 10; ++l_index)
            mp_messenger->ConnectToUser(QStringLiteral("searcher%1").arg(l_index), "P");
        mp_messenger->ConnectToUser(QStringLiteral("downloader"), "F");

        QVERIFY(ServerHasCaughtUp());
        QCOMPARE(IndirectRequests("P"), l_perKind);
        QCOMPARE(IndirectRequests("F"), 1);
        QCOMPARE(int(Count("connect_to_peer_request")), l_perKind + 1);
        QCOMPARE(mp_messenger->WaitingAttemptCount(), 10);
        QCOMPARE(mp_messenger->DialsInFlight(), l_perKind + 1);

        // The server says the first one cannot be reached: its place goes to the oldest waiting.
        const quint32 l_token =
            qFromLittleEndian<quint32>(mp_testServer->FramesWithCode(18).first().payload.constData());
        mp_testServer->SendFrame(1001, UInt32(l_token));
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->WaitingAttemptCount(), 9, kWaitMs);
        QVERIFY(ServerHasCaughtUp());
        QCOMPARE(IndirectRequests("P"), l_perKind + 1);
        QVERIFY(mp_testServer->FramesWithCode(18).last().payload.contains(String("searcher32")));
    }

    // When more wait than the queue holds, the oldest waiting are given up and reported failed.
    void TooManyWaitingGiveUpTheOldest()
    {
        QSignalSpy l_failed(mp_messenger.get(), &PeerMessenger::ConnectionToUserFailed);
        const int l_perKind = DialBudget::kMaxInFlightPerKind;
        const int l_attempts = l_perKind + DialBudget::kMaxWaiting + 3;
        for (int l_index = 0; l_index < l_attempts; ++l_index)
            mp_messenger->ConnectToUser(QStringLiteral("answer%1").arg(l_index), "P");

        QCOMPARE(mp_messenger->WaitingAttemptCount(), DialBudget::kMaxWaiting);
        QCOMPARE(l_failed.count(), 3);
        for (int l_index = 0; l_index < 3; ++l_index)
            QCOMPARE(l_failed.at(l_index),
                     QList<QVariant>({QStringLiteral("answer%1").arg(l_perKind + l_index), QStringLiteral("P")}));
        QVERIFY(ServerHasCaughtUp());
        QCOMPARE(IndirectRequests("P"), l_perKind);
    }

    // At the cap of connections, strangers holding every one of them, the user's own dial starts at
    // once and a stranger's connection gives way; a stranger's relayed request is still declined.
    void StrangersAtTheCapGiveWayToTheUsersDial()
    {
        const int l_cap = mp_messenger->PeerConnectionCap();
        const auto l_restoreCap = qScopeGuard([&] { mp_messenger->SetConnectionCap(l_cap); });
        constexpr int kCap = 12;
        mp_messenger->SetConnectionCap(kCap);
        TestPeer l_crowd(QStringLiteral("crowd"));
        for (int l_index = 0; l_index < kCap; ++l_index)
            QVERIFY(l_crowd.Connect(mp_messenger->ListeningPort(), false,
                                    QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + l_index % 4))) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(mp_messenger->ConnectionCount(), kCap, kWaitMs);

        mp_messenger->ConnectToUser(QStringLiteral("friend"), "P");
        QCOMPARE(mp_messenger->WaitingAttemptCount(), 0);
        QCOMPARE(mp_messenger->ConnectionCount(), kCap - 1);
        QVERIFY(ServerHasCaughtUp());
        QCOMPARE(IndirectRequests("P"), 1);

        mp_testServer->SendFrame(18, String("stranger") + String("P") + UInt32(0x7f000001) + Int32(1) + UInt32(7001) +
                                         Byte(0) + Int32(0));
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(1001).size(), 1, kWaitMs);
    }

    // Relayed requests that arrive together beyond the budget are answered "cannot connect" at once,
    // without a socket.
    void RelayedRequestsBeyondTheBudgetAreDeclined()
    {
        TestPeer l_sink(QStringLiteral("sink"));
        QVERIFY(l_sink.Listen());
        const int l_perKind = DialBudget::kMaxInFlightPerKind;
        const int l_requests = l_perKind + 8;
        QByteArray l_burst;
        for (int l_index = 0; l_index < l_requests; ++l_index)
            l_burst += Frame(18, String(QStringLiteral("asker%1").arg(l_index)) + String("P") + UInt32(0x7f000001) +
                                     Int32(l_sink.Port()) + UInt32(5000 + l_index) + Byte(0) + Int32(0));
        mp_testServer->SendRaw(l_burst);

        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(1001).size(), l_requests - l_perKind, kWaitMs);
        for (const TestServer::Frame& l_frame : mp_testServer->FramesWithCode(1001))
            QVERIFY(qFromLittleEndian<quint32>(l_frame.payload.constData()) >= quint32(5000 + l_perKind));
        // The others are answered.
        QTRY_COMPARE_WITH_TIMEOUT(l_sink.LinkCount(), l_perKind, kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestPeerDials)
#include "tst_PeerDials.moc"
