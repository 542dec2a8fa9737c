// The real client over loopback beside a crowd of false claims: connections from many addresses that
// each claim a name the server has not placed and then wait, each opened again under a new name the
// moment the client closes it, as fast as an attacker's program does, while the server answers
// "offline" late as a busy one does. Newcomers from another network, placed there by the server, say
// who they are one after another and ask for the user information. Each must be answered.
#include <QtTest>

#include "peers/HeldClaims.h"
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

QHostAddress NewcomerAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.8.%1").arg(1 + i_index));
}

// A crowd with each address in a network of its own.
constexpr int kCrowdNetworks = 100;

quint32 CrowdNetworkAddress(int i_serial)
{
    return QHostAddress(QStringLiteral("127.1.%1.1").arg(i_serial % kCrowdNetworks)).toIPv4Address();
}

// The newcomers' neighbour, who lies again and again from one address.
quint32 Neighbour(int)
{
    return QHostAddress(QStringLiteral("127.0.8.250")).toIPv4Address();
}

// Newcomers, each placed at his address by the server, say who they are one after another and ask for
// the user information; those not answered, each as its name and its address.
QStringList UnansweredNewcomers(ClientBesideStrangers& io_client)
{
    QStringList l_unanswered;
    for (int l_index = 0; l_index < kNewcomers; ++l_index) {
        const QString l_name = QStringLiteral("newcomer%1").arg(l_index);
        io_client.Place(l_name, NewcomerAddress(l_index));
        TestPeer l_newcomer(l_name);
        const int l_link = l_newcomer.Connect(io_client.m_port, false, NewcomerAddress(l_index));
        if (l_link < 0 ||
            !l_newcomer.Write(l_link, Claim(l_name.toUtf8()) + TestPeer::PlainFrame(TestPeer::Message(15))) ||
            !Receives(l_newcomer, l_link, UInt32(16)))
            l_unanswered << QStringLiteral(" user %1").arg(l_name)
                         << QStringLiteral(" from %1 ").arg(NewcomerAddress(l_index).toString());
    }
    return l_unanswered;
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
    void NewcomersAmongHeldFalseClaims_data()
    {
        QTest::addColumn<int>("lateMs");
        QTest::newRow("offline 150 ms late") << 150;
        QTest::newRow("offline 3 s late") << 3000;
    }

    void NewcomersAmongHeldFalseClaims()
    {
        QFETCH(int, lateMs);
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(lateMs);
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        SilentCrowd l_crowd(l_client.m_port, kCrowdConnections, CrowdAddress,
                            [](int i_serial) { return Claim("liar " + QByteArray::number(i_serial)); });
        // Full: the crowd's claims give way to one another, and each of its addresses has had some
        // closed.
        QTRY_VERIFY2_WITH_TIMEOUT(
            l_client.Log(QStringLiteral("Peer Messenger")).contains(QStringLiteral("wait for the server, holding")),
            qPrintable(l_client.Tail()), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(l_crowd.Closed() >= 2 * kCrowdConnections, qPrintable(l_client.Tail()), kWaitMs);

        const QStringList l_unanswered = UnansweredNewcomers(l_client);
        QVERIFY2(l_unanswered.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 not answered, %3 of the crowd's claims closed:\n%4")
                                .arg(l_unanswered.size() / 2)
                                .arg(kNewcomers)
                                .arg(l_crowd.Closed())
                                .arg(l_client.LinesAbout(l_unanswered))));
    }

    // A crowd over many networks holding false claims open, each of its addresses found lying as the
    // server answers; the newcomers come from a network where a neighbour lies from his one address
    // again and again. Before, the false claims, and the questions on their way, were the whole
    // network's: the neighbour's made every newcomer of his network the first to give way and the last
    // asked about, behind the crowd.
    void NewcomersBesideALyingNeighbour()
    {
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(150);
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        SilentCrowd l_neighbour(l_client.m_port, 2, Neighbour,
                                [](int i_serial) { return Claim("nick " + QByteArray::number(i_serial)); });
        SilentCrowd l_crowd(l_client.m_port, kCrowdConnections, CrowdNetworkAddress,
                            [](int i_serial) { return Claim("liar " + QByteArray::number(i_serial)); });
        // Full, the neighbour found lying, and the crowd's addresses, each asked about twice on average.
        QTRY_VERIFY2_WITH_TIMEOUT(
            l_client.Log(QStringLiteral("Peer Messenger")).contains(QStringLiteral("wait for the server, holding")),
            qPrintable(l_client.Tail()), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(l_neighbour.Closed() >= 8 &&
                                      l_client.mp_addresses->QuestionCount() >= 2 * kCrowdNetworks,
                                  qPrintable(l_client.Tail()), kWaitMs);

        const QStringList l_unanswered = UnansweredNewcomers(l_client);
        QVERIFY2(l_unanswered.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 not answered, %3 of the crowd's claims closed:\n%4")
                                .arg(l_unanswered.size() / 2)
                                .arg(kNewcomers)
                                .arg(l_crowd.Closed())
                                .arg(l_client.LinesAbout(l_unanswered))));
    }
};

QTEST_GUILESS_MAIN(TestFalseClaimsCrowdEndToEnd)
#include "tst_FalseClaimsCrowdEndToEnd.moc"
