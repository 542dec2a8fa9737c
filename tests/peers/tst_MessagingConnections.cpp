// Each user's messaging connections alone: which one his messages go over as connections come and
// go, and the end of those left idle.
#include <QTcpSocket>
#include <QtTest>

#include "peers/connections/MessagingConnections.h"
#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerSchema.h"
#include "server/Server.h"
#include "store/base/Clock.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/TestClock.h"

#include <ctime>
#include <memory>
#include <vector>

namespace {

// Owns no connection: the idle ones are only forgotten by the store.
class NoHandler final : public PeerConnectionHandler
{
public:
    bool HandleMessage(QTcpSocket*, MemStream) override { return true; }
    void OnFileToken(QTcpSocket*, QString, quint32) override {}
    void DisposeOfSocket(QTcpSocket*) override {}
    void OnConnectionForgotten(QTcpSocket*) override {}
    void Touch(QTcpSocket*) override {}
    bool IsConnectionNeeded(QTcpSocket*, const QString&) const override { return false; }
};

ItemPtr User(const QString& i_name)
{
    return d["user"]->GetItem(Value(i_name));
}

ItemPtr Record(QTcpSocket* ip_socket)
{
    return d["peer_socket"]->HasItem(Value(ip_socket));
}

}

class TestMessagingConnections final : public QObject
{
    Q_OBJECT

private:
    NoHandler m_handler;
    QByteArray m_savedZone;
    std::unique_ptr<PeerConnections> mp_connections;
    std::unique_ptr<MessagingConnections> mp_messaging;
    // Never connected: the store names them by address only.
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;

    QTcpSocket* NewSocket()
    {
        m_sockets.push_back(std::make_unique<QTcpSocket>());
        return m_sockets.back().get();
    }

private slots:
    // A zone given by rule, so that no zone file need be installed: two hours ahead of UTC in summer,
    // one in winter, going back at 01:00 UTC on the last Sunday of October.
    void initTestCase()
    {
        m_savedZone = qgetenv("TZ");
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
        Settings::DeclareTypes(d);
        Server::CreateData();
        PeerSchema::Declare(d);
        mp_connections = std::make_unique<PeerConnections>(m_handler);
        mp_messaging = std::make_unique<MessagingConnections>(*mp_connections);
        mp_messaging->Subscribe();
    }

    void cleanupTestCase()
    {
        if (m_savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_savedZone);
        tzset();
    }

    void cleanup()
    {
        d["peer_socket"]->RemoveAllItems();
        m_sockets.clear();
    }

    void NewestCarriesTheMessages_data()
    {
        QTest::addColumn<QList<int>>("secondsBetween");
        QTest::addColumn<int>("newest");
        QTest::newRow("one") << QList<int>{} << 0;
        QTest::newRow("the later of two") << QList<int>{5} << 1;
        // Stored to the second: of as many, the first made.
        QTest::newRow("two in one second") << QList<int>{0} << 0;
        QTest::newRow("a later one after two together") << QList<int>{0, 3} << 2;
    }

    // The one sending picks, from the store's records as from the ranking kept beside them.
    void NewestCarriesTheMessages()
    {
        QFETCH(QList<int>, secondsBetween);
        QFETCH(int, newest);
        TestClock l_clock;
        std::vector<QTcpSocket*> l_sockets{NewSocket()};
        mp_messaging->Add(l_sockets.back(), User("bob"), false);
        for (int l_seconds : secondsBetween) {
            l_clock.AdvanceSeconds(l_seconds);
            l_sockets.push_back(NewSocket());
            mp_messaging->Add(l_sockets.back(), User("bob"), false);
        }
        QCOMPARE(mp_messaging->Newest(QStringLiteral("bob")), l_sockets[size_t(newest)]);
        QCOMPARE(mp_messaging->Choose(User("bob")), Record(l_sockets[size_t(newest)]));
        QCOMPARE(mp_messaging->Newest(QStringLiteral("carol")), nullptr);
    }

    // The hour that repeats when the clocks go back: a connection opened later reads an earlier local
    // time, and is still the newer one.
    void LaterConnectionWinsInTheRepeatedHour()
    {
        TestClock l_clock(QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC));
        QTcpSocket* const lp_first = NewSocket();
        mp_messaging->Add(lp_first, User("bob"), false);
        l_clock.AdvanceSeconds(40 * 60);
        QTcpSocket* const lp_second = NewSocket();
        mp_messaging->Add(lp_second, User("bob"), false);
        QCOMPARE(mp_messaging->Newest(QStringLiteral("bob")), lp_second);
        QCOMPARE(mp_messaging->Choose(User("bob")), Record(lp_second));
    }

    // However a record goes, the ranking follows: the next newest takes over, and a user with none
    // left has none.
    void GoneConnectionsLeaveTheRanking()
    {
        TestClock l_clock;
        QTcpSocket* const lp_old = NewSocket();
        mp_messaging->Add(lp_old, User("bob"), true);
        l_clock.AdvanceSeconds(1);
        QTcpSocket* const lp_new = NewSocket();
        mp_messaging->Add(lp_new, User("bob"), false);
        QCOMPARE(mp_messaging->Newest(QStringLiteral("bob")), lp_new);
        QVERIFY(Record(lp_old).IsConnected("is_obfuscated"));

        Record(lp_new).Remove();
        QCOMPARE(mp_messaging->Newest(QStringLiteral("bob")), lp_old);
        QCOMPARE(mp_messaging->Choose(User("bob")), Record(lp_old));
        d["peer_socket"]->RemoveAllItems();
        QCOMPARE(mp_messaging->Newest(QStringLiteral("bob")), nullptr);
        QVERIFY(mp_messaging->Choose(User("bob")).IsNull());
        QCOMPARE(d["last_activity_time"]->ItemCount(), size_t(0));
    }

    // A connection without a message for longer than the idle time goes; one touched meanwhile stays.
    void IdleConnectionsGo()
    {
        TestClock l_clock;
        QTcpSocket* const lp_idle = NewSocket();
        QTcpSocket* const lp_busy = NewSocket();
        mp_messaging->Add(lp_idle, User("bob"), false);
        mp_messaging->Add(lp_busy, User("carol"), false);
        l_clock.AdvanceSeconds(MessagingConnections::kIdleTimeoutMs / 1000 - 10);
        mp_messaging->Touch(lp_busy);
        mp_messaging->ExpireIdle(Clock::Now());
        QVERIFY(Record(lp_idle).IsNotNull());

        l_clock.AdvanceSeconds(11);
        mp_messaging->ExpireIdle(Clock::Now());
        QVERIFY(Record(lp_idle).IsNull());
        QVERIFY(Record(lp_busy).IsNotNull());
        QCOMPARE(mp_messaging->Newest(QStringLiteral("bob")), nullptr);
        QCOMPARE(mp_messaging->Newest(QStringLiteral("carol")), lp_busy);
    }
};

QTEST_GUILESS_MAIN(TestMessagingConnections)
#include "tst_MessagingConnections.moc"
