// The held claims alone: connections accepted on loopback (each from an address of its own in
// 127.0.0.0/8) and read by a real PeerConnections, an owner double that records what it is handed
// back, and, where the server must be asked, a Server logged in to a server double that answers
// address requests only when the test says so. Which held connection gives way to a newcomer is a
// policy of its own, checked as a table of facts.
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include "peers/admission/ClaimedNameCheck.h"
#include "peers/connections/HeldClaims.h"
#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerSchema.h"
#include "server/Server.h"
#include "store/base/Clock.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/peers/HeldClaimsTesting.h"
#include "tests/support/AcceptedConnections.h"
#include "tests/support/KnownAddress.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerCaughtUp.h"
#include "tests/support/TestClock.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <memory>
#include <vector>

using namespace HeldClaimFixtures;

namespace {

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

// One held connection of a GivingWay table: the address it comes from (the last byte of
// 127.0.0.x, or 127.0.n.x written n * 1000 + x), its address's failed claims and connections in all,
// when it was opened (seconds from the start of the table), what its claim keeps, whether the server
// was asked about it, and the name it claims.
struct HeldRow
{
    int m_address = 0;
    int m_failures = 0;
    int m_connections = 1;
    int m_openedSecs = 0;
    qint64 m_bytes = 100;
    bool m_asked = false;
    QString m_name;
    // The questions its network has on their way.
    qint64 m_networkAsking = 0;
    // The false claims its network, and its address, made lately, as ClaimedNameCheck weighs them.
    qint64 m_networkFalseClaims = 0;
    qint64 m_addressFalseClaims = 0;
};

HeldRow At(int i_address, int i_openedSecs, int i_failures = 0, int i_connections = 1)
{
    return {i_address, i_failures, i_connections, i_openedSecs, 100, false, QString(), 0, 0, 0};
}

// A held claim of that many bytes, asked about or not.
HeldRow Keeping(int i_address, int i_openedSecs, qint64 i_bytes, bool i_asked = false)
{
    return {i_address, 0, 1, i_openedSecs, i_bytes, i_asked, QString(), 0, 0, 0};
}

// A held claim asked about or not, under a name.
HeldRow Asked(int i_address, int i_openedSecs, bool i_asked = true, const QString& i_name = QString())
{
    return {i_address, 0, 1, i_openedSecs, 100, i_asked, i_name, 0, 0, 0};
}

// A crowd of claims from i_count addresses, one each, opened a second apart from i_openedSecs on:
// all in the network 127.0.i_network.x, or (i_network < 0) each in a network of its own.
QVector<HeldRow> Crowd(int i_network, int i_count, int i_openedSecs, bool i_asked = false)
{
    QVector<HeldRow> l_crowd;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_crowd << Asked(i_network < 0 ? In(100 + l_index, 1) : In(i_network, 1 + l_index), i_openedSecs + l_index,
                         i_asked);
    return l_crowd;
}

// A claim not asked about yet from a network with that many questions on their way.
HeldRow Behind(int i_address, int i_openedSecs, qint64 i_networkAsking)
{
    return {i_address, 0, 1, i_openedSecs, 100, false, QString(), i_networkAsking, 0, 0};
}

// A claim, asked about or not, from a network that made that many false claims lately (each weighs
// ClaimedNameCheck::kFalseClaimWeight when it comes), all from its address unless said.
HeldRow Lied(int i_address, int i_openedSecs, bool i_asked, int i_falseClaims, int i_fromItsAddress = -1)
{
    HeldRow l_row = Asked(i_address, i_openedSecs, i_asked);
    l_row.m_networkFalseClaims = i_falseClaims * ClaimedNameCheck::kFalseClaimWeight;
    l_row.m_addressFalseClaims =
        (i_fromItsAddress < 0 ? i_falseClaims : i_fromItsAddress) * ClaimedNameCheck::kFalseClaimWeight;
    return l_row;
}

// A crowd of claims from i_count networks of their own (127.0.100.1 on), one each, opened a second
// apart from i_openedSecs on, each network having made i_falseClaims false claims lately.
QVector<HeldRow> LyingCrowd(int i_count, int i_openedSecs, bool i_asked, int i_falseClaims)
{
    QVector<HeldRow> l_crowd;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_crowd << Lied(In(100 + l_index, 1), i_openedSecs + l_index, i_asked, i_falseClaims);
    return l_crowd;
}

constexpr qint64 kLongClaim = 655000;

}

Q_DECLARE_METATYPE(HeldRow)
Q_DECLARE_METATYPE(QVector<HeldRow>)
Q_DECLARE_METATYPE(HeldClaims::Claim)

