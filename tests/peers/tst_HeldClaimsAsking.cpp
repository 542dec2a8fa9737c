// The order in which the held claims ask the server about the names claimed: a newcomer waiting
// for a turn before a crowd's next claim and before the claims of a network that lied, an address
// whose claim failed still asked about at once, and a moved user asked about again after strangers
// claimed his name. Connections accepted on loopback, read by a real PeerConnections, and a Server
// logged in to a server double that answers address requests only when the test says so.
#include <QTcpSocket>
#include <QtTest>

#include "peers/admission/ClaimedNameCheck.h"
#include "peers/connections/HeldClaims.h"
#include "peers/connections/PeerConnections.h"
#include "store/base/Clock.h"
#include "tests/peers/HeldClaimsTesting.h"
#include "tests/support/KnownAddress.h"
#include "tests/support/TestClock.h"
#include "tests/support/TestSupport.h"

using namespace HeldClaimFixtures;

namespace {

constexpr int kWaitMs = TestSupport::kSlowMachineWaitMs;

}

class TestHeldClaimsAsking final : public QObject, private HeldClaimsTesting
{
    Q_OBJECT

private slots:
    void initTestCase() { DeclareData(); }

    void init() { MakeClaims(); }

    void cleanup() { ClearClaims(); }

    // A user the server placed at one address claims his name from a new one, after strangers claimed
    // it from another and were refused on the answer: he is held and the server asked again, and he
    // is let on by its new answer; the strangers' address is refused unasked within the interval.
    // Before, the strangers' claim spent the one question for his name, and he was refused.
    void AMovedUserIsAskedAboutAfterStrangersClaimedHim()
    {
        TestClock l_clock(QDateTime::currentDateTime());
        QVERIFY(StartServer());
        TestSupport::KnowAddress(QStringLiteral("bob"), QHostAddress(Address(2)));
        const auto Claim = [&](QTcpSocket* ip_socket) {
            return mp_claims->Check(ip_socket, QStringLiteral("bob"), d["user"]->HasItem(Value("bob")),
                                    Handshake("bob"), false);
        };
        QTcpSocket* const lp_stranger = Accept(40);
        QVERIFY(lp_stranger != nullptr);
        QCOMPARE(Claim(lp_stranger), HeldClaims::Claim::Held);
        QCOMPARE(TimesAsked(QStringLiteral("bob")), 1);
        Answer("bob", Address(2));
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_resumed.size(), 1, kWaitMs);
        QVERIFY(mp_owner->m_resumed.first().m_claimAnswered);
        QTcpSocket* const lp_again = Accept(40);
        QVERIFY(lp_again != nullptr);
        QCOMPARE(Claim(lp_again), HeldClaims::Claim::Refused);

