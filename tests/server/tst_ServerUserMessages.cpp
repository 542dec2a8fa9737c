/*
 * Feeds hand-built payloads to the server's message handler by message code, then checks the items
 * and links they leave in the store and the signals they raise. Each test starts from fresh
 * servers and a completed login. Time comes from a clock that returns a member of the test class,
 * so a test moves time by setting that member between two messages. Most expected values are
 * compared as text, because that is how they are read back from the store.
 */
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "server/Server.h"
#include "store/Store.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/ServerHandling.h"
#include "tests/support/TestServer.h"

using namespace ServerBytes;
using namespace ServerHandling;

namespace {

// Keeps the first two bytes of the four-byte form, which is the right value only with the low byte
// first: 50000 is 0xC350, written 50 C3 00 00 and cut to 50 C3.
QByteArray UInt16(quint16 i_value)
{
    return UInt32(i_value).left(2);
}

// Both texts are in the Qt::TextDate form, so they can be parsed into the clock and also compared
// directly with the stored stamp.
const QString kEarlier = "Mon Jan 1 10:00:00 2024";
const QString kLater = "Mon Jan 1 10:05:00 2024";

}

// The messages that keep other users in the store: watch replies, status,
// statistics, privileges, addresses and connection requests relayed to us.
class TestServerUserMessages final : public QObject, private ServerFixture::Servers
{
    Q_OBJECT

private:
    // Shared by all test functions, as Qt Test runs them on one object; init() sets it back to the
    // earlier time.
    QDateTime m_now;

    void SetNow(const QString& i_text) { m_now = QDateTime::fromString(i_text, Qt::TextDate); }

private slots:
    void init()
    {
        QVERIFY(StartServers());
        QVERIFY(LogIn());
        SetNow(kEarlier);
        // Reads the member at each call, so a later SetNow() takes effect without installing the
        // clock again.
        mp_server->SetClock([this] { return m_now; });
    }

    void cleanup() { StopServers(); }

