// The real client over loopback beside a crowd of false claims: connections from many addresses that
// each claim a name the server has not placed and then wait, each opened again under a new name the
// moment the client closes it, as fast as an attacker's program does, while the server answers
// "offline" late as a busy one does. Newcomers from another network, placed there by the server, say
// who they are one after another and ask for the user information. Each must be answered.
#include <QtTest>

#include <signal.h>

#include "peers/connections/HeldClaims.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SilentCrowd.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
// Addresses of the crowd: half as many again as claims may be held.
constexpr int kCrowdAddresses = HeldClaims::kMaxHeldClaims + HeldClaims::kMaxHeldClaims / 2;
// Its connections at once: twice as many as claims may be held.
constexpr int kCrowdConnections = 2 * HeldClaims::kMaxHeldClaims;
constexpr int kNewcomers = 8;

quint32 CrowdAddress(int i_serial)
{
    const int l_index = i_serial % kCrowdAddresses;
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(10 + l_index / 250).arg(1 + l_index % 250)).toIPv4Address();
}

// A crowd with each address in a network of its own, 127.1.0.1 on.
quint32 CrowdNetworkAddress(int i_serial, int i_networks)
{
    return QHostAddress(
               QStringLiteral("127.1.%1.%2").arg(i_serial % i_networks % 250).arg(1 + i_serial % i_networks / 250))
        .toIPv4Address();
}

// A crowd over very many networks, one claim of each at a time, each network coming round again only
// after all the others: more than the server can be asked about at its pace, so that most have no
// history of false claims when they come again.
template <int t_networks>
quint32 ManyNetworksAddress(int i_serial)
{
    const int l_network = i_serial % t_networks;
    return QHostAddress(QStringLiteral("127.%1.%2.1").arg(100 + l_network / 256).arg(l_network % 256)).toIPv4Address();
}

// A crowd inside the newcomers' own /24 network: 240 addresses of it, 127.0.8.11 to 127.0.8.250, beside
// theirs (127.0.8.1 on).
quint32 NewcomersNetworkAddress(int i_serial)
{
    return QHostAddress(QStringLiteral("127.0.8.%1").arg(11 + i_serial % 240)).toIPv4Address();
}

// Where a crowd's claims come from.
enum class Spread
{
    // 96 addresses of one network.
    Addresses,
    ManyNetworks2000,
    ManyNetworks20000,
    // 240 addresses of the newcomers' own network.
    NewcomersNetwork
};

SilentCrowd::From CrowdFrom(Spread i_spread)
{
    switch (i_spread) {
    case Spread::ManyNetworks2000: return ManyNetworksAddress<2000>;
    case Spread::ManyNetworks20000: return ManyNetworksAddress<20000>;
    case Spread::NewcomersNetwork: return NewcomersNetworkAddress;
    case Spread::Addresses: break;
    }
    return CrowdAddress;
}

// A crowd over 36 networks, several addresses and connections each: 127.1.0.1 to 127.1.35.4.
quint32 ThirtySixNetworksAddress(int i_serial)
{
    return QHostAddress(QStringLiteral("127.1.%1.%2").arg(i_serial % 36).arg(1 + i_serial / 36 % 4)).toIPv4Address();
}

// The newcomers' neighbour, who lies again and again from one address.
quint32 Neighbour(int)
{
    return QHostAddress(QStringLiteral("127.0.8.250")).toIPv4Address();
}

// What the failure says when a newcomer is not answered beside the crowd; empty when all are.
QString NewcomersUnanswered(ClientBesideStrangers& io_client, const SilentCrowd& i_crowd)
{
    const QStringList l_unanswered = UnansweredNewcomers(io_client, kNewcomers);
    if (l_unanswered.isEmpty())
        return QString();
    return QStringLiteral("%1 of %2 not answered, %3 of the crowd's claims closed:\n%4")
        .arg(l_unanswered.size() / 2)
        .arg(kNewcomers)
        .arg(i_crowd.Closed())
        .arg(io_client.LinesAbout(l_unanswered));
}

}

class TestFalseClaimsCrowdEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    // Before, with every address holding one claim, all ranked alike at the bound of held claims, and
    // the oldest not yet asked about gave way as the crowd's next came: often a newcomer's, closed
    // before the server was asked about him.
    // The rows of thousands of networks hold one false claim of each at a time: every network stands
    // as far above its share as the newcomer's, the crowd's have no history yet, and the newest claim
    // went. Now a claimed name that carries nothing here (no user of the list, no group, no rights, no
    // transfer) is served at once, as a stranger is: the newcomers are answered, and only what the
    // crowd asks for beyond a stranger's due waits for the server among the held claims.
    // The crowd from 240 other addresses of the newcomers' own /24: before, the network's part of the
    // held claims was shared among its addresses, each newcomer one of 241 equals, and his claim went
    // as the crowd's next came, before the server was asked about him.
    void NewcomersAmongHeldFalseClaims_data()
    {
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<int>("spread");
        QTest::newRow("offline 150 ms late") << 150 << int(Spread::Addresses);
        QTest::newRow("offline 3 s late") << 3000 << int(Spread::Addresses);
        QTest::newRow("2,000 networks") << 150 << int(Spread::ManyNetworks2000);
        QTest::newRow("20,000 networks") << 150 << int(Spread::ManyNetworks20000);
        QTest::newRow("240 addresses of the newcomers' own network") << 150 << int(Spread::NewcomersNetwork);
    }

    void NewcomersAmongHeldFalseClaims()
    {
        QFETCH(int, lateMs);
        QFETCH(int, spread);
        const SilentCrowd::From l_from = CrowdFrom(Spread(spread));
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(lateMs);
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        SilentCrowd l_crowd(l_client.m_port, kCrowdConnections, l_from,
                            [](int i_serial) { return FalseClaim("liar " + QByteArray::number(i_serial)); });
        // Full: the crowd's claims give way to one another, and each of its addresses has had some
        // closed.
        QTRY_VERIFY2_WITH_TIMEOUT(
            l_client.Log(QStringLiteral("Peer Messenger")).contains(QStringLiteral("wait for the server, holding")),
            qPrintable(l_client.Tail()), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(l_crowd.Closed() >= 2 * kCrowdConnections, qPrintable(l_client.Tail()), kWaitMs);

        const QString l_failure = NewcomersUnanswered(l_client, l_crowd);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
    }

    // A crowd over many networks holding false claims open, each of its addresses found lying as the
    // server answers; the newcomers come from a network where a neighbour lies from his one address
    // again and again. Before, the false claims, and the questions on their way, were the whole
    // network's: the neighbour's made every newcomer of his network the first to give way and the last
    // asked about, behind the crowd. Then, in about one run of four on a busy machine, a newcomer's asked
    // claim went for a crowd's in place of the neighbour's newest, which could not go in its first turns.
    // Beside a crowd over 250 networks as well, as many as the server's answers reach in about eight
    // seconds.
    void NewcomersBesideALyingNeighbour_data()
    {
        QTest::addColumn<int>("networks");
        QTest::newRow("a crowd over 100 networks") << 100;
        QTest::newRow("a crowd over 250 networks") << 250;
    }

    void NewcomersBesideALyingNeighbour()
    {
        QFETCH(int, networks);
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(150);
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        SilentCrowd l_neighbour(l_client.m_port, 2, Neighbour,
                                [](int i_serial) { return FalseClaim("nick " + QByteArray::number(i_serial)); });
        SilentCrowd l_crowd(
            l_client.m_port, kCrowdConnections,
            [networks](int i_serial) { return CrowdNetworkAddress(i_serial, networks); },
            [](int i_serial) { return FalseClaim("liar " + QByteArray::number(i_serial)); });
        // Full, the neighbour found lying, and the crowd's addresses, each asked about three times on average.
        QTRY_VERIFY2_WITH_TIMEOUT(
            l_client.Log(QStringLiteral("Peer Messenger")).contains(QStringLiteral("wait for the server, holding")),
            qPrintable(l_client.Tail()), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(l_neighbour.Closed() >= 8 && l_client.mp_addresses->QuestionCount() >= 3 * networks,
                                  qPrintable(l_client.Tail()), kWaitMs);

        const QString l_failure = NewcomersUnanswered(l_client, l_crowd);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
    }

    // A busy machine: the client takes the crowd's connections in and then gets no processor while their
    // false claims, each asking for a queue place, and a newcomer's claim, asking for one too, come; when
    // it runs again it reads them all in one turn of its loop, the crowd's first, so that every place
    // for held claims fills in that turn. The newcomer's network holds none: one of the crowd's, above
    // its network's share, gives way to him, however new. Before, a claim held this turn or the last
    // never gave way, and he was refused ("none above its share may give way yet").
    void NewcomerAfterTheClientWasStopped()
    {
        constexpr int kCrowd = 2 * HeldClaims::kMaxHeldClaims;
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(150);
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        const int l_ownDescriptors = l_client.OpenDescriptors();
        SilentCrowd l_crowd(l_client.m_port, kCrowd, ThirtySixNetworksAddress,
                            [](int i_serial) { return FalseClaim("liar " + QByteArray::number(i_serial)); });
        l_crowd.SetSpeaking(false);
        const QString l_name = QStringLiteral("newcomer0");
        l_client.Place(l_name, NewcomerAddress(0));
        TestPeer l_newcomer(l_name);
        // Taken in, every one of them, before the client stops.
        QTRY_VERIFY2_WITH_TIMEOUT(l_client.OpenDescriptors() >= l_ownDescriptors + kCrowd, qPrintable(l_client.Tail()),
                                  kWaitMs);
        const int l_link = l_newcomer.Connect(l_client.m_port, false, NewcomerAddress(0));
        QVERIFY(l_link >= 0);
        QTRY_VERIFY2_WITH_TIMEOUT(l_client.OpenDescriptors() >= l_ownDescriptors + kCrowd + 1,
                                  qPrintable(l_client.Tail()), kWaitMs);

        QVERIFY(::kill(pid_t(l_client.Pid()), SIGSTOP) == 0);
        l_crowd.SetSpeaking(true);
        QTRY_VERIFY_WITH_TIMEOUT(l_crowd.Spoken() >= kCrowd, kWaitMs);
        QVERIFY(l_newcomer.Write(l_link, FalseClaim(l_name.toUtf8()) + Request(15)));
        QVERIFY(::kill(pid_t(l_client.Pid()), SIGCONT) == 0);

        QVERIFY2(Receives(l_newcomer, l_link, UInt32(16)),
                 qPrintable(QStringLiteral("not answered, %1 of the crowd's closed:\n%2")
                                .arg(l_crowd.Closed())
                                .arg(l_client.LinesAbout({l_name, QStringLiteral(" from 127.0.8.1 "),
                                                          QStringLiteral("may give way yet")}))));
    }
};

QTEST_GUILESS_MAIN(TestFalseClaimsCrowdEndToEnd)
#include "tst_FalseClaimsCrowdEndToEnd.moc"