        QTcpSocket* const lp_bob = Accept(4);
        QVERIFY(lp_bob != nullptr);
        QCOMPARE(Claim(lp_bob), HeldClaims::Claim::Held);
        QCOMPARE(TimesAsked(QStringLiteral("bob")), 2);
        Answer("bob", Address(4));
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_resumed.size(), 2, kWaitMs);
        QCOMPARE(mp_owner->m_resumed.last().mp_socket, lp_bob);
        QCOMPARE(d["user"]->HasItem(Value("bob"))["user_address"].AsUInt(), Address(4));
        QCOMPARE(Claim(lp_bob), HeldClaims::Claim::Trusted);
    }

    // With the questions' budget spent, claims wait for a turn; when one comes, a newcomer from a
    // network with nothing on its way is asked about before the crowd's next claim, though that one
    // came when the budget had room. Before, a claim that found room was asked about at once, and a
    // crowd coming as fast as the budget refills took every turn from a newcomer waiting.
    void AWaitingNewcomerIsAskedBeforeTheCrowdsNext()
    {
        TestClock l_clock(QDateTime::currentDateTime());
        QVERIFY(StartServer());
        const auto Claim = [&](QTcpSocket* ip_socket, const QByteArray& i_name) {
            return ip_socket != nullptr && mp_claims->Check(ip_socket, QString::fromLatin1(i_name), ItemPtr(),
                                                            Handshake(i_name), false) == HeldClaims::Claim::Held;
        };
        // The crowd, a claim from each address of one network, spends the budget; one more waits.
        for (int l_index = 0; l_index <= ClaimedNameCheck::kQuestionBurst; ++l_index)
            QVERIFY(Claim(Accept(In(1, 1 + l_index)), "crowd " + QByteArray::number(l_index)));
        QVERIFY(Claim(Accept(In(2, 1)), "ivy"));
        QCOMPARE(TimesAsked(QStringLiteral("crowd 0")), 1);
        QCOMPARE(TimesAsked(QStringLiteral("ivy")), 0);
        // A question's worth of budget comes back just as the crowd's next claim comes.
        QTcpSocket* const lp_next = Accept(In(1, 100));
        QVERIFY(lp_next != nullptr);
        Clock::Advance(1000 / ClaimedNameCheck::kQuestionsPerSecond + 1);
        const int l_open = mp_claims->OpenQuestionCount();
        QVERIFY(Claim(lp_next, "crowd next"));
        QTRY_COMPARE_WITH_TIMEOUT(mp_claims->OpenQuestionCount(), l_open + 1, kWaitMs);
        QCOMPARE(TimesAsked(QStringLiteral("ivy")), 1);
        QCOMPARE(TimesAsked(QStringLiteral("crowd next")), 0);
        QCOMPARE(TimesAsked(QStringLiteral("crowd 16")), 0);
    }

    // A crowd's network whose claims the server did not bear out goes after a newcomer from another: once
    // the crowd's questions are answered, nothing of it is on its way, yet its claims still waiting are
    // asked about after the newcomer's, though they came first. Before, they stood as his did and went
    // first by their age: he waited behind every one of them.
    void ANewcomerIsAskedBeforeALyingNetworksOlderClaims()
    {
        TestClock l_clock(QDateTime::currentDateTime());
        QVERIFY(StartServer());
        const auto Claim = [&](QTcpSocket* ip_socket, const QByteArray& i_name) {
            return ip_socket != nullptr && mp_claims->Check(ip_socket, QString::fromLatin1(i_name), ItemPtr(),
                                                            Handshake(i_name), false) == HeldClaims::Claim::Held;
        };
        // The crowd spends the budget from one network; its last claims wait.
        constexpr int kCrowd = ClaimedNameCheck::kQuestionBurst + 4;
        for (int l_index = 0; l_index < kCrowd; ++l_index)
            QVERIFY(Claim(Accept(In(1, 1 + l_index)), "crowd " + QByteArray::number(l_index)));
        QCOMPARE(mp_claims->OpenQuestionCount(), ClaimedNameCheck::kQuestionBurst);
        // Every one asked about is placed elsewhere: nothing of the network is on its way any more.
        const int l_resumed = mp_owner->m_resumed.size();
        for (int l_index = 0; l_index < ClaimedNameCheck::kQuestionBurst; ++l_index)
            Answer("crowd " + QByteArray::number(l_index), Address(In(3, 1 + l_index)));
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_resumed.size(), l_resumed + ClaimedNameCheck::kQuestionBurst, kWaitMs);
        QCOMPARE(mp_claims->OpenQuestionCount(), 0);

        QVERIFY(Claim(Accept(In(2, 1)), "ivy"));
        QCOMPARE(TimesAsked(QStringLiteral("ivy")), 0);
        // A question's worth of budget comes back.
        Clock::Advance(1000 / ClaimedNameCheck::kQuestionsPerSecond + 1);
        QTRY_COMPARE_WITH_TIMEOUT(mp_claims->OpenQuestionCount(), 1, kWaitMs);
        QCOMPARE(TimesAsked(QStringLiteral("ivy")), 1);
        for (int l_index = ClaimedNameCheck::kQuestionBurst; l_index < kCrowd; ++l_index)
            QCOMPARE(TimesAsked(QStringLiteral("crowd %1").arg(l_index)), 0);
        // The next turn goes to the crowd's oldest still waiting: it is deferred, not shut out.
        Clock::Advance(1000 / ClaimedNameCheck::kQuestionsPerSecond + 1);
        QTRY_COMPARE_WITH_TIMEOUT(mp_claims->OpenQuestionCount(), 2, kWaitMs);
        QCOMPARE(TimesAsked(QStringLiteral("crowd %1").arg(ClaimedNameCheck::kQuestionBurst)), 1);
    }

    // An address whose last claim the server did not bear out is neither shut nor slowed: its next
    // claims are asked about at once, one whose peer closed right after sending its handshake too,
    // and each is let on by its own answer. Before, the first failure made the others wait their turn
    // one at a time (and, before that, refused them without asking).
    void AFailedAddressIsStillAskedAbout()
    {
        TestClock l_clock(QDateTime::currentDateTime());
        QVERIFY(StartServer());
        QTcpSocket* const lp_liar = Accept(30);
        QVERIFY(lp_liar != nullptr);
        QCOMPARE(mp_claims->Check(lp_liar, QStringLiteral("kim"), ItemPtr(), Handshake("kim"), false),
                 HeldClaims::Claim::Held);
        Answer("kim", Address(31));
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_resumed.size(), 1, kWaitMs);

        QTcpSocket* const lp_open = Accept(30);
        QVERIFY(lp_open != nullptr);
        QCOMPARE(mp_claims->Check(lp_open, QStringLiteral("lee"), ItemPtr(), Handshake("lee"), false),
                 HeldClaims::Claim::Held);
        QCOMPARE(TimesAsked(QStringLiteral("lee")), 1);

        QTcpSocket* const lp_closed = Accept(30);
        QVERIFY(lp_closed != nullptr);
        mp_accepted->PeerOf(lp_closed).disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(lp_closed->state(), QAbstractSocket::UnconnectedState, kWaitMs);
        QVERIFY(lp_closed->peerAddress().isNull());
        QVERIFY(mp_connections->Find(lp_closed) != nullptr);
        QCOMPARE(mp_claims->Check(lp_closed, QStringLiteral("max"), ItemPtr(), Handshake("max"), false),
                 HeldClaims::Claim::Held);
        QCOMPARE(TimesAsked(QStringLiteral("max")), 1);
        QVERIFY(mp_owner->m_disposed.isEmpty());

        // Lee is where he says: let on by his own answer.
        Answer("lee", Address(30));
        QTRY_COMPARE_WITH_TIMEOUT(mp_owner->m_resumed.size(), 2, kWaitMs);
        QCOMPARE(mp_owner->m_resumed.last().mp_socket, lp_open);
    }
};

QTEST_GUILESS_MAIN(TestHeldClaimsAsking)
#include "tst_HeldClaimsAsking.moc"
