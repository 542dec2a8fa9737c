// Claims of names that carry nothing here, served at once as any stranger is: which names carry
// something (each kind the store keeps of a user, and the moment it has none left), and what a
// connection served so may ask only with the server's word, held until it comes. Connections accepted
// on loopback, read by a real PeerConnections, and a Server logged in to a server double that answers
// address requests only when the test says so.
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtTest>

#include "peers/connections/HeldClaims.h"
#include "peers/connections/PeerConnections.h"
#include "peers/connections/PeerItems.h"
#include "store/graph/SchemaDeclaration.h"
#include "tests/peers/HeldClaimsTesting.h"
#include "tests/support/KnownAddress.h"
#include "tests/support/TestSeeds.h"
#include "tests/support/TestSupport.h"

Q_DECLARE_METATYPE(HeldClaims::Claim)

using namespace HeldClaimFixtures;
using PeerItems::UserItem;

namespace {

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

// What the other managers declare of a user that the claims look at: the unshared flag and our
// transfers with him.
constexpr TypeDeclaration kCarriedTypes[] = {
    {"unshared", PrimacyLeaf, true},
    {"download_entry", PrimacyRoot, true},
    {"upload_entry", PrimacyRoot, true},
};
constexpr RelationDeclaration kCarriedRelations[] = {
    {"user", "unshared", Many, One},
    {"download_entry", "user", Many, One},
    {"upload_entry", "user", Many, One},
};

// A queue request, as a stranger sends one after his handshake.
QByteArray QueueRequest()
{
    return ServerBytes::UInt32(43) + ServerBytes::String("music\\song.mp3");
}

}

class TestHeldClaimsAsStrangers final : public QObject, private HeldClaimsTesting
{
    Q_OBJECT

    // A connection from 127.0.0.<i_last> claiming bob, served as a stranger.
    QTcpSocket* ServedAsStranger(int i_last)
    {
        QTcpSocket* const lp_socket = Accept(i_last);
        if (lp_socket == nullptr ||
            mp_claims->Check(lp_socket, QStringLiteral("bob"), ItemPtr(), Handshake("bob"), false, -1,
                             HeldClaims::Unplaced::ServeAsStrangerIfCarryingNothing) != HeldClaims::Claim::AsStranger)
            return nullptr;
        mp_claims->ServeAsStranger(lp_socket, QStringLiteral("bob"), !HasRecord(QStringLiteral("bob")));
        UserItem(QStringLiteral("bob"));
        return lp_socket;
    }

private slots:
    void initTestCase()
    {
        DeclareData();
        DeclareTypes(d, kCarriedTypes);
        DeclareRelations(d, kCarriedRelations);
    }

    void init() { MakeClaims(); }

    void cleanup()
    {
        d["download_entry"]->GetItems().Remove();
        d["upload_entry"]->GetItems().Remove();
        d["user_list_group"]->GetItems().Remove();
        ClearClaims();
    }

