// The real client over loopback beside a crowd of strangers that keeps on while a well-behaved peer
// talks to it: silent connections from the peer's own network, which take more than the network's
// share of the connections that have not said who they are; and known users whose messages fill what
// the client reads in a turn of its event loop. The peer must be answered every time he asks.
#include <QtTest>

#include "peers/admission/ConnectionAdmission.h"
#include "peers/connections/PeerConnections.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/FloodingCrowd.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SilentCrowd.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <algorithm>
#include <vector>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
constexpr int kBound = ConnectionAdmission::kLeastUnidentified;
// A message code no client knows: read, and passed over.
constexpr quint32 kUnknownCode = 9999;

// Addresses of one /24 network, 127.0.30.1 to 127.0.30.250.
QHostAddress NetworkAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.30.%1").arg(1 + i_index % 250));
}

// Addresses of another network, one for each user of a flooding crowd.
QHostAddress FlooderAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.40.%1").arg(1 + i_index));
}

// Of the crowd's network, an address no connection of the crowd comes from.
const QHostAddress kNeighbourAddress(QStringLiteral("127.0.30.254"));
const QHostAddress kElsewhere(QStringLiteral("127.0.0.5"));

}

class TestBesideACrowdEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    // Silent connections from addresses of one /24 network (a few, or all the others), each reopened
    // the moment it is closed, hold more than the connections that have not said who they are may; a
    // neighbour from another address of that network says who he is and asks for the user information
    // as soon as he is connected, and is answered. His network is above its share, his address below
    // its share within it: one of the crowd's connections gives way to him. A rule that refused a
    // newcomer from a network above its share, whatever his address held, would shut him out.
    void NeighbourInACrowdsNetwork_data()
    {
        QTest::addColumn<int>("crowdAddresses");
        QTest::newRow("four addresses") << 4;
        QTest::newRow("every other address of the network") << 250;
    }

    void NeighbourInACrowdsNetwork()
    {
        QFETCH(int, crowdAddresses);
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        // The room this test means: the fewest places, which its crowd overflows (the descriptors give more).
        l_client.SetUnidentifiedPlaces(ConnectionAdmission::kLeastUnidentified);
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        SilentCrowd l_crowd(l_client.m_port, kBound + kBound / 4, [crowdAddresses](int i_serial) {
            return NetworkAddress(i_serial % crowdAddresses).toIPv4Address();
        });
        QTRY_VERIFY2_WITH_TIMEOUT(l_crowd.Closed() >= 2 * kBound, qPrintable(l_client.Tail()), kWaitMs);

        l_client.Place(QStringLiteral("gina"), kNeighbourAddress);
        TestPeer l_gina(QStringLiteral("gina"));
        const int l_link = l_gina.Connect(l_client.m_port, false, kNeighbourAddress);
        QVERIFY(l_link >= 0);
        QVERIFY(l_gina.Write(l_link, Claim("gina") + Request(15)));
        const int l_before = l_crowd.Closed();
        QVERIFY2(Receives(l_gina, l_link, UInt32(16)),
                 qPrintable(QStringLiteral("not answered, %1 crowd connections closed since he came:\n%2")
                                .arg(l_crowd.Closed() - l_before)
                                .arg(l_client.LinesAbout({kNeighbourAddress.toString(), QStringLiteral("gina")}))));
    }

    // Users the server places flood the client with messages it does not know, each on a connection
    // of his own, more than it reads in a turn of its event loop, in bytes or in messages; a peer from
    // another address asks one thing, and once answered another on the same connection, and is
    // answered both times. His bytes come while the turn is spent and wait in its line: a turn that
    // let the line go would leave them unread, since no new bytes come to prompt another read.
    void AskingTwiceWhileACrowdFillsTheTurns_data()
    {
        QTest::addColumn<quint32>("first");
        QTest::addColumn<quint32>("firstAnswer");
        QTest::addColumn<quint32>("second");
        QTest::addColumn<quint32>("secondAnswer");
        QTest::addColumn<int>("floodBytes");

        // A turn reads 4 MiB or 128 messages: sixteen of these, or 128 of the others.
        QTest::newRow("user information, then the share list, beside large messages")
            << 15u << 16u << 4u << 5u << int(PeerConnections::kMaxBytesPerTurn / 16);
        QTest::newRow("the share list, then user information, beside small messages") << 4u << 5u << 15u << 16u << 16;
    }

    void AskingTwiceWhileACrowdFillsTheTurns()
    {
        QFETCH(quint32, first);
        QFETCH(quint32, firstAnswer);
        QFETCH(quint32, second);
        QFETCH(quint32, secondAnswer);
        QFETCH(int, floodBytes);
        constexpr int kFlooders = 8;
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));

        std::vector<FloodingCrowd::Member> l_members;
        QStringList l_names;
        for (int l_index = 0; l_index < kFlooders; ++l_index) {
            const QByteArray l_name = "flooder" + QByteArray::number(l_index);
            l_client.Place(QString::fromLatin1(l_name), FlooderAddress(l_index));
            l_members.push_back({FlooderAddress(l_index).toIPv4Address(), Claim(l_name)});
            l_names << QString::fromLatin1(l_name);
        }
        const QByteArray l_message = Request(kUnknownCode, QByteArray(floodBytes, 'f'));
        // The same message over and over, a megabyte at a time.
        FloodingCrowd l_crowd(l_client.m_port, l_members, l_message.repeated(1 + (1 << 20) / l_message.size()));
        // Every flooder taken at his word, and their messages read.
        QTRY_VERIFY2_WITH_TIMEOUT(ReadsEveryone(l_client, l_names, kUnknownCode), qPrintable(l_client.Tail()), kWaitMs);

        l_client.Place(QStringLiteral("walt"), kElsewhere);
        TestPeer l_walt(QStringLiteral("walt"));
        const int l_link = l_walt.Connect(l_client.m_port, false, kElsewhere);
        QVERIFY(l_link >= 0);
        QVERIFY(l_walt.Write(l_link, Claim("walt") + Request(first)));
        QVERIFY2(
            Receives(l_walt, l_link, UInt32(firstAnswer)),
            qPrintable(QStringLiteral("the first not answered:\n") + l_client.LinesAbout({QStringLiteral("walt")})));
        QVERIFY(l_walt.Write(l_link, Request(second)));
        QVERIFY2(
            Receives(l_walt, l_link, UInt32(secondAnswer)),
            qPrintable(QStringLiteral("the second not answered:\n") + l_client.LinesAbout({QStringLiteral("walt")})));
        QVERIFY2(l_crowd.Closed() == 0, qPrintable(l_client.Tail()));
    }
};

QTEST_GUILESS_MAIN(TestBesideACrowdEndToEnd)
#include "tst_BesideACrowdEndToEnd.moc"