    void PeerAddress_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("obfuscatedPort");
        // The address is stored as the decimal text of the whole number: 0x0100007f is 16777216 +
        // 127, hence 16777343 in the rows.
        const QByteArray l_head = String("bob") + UInt32(0x0100007f) + Int32(2235);
        // A port of 50000 is sent, but type 0 makes it count for nothing and 0 is stored.
        QTest::newRow("obfuscation type 0") << l_head + Int32(0) + UInt16(50000) << "16777343" << "2235" << "0";
        QTest::newRow("obfuscation type 1") << l_head + Int32(1) + UInt16(50000) << "16777343" << "2235" << "50000";
        QTest::newRow("without the obfuscated port") << l_head + Int32(1) << "16777343" << "2235" << "0";
        // No usable port: the user is offline, or the reply was cut short.
        QTest::newRow("port 0") << String("bob") + UInt32(0) + Int32(0) + Int32(0) + UInt16(0) << "" << "" << "";
        // 70000 does not fit in 16 bits, and an unusable port discards the address as well,
        // although the address itself is not zero.
        QTest::newRow("port out of range") << String("bob") + UInt32(1) + Int32(70000) + Int32(0) + UInt16(0) << ""
                                           << "" << "";
        QTest::newRow("cut after the user") << String("bob") << "" << "" << "";
        // clang-format on
    }

    void PeerAddress()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, obfuscatedPort);
        // Marks the request as pending with a link on the user, which the reply has to take away
        // whatever it contains.
        mp_server->GetUserAddress("bob");
        QVERIFY(User("bob").IsConnected("user_address_request"));

        Handle(3, payload);
        // Answered either way, so a later request for the user goes out again.
        QVERIFY(!User("bob").IsConnected("user_address_request"));
        QCOMPARE(ValueOf(User("bob"), "user_address"), address);
        QCOMPARE(ValueOf(User("bob"), "user_port"), port);
        QCOMPARE(ValueOf(User("bob"), "user_obfuscated_port"), obfuscatedPort);
    }

    void WatchReplyForAnUnknownUserCreatesNothing()
    {
        QSignalSpy l_responses(mp_server.get(), &Server::AddUserResponse);
        // The byte after the name says that the user does not exist. The status, statistics and
        // country that follow must not lead to an item, yet the caller still gets its answer
        // through the signal.
        Handle(5, String("ghost") + Byte(0) + Int32(2) + Stats(1, 2) + String("DE"));
        QCOMPARE(l_responses.count(), 1);
        QCOMPARE(l_responses.at(0).at(0).toString(), QString("ghost"));
        QCOMPARE(l_responses.at(0).at(1).toBool(), false);
        QVERIFY(User("ghost").IsNull());
    }

    void WatchReplyStampsEveryStatus()
    {
        QSignalSpy l_responses(mp_server.get(), &Server::AddUserResponse);
        Handle(5, String("bob") + Byte(1) + Int32(2) + Stats(1, 2) + String("DE"));
        QVERIFY(User("bob").IsConnected("is_online"));
        QCOMPARE(ValueOf(User("bob"), "country_code"), QString("DE"));
        QCOMPARE(ValueOf(User("bob"), "last_online_status_change"), kEarlier);

        // Online already, and still the time of this reply.
        SetNow(kLater);
        Handle(5, String("bob") + Byte(1) + Int32(2) + Stats(1, 2) + String("FR"));
        QCOMPARE(ValueOf(User("bob"), "country_code"), QString("FR"));
        QCOMPARE(ValueOf(User("bob"), "last_online_status_change"), kLater);

        // Status 0, and this time no country after the statistics: the shorter reply must still be
        // handled and answered.
        Handle(5, String("bob") + Byte(1) + Int32(0) + Stats(1, 2));
        QVERIFY(!User("bob").IsConnected("is_online"));
        QCOMPARE(l_responses.count(), 3);
        QVERIFY(!User("bob").IsConnected("is_away"));
        QVERIFY(!User("bob").IsConnected("is_privileged"));
    }

    // The stamp follows changes between offline and not offline only. Going from online to away or
    // back leaves it alone, unlike a watch reply, which stamps each time.
    void UserStatus_data()
    {
        // clang-format off
        QTest::addColumn<bool>("wasOnline");
        QTest::addColumn<bool>("wasAway");
        QTest::addColumn<qint32>("status");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("away");
        QTest::addColumn<bool>("stamped");
        QTest::newRow("offline comes online") << false << false << 2 << true << false << true;
        QTest::newRow("offline comes away") << false << false << 1 << true << true << true;
        QTest::newRow("online stays online") << true << false << 2 << true << false << false;
        QTest::newRow("online goes away") << true << false << 1 << true << true << false;
        QTest::newRow("away comes back") << true << true << 2 << true << false << false;
        QTest::newRow("online goes offline") << true << false << 0 << false << false << true;
        QTest::newRow("away goes offline") << true << true << 0 << false << false << true;
        QTest::newRow("offline stays offline") << false << false << 0 << false << false << false;
        // Only 1 means away; values below the known range fall to offline and, as the next row
        // shows, values above it to online.
        QTest::newRow("negative counts as offline") << true << false << -3 << false << false << true;
        QTest::newRow("above 2 counts as online") << false << false << 7 << true << false << true;
        // clang-format on
    }

    void UserStatus()
    {
        QFETCH(bool, wasOnline);
        QFETCH(bool, wasAway);
        QFETCH(qint32, status);
        QFETCH(bool, online);
        QFETCH(bool, away);
        QFETCH(bool, stamped);
        // The starting state is produced by the same message as the one tested: 0 for offline, 1
        // for away, 2 for online. It is handled at the earlier time, so a new stamp can be told
        // from an old one.
        Handle(7, String("bob") + Int32(wasOnline ? (wasAway ? 1 : 2) : 0) + Byte(0));
        QCOMPARE(User("bob").IsConnected("is_online"), wasOnline);
        // Read back instead of assumed, since a user who starts offline need not have a stamp at
        // all.
        const QString l_before = ValueOf(User("bob"), "last_online_status_change");

        SetNow(kLater);
        Handle(7, String("bob") + Int32(status) + Byte(0));
        QCOMPARE(User("bob").IsConnected("is_online"), online);
        QCOMPARE(User("bob").IsConnected("is_away"), away);
        QCOMPARE(ValueOf(User("bob"), "last_online_status_change"), stamped ? kLater : l_before);
        QVERIFY(!User("bob").IsConnected("is_privileged"));
    }

    void PrivilegesAreOnlyAdded()
    {
        Handle(7, String("bob") + Int32(2) + Byte(1));
        QVERIFY(User("bob").IsConnected("is_privileged"));
        // A cleared flag in a status message does not take the privilege away again.
        Handle(7, String("bob") + Int32(2) + Byte(0));
        QVERIFY(User("bob").IsConnected("is_privileged"));

        Handle(69, UInt32(2) + String("carol") + String("dan"));
        QVERIFY(User("carol").IsConnected("is_privileged"));
        QVERIFY(User("dan").IsConnected("is_privileged"));
        // An empty list names nobody new; it is not a statement that everyone listed before has
        // lost the privilege.
        Handle(69, UInt32(0));
        QVERIFY(User("bob").IsConnected("is_privileged"));
        QVERIFY(User("carol").IsConnected("is_privileged"));
        // The privilege is one shared item that users are linked to, so three privileged users
        // still give a count of 1.
        QCOMPARE(int(d.GetType("is_privileged")->GetItems().Size()), 1);
    }

    void ConnectionRequest_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("obfuscatedPort");
        const QByteArray l_head = String("bob") + String("P") + UInt32(0x0100007f) + Int32(2235) + UInt32(77) + Byte(1);
        QTest::newRow("type 0") << l_head + Int32(0) << "0";
        QTest::newRow("type 1") << l_head + Int32(1) + Int32(2236) << "2236";
        QTest::newRow("type 1 with an unusable obfuscated port") << l_head + Int32(1) + Int32(-4) << "0";
        // clang-format on
    }

    void ConnectionRequest()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, obfuscatedPort);
        Handle(18, payload);
        const ItemSet l_requests = d.GetType("peer_connection_request")->GetItems();
        QCOMPARE(int(l_requests.Size()), 1);
        // Turning the set into a single item is meaningful only because its size was just checked
        // to be 1.
        const ItemPtr l_request = l_requests;
        QCOMPARE(ValueOf(l_request, "peer_connection_request_id"), QString("77"));
        QCOMPARE(ValueOf(l_request, "peer_connection_type"), QString("P"));
        QVERIFY(l_request["user"] == User("bob"));
        QCOMPARE(ValueOf(User("bob"), "user_address"), QString("16777343"));
        QCOMPARE(ValueOf(User("bob"), "user_port"), QString("2235"));
        QCOMPARE(ValueOf(User("bob"), "user_obfuscated_port"), obfuscatedPort);
        // Set by the last byte of the shared head, so a request can grant the privilege as a
        // status message does.
        QVERIFY(User("bob").IsConnected("is_privileged"));
    }

    void ConnectionRequestOfType0IsFourBytesShorter()
    {
        // Read as type 0, the 4 extra bytes would be ignored; read as type 1 the
        // short one still leaves a request, with obfuscated port 0.
        const QByteArray l_head = String("bob") + String("F") + UInt32(1) + Int32(2235) + UInt32(5) + Byte(0);
        Handle(18, l_head + Int32(1));
        QCOMPARE(ValueOf(User("bob"), "user_obfuscated_port"), QString("0"));
        Handle(18, l_head + Int32(0) + Int32(2236));
        QCOMPARE(ValueOf(User("bob"), "user_obfuscated_port"), QString("0"));
        // The same bytes after the type as in the call before, now read as a port because the type
        // is 1.
        Handle(18, l_head + Int32(1) + Int32(2236));
        QCOMPARE(ValueOf(User("bob"), "user_obfuscated_port"), QString("2236"));

        // Three requests with one token share one id item.
        const ItemSet l_requests = d.GetType("peer_connection_request")->GetItems();
        QCOMPARE(int(l_requests.Size()), 3);
        QCOMPARE(int(l_requests.GetItems("peer_connection_request_id").Size()), 1);
    }

    void ConnectionRequestWithoutAPortIsIgnored_data()
    {
        // clang-format off
        QTest::addColumn<qint32>("port");
        // The three rows sit just outside the usable range of 1 to 65535.
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -1;
        QTest::newRow("above 65535") << 65536;
        // clang-format on
    }

    void ConnectionRequestWithoutAPortIsIgnored()
    {
        QFETCH(qint32, port);
        // Everything but the port is valid, so the port alone must keep both the request and the
        // user's port out of the store.
        Handle(18, String("bob") + String("P") + UInt32(1) + Int32(port) + UInt32(5) + Byte(1) + Int32(0));
        QVERIFY(d.GetType("peer_connection_request")->GetItems().Empty());
        QVERIFY(ValueOf(User("bob"), "user_port").isEmpty());
    }

    void UserStatistics()
    {
        QList<QPair<QString, qint32>> l_received;
        // A lambda receives the statistics as their own type, so the file count can be taken
        // straight from the struct.
        connect(mp_server.get(), &Server::ReceivedUserStats, this, [&](QString i_user, UserStats i_stats) {
            l_received.append({i_user, i_stats.m_sharedFileCount});
        });
        // The speed comes first and the file count second; the different numbers would reveal a
        // swap.
        Handle(36, String("bob") + Stats(4096, 321));
        QCOMPARE(ValueOf(User("bob"), "average_download_speed"), QString("4096"));
        QCOMPARE(ValueOf(User("bob"), "shared_file_count"), QString("321"));
        QCOMPARE(l_received.size(), 1);
        QCOMPARE(l_received.at(0).first, QString("bob"));
        QCOMPARE(l_received.at(0).second, 321);
    }

    void FailedIndirectConnection()
    {
        QSignalSpy l_failures(mp_server.get(), &Server::IndirectPeerConnectionFailure);
        // Above the range of a signed 32-bit number, so a token passed on as signed would be
        // noticed.
        Handle(1001, UInt32(0xfffffffe));
        // With no bytes to read the token becomes 0, and the failure is still reported.
        Handle(1001, QByteArray());
        QCOMPARE(l_failures.count(), 2);
        QCOMPARE(l_failures.at(0).at(0).toUInt(), 0xfffffffeu);
        QCOMPARE(l_failures.at(1).at(0).toUInt(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestServerUserMessages)
#include "tst_ServerUserMessages.moc"