    // A messaging connection whose name carries nothing here is served at once, unasked; one whose name
    // carries any kind of thing is held and the server asked, as is a file connection whatever its name
    // carries. The kinds are each a row; a name whose last thing went (the privileges ended, the last
    // download removed) carries nothing again.
    void ANameThatCarriesSomethingWaitsForTheServer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("messaging");
        QTest::addColumn<HeldClaims::Claim>("claim");
        QTest::newRow("no record") << QString() << false << true << HeldClaims::Claim::AsStranger;
        QTest::newRow("a record carrying nothing")
            << QStringLiteral("is_online") << false << true << HeldClaims::Claim::AsStranger;
        QTest::newRow("in the user list") << QStringLiteral("in_user_list") << false << true << HeldClaims::Claim::Held;
        QTest::newRow("in a group") << QStringLiteral("user_list_group") << false << true << HeldClaims::Claim::Held;
        QTest::newRow("ignored") << QStringLiteral("is_ignored") << false << true << HeldClaims::Claim::Held;
        QTest::newRow("unshared") << QStringLiteral("unshared") << false << true << HeldClaims::Claim::Held;
        QTest::newRow("privileged") << QStringLiteral("is_privileged") << false << true << HeldClaims::Claim::Held;
        QTest::newRow("privileges ended")
            << QStringLiteral("is_privileged") << true << true << HeldClaims::Claim::AsStranger;
        QTest::newRow("one download of ours")
            << QStringLiteral("download_entry") << false << true << HeldClaims::Claim::Held;
        QTest::newRow("the last download removed")
            << QStringLiteral("download_entry") << true << true << HeldClaims::Claim::AsStranger;
        QTest::newRow("one upload of ours")
            << QStringLiteral("upload_entry") << false << true << HeldClaims::Claim::Held;
        QTest::newRow("a file connection of a name carrying nothing")
            << QString() << false << false << HeldClaims::Claim::Held;
    }

    void ANameThatCarriesSomethingWaitsForTheServer()
    {
        QFETCH(QString, kind);
        QFETCH(bool, taken);
        QFETCH(bool, messaging);
        QFETCH(HeldClaims::Claim, claim);
        QVERIFY(StartServer());
        const QString l_bob = QStringLiteral("bob");
        if (!kind.isEmpty()) {
            ItemPtr l_user = UserItem(l_bob);
            ItemPtr l_thing;
            if (kind == QLatin1String("user_list_group")) {
                l_thing = d["in_user_list"]->NewItem();
                l_thing += d["user_list_group"]->GetItem(Value(QStringLiteral("friends")));
                l_user += l_thing;
            } else if (kind == QLatin1String("download_entry") || kind == QLatin1String("upload_entry")) {
                l_thing = d[kind.toStdString()]->NewItem();
                l_thing += l_user;
            } else {
                l_thing = d[kind.toStdString()]->NewItem();
                l_user += l_thing;
            }
            if (taken)
                l_thing.Remove();
        }
        const ItemPtr l_user = d["user"]->HasItem(Value(l_bob));
        QCOMPARE(HeldClaims::CarriesSomething(l_user), !kind.isEmpty() && !taken && kind != QLatin1String("is_online"));
        QTcpSocket* const lp_socket = Accept(2);
        QVERIFY(lp_socket != nullptr);
        QCOMPARE(mp_claims->Check(lp_socket, l_bob, l_user, Handshake("bob"), false, -1,
                                  messaging ? HeldClaims::Unplaced::ServeAsStrangerIfCarryingNothing
                                            : HeldClaims::Unplaced::Wait),
                 claim);
        const bool l_held = claim == HeldClaims::Claim::Held;
        QCOMPARE(mp_connections->Find(lp_socket)->m_claimHeld, l_held);
        QCOMPARE(mp_claims->Count(), l_held ? 1 : 0);
        QCOMPARE(TimesAsked(l_bob), l_held ? 1 : 0);
        QVERIFY(mp_owner->m_disposed.isEmpty());
    }

    // A name up to the longest a stranger's may be is served as a stranger's; one byte longer waits for
    // the server, its record and its bytes within the held claims' bounds.
    void ANameLongerThanAStrangersWaits_data()
    {
        QTest::addColumn<int>("nameBytes");
        QTest::addColumn<HeldClaims::Claim>("claim");
        QTest::newRow("at the bound") << int(HeldClaims::kMaxStrangerNameBytes) << HeldClaims::Claim::AsStranger;
        QTest::newRow("one past it") << int(HeldClaims::kMaxStrangerNameBytes) + 1 << HeldClaims::Claim::Held;
        // Counted in bytes, not characters: 128 two-byte characters are at the bound, one more is past it.
        QTest::newRow("two-byte characters at the bound")
            << -int(HeldClaims::kMaxStrangerNameBytes / 2) << HeldClaims::Claim::AsStranger;
        QTest::newRow("two-byte characters one past it")
            << -int(HeldClaims::kMaxStrangerNameBytes / 2 + 1) << HeldClaims::Claim::Held;
    }

    void ANameLongerThanAStrangersWaits()
    {
        QFETCH(int, nameBytes);
        QFETCH(HeldClaims::Claim, claim);
        QVERIFY(StartServer());
        const QString l_name = nameBytes > 0 ? QString(nameBytes, QLatin1Char('n')) : QString(-nameBytes, QChar(0xe9));
        QTcpSocket* const lp_socket = Accept(2);
        QVERIFY(lp_socket != nullptr);
        QCOMPARE(mp_claims->Check(lp_socket, l_name, ItemPtr(), Handshake(l_name.toUtf8()), false, -1,
                                  HeldClaims::Unplaced::ServeAsStrangerIfCarryingNothing),
                 claim);
    }

    // A connection served as a stranger asks for a queue place: held with the request, unread, and the
    // server asked; the request is handed back when the server places the name at its address (the
    // connection his from then on), and the connection is closed when it places it elsewhere or
    // nowhere. Already placed at its address, the request is handled at once, unasked.
    void ARequestOnlyTheUserMayMakeWaitsForTheServersWord_data()
    {
        QTest::addColumn<int>("placedBefore");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("letOn");
        QTest::newRow("placed at its address") << 0 << 3 << true;
        QTest::newRow("placed elsewhere") << 0 << 4 << false;
        QTest::newRow("nowhere") << 0 << -1 << false;
        QTest::newRow("placed there before it asked") << 3 << 0 << true;
    }

    void ARequestOnlyTheUserMayMakeWaitsForTheServersWord()
    {
        QFETCH(int, placedBefore);
        QFETCH(int, answer);
        QFETCH(bool, letOn);
        QVERIFY(StartServer());
        const QString l_bob = QStringLiteral("bob");
        QTcpSocket* const lp_socket = ServedAsStranger(3);
        QVERIFY(lp_socket != nullptr);
        QVERIFY(mp_claims->IsServedAsStranger(lp_socket));
        QCOMPARE(TimesAsked(l_bob), 0);
        if (placedBefore > 0)
            TestSupport::KnowAddress(l_bob, QHostAddress(Address(placedBefore)));

        const HeldClaims::Claim l_claim = mp_claims->HoldRequest(lp_socket, QueueRequest());
        if (placedBefore > 0) {
            QCOMPARE(l_claim, HeldClaims::Claim::Trusted);
            QVERIFY(!mp_claims->IsServedAsStranger(lp_socket));
            QCOMPARE(TimesAsked(l_bob), 0);
            return;
        }
        QCOMPARE(l_claim, HeldClaims::Claim::Held);
        QVERIFY(mp_connections->Find(lp_socket)->m_claimHeld);
        QCOMPARE(mp_claims->Count(), 1);
        QCOMPARE(TimesAsked(l_bob), 1);
        QVERIFY(mp_owner->m_requests.isEmpty());

        Answer("bob", answer < 0 ? 0 : Address(answer));
        if (letOn) {
            QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_requests.size(), 1, kWaitMs);
            QCOMPARE(mp_owner->m_requests[0].first, lp_socket);
            QCOMPARE(mp_owner->m_requests[0].second, QueueRequest());
            QVERIFY(!mp_claims->IsServedAsStranger(lp_socket));
            QVERIFY(!mp_connections->Find(lp_socket)->m_claimHeld);
            QVERIFY(mp_owner->m_disposed.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_disposed, QList<QTcpSocket*>{lp_socket}, kWaitMs);
            QVERIFY(mp_owner->m_requests.isEmpty());
        }
        QCOMPARE(mp_claims->Count(), 0);
        QCOMPARE(mp_claims->OpenQuestionCount(), 0);
    }

    // The record made for a connection served as a stranger goes with it; one that was there before, or
    // that something else holds by then (the user put him in the list meanwhile), stays.
    void ARecordMadeForAStrangerGoesWithHim_data()
    {
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("heldMeanwhile");
        QTest::addColumn<bool>("stays");
        QTest::newRow("made for him") << false << false << false;
        QTest::newRow("there before") << true << false << true;
        QTest::newRow("held by something else by then") << false << true << true;
    }

    void ARecordMadeForAStrangerGoesWithHim()
    {
        QFETCH(bool, before);
        QFETCH(bool, heldMeanwhile);
        QFETCH(bool, stays);
        QVERIFY(StartServer());
        const QString l_bob = QStringLiteral("bob");
        if (before)
            UserItem(l_bob);
        QTcpSocket* const lp_socket = Accept(3);
        QVERIFY(lp_socket != nullptr);
        QCOMPARE(mp_claims->Check(lp_socket, l_bob, d["user"]->HasItem(Value(l_bob)), Handshake("bob"), false, -1,
                                  HeldClaims::Unplaced::ServeAsStrangerIfCarryingNothing),
                 HeldClaims::Claim::AsStranger);
        mp_claims->ServeAsStranger(lp_socket, l_bob, !HasRecord(l_bob));
        ItemPtr l_user = UserItem(l_bob);
        if (heldMeanwhile)
            l_user += d["in_user_list"]->NewItem();
        mp_owner->DisposeOfSocket(lp_socket);
        QCOMPARE(mp_claims->ServedAsStrangerCount(), 0);
        // The record is looked at on a later turn: a turn after that one has seen it.
        bool l_turned = false;
        QTimer::singleShot(0, [&l_turned]() { l_turned = true; });
        QTRY_VERIFY_WITH_TIMEOUT(l_turned, kWaitMs);
        QCOMPARE(HasRecord(l_bob), stays);
    }

    // Random claims, requests, answers and closings, against a plain model of each connection: served as
    // a stranger's, held (its claim or its request), his (let on), or gone. A name that carries something
    // (ben, in the user list) is never served as a stranger's; a request is handed back only once the
    // server placed the name at the connection's address, and one the answer does not bear out is
    // closed; the connections served as strangers are those the model has so. QUILLFEN_TEST_SEED reruns
    // one seed.
    void RandomClaimsAgainstAModel_data() { AddSeedRows(6); }

    void RandomClaimsAgainstAModel()
    {
        QFETCH(quint32, seed);
        QVERIFY(StartServer());
        QRandomGenerator l_random(seed);
        // A connection served as a stranger stays so while its request waits.
        enum class State
        {
            AsStranger,
            Held,
            HeldRequest,
            His,
            Gone
        };
        const auto AsStranger = [](State i_state) {
            return i_state == State::AsStranger || i_state == State::HeldRequest;
        };
        struct Connection
        {
            QTcpSocket* mp_socket = nullptr;
            QString m_name;
            int m_address = 0;
            State m_state = State::Held;
        };
        std::vector<Connection> l_model;
        const QStringList l_names = {QStringLiteral("ann"), QStringLiteral("ben"), QStringLiteral("cat")};
        UserItem(QStringLiteral("ben")) += d["in_user_list"]->NewItem();
        const auto Known = [](const QString& i_name) {
            const ItemPtr l_user = d["user"]->HasItem(Value(i_name));
            const ItemPtr l_address = l_user.IsNull() ? ItemPtr() : l_user["user_address"];
            return l_address.IsNull() ? -1 : int(l_address.AsUInt() & 0xff);
        };
        for (int l_step = 0; l_step < 40; ++l_step) {
            const int l_operation = int(l_random.bounded(4));
            if (l_operation == 0) {
                const QString l_name = l_names[int(l_random.bounded(l_names.size()))];
                const int l_address = 2 + int(l_random.bounded(3));
                QTcpSocket* const lp_socket = Accept(l_address);
                QVERIFY(lp_socket != nullptr);
                const int l_known = Known(l_name);
                const HeldClaims::Claim l_claim =
                    mp_claims->Check(lp_socket, l_name, d["user"]->HasItem(Value(l_name)), Handshake(l_name.toUtf8()),
                                     false, -1, HeldClaims::Unplaced::ServeAsStrangerIfCarryingNothing);
                const bool l_carries = l_name == QLatin1String("ben");
                QVERIFY(l_claim != HeldClaims::Claim::AsStranger || (!l_carries && l_known < 0));
                QVERIFY(l_claim != HeldClaims::Claim::Trusted || l_known == l_address);
                if (l_claim == HeldClaims::Claim::AsStranger) {
                    mp_claims->ServeAsStranger(lp_socket, l_name, !HasRecord(l_name));
                    UserItem(l_name);
                }
                if (l_claim == HeldClaims::Claim::Refused)
                    mp_owner->DisposeOfSocket(lp_socket);
                l_model.push_back({lp_socket, l_name, l_address,
                                   l_claim == HeldClaims::Claim::AsStranger ? State::AsStranger
                                   : l_claim == HeldClaims::Claim::Held     ? State::Held
                                   : l_claim == HeldClaims::Claim::Trusted  ? State::His
                                                                            : State::Gone});
            } else if (l_operation == 1 && !l_model.empty()) {
                Connection& l_asking = l_model[size_t(l_random.bounded(int(l_model.size())))];
                if (l_asking.m_state != State::AsStranger)
                    continue;
                const int l_known = Known(l_asking.m_name);
                const HeldClaims::Claim l_claim = mp_claims->HoldRequest(l_asking.mp_socket, QueueRequest());
                QVERIFY(l_claim != HeldClaims::Claim::AsStranger);
                QVERIFY(l_claim != HeldClaims::Claim::Trusted || l_known == l_asking.m_address);
                if (l_claim == HeldClaims::Claim::Refused)
                    mp_owner->DisposeOfSocket(l_asking.mp_socket);
                l_asking.m_state = l_claim == HeldClaims::Claim::Held      ? State::HeldRequest
                                   : l_claim == HeldClaims::Claim::Trusted ? State::His
                                                                           : State::Gone;
            } else if (l_operation == 2) {
                // The server answers for a name whose claims wait: at one of the addresses, or nowhere.
                QString l_name;
                for (const Connection& l_held : l_model)
                    if ((l_held.m_state == State::Held || l_held.m_state == State::HeldRequest) &&
                        !mp_owner->m_disposed.contains(l_held.mp_socket))
                        l_name = l_held.m_name;
                if (l_name.isEmpty() || mp_claims->OpenQuestionCount() == 0)
                    continue;
                const int l_placed = int(l_random.bounded(4));
                const int l_requestsBefore = mp_owner->m_requests.size();
                Answer(l_name.toUtf8(), l_placed == 0 ? 0 : Address(1 + l_placed));
                QTRY_VERIFY_WITH_TIMEOUT(std::none_of(l_model.begin(), l_model.end(),
                                                      [&](const Connection& i_held) {
                                                          return i_held.m_name == l_name &&
                                                                 mp_claims->IsHeld(i_held.mp_socket);
                                                      }),
                                         kWaitMs);
                for (int l_index = l_requestsBefore; l_index < mp_owner->m_requests.size(); ++l_index)
                    for (Connection& l_handed : l_model)
                        if (l_handed.mp_socket == mp_owner->m_requests[l_index].first) {
                            QCOMPARE(l_handed.m_address, l_placed == 0 ? -1 : 1 + l_placed);
                            l_handed.m_state = State::His;
                        }
                // Claims are let on to the owner, who judges them again; a request the answer does not
                // bear out is closed.
                for (Connection& l_held : l_model)
                    if (l_held.m_name == l_name && l_held.m_state == State::Held)
                        l_held.m_state = mp_owner->m_disposed.contains(l_held.mp_socket) ? State::Gone : State::His;
                for (Connection& l_held : l_model)
                    if (l_held.m_name == l_name && l_held.m_state == State::HeldRequest)
                        QVERIFY(mp_owner->m_disposed.contains(l_held.mp_socket));
            } else if (l_operation == 3 && !l_model.empty()) {
                Connection& l_closing = l_model[size_t(l_random.bounded(int(l_model.size())))];
                if (l_closing.m_state == State::Gone)
                    continue;
                mp_owner->DisposeOfSocket(l_closing.mp_socket);
                l_closing.m_state = State::Gone;
            }
            for (Connection& l_connection : l_model)
                if (mp_owner->m_disposed.contains(l_connection.mp_socket))
                    l_connection.m_state = State::Gone;
            QCOMPARE(mp_claims->ServedAsStrangerCount(),
                     int(std::count_if(l_model.begin(), l_model.end(),
                                       [&](const Connection& i_one) { return AsStranger(i_one.m_state); })));
            for (const Connection& l_connection : l_model)
                QCOMPARE(mp_claims->IsServedAsStranger(l_connection.mp_socket), AsStranger(l_connection.m_state));
        }
    }
};

QTEST_GUILESS_MAIN(TestHeldClaimsAsStrangers)
#include "tst_HeldClaimsAsStrangers.moc"
