// The real client over loopback, with strangers misbehaving beside well-behaved peers that each of
// the client's rules against strangers could refuse or delay: a user behind the address of a stranger
// whose name claims the server does not bear out, a newcomer among a crowd of long claimed names or
// of silent connections, a neighbour of a flooding name, and the user's own download. The strangers
// keep on while the peer is served; each peer must be served.
#include <QDir>
#include <QTcpSocket>
#include <QtTest>

#include "peers/admission/ConnectionAdmission.h"
#include "peers/connections/HeldClaims.h"
#include "shares/SharedFoldersManager.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ClientBesideStrangers.h"
#include "tests/support/ReopeningCrowd.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/SilentCrowd.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using namespace BesideStrangers;
using namespace ServerBytes;

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;
// The stranger's own address, which the well-behaved peers of the first case share.
const QHostAddress kSharedAddress(QStringLiteral("127.0.0.9"));
const QHostAddress kElsewhere(QStringLiteral("127.0.0.3"));
const QHostAddress kBobAddress(QStringLiteral("127.0.0.2"));
// How late the server answers a name it does not place, as a busy one does.
constexpr int kLateAnswerMs = 150;
// The longest claimed names are near the most the wire carries.
constexpr int kLongNameBytes = 131000;

QHostAddress CrowdAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(10 + i_index / 250).arg(1 + i_index % 250));
}

QList<QHostAddress> CrowdAddresses(int i_count)
{
    QList<QHostAddress> l_addresses;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_addresses << CrowdAddress(l_index);
    return l_addresses;
}

// A crowd with each address in a /24 network of its own: 127.0.100.1, 127.0.101.1 and on.
QList<QHostAddress> CrowdNetworks(int i_count)
{
    QList<QHostAddress> l_addresses;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_addresses << QHostAddress(QStringLiteral("127.0.%1.1").arg(100 + l_index));
    return l_addresses;
}

// The same on any of the peer's links: a message to a user goes over whichever of his connections
// the client chooses.
bool ReceivesOnAny(TestPeer& io_peer, const QByteArray& i_start)
{
    const auto l_received = [&] {
        for (int l_link = 0; l_link < io_peer.LinkCount(); ++l_link)
            if (HasMessage(io_peer.Messages(l_link), i_start))
                return true;
        return false;
    };
    (void)QTest::qWaitFor(l_received, kWaitMs);
    return l_received();
}

// Loopback addresses no crowd of these cases uses: one for each well-behaved newcomer.
// Loopback addresses 127.1.0.1 on, without a zero or 255 in the last place.
quint32 ManyAddress(int i_index)
{
    const quint32 l_index = quint32(i_index);
    return (127u << 24) | ((1u + l_index / (254u * 256u) % 250u) << 16) | ((l_index / 254u % 256u) << 8) |
           (1u + l_index % 254u);
}

}

class TestNeighboursEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    // A stranger behind an address keeps claiming names the server answers late with no address; the
    // real users the server places behind the same address, each coming just after one of his claims
    // failed, are answered, bob last. Before, a failed claim shut its address for a while, and every
    // claim from there was refused unasked, so no true one could lift it.
    void UsersBehindALyingStranger_data()
    {
        QTest::addColumn<quint32>("request");
        QTest::addColumn<quint32>("answer");
        QTest::newRow("user information") << 15u << 16u;
        QTest::newRow("share list") << 4u << 5u;
    }

    void UsersBehindALyingStranger()
    {
        QFETCH(quint32, request);
        QFETCH(quint32, answer);
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(kLateAnswerMs);
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));

        ReopeningCrowd l_liar(l_client.m_port, {kSharedAddress},
                              [](int i_serial) { return FalseClaim("nobody " + QByteArray::number(i_serial)); });
        for (const QByteArray l_name : {"carol", "dave", "erin", "frank", "bob"}) {
            const int l_lies = l_liar.Closed();
            QTRY_VERIFY2_WITH_TIMEOUT(l_liar.Closed() > l_lies, qPrintable(l_client.Tail()), kWaitMs);
            l_client.Place(QString::fromLatin1(l_name), kSharedAddress);
            TestPeer l_user(QString::fromLatin1(l_name));
            const int l_link = l_user.Connect(l_client.m_port, false, kSharedAddress);
            QVERIFY(l_link >= 0);
            QVERIFY(l_user.Write(l_link, Claim(l_name) + TestPeer::PlainFrame(TestPeer::Message(request))));
            QVERIFY2(Receives(l_user, l_link, UInt32(answer)),
                     qPrintable(QStringLiteral("%1 was not answered after %2 lies:\n%3")
                                    .arg(QString::fromLatin1(l_name))
                                    .arg(l_liar.Closed())
                                    .arg(l_client.Tail())));
        }
        // The lies were asked about and failed all along.
        QVERIFY(l_client.mp_addresses->TimesAsked(QStringLiteral("nobody 0")) == 1);
    }

    // Long claimed names from many addresses, each reopened as soon as it is closed, fill what held
    // claims may keep; a newcomer from another address is held and asked about, and stays while
    // twice as many long claims as fit come before his answer. Before, the oldest held claim gave way
    // to each long one, and soon that was the newcomer's.
    void NewcomerAmongLongNames()
    {
        constexpr int kFit = int(HeldClaims::kMaxHeldClaimBytes / (5 * kLongNameBytes));
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(kLateAnswerMs);
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));

        ReopeningCrowd l_crowd(l_client.m_port, CrowdAddresses(2 * kFit), [](int i_serial) {
            return Claim(("crowd " + QByteArray::number(i_serial) + ' ').leftJustified(kLongNameBytes, 'n'));
        });
        // Full: long claims give way to one another.
        QTRY_VERIFY2_WITH_TIMEOUT(
            l_client.Log(QStringLiteral("Peer Messenger")).contains(QStringLiteral("wait for the server, holding")),
            qPrintable(l_client.Tail()), kWaitMs);

        l_client.Place(QStringLiteral("dora"), kElsewhere);
        l_client.mp_addresses->HoldAnswers(QStringLiteral("dora"));
        TestPeer l_dora(QStringLiteral("dora"));
        const int l_link = l_dora.Connect(l_client.m_port, false, kElsewhere);
        QVERIFY(l_link >= 0);
        // She asks for a queue place first: that waits for the server whatever her name carries.
        QVERIFY(l_dora.Write(l_link, FalseClaim("dora") + TestPeer::PlainFrame(TestPeer::Message(15))));
        QTRY_VERIFY2_WITH_TIMEOUT(l_client.mp_addresses->TimesAsked(QStringLiteral("dora")) == 1 ||
                                      !l_dora.IsOpen(l_link),
                                  qPrintable(l_client.Tail()), kWaitMs);
        const int l_before = l_crowd.Opened();
        QTRY_VERIFY_WITH_TIMEOUT(l_crowd.Opened() >= l_before + 2 * kFit || !l_dora.IsOpen(l_link), kWaitMs);
        QVERIFY2(l_dora.IsOpen(l_link), qPrintable(l_client.Tail()));
        l_client.mp_addresses->ReleaseAnswers(QStringLiteral("dora"));
        QVERIFY2(Receives(l_dora, l_link, UInt32(16)), qPrintable(l_client.Tail()));
    }

    // Silent connections from many addresses, each reopened as soon as it is closed, keep the
    // connections that have not said who they are at their cap; a newcomer from another address who
    // speaks only after the client has taken him in and judged as many others since as would make him
    // the oldest of the silent ones is answered. Before, the least recently active silent connection
    // gave way, whatever its address's earlier connections had done.
    void NewcomerAmongASilentCrowd()
    {
        constexpr int kCap = ConnectionAdmission::kLeastUnidentified;
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        // The room this test means: the fewest places, which its crowd overflows (the descriptors give more).
        l_client.SetUnidentifiedPlaces(ConnectionAdmission::kLeastUnidentified);
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));

        ReopeningCrowd l_crowd(l_client.m_port, CrowdAddresses(kCap + kCap / 4), [](int) { return QByteArray(); });
        QTRY_VERIFY2_WITH_TIMEOUT(l_crowd.Closed() >= kCap, qPrintable(l_client.Tail()), kWaitMs);

        l_client.Place(QStringLiteral("erin"), kElsewhere);
        TestPeer l_erin(QStringLiteral("erin"));
        const int l_link = l_erin.Connect(l_client.m_port, false, kElsewhere);
        QVERIFY(l_link >= 0);
        // The client takes connections in the order they came, and each crowd address has at most one
        // waiting: once more of the crowd's have been closed since than could wait before him, he has
        // been taken in, and the cap's worth after him.
        const int l_before = l_crowd.Closed();
        QTRY_VERIFY_WITH_TIMEOUT(l_crowd.Closed() >= l_before + 3 * kCap || !l_erin.IsOpen(l_link), kWaitMs);
        QVERIFY2(l_erin.IsOpen(l_link), qPrintable(l_client.Tail()));
        QVERIFY(l_erin.Write(l_link, Claim("erin") + TestPeer::PlainFrame(TestPeer::Message(15))));
        QVERIFY2(Receives(l_erin, l_link, UInt32(16)), qPrintable(l_client.Tail()));
    }

    // Silent connections from 256 addresses, each reopened the moment it is closed, keep those that
    // have not said who they are at their bound; newcomers from addresses of their own, each saying
    // who he is and asking for the user information as soon as he is connected, are answered, one
    // after another. Before, a newcomer was closed among the crowd's before his bytes were read.
    void NewcomersAmongSilentAddresses()
    {
        constexpr int kNewcomers = 10;
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        // The room this test means: the fewest places, which its crowd overflows (the descriptors give more).
        l_client.SetUnidentifiedPlaces(ConnectionAdmission::kLeastUnidentified);
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        SilentCrowd l_crowd(l_client.m_port, 256, [](int i_serial) { return ManyAddress(i_serial % 256); });
        QTRY_VERIFY2_WITH_TIMEOUT(l_crowd.Closed() >= 4 * ConnectionAdmission::kLeastUnidentified,
                                  qPrintable(l_client.Tail()), kWaitMs);

        const QStringList l_unanswered = UnansweredNewcomers(l_client, kNewcomers);
        QVERIFY2(l_unanswered.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 not answered, %3 crowd connections closed:\n%4")
                                .arg(l_unanswered.size() / 2)
                                .arg(kNewcomers)
                                .arg(l_crowd.Closed())
                                .arg(l_client.LinesAbout(l_unanswered))));
    }

    // Silent connections, each reopened from an address the crowd has not used for thousands of
    // connections, more than the client remembers; a newcomer speaks only once the crowd has come
    // back three times the bound since he connected, and is answered; so is a neighbour who comes
    // while he waits from the same address, and one of the same name. Before, with every address
    // holding one and none remembered, the least recently active silent connection gave way: his.
    void NewcomerAmongACrowdOfFreshAddresses()
    {
        constexpr int kBound = ConnectionAdmission::kLeastUnidentified;
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        // The room this test means: the fewest places, which its crowd overflows (the descriptors give more).
        l_client.SetUnidentifiedPlaces(ConnectionAdmission::kLeastUnidentified);
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        SilentCrowd l_crowd(l_client.m_port, kBound + kBound / 2, [](int i_serial) { return ManyAddress(i_serial); });
        QTRY_VERIFY2_WITH_TIMEOUT(l_crowd.Closed() >= 2 * kBound, qPrintable(l_client.Tail()), kWaitMs);

        l_client.Place(QStringLiteral("erin"), kElsewhere);
        TestPeer l_erin(QStringLiteral("erin"));
        const int l_link = l_erin.Connect(l_client.m_port, false, kElsewhere);
        QVERIFY(l_link >= 0);
        // A second connection of hers, opened while the first waits: a peer opens another when the
        // first is slow to answer.
        const int l_second = l_erin.Connect(l_client.m_port, false, kElsewhere);
        QVERIFY(l_second >= 0);
        const int l_before = l_crowd.Closed();
        QTRY_VERIFY_WITH_TIMEOUT(l_crowd.Closed() >= l_before + 3 * kBound || !l_erin.IsOpen(l_link), kWaitMs);
        QVERIFY2(l_erin.IsOpen(l_link) && l_erin.IsOpen(l_second), qPrintable(l_client.Tail()));
        QVERIFY(l_erin.Write(l_link, Claim("erin") + TestPeer::PlainFrame(TestPeer::Message(15))));
        QVERIFY2(Receives(l_erin, l_link, UInt32(16)), qPrintable(l_client.Tail()));
        // Both asked: two answers, over whichever of her connections the client chooses.
        QVERIFY(l_erin.Write(l_second, Claim("erin") + TestPeer::PlainFrame(TestPeer::Message(15))));
        const auto l_answers = [&] {
            int l_count = 0;
            for (int l_index = 0; l_index < l_erin.LinkCount(); ++l_index)
                for (const QByteArray& l_message : l_erin.Messages(l_index))
                    l_count += l_message.startsWith(UInt32(16)) ? 1 : 0;
            return l_count;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(l_answers() >= 2, qPrintable(l_client.Tail()), kWaitMs);
    }

    // False claims from many addresses, each reopened under a new name as soon as the client closes it,
    // keep the held claims at their bound while the server answers each "offline" late; newcomers from
    // another network, whom the server places there, say who they are one after another and are
    // answered, all of them, or beside a crowd with every address in a network of its own, all but one
    // in twenty. Before, with every address holding one claim, all ranked alike at the bound and the
    // newest went as the crowd's next came: often a newcomer's, before his answer; and with every
    // network holding one, his claim waiting to be asked went before the crowd's asked ones.
    void NewcomersAmongHeldFalseClaims_data()
    {
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<bool>("networkEach");
        QTest::addColumn<int>("newcomers");
        QTest::addColumn<int>("mayGoUnanswered");
        QTest::newRow("offline 150 ms late") << 150 << false << 8 << 0;
        QTest::newRow("offline 3 s late") << 3000 << false << 8 << 0;
        QTest::newRow("a network each, offline 150 ms late") << 150 << true << 40 << 2;
        QTest::newRow("a network each, offline 3 s late") << 3000 << true << 40 << 2;
    }

    void NewcomersAmongHeldFalseClaims()
    {
        QFETCH(int, lateMs);
        QFETCH(bool, networkEach);
        QFETCH(int, newcomers);
        QFETCH(int, mayGoUnanswered);
        constexpr int kCrowd = HeldClaims::kMaxHeldClaims + HeldClaims::kMaxHeldClaims / 2;
        ClientBesideStrangers l_client;
        l_client.mp_addresses->SetLateUnplacedMs(lateMs);
        QVERIFY(l_client.Listen());
        QVERIFY(l_client.Start(AliceData(l_client.m_port)));
        ReopeningCrowd l_crowd(l_client.m_port, networkEach ? CrowdNetworks(kCrowd) : CrowdAddresses(kCrowd),
                               [](int i_serial) { return FalseClaim("liar " + QByteArray::number(i_serial)); });
        // Full: the crowd's claims give way to one another, and each of its addresses has had some closed.
        QTRY_VERIFY2_WITH_TIMEOUT(
            l_client.Log(QStringLiteral("Peer Messenger")).contains(QStringLiteral("wait for the server, holding")),
            qPrintable(l_client.Tail()), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(l_crowd.Closed() >= 2 * kCrowd, qPrintable(l_client.Tail()), kWaitMs);
        // And the server has answered as many of its claims as it has addresses.
        QTRY_VERIFY2_WITH_TIMEOUT(l_client.Log(QStringLiteral("Peer Messenger"))
                                          .count(QStringLiteral("whom the server places at 0.0.0.0, refusing it")) >=
                                      kCrowd,
                                  qPrintable(l_client.Tail()), kWaitMs);

        const QStringList l_unanswered = UnansweredNewcomers(l_client, newcomers);
        qInfo("%d of %d newcomers answered, %d of the crowd's claims closed", newcomers - l_unanswered.size() / 2,
              newcomers, l_crowd.Closed());
        QVERIFY2(l_unanswered.size() / 2 <= mayGoUnanswered,
                 qPrintable(QStringLiteral("%1 of %2 not answered, %3 of the crowd's claims closed:\n%4")
                                .arg(l_unanswered.size() / 2)
                                .arg(newcomers)
                                .arg(l_crowd.Closed())
                                .arg(l_client.LinesAbout(l_unanswered))));
    }

    // Verified names behind one address flood queue requests for every shared file over several
    // connections each; a neighbour behind the same address queues a shared file and is told his
    // place, not denied, while the queue in all has room. Before, a bound per address denied him
    // before the total was reached.
    void NeighbourQueuesBesideAFlood_data()
    {
        QTest::addColumn<int>("names");
        QTest::addColumn<int>("connections");
        QTest::newRow("one name, four connections") << 1 << 4;
        QTest::newRow("three names, one connection each") << 3 << 1;
    }

    void NeighbourQueuesBesideAFlood()
    {
        QFETCH(int, names);
        QFETCH(int, connections);
        constexpr int kFiles = 200;
        ClientBesideStrangers l_client;
        QVERIFY(l_client.Listen());
        const QString l_shared = l_client.mp_client->HomePath() + QStringLiteral("/Shared");
        for (int l_index = 0; l_index < kFiles; ++l_index)
            QVERIFY(TestSupport::WriteFile(l_shared + QStringLiteral("/f%1.bin").arg(l_index, 3, 10, QLatin1Char('0')),
                                           16));
        QVERIFY(l_client.Start(AliceData(l_client.m_port, QString(), l_shared)));
        const auto Path = [&](int i_index) {
            return QString(l_shared + QStringLiteral("/f%1.bin").arg(i_index, 3, 10, QLatin1Char('0')))
                .replace(QLatin1Char('/'), QLatin1Char('\\'))
                .toUtf8();
        };

        QByteArray l_flood;
        for (int l_index = 0; l_index < kFiles; ++l_index)
            l_flood += TestPeer::PlainFrame(TestPeer::Message(43, String(Path(l_index))));
        std::vector<std::unique_ptr<TestPeer>> l_flooders;
        for (int l_name = 0; l_name < names; ++l_name) {
            const QByteArray l_user = "flooder" + QByteArray::number(l_name);
            l_client.Place(QString::fromLatin1(l_user), kSharedAddress);
            l_flooders.push_back(std::make_unique<TestPeer>(QString::fromLatin1(l_user)));
            for (int l_connection = 0; l_connection < connections; ++l_connection) {
                const int l_link = l_flooders.back()->Connect(l_client.m_port, false, kSharedAddress);
                QVERIFY(l_link >= 0);
                QVERIFY(l_flooders.back()->Write(l_link, Claim(l_user) + l_flood));
            }
        }
        // Each name's requests taken in: a place asked for after them is answered once they are.
        for (const auto& lp_flooder : l_flooders) {
            QVERIFY(lp_flooder->SendFrame(0, TestPeer::Message(51, String(Path(kFiles - 1)))));
            QVERIFY2(ReceivesOnAny(*lp_flooder, UInt32(44) + String(Path(kFiles - 1))),
                     qPrintable(l_client.Log(QStringLiteral("Transfer Queue")).right(3000)));
        }

        l_client.Place(QStringLiteral("nina"), kSharedAddress);
        TestPeer l_nina(QStringLiteral("nina"));
        const int l_link = l_nina.Connect(l_client.m_port, false, kSharedAddress);
        QVERIFY(l_link >= 0);
        QVERIFY(l_nina.Write(l_link, Claim("nina") + TestPeer::PlainFrame(TestPeer::Message(43, String(Path(7)))) +
                                         TestPeer::PlainFrame(TestPeer::Message(51, String(Path(7))))));
        // Told his place, or denied: either ends the wait.
        (void)QTest::qWaitFor(
            [&] {
                return HasMessage(l_nina.Messages(l_link), UInt32(44)) ||
                       HasMessage(l_nina.Messages(l_link), UInt32(50)) || !l_nina.IsOpen(l_link);
            },
            kWaitMs);
        const bool l_placed = HasMessage(l_nina.Messages(l_link), UInt32(44) + String(Path(7)));
        QVERIFY2(l_placed && !HasMessage(l_nina.Messages(l_link), UInt32(50)),
                 qPrintable(l_client.Log(QStringLiteral("Transfer Queue")).right(2000)));
    }

    // The user's own download waits for bob, who is offline, while strangers claim long names from
    // many addresses and one keeps claiming bob's name, which the server answers with no address;
    // once bob is online the client asks him for the file. Forgetting every record the server gives no
    // address for, not only those made to ask about a claim, would take bob's with his download.
    void OwnDownloadGoesOutWhileStrangersClaim()
    {
        ClientBesideStrangers l_client(ClientBesideStrangers::Directory::Relay);
        QVERIFY(l_client.Listen());
        TestPeer l_bob(QStringLiteral("bob"));
        // Offline, the server gives him no address: the impostor's claims are answered so too.
        QVERIFY(LogInOffline(l_client, l_bob, kBobAddress));
        QVERIFY(l_client.Start(AliceData(l_client.m_port, QString(), QString(), true)));

        constexpr int kFit = int(HeldClaims::kMaxHeldClaimBytes / (5 * kLongNameBytes));
        ReopeningCrowd l_crowd(l_client.m_port, CrowdAddresses(2 * kFit), [](int i_serial) {
            return Claim(("crowd " + QByteArray::number(i_serial) + ' ').leftJustified(kLongNameBytes, 'n'));
        });
        ReopeningCrowd l_impostor(l_client.m_port, {kSharedAddress}, [](int) { return Claim("bob"); });
        QTRY_VERIFY2_WITH_TIMEOUT(l_impostor.Closed() >= 3 && l_crowd.Closed() >= 2 * kFit, qPrintable(l_client.Tail()),
                                  kWaitMs);
        QCOMPARE(l_bob.LinkCount(), 0);

        l_client.mp_relay->SetUserAddress(QStringLiteral("bob"), kBobAddress.toIPv4Address(), l_bob.Port(), 0);
        l_client.mp_presence->SetOnline(QStringLiteral("bob"));
        QVERIFY2(ReceivesOnAny(l_bob, UInt32(43)), qPrintable(l_client.Tail()));
    }
};

QTEST_GUILESS_MAIN(TestNeighboursEndToEnd)
#include "tst_NeighboursEndToEnd.moc"