class TestHeldClaims final : public QObject, private HeldClaimsTesting
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareData(); }

    void init() { MakeClaims(); }

    void cleanup() { ClearClaims(); }

    // Facts of the held connections in (At: address, second it was opened at, its address's failed
    // claims, its address's connections in all; Keeping: the bytes its claim keeps and whether it was
    // asked about), the newcomer's address, what his claim keeps and the bound it presses, and the one
    // that gives way and how many its address holds out.
    void GivingWay_data()
    {
        QTest::addColumn<QVector<HeldRow>>("held");
        QTest::addColumn<int>("newcomer");
        QTest::addColumn<qint64>("newcomerBytes");
        QTest::addColumn<bool>("bytesPress");
        QTest::addColumn<int>("closed");
        QTest::addColumn<int>("heldByItsAddress");
        QTest::addColumn<QString>("newcomerName");

        constexpr qint64 kShort = 100;
        QTest::newRow("nothing held") << QVector<HeldRow>{} << 1 << kShort << false << -1 << 0 << QString();
        QTest::newRow("only the newcomer's address holds")
            << QVector<HeldRow>{At(1, 0), At(1, 1)} << 1 << kShort << false << -1 << 0 << QString();
        QTest::newRow("the newcomer's address holds the most")
            << QVector<HeldRow>{At(1, 0), At(1, 1), At(2, 2)} << 1 << kShort << false << -1 << 0 << QString();
        QTest::newRow("the newcomer's address ties for the most")
            << QVector<HeldRow>{At(1, 5), At(1, 6), At(2, 0), At(2, 1)} << 2 << kShort << false << -1 << 0 << QString();
        QTest::newRow("each address holds one, the newcomer's too")
            << QVector<HeldRow>{At(1, 0), At(2, 1), At(3, 2)} << 3 << kShort << false << -1 << 0 << QString();
        // Of the address furthest above its share, the newest: an older claim has waited longer for its
        // answer, and a crowd's next claim would otherwise push out the one before, whoever's it was.
        QTest::newRow("the newest of the address holding the most, not the oldest of all")
            << QVector<HeldRow>{At(2, 5), At(1, 3), At(1, 1), At(3, 0)} << 4 << kShort << false << 1 << 2 << QString();
        QTest::newRow("an address holding the most gives way to one holding fewer")
            << QVector<HeldRow>{At(1, 0), At(1, 1), At(1, 2), At(2, 3)} << 2 << kShort << false << 2 << 3 << QString();
        // Failed claims and connections in all weigh nothing: the share is by what is held now.
        QTest::newRow("failed claims do not count, as far above: the newest")
            << QVector<HeldRow>{At(1, 9, 0, 5), At(2, 0, 1, 1)} << 3 << kShort << false << 0 << 1 << QString();
        QTest::newRow("failed claims of an address holding fewer do not count")
            << QVector<HeldRow>{At(1, 2), At(1, 1), At(2, 0, 3)} << 3 << kShort << false << 0 << 2 << QString();
        QTest::newRow("nor the connections in all") << QVector<HeldRow>{At(1, 0, 0, 2), At(2, 1, 0, 7), At(3, 5, 0, 3)}
                                                    << 4 << kShort << false << 2 << 1 << QString();
        QTest::newRow("addresses holding one each: the newest, wherever it stands")
            << QVector<HeldRow>{At(1, 5, 0, 3), At(2, 8, 0, 3), At(3, 2, 0, 3)} << 4 << kShort << false << 1 << 1
            << QString();
        QTest::newRow("at the count, a longer claim weighs nothing")
            << QVector<HeldRow>{Keeping(1, 5, kShort), Keeping(2, 0, 5000)} << 3 << kShort << false << 0 << 1
            << QString();
        // Bytes: the address holding the most of them gives way, whatever their count or age.
        QTest::newRow("a long claim gives way to a short one, however young")
            << QVector<HeldRow>{Keeping(1, 0, kShort, true), Keeping(2, 9, kLongClaim)} << 3 << kShort << true << 1 << 1
            << QString();
        QTest::newRow("a crowd of long names never pushes out a short claim")
            << QVector<HeldRow>{Keeping(1, 0, kShort, true), Keeping(2, 5, kLongClaim), Keeping(3, 6, kLongClaim)} << 4
            << kShort << true << 2 << 1 << QString();
        QTest::newRow("a long claim where long ones fill the bound takes the newest's place")
            << QVector<HeldRow>{Keeping(1, 0, kShort, true), Keeping(2, 5, kLongClaim), Keeping(3, 6, kLongClaim)} << 4
            << kLongClaim << true << 2 << 1 << QString();
        QTest::newRow("a claim longer than any address holds waits")
            << QVector<HeldRow>{Keeping(1, 0, kShort, true), Keeping(2, 5, kLongClaim), Keeping(3, 6, kLongClaim)} << 4
            << kLongClaim + 1 << true << -1 << 0 << QString();
        QTest::newRow("bytes, not the count")
            << QVector<HeldRow>{Keeping(1, 0, kShort), Keeping(1, 1, kShort), Keeping(2, 5, 1000)} << 3 << kShort
            << true << 2 << 1 << QString();
        // Of as far above, one not asked about yet goes before one whose answer is on its way (before,
        // the newest went, asked or not).
        QTest::newRow("as far above, the one not asked yet, though older")
            << QVector<HeldRow>{Keeping(1, 5, kLongClaim, true), Keeping(2, 0, kLongClaim)} << 3 << kShort << true << 1
            << 1 << QString();
        QTest::newRow("a newcomer whose address would hold as much waits")
            << QVector<HeldRow>{Keeping(1, 0, kShort), Keeping(2, 1, 150)} << 1 << qint64(50) << true << -1 << 0
            << QString();
        QTest::newRow("a newcomer whose address would still hold less makes room")
            << QVector<HeldRow>{Keeping(1, 0, kShort), Keeping(2, 1, kLongClaim)} << 1 << kShort << true << 1 << 1
            << QString();
        QTest::newRow("a newcomer holding nothing makes room")
            << QVector<HeldRow>{Keeping(1, 0, kLongClaim)} << 2 << kShort << true << 0 << 1 << QString();
        QTest::newRow("a claim longer than all the bound holds is refused")
            << QVector<HeldRow>{Keeping(1, 0, kShort)} << 2 << kLongClaim << true << -1 << 0 << QString();

        // Networks (/24) share first. A crowd of one claim per address, all from one network, and a
        // newcomer's claim from another: the crowd's next takes the place of the crowd's newest, not
        // his, though his is the newest of all (before, with every address holding one, his went).
        const QVector<HeldRow> l_crowdAndNewcomer = Crowd(1, 8, 0) << Asked(In(2, 1), 8, false);
        QTest::newRow("every address holds one: the crowd's network gives way, not another's")
            << l_crowdAndNewcomer << In(1, 200) << kShort << false << 7 << 1 << QString();
        // The crowd within the newcomer's own network: nothing tells his claim from the crowd's, the
        // newest goes, as before.
        QTest::newRow("a crowd in the newcomer's own network: the newest, his")
            << (Crowd(2, 8, 0) << Asked(In(2, 100), 8, false)) << In(2, 200) << kShort << false << 8 << 1 << QString();
        // A newcomer from the crowd's network takes the place of one of the crowd's, not of a claim from
        // another network, however new that one is.
        QTest::newRow("one from the crowd's network takes a place of that network")
            << (Crowd(1, 4, 0) << Asked(In(2, 1), 9, false)) << In(1, 9) << kShort << false << 3 << 1 << QString();
        // A crowd spread over as many networks: its next from yet another network makes one go. The
        // newcomer's claim, asked about, stays; of the crowd's, none asked, the newest goes.
        QTest::newRow("a crowd over many networks: an unasked claim before the newcomer's asked one")
            << (Crowd(-1, 8, 0) << Asked(In(2, 1), 8)) << In(3, 1) << kShort << false << 7 << 1 << QString();
        // All asked: as far above, the newest goes, his.
        QTest::newRow("a crowd over many networks, all asked: the newest")
            << (Crowd(-1, 8, 0, true) << Asked(In(2, 1), 8)) << In(3, 1) << kShort << false << 8 << 1 << QString();
        // Asked or not only ranks those as far above: an address further above gives way though its
        // claims are all asked about.
        QTest::newRow("an asked claim of an address further above goes before an unasked one")
            << QVector<HeldRow>{Asked(In(1, 1), 0), Asked(In(1, 1), 1), Asked(In(2, 1), 2, false)} << In(3, 1) << kShort
            << false << 1 << 2 << QString();
        QTest::newRow("within an address, of names as far above, the one not asked")
            << QVector<HeldRow>{Asked(In(1, 1), 0, false, "x"), Asked(In(1, 1), 1, true, "y"),
                                Asked(In(2, 1), 2, false)}
            << In(3, 1) << kShort << false << 0 << 2 << QString();
        // Of claims not asked yet as far above, the one whose turn would come last goes: its network
        // has the most on its way (a crowd reopening from its addresses while their questions are out),
        // though the newcomer's claim, whose network has nothing on its way, is the newest.
        QTest::newRow("of unasked claims alike, the one asked about last")
            << QVector<HeldRow>{Behind(In(101, 1), 0, 2), Behind(In(102, 1), 1, 3), Behind(In(103, 1), 2, 1),
                                Behind(In(2, 1), 3, 0)}
            << In(3, 1) << kShort << false << 1 << 1 << QString();
        QTest::newRow("of unasked claims alike and as far back, the newest")
            << QVector<HeldRow>{Behind(In(101, 1), 0, 2), Behind(In(102, 1), 1, 2), Behind(In(2, 1), 3, 0)} << In(3, 1)
            << kShort << false << 1 << 1 << QString();
        // A crowd with every address in a network of its own, more networks than the bound, each
        // network holding one claim at the bound, all asked about; its next claim from one more: a
        // newcomer's claim waiting to be asked, from a network that made no false claims, stays, and
        // the newest of the crowd's goes. Before, the networks were alike but for his claim waiting,
        // and it went.
        const QVector<HeldRow> l_lyingCrowd = LyingCrowd(HeldClaims::kMaxHeldClaims - 1, 0, true, 1);
        QTest::newRow("a network each: a newcomer waiting beside a crowd whose networks lied")
            << (QVector<HeldRow>(l_lyingCrowd) << Lied(In(2, 1), 70, false, 0)) << In(99, 1) << kShort << false
            << HeldClaims::kMaxHeldClaims - 2 << 1 << QString();
        // The crowd's claims waiting too, one network of it having lied the most: that one goes, asked
        // about and older though it is.
        QVector<HeldRow> l_someWaiting = LyingCrowd(HeldClaims::kMaxHeldClaims - 1, 0, false, 2);
        l_someWaiting[20] = Lied(In(120, 1), 20, true, 5);
        QTest::newRow("a network each: the network that lied the most goes first")
            << (l_someWaiting << Lied(In(2, 1), 70, false, 0)) << In(99, 1) << kShort << false << 20 << 1 << QString();
        // Whom this could delay: a user behind the address of a stranger who lied, his network having
        // false claims of its own. Beside a crowd whose networks lied more, he stays.
        QTest::newRow("a user behind a liar's address, beside networks that lied more")
            << (LyingCrowd(HeldClaims::kMaxHeldClaims - 1, 0, true, 3) << Lied(In(2, 1), 70, false, 1)) << In(99, 1)
            << kShort << false << HeldClaims::kMaxHeldClaims - 2 << 1 << QString();
        // Whom it could delay too: a neighbour in a network where a stranger lied from another address,
        // the two holding one each, the most of any network. The liar's goes, though it was asked about
        // and the neighbour's waits.
        QTest::newRow("a neighbour in a liar's network: the liar's address goes")
            << (LyingCrowd(HeldClaims::kMaxHeldClaims - 2, 0, true, 1)
                << Lied(In(2, 1), 70, true, 3) << Lied(In(2, 7), 71, false, 3, 0))
            << In(99, 1) << kShort << false << HeldClaims::kMaxHeldClaims - 2 << 1 << QString();
        // A newcomer whose claim waits, from a network where a neighbour lied (his address none), beside
        // a crowd of a network each, none of which lied, its claims newer: his stays while the network's
        // false claims from new addresses stay below a network that keeps lying, and goes from exactly
        // that on. Before, any false claim of his network put him first to go.
        const auto BesideNeighbour = [](qint64 i_networkFalseClaims) {
            HeldRow l_his = Asked(In(2, 1), 0, false);
            l_his.m_networkFalseClaims = i_networkFalseClaims;
            return QVector<HeldRow>{l_his} << LyingCrowd(HeldClaims::kMaxHeldClaims - 1, 1, false, 0);
        };
        QTest::newRow("a newcomer beside a lying neighbour stays")
            << BesideNeighbour(ClaimedNameCheck::kFalseClaimWeight) << In(99, 1) << kShort << false
            << HeldClaims::kMaxHeldClaims - 1 << 1 << QString();
        QTest::newRow("beside liars one short of a network that keeps lying, he stays")
            << BesideNeighbour(ClaimedNameCheck::kLyingNetworkWeight - 1) << In(99, 1) << kShort << false
            << HeldClaims::kMaxHeldClaims - 1 << 1 << QString();
        QTest::newRow("in a network that keeps lying, exactly at the limit, his goes")
            << BesideNeighbour(ClaimedNameCheck::kLyingNetworkWeight) << In(99, 1) << kShort << false << 0 << 1
            << QString();
        // A crowd inside the newcomer's own network, its addresses having lied, beside a neighbour's claim
        // newer than theirs: of those as far above, a liar's goes, the newest of them, not the neighbour's.
        // Before, nothing ranked within the network and the newest went, the neighbour's.
        QVector<HeldRow> l_lyingOwn;
        for (int l_index = 0; l_index < 8; ++l_index)
            l_lyingOwn << Lied(In(2, 1 + l_index), l_index, false, 1);
        QTest::newRow("a crowd in the newcomer's own network that lied: a liar's goes, not his neighbour's")
            << (l_lyingOwn << Asked(In(2, 100), 8, false)) << In(2, 200) << kShort << false << 7 << 1 << QString();
        // Nor do false claims weigh beside the share: a network holding less than those above stays
        // however much it lied, and of the crowd's, holding two each, the newest goes.
        QVector<HeldRow> l_twoEach;
        for (int l_index = 0; l_index < 8; ++l_index)
            l_twoEach << Lied(In(100 + l_index, 1), 2 * l_index, true, 0)
                      << Lied(In(100 + l_index, 2), 2 * l_index + 1, true, 0);
        QTest::newRow("false claims weigh nothing for a network holding less than those above")
            << (l_twoEach << Lied(In(2, 1), 70, false, 50)) << In(99, 1) << kShort << false << 15 << 1 << QString();
        // A neighbour behind a crowd's address, under a name of his own: the address's name holding
        // the most gives way, its newest, and no other address's.
        QTest::newRow("a neighbour behind a crowd's address")
            << QVector<HeldRow>{Asked(In(1, 1), 0, false, "x"), Asked(In(1, 1), 1, false, "x"),
                                Asked(In(1, 1), 2, false, "x"), Asked(In(2, 1), 3, false, "y")}
            << In(1, 1) << kShort << false << 2 << 3 << QStringLiteral("neighbour");
        // The same name again from there is above its share within the address: refused.
        QTest::newRow("the crowd's name again from its address is refused")
            << QVector<HeldRow>{Asked(In(1, 1), 0, false, "x"), Asked(In(1, 1), 1, false, "x"),
                                Asked(In(1, 1), 2, false, "x"), Asked(In(2, 1), 3, false, "y")}
            << In(1, 1) << kShort << false << -1 << 0 << QStringLiteral("x");
    }

    void GivingWay()
    {
        QFETCH(QVector<HeldRow>, held);
        QFETCH(int, newcomer);
        QFETCH(qint64, newcomerBytes);
        QFETCH(bool, bytesPress);
        QFETCH(int, closed);
        QFETCH(int, heldByItsAddress);
        QFETCH(QString, newcomerName);
        const QDateTime l_start(QDate(2026, 1, 15), QTime(12, 0, 0));
        // Distinct objects stand for the connections.
        std::vector<int> l_connections(size_t(held.size()));
        std::vector<HeldClaims::HeldFacts> l_facts;
        for (int l_index = 0; l_index < held.size(); ++l_index) {
            const HeldRow& l_row = held[l_index];
            l_facts.push_back({&l_connections[size_t(l_index)], Address(l_row.m_address),
                               l_start.addSecs(l_row.m_openedSecs), l_row.m_bytes, l_row.m_name, l_row.m_asked,
                               l_row.m_networkAsking, l_row.m_networkFalseClaims, l_row.m_addressFalseClaims});
        }
        const HeldClaims::GivingWayChoice l_choice =
            HeldClaims::GivingWay(l_facts, Address(newcomer), newcomerBytes,
                                  bytesPress ? HeldClaims::Bound::Bytes : HeldClaims::Bound::Count, newcomerName);
        const int l_closed =
            l_choice.m_close == nullptr ? -1 : int(static_cast<const int*>(l_choice.m_close) - l_connections.data());
        QCOMPARE(l_closed, closed);
        QCOMPARE(l_choice.m_heldByItsAddress, heldByItsAddress);
    }

    // With no server to ask, nobody can vouch for a name: an unknown one is taken at its word, and
    // one the store places elsewhere is refused. Nothing is held either way.
    void CheckWithoutServer_data()
    {
        QTest::addColumn<QString>("placed");
        QTest::addColumn<HeldClaims::Claim>("claim");
        QTest::newRow("unknown name") << QString() << HeldClaims::Claim::Trusted;
        QTest::newRow("placed at the connection's address")
            << QStringLiteral("127.0.0.2") << HeldClaims::Claim::Trusted;
        QTest::newRow("placed elsewhere") << QStringLiteral("127.0.0.3") << HeldClaims::Claim::Refused;
    }

    void CheckWithoutServer()
    {
        QFETCH(QString, placed);
        QFETCH(HeldClaims::Claim, claim);
        QVERIFY(gp_server == nullptr);
        if (!placed.isEmpty())
            TestSupport::KnowAddress(QStringLiteral("bob"), QHostAddress(placed));
        QTcpSocket* const lp_socket = Accept(2);
        QVERIFY(lp_socket != nullptr);
        const ItemPtr l_user = d["user"]->HasItem(Value("bob"));
        QCOMPARE(mp_claims->Check(lp_socket, QStringLiteral("bob"), l_user, Handshake("bob"), false), claim);
        QCOMPARE(mp_claims->Count(), 0);
        QCOMPARE(mp_claims->Bytes(), qint64(0));
        QVERIFY(!mp_connections->Find(lp_socket)->m_claimHeld);
        QCOMPARE(HasRecord(QStringLiteral("bob")), !placed.isEmpty());
    }

    // Two connections from one address name the same user, one after the other. A name the server has
    // not placed is held and asked about once for both; a user placed elsewhere may have moved, so
    // the first is held while the server is asked again, and the second waits for the same answer (a
    // user who opens another connection while the first waits); a user the server has answered for
    // without an address is refused without asking. Before, the second of a user placed elsewhere was
    // refused.
    void CheckWithServer_data()
    {
        QTest::addColumn<QString>("placed");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<HeldClaims::Claim>("first");
        QTest::addColumn<HeldClaims::Claim>("second");
        QTest::addColumn<int>("asked");
        QTest::newRow("unplaced name") << QString() << false << HeldClaims::Claim::Held << HeldClaims::Claim::Held << 1;
        QTest::newRow("placed at the connection's address")
            << QStringLiteral("127.0.0.2") << false << HeldClaims::Claim::Trusted << HeldClaims::Claim::Trusted << 0;
        QTest::newRow("placed elsewhere")
            << QStringLiteral("127.0.0.3") << false << HeldClaims::Claim::Held << HeldClaims::Claim::Held << 1;
        QTest::newRow("answered without an address")
            << QString() << true << HeldClaims::Claim::Refused << HeldClaims::Claim::Refused << 0;
    }

    void CheckWithServer()
    {
        QFETCH(QString, placed);
        QFETCH(bool, answered);
        QFETCH(HeldClaims::Claim, first);
        QFETCH(HeldClaims::Claim, second);
        QFETCH(int, asked);
        QVERIFY(StartServer());
        if (!placed.isEmpty())
            TestSupport::KnowAddress(QStringLiteral("bob"), QHostAddress(placed));
        int l_held = 0;
        for (const HeldClaims::Claim l_expected : {first, second}) {
            QTcpSocket* const lp_socket = Accept(2);
            QVERIFY(lp_socket != nullptr);
            mp_connections->SetClaimAnswered(lp_socket, answered);
            const ItemPtr l_user = d["user"]->HasItem(Value("bob"));
            QCOMPARE(mp_claims->Check(lp_socket, QStringLiteral("bob"), l_user, Handshake("bob"), false), l_expected);
            l_held += l_expected == HeldClaims::Claim::Held ? 1 : 0;
            QCOMPARE(mp_connections->Find(lp_socket)->m_claimHeld, l_expected == HeldClaims::Claim::Held);
        }
        QCOMPARE(mp_claims->Count(), l_held);
        QCOMPARE(mp_claims->Bytes() > 0, l_held > 0);
        QCOMPARE(mp_claims->OpenQuestionCount(), asked);
        QCOMPARE(TimesAsked(QStringLiteral("bob")), asked);
        QVERIFY(mp_owner->m_disposed.isEmpty());
    }

    // Connections held for one name go back to the owner in the order they came, each with its own
    // handshake, once the server has answered, whatever the answer; one the owner refuses is closed,
    // and the others still go on. A record made only to ask about a name the server does not place
    // goes with the answer.
    void ResumeInArrivalOrder_data()
    {
        QTest::addColumn<bool>("placed");
        QTest::addColumn<int>("refused");
        QTest::newRow("placed where they come from") << true << -1;
        QTest::newRow("placed, the second refused by the owner") << true << 1;
        QTest::newRow("no address") << false << -1;
    }

    void ResumeInArrivalOrder()
    {
        QFETCH(bool, placed);
        QFETCH(int, refused);
        QVERIFY(StartServer());
        QList<QTcpSocket*> l_sockets;
        QList<QByteArray> l_handshakes;
        // From two addresses, neither of which need be where the server places dave.
        for (const int l_address : {4, 5, 4}) {
            QTcpSocket* const lp_socket = Accept(l_address);
            QVERIFY(lp_socket != nullptr);
            l_sockets.append(lp_socket);
            l_handshakes.append(Handshake("dave", quint32(l_sockets.size())));
            QCOMPARE(mp_claims->Check(lp_socket, QStringLiteral("dave"), ItemPtr(), l_handshakes.last(),
                                      l_sockets.size() == 2),
                     HeldClaims::Claim::Held);
        }
        if (refused >= 0)
            mp_owner->m_refused.append(l_sockets[refused]);
        QCOMPARE(mp_claims->Count(), 3);
        QCOMPARE(TimesAsked(QStringLiteral("dave")), 1);
        QVERIFY(mp_owner->m_resumed.isEmpty());

        Answer("dave", placed ? Address(4) : 0);
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_resumed.size(), 3, kWaitMs);
        for (int l_index = 0; l_index < 3; ++l_index) {
            const Owner::Resumed& l_resumed = mp_owner->m_resumed[l_index];
            QCOMPARE(l_resumed.mp_socket, l_sockets[l_index]);
            QCOMPARE(l_resumed.m_handshake, l_handshakes[l_index]);
            QCOMPARE(l_resumed.m_obfuscated, l_index == 1);
            // Read again, and judged by the answer that came.
            QVERIFY(!l_resumed.m_claimHeld);
            QVERIFY(l_resumed.m_claimAnswered);
        }
        QCOMPARE(mp_owner->m_disposed, refused < 0 ? QList<QTcpSocket*>() : QList<QTcpSocket*>{l_sockets[refused]});
        QCOMPARE(mp_claims->Count(), 0);
        QCOMPARE(mp_claims->Bytes(), qint64(0));
        QCOMPARE(mp_claims->OpenQuestionCount(), 0);
        if (placed)
            QVERIFY(HasRecord(QStringLiteral("dave")));
        else
            QTRY_VERIFY_WITH_TIMEOUT(!HasRecord(QStringLiteral("dave")), kWaitMs);
    }

    // What the peer sent after its handshake waits in the socket while the claim is held, and is read
    // once the owner has taken the connection back: no further bytes may come to wake it.
    void WhatFollowedTheHandshakeIsReadOnResume()
    {
        QVERIFY(StartServer());
        QTcpSocket* const lp_socket = Accept(6);
        QVERIFY(lp_socket != nullptr);
        mp_connections->Watch(lp_socket);
        QCOMPARE(mp_claims->Check(lp_socket, QStringLiteral("erin"), ItemPtr(), Handshake("erin"), false),
                 HeldClaims::Claim::Held);
        const QByteArray l_message = ServerBytes::UInt32(1) + ServerBytes::String("hello");
        QTcpSocket& l_peer = mp_accepted->PeerOf(lp_socket);
        l_peer.write(ServerBytes::UInt32(quint32(l_message.size())) + l_message);
        QTRY_VERIFY_WITH_TIMEOUT(lp_socket->bytesAvailable() > 0, kWaitMs);
        // Held: nothing is read meanwhile.
        QVERIFY(mp_owner->m_messages.isEmpty());

        Answer("erin", Address(6));
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_messages.size(), 1, kWaitMs);
        QCOMPARE(mp_owner->m_messages[0].first, lp_socket);
        QCOMPARE(mp_owner->m_messages[0].second, l_message);
    }

    // The bytes held connections keep are shared, not capped per address: an address may hold long
    // claims while nobody else needs the room (before, a second long claim from one address was
    // refused with the bound far from reached, and so were its neighbours' short ones); Forget gives
    // the bytes back.
    void BytesAreSharedNotCappedPerAddress()
    {
        QVERIFY(StartServer());
        // The longest names the wire carries, each a claim of its own.
        const auto LongName = [](char i_letter) { return QByteArray(131000, i_letter); };
        QTcpSocket* const lp_first = Accept(7);
        QVERIFY(lp_first != nullptr);
        QCOMPARE(
            mp_claims->Check(lp_first, QString::fromLatin1(LongName('a')), ItemPtr(), Handshake(LongName('a')), false),
            HeldClaims::Claim::Held);
        const qint64 l_firstBytes = mp_claims->Bytes();
        QVERIFY(l_firstBytes > 1024 * 1024 / 2);

        QTcpSocket* const lp_second = Accept(7);
        QVERIFY(lp_second != nullptr);
        QCOMPARE(
            mp_claims->Check(lp_second, QString::fromLatin1(LongName('b')), ItemPtr(), Handshake(LongName('b')), false),
            HeldClaims::Claim::Held);
        // A neighbour behind the same address.
        QTcpSocket* const lp_neighbour = Accept(7);
        QVERIFY(lp_neighbour != nullptr);
        QCOMPARE(mp_claims->Check(lp_neighbour, QStringLiteral("bob"), ItemPtr(), Handshake("bob"), false),
                 HeldClaims::Claim::Held);
        QCOMPARE(mp_claims->Count(), 3);
        QVERIFY(mp_owner->m_disposed.isEmpty());

        mp_claims->Forget(lp_first);
        QCOMPARE(mp_claims->Count(), 2);
        QVERIFY(!mp_connections->Find(lp_first)->m_claimHeld);
        QVERIFY(mp_claims->Bytes() < l_firstBytes + 1000);
    }

    // Count and bytes are each shared: when the count presses, the address holding the most claims
    // gives way; when the bytes press, the one holding the most bytes, though it holds fewer claims.
    void CountAndBytesPickTheirOwnAddress_data()
    {
        QTest::addColumn<int>("shortClaims");
        QTest::addColumn<bool>("longNewcomer");
        // The address of 127.0.0.x that gives way: 30 holds the long claims, 31 the short ones.
        QTest::addColumn<int>("givesWay");

        const int l_longClaims = int(HeldClaims::kMaxHeldClaimBytes / kLongClaim);
        QTest::newRow("count pressed: the address holding the most claims")
            << HeldClaims::kMaxHeldClaims - l_longClaims << false << 31;
        QTest::newRow("bytes pressed: the address holding the most bytes") << 20 << true << 30;
    }

    void CountAndBytesPickTheirOwnAddress()
    {
        QFETCH(int, shortClaims);
        QFETCH(bool, longNewcomer);
        QFETCH(int, givesWay);
        QVERIFY(StartServer());
        // The held connections by the last byte of their address.
        QMap<int, QList<QTcpSocket*>> l_from;
        const auto Claim = [&](int i_address, const QByteArray& i_name) {
            QTcpSocket* const lp_socket = Accept(i_address);
            l_from[i_address].append(lp_socket);
            return lp_socket != nullptr && mp_claims->Check(lp_socket, QString::fromLatin1(i_name), ItemPtr(),
                                                            Handshake(i_name), false) == HeldClaims::Claim::Held;
        };
        const auto LongName = [](int i_index) { return QByteArray(130980, 'n') + QByteArray::number(i_index); };
        // As many as the bytes hold: one more presses them.
        const int l_longClaims = int(HeldClaims::kMaxHeldClaimBytes / kLongClaim);
        for (int l_index = 0; l_index < l_longClaims; ++l_index)
            QVERIFY(Claim(30, LongName(l_index)));
        for (int l_index = 0; l_index < shortClaims; ++l_index)
            QVERIFY(Claim(31, "short " + QByteArray::number(l_index)));
        QVERIFY(mp_owner->m_disposed.isEmpty());
        // Those held in this turn or the last are kept.
        const quint64 l_turn = mp_claims->Turn();
        QTRY_VERIFY_WITH_TIMEOUT(mp_claims->Turn() >= l_turn + 2, kWaitMs);

        QVERIFY(Claim(32, longNewcomer ? LongName(99) : QByteArray("newcomer")));
        QVERIFY(!mp_owner->m_disposed.isEmpty());
        for (QTcpSocket* const lp_disposed : mp_owner->m_disposed)
            QVERIFY(l_from[givesWay].contains(lp_disposed));
        QVERIFY(mp_claims->Count() <= HeldClaims::kMaxHeldClaims);
        QVERIFY(mp_claims->Bytes() <= HeldClaims::kMaxHeldClaimBytes);
    }

    // Claims held in this turn or the last go after older ones, and only for a newcomer below his
    // share: a crowd filling every place within two turns, as while the machine is busy, closes one of
    // its own newest for a newcomer from another address (before, he was refused: "none above its
    // share may give way yet"), an older one first when there is one (a claim held in the last turn
    // beside older ones), and one more of its own is refused, nothing closed.
    void AClaimHeldThisTurnGivesWayOnlyBelowShare_data()
    {
        QTest::addColumn<int>("older");
        QTest::addColumn<int>("newcomer");
        QTest::addColumn<HeldClaims::Claim>("claim");
        QTest::addColumn<bool>("olderClosed");
        QTest::newRow("all held this turn, a newcomer below his share") << 0 << 41 << HeldClaims::Claim::Held << false;
        QTest::newRow("one held turns ago: it goes, not this turn's") << 1 << 41 << HeldClaims::Claim::Held << true;
        QTest::newRow("the crowd's address again: above its share, refused")
            << 0 << 40 << HeldClaims::Claim::Refused << false;
    }

    void AClaimHeldThisTurnGivesWayOnlyBelowShare()
    {
        QFETCH(int, older);
        QFETCH(int, newcomer);
        QFETCH(HeldClaims::Claim, claim);
        QFETCH(bool, olderClosed);
        QVERIFY(StartServer());
        QList<QTcpSocket*> l_older;
        for (int l_index = 0; l_index < HeldClaims::kMaxHeldClaims; ++l_index) {
            if (l_index == older && older > 0) {
                // Those before are older than this turn and the last (turns are counted while some are
                // held).
                const quint64 l_turn = mp_claims->Turn();
                QTRY_VERIFY_WITH_TIMEOUT(mp_claims->Turn() >= l_turn + 2, kWaitMs);
            }
            QTcpSocket* const lp_socket = Accept(40);
            QVERIFY(lp_socket != nullptr);
            if (l_index < older)
                l_older << lp_socket;
            const QByteArray l_name = "crowd " + QByteArray::number(l_index);
            QCOMPARE(mp_claims->Check(lp_socket, QString::fromLatin1(l_name), ItemPtr(), Handshake(l_name), false),
                     HeldClaims::Claim::Held);
        }
        QTcpSocket* const lp_newcomer = Accept(newcomer);
        QVERIFY(lp_newcomer != nullptr);
        QCOMPARE(mp_claims->Check(lp_newcomer, QStringLiteral("ivy"), ItemPtr(), Handshake("ivy"), false), claim);
        QCOMPARE(mp_owner->m_disposed.size(), claim == HeldClaims::Claim::Held ? 1 : 0);
        if (!mp_owner->m_disposed.isEmpty())
            QCOMPARE(l_older.contains(mp_owner->m_disposed.front()), olderClosed);
        QVERIFY(mp_claims->Count() <= HeldClaims::kMaxHeldClaims);
    }

    // Forget gives back all a held claim keeps, once: forgetting a connection twice, or one that was
    // never held, or one already resumed, takes nothing more.
    void ForgetReleasesTheBytes()
    {
        QVERIFY(StartServer());
        QTcpSocket* const lp_resumed = Accept(9);
        QTcpSocket* const lp_first = Accept(9);
        QTcpSocket* const lp_second = Accept(10);
        QTcpSocket* const lp_trusted = Accept(11);
        QVERIFY(lp_resumed != nullptr && lp_first != nullptr && lp_second != nullptr && lp_trusted != nullptr);
        QCOMPARE(mp_claims->Check(lp_resumed, QStringLiteral("frank"), ItemPtr(), Handshake("frank"), false),
                 HeldClaims::Claim::Held);
        QCOMPARE(mp_claims->Check(lp_first, QStringLiteral("gina"), ItemPtr(), Handshake("gina"), false),
                 HeldClaims::Claim::Held);
        QCOMPARE(mp_claims->Check(lp_second, QStringLiteral("hal"), ItemPtr(), Handshake("hal"), true),
                 HeldClaims::Claim::Held);
        QCOMPARE(mp_claims->Count(), 3);
        Answer("frank", Address(9));
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_resumed.size(), 1, kWaitMs);
        const qint64 l_twoHeld = mp_claims->Bytes();
        QVERIFY(l_twoHeld > 0);

        mp_claims->Forget(lp_resumed);
        mp_claims->Forget(lp_trusted);
        QCOMPARE(mp_claims->Bytes(), l_twoHeld);
        mp_claims->Forget(lp_first);
        QCOMPARE(mp_claims->Count(), 1);
        mp_claims->Forget(lp_first);
        QCOMPARE(mp_claims->Count(), 1);
        QVERIFY(mp_claims->Bytes() > 0 && mp_claims->Bytes() < l_twoHeld);
        mp_claims->Forget(lp_second);
        QCOMPARE(mp_claims->Count(), 0);
        QCOMPARE(mp_claims->Bytes(), qint64(0));
        QVERIFY(!mp_connections->Find(lp_second)->m_claimHeld);
    }

    // At the cap of held connections, the address holding the most gives way to a newcomer from
    // elsewhere, its newest first (before, its oldest not yet asked about); a newcomer from that
    // address is refused and nothing is closed.
    void AtTheCapTheAddressHoldingMostGivesWay()
    {
        TestClock l_clock(QDateTime::currentDateTime());
        QVERIFY(StartServer());
        QList<QTcpSocket*> l_crowd;
        for (int l_index = 0; l_index < HeldClaims::kMaxHeldClaims; ++l_index) {
            QTcpSocket* const lp_socket = Accept(12);
            QVERIFY(lp_socket != nullptr);
            l_crowd.append(lp_socket);
            const QByteArray l_name = "crowd " + QByteArray::number(l_index);
            QCOMPARE(mp_claims->Check(lp_socket, QString::fromLatin1(l_name), ItemPtr(), Handshake(l_name), false),
                     HeldClaims::Claim::Held);
            l_clock.AdvanceSeconds(1);
        }
        QCOMPARE(mp_claims->Count(), HeldClaims::kMaxHeldClaims);
        const quint64 l_turn = mp_claims->Turn();
        QTRY_VERIFY_WITH_TIMEOUT(mp_claims->Turn() >= l_turn + 2, kWaitMs);

        QTcpSocket* const lp_more = Accept(12);
        QVERIFY(lp_more != nullptr);
        // Under a name the address holds already: above its share within the address (a name of its own
        // would take a place of the address's, as a neighbour behind it does).
        QCOMPARE(mp_claims->Check(lp_more, QStringLiteral("crowd 0"), ItemPtr(), Handshake("crowd 0"), false),
                 HeldClaims::Claim::Refused);
        QVERIFY(mp_owner->m_disposed.isEmpty());

        QTcpSocket* const lp_newcomer = Accept(13);
        QVERIFY(lp_newcomer != nullptr);
        QCOMPARE(mp_claims->Check(lp_newcomer, QStringLiteral("ivy"), ItemPtr(), Handshake("ivy"), false),
                 HeldClaims::Claim::Held);
        QCOMPARE(mp_owner->m_disposed.size(), 1);
        QCOMPARE(l_crowd.indexOf(mp_owner->m_disposed.first()), l_crowd.size() - 1);
        QCOMPARE(mp_claims->Count(), HeldClaims::kMaxHeldClaims);
        QVERIFY(mp_connections->Find(lp_newcomer)->m_claimHeld);
    }

    // The bytes of all held connections together are bounded too: when one more long claim would pass
    // the bound, of the addresses each holding one, the newest claim gives way (before, the oldest not
    // yet asked about), and the total stays within it.
    void AtTheByteCapTheNewestGivesWay()
    {
        TestClock l_clock(QDateTime::currentDateTime());
        QVERIFY(StartServer());
        const auto Claim = [this](int i_address) {
            QTcpSocket* const lp_socket = Accept(i_address);
            const QByteArray l_name = QByteArray(131000, 'n') + QByteArray::number(i_address);
            return lp_socket != nullptr && mp_claims->Check(lp_socket, QString::fromLatin1(l_name), ItemPtr(),
                                                            Handshake(l_name), false) == HeldClaims::Claim::Held
                       ? lp_socket
                       : nullptr;
        };
        QVERIFY(Claim(20) != nullptr);
        const int l_fit = int(HeldClaims::kMaxHeldClaimBytes / mp_claims->Bytes());
        QVERIFY(l_fit > 2 && l_fit < 32);
        QTcpSocket* lp_newest = nullptr;
        for (int l_address = 21; l_address < 20 + l_fit; ++l_address) {
            l_clock.AdvanceSeconds(1);
            lp_newest = Claim(l_address);
            QVERIFY(lp_newest != nullptr);
        }
        QCOMPARE(mp_claims->Count(), l_fit);
        QVERIFY(mp_owner->m_disposed.isEmpty());
        const quint64 l_turn = mp_claims->Turn();
        QTRY_VERIFY_WITH_TIMEOUT(mp_claims->Turn() >= l_turn + 2, kWaitMs);

        l_clock.AdvanceSeconds(1);
        QTcpSocket* const lp_newcomer = Claim(20 + l_fit);
        QVERIFY(lp_newcomer != nullptr);
        QCOMPARE(mp_owner->m_disposed, QList<QTcpSocket*>{lp_newest});
        QCOMPARE(mp_claims->Count(), l_fit);
        QVERIFY(mp_claims->Bytes() <= HeldClaims::kMaxHeldClaimBytes);
    }

    // A question the server leaves unanswered is given up; once the connection that named the user
    // goes too, the record made only to ask about the name goes with it, whichever ended first.
    void GivenUpQuestionLeavesNoRecord_data()
    {
        QTest::addColumn<bool>("connectionGoesFirst");
        QTest::newRow("connection goes first") << true;
        QTest::newRow("question given up first") << false;
    }

    void GivenUpQuestionLeavesNoRecord()
    {
        QFETCH(bool, connectionGoesFirst);
        TestClock l_clock(QDateTime::currentDateTime());
        QVERIFY(StartServer());
        QTcpSocket* const lp_socket = Accept(14);
        QVERIFY(lp_socket != nullptr);
        QCOMPARE(mp_claims->Check(lp_socket, QStringLiteral("unanswered"), ItemPtr(), Handshake("unanswered"), false),
                 HeldClaims::Claim::Held);
        QCOMPARE(TimesAsked(QStringLiteral("unanswered")), 1);
        QVERIFY(HasRecord(QStringLiteral("unanswered")));
        if (connectionGoesFirst)
            mp_owner->DisposeOfSocket(lp_socket);
        l_clock.AdvanceSeconds(HeldClaims::kQuestionTimeoutMs / 1000 + 1);
        QTRY_COMPARE_WITH_TIMEOUT(mp_claims->OpenQuestionCount(), 0, kWaitMs);
        if (!connectionGoesFirst)
            mp_owner->DisposeOfSocket(lp_socket);
        QCOMPARE(mp_claims->Count(), 0);
        // A question given up while its connection was still held leaves the record to the connection's
        // end: otherwise its pending address request would be asked again at every login.
        QTRY_VERIFY_WITH_TIMEOUT(!HasRecord(QStringLiteral("unanswered")), kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestHeldClaims)
#include "tst_HeldClaims.moc"
