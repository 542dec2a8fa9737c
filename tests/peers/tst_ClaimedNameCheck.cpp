#include <QtTest>

#include "peers/admission/ClaimedNameCheck.h"
#include "tests/support/TestSeeds.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

Q_DECLARE_METATYPE(ClaimedNameCheck::Verdict)
Q_DECLARE_METATYPE(ClaimedNameCheck::Turn)

namespace {

constexpr quint32 kBob = 0x7f000002;
constexpr quint32 kStranger = 0x7f000003;
constexpr quint32 kOthers = 0x7f000100;

// A claim waiting for its turn: where it comes from, under what name, when it came, and whether the
// server places the user there.
struct WaitingClaim
{
    quint32 m_address = 0;
    QString m_name;
    qint64 m_heldMs = 0;
    bool m_true = true;
};

// A liar at 10.0.1.5, a neighbour of his at 10.0.1.9, and clean networks 11.0.x.0/24.
constexpr quint32 kLiar = 0x0a000105;
constexpr quint32 kNeighbour = 0x0a000109;

quint32 Clean(int i_index)
{
    return 0x0b000001u + (quint32(i_index) << 8);
}

QVector<WaitingClaim> From(quint32 i_address, const QString& i_name, int i_count, qint64 i_heldMs, qint64 i_everyMs,
                           bool i_true)
{
    QVector<WaitingClaim> l_claims;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_claims.append(
            {i_address, QStringLiteral("%1 %2").arg(i_name).arg(l_index), i_heldMs + l_index * i_everyMs, i_true});
    return l_claims;
}

QVector<WaitingClaim> FromClean(int i_count, qint64 i_heldMs, qint64 i_everyMs)
{
    QVector<WaitingClaim> l_claims;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_claims.append({Clean(l_index), QStringLiteral("clean %1").arg(l_index), i_heldMs + l_index * i_everyMs});
    return l_claims;
}

// When each claim is asked about, the questions' budget spent at i_startMs, as the held claims ask: at
// each millisecond the first waiting by its place (of as far, the one that came first) is asked about
// if the budget has room, and answered at once. Times from i_startMs; -1: never, by i_untilMs.
std::vector<qint64> AskInTurn(ClaimedNameCheck& io_check, const QVector<WaitingClaim>& i_claims, qint64 i_startMs,
                              qint64 i_untilMs)
{
    while (io_check.TurnOf(kOthers, 8, i_startMs) == ClaimedNameCheck::Turn::Ask) {
        io_check.Asked(kOthers, 8, i_startMs);
        io_check.Answered(kOthers, true, i_startMs);
    }
    std::vector<qint64> l_askedAt(size_t(i_claims.size()), -1);
    for (qint64 l_sinceMs = 0; l_sinceMs <= i_untilMs; ++l_sinceMs) {
        const qint64 l_nowMs = i_startMs + l_sinceMs;
        std::vector<std::pair<std::pair<ClaimedNameCheck::Place, int>, int>> l_waiting;
        for (int l_index = 0; l_index < i_claims.size(); ++l_index) {
            const WaitingClaim& l_claim = i_claims[l_index];
            if (l_askedAt[size_t(l_index)] < 0 && l_claim.m_heldMs <= l_sinceMs)
                l_waiting.push_back({{ClaimedNameCheck::Place(), l_index}, l_index});
        }
        // All names are as long and nothing stays on its way: the turn is the same for all.
        if (l_waiting.empty() || io_check.TurnOf(kOthers, 8, l_nowMs) == ClaimedNameCheck::Turn::Wait)
            continue;
        for (auto& l_entry : l_waiting) {
            const WaitingClaim& l_claim = i_claims[l_entry.second];
            l_entry.first.first =
                io_check.PlaceOf(l_claim.m_address, l_claim.m_name, i_startMs + l_claim.m_heldMs, l_nowMs);
        }
        const auto l_first = std::min_element(l_waiting.begin(), l_waiting.end());
        const WaitingClaim& l_claim = i_claims[l_first->second];
        io_check.Asked(l_claim.m_address, 8, l_nowMs, l_claim.m_name);
        io_check.Answered(l_claim.m_address, l_claim.m_true, l_nowMs, l_claim.m_name);
        l_askedAt[size_t(l_first->second)] = l_sinceMs;
    }
    return l_askedAt;
}

}

Q_DECLARE_METATYPE(QVector<WaitingClaim>)

class TestClaimedNameCheck final : public QObject
{
    Q_OBJECT

private slots:
    void Verdict_data()
    {
        QTest::addColumn<quint32>("remote");
        QTest::addColumn<bool>("known");
        QTest::addColumn<quint32>("serverAddress");
        QTest::addColumn<bool>("serverReachable");
        QTest::addColumn<ClaimedNameCheck::Verdict>("verdict");

        using V = ClaimedNameCheck::Verdict;
        QTest::newRow("from the user's address") << kBob << true << kBob << true << V::Trusted;
        QTest::newRow("from another address") << kStranger << true << kBob << true << V::Refused;
        QTest::newRow("address not known yet") << kStranger << false << 0u << true << V::AskServer;
        QTest::newRow("user offline, address 0") << kBob << true << 0u << true << V::Refused;
        QTest::newRow("no remote address, user offline") << 0u << true << 0u << true << V::Refused;
        QTest::newRow("no server to ask") << kStranger << false << 0u << false << V::Trusted;
        QTest::newRow("no server, address known and other") << kStranger << true << kBob << false << V::Refused;
    }

    void Verdict()
    {
        QFETCH(quint32, remote);
        QFETCH(bool, known);
        QFETCH(quint32, serverAddress);
        QFETCH(bool, serverReachable);
        QFETCH(ClaimedNameCheck::Verdict, verdict);
        const std::optional<quint32> l_serverAddress = known ? std::optional<quint32>(serverAddress) : std::nullopt;
        QCOMPARE(ClaimedNameCheck::Check(remote, l_serverAddress, serverReachable), verdict);
    }

    // Whether a claim from the stranger's address is asked about now (at 0 ms), after what came
    // before: his failed claims answered at failedAtMs, questions in flight from his address, and
    // questions from other addresses just before, each about a name of askedBytes. The one asking may
    // be a user behind the stranger's address (bob behind a household's or a campus's): only the totals
    // make a claim wait.
    void Turn_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("failedAtMs");
        QTest::addColumn<int>("inFlight");
        QTest::addColumn<int>("askedBefore");
        QTest::addColumn<qint64>("askedBytes");
        QTest::addColumn<qint64>("nameBytes");
        QTest::addColumn<ClaimedNameCheck::Turn>("turn");

        using T = ClaimedNameCheck::Turn;
        constexpr qint64 kLongest = 131072;
        QTest::newRow("a newcomer is asked at once") << 0 << qint64(0) << 0 << 0 << qint64(0) << qint64(8) << T::Ask;
        QTest::newRow("after a failure, still asked")
            << 1 << qint64(-999) << 0 << 0 << qint64(0) << qint64(8) << T::Ask;
        // Before, a failure slowed the address to one question at a time, for up to a minute.
        QTest::newRow("bob behind an address whose claim just failed, one on its way: asked at once")
            << 1 << qint64(-999) << 1 << 0 << qint64(0) << qint64(8) << T::Ask;
        QTest::newRow("bob behind an address whose claims failed again and again: asked at once")
            << 3 << qint64(-3999) << 1 << 0 << qint64(0) << qint64(8) << T::Ask;
        QTest::newRow("long after the failures") << 20 << qint64(-60000) << 1 << 0 << qint64(0) << qint64(8) << T::Ask;
        // Before, four on their way from one address made its fifth wait while the total had room.
        QTest::newRow("bob behind an address with four on their way: asked at once")
            << 0 << qint64(0) << 4 << 0 << qint64(0) << qint64(8) << T::Ask;
        QTest::newRow("the burst spent, a newcomer waits")
            << 0 << qint64(0) << 0 << ClaimedNameCheck::kQuestionBurst << qint64(8) << qint64(8) << T::Wait;
        // Before, the last four of the burst were kept from an address that had failed.
        QTest::newRow("bob behind an address that failed takes the last of the burst like anyone")
            << 1 << qint64(-60000) << 0 << ClaimedNameCheck::kQuestionBurst - 4 << qint64(8) << qint64(8) << T::Ask;
        QTest::newRow("and a newcomer") << 0 << qint64(0) << 0 << ClaimedNameCheck::kQuestionBurst - 1 << qint64(8)
                                        << qint64(8) << T::Ask;
        QTest::newRow("the longest name fits") << 0 << qint64(0) << 0 << 0 << qint64(0) << kLongest << T::Ask;
        QTest::newRow("a second longest name waits") << 0 << qint64(0) << 0 << 1 << kLongest << kLongest << T::Wait;
        QTest::newRow("a short name goes past it") << 0 << qint64(0) << 0 << 1 << kLongest << qint64(8) << T::Ask;
    }

    void Turn()
    {
        QFETCH(int, failures);
        QFETCH(qint64, failedAtMs);
        QFETCH(int, inFlight);
        QFETCH(int, askedBefore);
        QFETCH(qint64, askedBytes);
        QFETCH(qint64, nameBytes);
        QFETCH(ClaimedNameCheck::Turn, turn);

        ClaimedNameCheck l_check;
        for (int l_index = 0; l_index < failures; ++l_index) {
            l_check.Asked(kStranger, 8, failedAtMs);
            l_check.Answered(kStranger, false, failedAtMs);
        }
        for (int l_index = 0; l_index < inFlight; ++l_index)
            l_check.Asked(kStranger, 8, 0, QStringLiteral("made up %1").arg(l_index));
        for (int l_index = 0; l_index < askedBefore; ++l_index)
            l_check.Asked(kOthers + quint32(l_index), askedBytes, 0);
        QCOMPARE(l_check.TurnOf(kStranger, nameBytes, 0, QStringLiteral("bob")), turn);
    }

    // Where a waiting claim stands for its turn: the least on its way from its address, then its name,
    // first. A newcomer goes before a crowd's next; bob behind the crowd's address before its names.
    void Standing_data()
    {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("otherAddress");
        QTest::addColumn<QString>("otherName");

        QTest::newRow("a newcomer before the crowd's address")
            << kBob << QStringLiteral("bob") << kStranger << QStringLiteral("made up 9");
        QTest::newRow("bob behind the crowd's address before a name of the crowd's")
            << kStranger << QStringLiteral("bob") << kStranger << QStringLiteral("made up 0");
        QTest::newRow("an address with one on its way before the crowd's")
            << kOthers << QStringLiteral("carol") << kStranger << QStringLiteral("bob");
    }

    void Standing()
    {
        QFETCH(quint32, address);
        QFETCH(QString, name);
        QFETCH(quint32, otherAddress);
        QFETCH(QString, otherName);
        ClaimedNameCheck l_check;
        // The crowd: three names, one with two on their way.
        for (const int l_index : {0, 0, 1, 2})
            l_check.Asked(kStranger, 8, 0, QStringLiteral("made up %1").arg(l_index));
        l_check.Asked(kOthers, 8, 0, QStringLiteral("carol"));
        QVERIFY(l_check.Standing(address, name) < l_check.Standing(otherAddress, otherName));
    }

    // What a network has on its way counts against a newcomer from it only while enough of its
    // addresses ask (a crowd cycling through them), and only the others' questions: a neighbour asking
    // again and again leaves him standing as a newcomer from anywhere. Before, every question of the
    // network counted, and a neighbour's one on its way put him behind a crowd over many networks.
    void NetworkStanding_data()
    {
        QTest::addColumn<int>("askingAddresses");
        QTest::addColumn<int>("eachAsks");
        QTest::addColumn<bool>("newcomerAsks");
        QTest::addColumn<qint64>("standing");
        constexpr int kBusy = ClaimedNameCheck::kBusyNetworkAddresses;
        QTest::newRow("a neighbour asking again and again") << 1 << 3 << false << qint64(0);
        QTest::newRow("one fewer than a busy network") << kBusy - 1 << 2 << false << qint64(0);
        QTest::newRow("exactly busy") << kBusy << 2 << false << qint64(2 * kBusy);
        QTest::newRow("one past") << kBusy + 1 << 1 << false << qint64(kBusy + 1);
        QTest::newRow("busy with him: the others' only") << kBusy - 1 << 1 << true << qint64(kBusy - 1);
    }

    void NetworkStanding()
    {
        QFETCH(int, askingAddresses);
        QFETCH(int, eachAsks);
        QFETCH(bool, newcomerAsks);
        QFETCH(qint64, standing);
        ClaimedNameCheck l_check;
        for (int l_address = 0; l_address < askingAddresses; ++l_address)
            for (int l_index = 0; l_index < eachAsks; ++l_index)
                l_check.Asked(kLiar + quint32(l_address) * 16, 8, 0, QStringLiteral("made up %1").arg(l_index));
        if (newcomerAsks)
            l_check.Asked(kNeighbour, 8, 0, QStringLiteral("nina"));
        QCOMPARE(l_check.NetworkStanding(kNeighbour), standing);
        QCOMPARE(l_check.NetworkStanding(Clean(0)), qint64(0));
        // Answered, the questions leave the network's count, and with them its addresses.
        for (int l_address = 0; l_address < askingAddresses; ++l_address)
            for (int l_index = 0; l_index < eachAsks; ++l_index)
                l_check.Answered(kLiar + quint32(l_address) * 16, true, 0, QStringLiteral("made up %1").arg(l_index));
        QCOMPARE(l_check.NetworkStanding(kNeighbour), qint64(0));
    }

    // The order claims waiting for a turn are asked about in, the false claims of the liar and of
    // liars - 1 other addresses of his network answered at liedMs (and each of his claims found false
    // as it is asked): the watched claim is asked about after askedBefore others (-1: any), by
    // askedByMs. Before, all of a network's false claims counted first: a neighbour of one liar stood
    // behind every clean claim, a crowd's too.
    void LiarsAreAskedAboutAfterOthers_data()
    {
        QTest::addColumn<int>("lies");
        QTest::addColumn<int>("liars");
        QTest::addColumn<qint64>("liedMs");
        QTest::addColumn<QVector<WaitingClaim>>("claims");
        QTest::addColumn<int>("watched");
        QTest::addColumn<int>("askedBefore");
        QTest::addColumn<qint64>("askedByMs");

        // The budget spent at 0 ms, a question comes back every 1000 / 32 ms.
        const auto Turns = [](int i_count) {
            return qint64(i_count) * 1000 / ClaimedNameCheck::kQuestionsPerSecond + 1;
        };
        const QString l_crowd = QStringLiteral("crowd");
        const QString l_nina = QStringLiteral("nina");
        constexpr int kLyingNetwork = ClaimedNameCheck::kLyingNetworkAddresses;
        QTest::newRow("a newcomer from a clean network before a liar's older claims")
            << 4 << 1 << qint64(-100) << (From(kLiar, l_crowd, 20, 0, 0, false) + FromClean(1, 0, 0)) << 20 << 0
            << Turns(1);
        QTest::newRow("a liar's claim is asked once the clean ones are done")
            << 4 << 1 << qint64(-100) << (From(kLiar, l_crowd, 1, 0, 0, false) + FromClean(10, 0, 0)) << 0 << 10
            << Turns(11);
        const QVector<WaitingClaim> l_besideLiar =
            From(kLiar, l_crowd, 10, 0, 0, false) + From(kNeighbour, l_nina, 1, 0, 0, true) + FromClean(3, 0, 0);
        QTest::newRow("a neighbour of a liar as soon as any clean claim as old")
            << 4 << 1 << qint64(-100) << l_besideLiar << 10 << 0 << Turns(1);
        QTest::newRow("a neighbour where one fewer than a lying network lied: as a clean one")
            << 4 << kLyingNetwork - 1 << qint64(-100) << l_besideLiar << 10 << 0 << Turns(1);
        QTest::newRow("a new address of a network that keeps lying after clean ones, before the liars' own")
            << 1 << kLyingNetwork + 1 << qint64(-100) << l_besideLiar << 10 << 3 << Turns(4);
        QTest::newRow("bob behind the liar's address is asked within the rate")
            << 4 << 1 << qint64(-100)
            << (From(kLiar, l_crowd, 5, 0, 0, false) + From(kLiar, QStringLiteral("bob"), 1, 0, 0, true) +
                FromClean(3, 0, 0))
            << 5 << 8 << Turns(9);
        QTest::newRow("a network that lied long ago is as good as new")
            << 4 << kLyingNetwork << -20 * ClaimedNameCheck::kFalseClaimHalfLifeMs
            << (From(kLiar, l_crowd, 1, 0, 0, true) + FromClean(3, 0, 0)) << 0 << 0 << Turns(1);
        // Clean claims coming faster than the rate, for longer than a liar's claim is deferred.
        QTest::newRow("a liar's claim waiting long goes before newer clean ones")
            << 4 << 1 << qint64(-100) << (From(kLiar, l_crowd, 1, 0, 0, false) + FromClean(800, 1, 20)) << 0 << -1
            << ClaimedNameCheck::kLongestDeferMs + Turns(1);
    }

    void LiarsAreAskedAboutAfterOthers()
    {
        QFETCH(int, lies);
        QFETCH(int, liars);
        QFETCH(qint64, liedMs);
        QFETCH(QVector<WaitingClaim>, claims);
        QFETCH(int, watched);
        QFETCH(int, askedBefore);
        QFETCH(qint64, askedByMs);
        ClaimedNameCheck l_check;
        // Times as a clock gives them, after the lies.
        const qint64 l_startMs = 1000 - liedMs;
        for (int l_liar = 0; l_liar < liars; ++l_liar)
            for (int l_index = 0; l_index < lies; ++l_index) {
                // The liar's own address, then others of his network, none the neighbour's.
                const quint32 l_address = kLiar + quint32(l_liar) * 16;
                l_check.Asked(l_address, 8, l_startMs + liedMs, QStringLiteral("made up"));
                l_check.Answered(l_address, false, l_startMs + liedMs, QStringLiteral("made up"));
            }
        const std::vector<qint64> l_askedAt = AskInTurn(l_check, claims, l_startMs, askedByMs);
        const qint64 l_watchedAt = l_askedAt[size_t(watched)];
        QVERIFY2(l_watchedAt >= 0, qPrintable(QStringLiteral("not asked by %1 ms").arg(askedByMs)));
        if (askedBefore >= 0) {
            const auto l_before = std::count_if(l_askedAt.begin(), l_askedAt.end(),
                                                [&](qint64 i_atMs) { return i_atMs >= 0 && i_atMs < l_watchedAt; });
            QCOMPARE(int(l_before), askedBefore);
        }
    }

    // An answer frees its question's place, whatever it says: an address whose claims failed is not
    // held back, nor anybody behind it.
    void AnswerFreesItsPlace()
    {
        ClaimedNameCheck l_check;
        for (int l_index = 0; l_index < ClaimedNameCheck::kMaxInFlight; ++l_index)
            l_check.Asked(kStranger, 8, 0, QStringLiteral("made up %1").arg(l_index % 7));
        const qint64 l_refilledMs = 120000;
        QCOMPARE(l_check.TurnOf(kBob, 8, l_refilledMs, QStringLiteral("bob")), ClaimedNameCheck::Turn::Wait);
        l_check.Answered(kStranger, false, l_refilledMs, QStringLiteral("made up 3"));
        QCOMPARE(l_check.InFlight(), ClaimedNameCheck::kMaxInFlight - 1);
        QCOMPARE(l_check.TurnOf(kStranger, 8, l_refilledMs, QStringLiteral("bob")), ClaimedNameCheck::Turn::Ask);
        // An answer for a question never asked frees nothing.
        l_check.Answered(kBob, true, l_refilledMs, QStringLiteral("bob"));
        QCOMPARE(l_check.InFlight(), ClaimedNameCheck::kMaxInFlight - 1);
    }

    // An answer that places the user elsewhere, or nowhere, is a false claim of the asking address: it
    // weighs one claim when it comes and half as much every half-life after; a true claim, or an answer
    // to a question never asked, weighs nothing. The network is charged only for a lie from an address
    // that had none of its own: a stranger lying again from his address is his alone. Before, every lie
    // weighed on the network, and a neighbour in the same /24 stood behind a crowd for it.
    void FalseClaimsFade()
    {
        ClaimedNameCheck l_check;
        constexpr qint64 kWeight = ClaimedNameCheck::kFalseClaimWeight;
        constexpr qint64 kHalfLife = ClaimedNameCheck::kFalseClaimHalfLifeMs;
        const auto Lie = [&](quint32 i_address, qint64 i_nowMs, bool i_false = true) {
            l_check.Asked(i_address, 8, i_nowMs, QStringLiteral("made up"));
            l_check.Answered(i_address, !i_false, i_nowMs, QStringLiteral("made up"));
        };
        Lie(kBob, 0, false);
        QCOMPARE(l_check.AddressFalseClaimsOf(kBob, 0), qint64(0));
        QCOMPARE(l_check.NetworkFalseClaimsOf(kBob, 0), qint64(0));
        Lie(kStranger, 0);
        QCOMPARE(l_check.AddressFalseClaimsOf(kStranger, 0), kWeight);
        QCOMPARE(l_check.NetworkFalseClaimsOf(kBob, 0), kWeight);
        QCOMPARE(l_check.NetworkFalseClaimsOf(kOthers, 0), qint64(0));
        // The neighbour is blamed for nothing: one liar is not a network that keeps lying.
        QCOMPARE(l_check.BlameOf(kBob, 0), ClaimedNameCheck::Blame(0, 0));
        QCOMPARE(l_check.BlameOf(kStranger, 0), ClaimedNameCheck::Blame(kWeight, 0));
        // Never asked: not judged.
        l_check.Answered(kStranger, false, 0, QStringLiteral("made up"));
        QCOMPARE(l_check.AddressFalseClaimsOf(kStranger, 0), kWeight);
        QCOMPARE(l_check.AddressFalseClaimsOf(kStranger, kHalfLife), kWeight / 2);
        // Again from his address: his own, the network's weight only ages.
        Lie(kStranger, kHalfLife);
        QCOMPARE(l_check.AddressFalseClaimsOf(kStranger, kHalfLife), kWeight + kWeight / 2);
        QCOMPARE(l_check.NetworkFalseClaimsOf(kBob, kHalfLife), kWeight / 2);
        // Ten half-lives on, less than a sixteenth of a claim: none.
        QCOMPARE(l_check.AddressFalseClaimsOf(kStranger, 10 * kHalfLife), qint64(0));
        // A clock set back ages nothing.
        QCOMPARE(l_check.AddressFalseClaimsOf(kStranger, 0), kWeight + kWeight / 2);
    }

    // A network whose new addresses lie one after another keeps lying: exactly at kLyingNetworkWeight
    // its addresses with no false claims of their own inherit its weight, one lie fewer they do not;
    // an address with false claims of its own is blamed for its own only, and goes after any new one.
    void ANetworkThatKeepsLyingBlamesItsNewAddresses_data()
    {
        QTest::addColumn<int>("newLiars");
        QTest::addColumn<qint64>("newcomerBlame");
        constexpr int kLiars = ClaimedNameCheck::kLyingNetworkAddresses;
        QTest::newRow("one liar") << 1 << qint64(0);
        QTest::newRow("one fewer than a network that keeps lying") << kLiars - 1 << qint64(0);
        QTest::newRow("exactly at the limit") << kLiars << ClaimedNameCheck::kLyingNetworkWeight;
        QTest::newRow("one past") << kLiars + 1
                                  << ClaimedNameCheck::kLyingNetworkWeight + ClaimedNameCheck::kFalseClaimWeight;
    }

    void ANetworkThatKeepsLyingBlamesItsNewAddresses()
    {
        QFETCH(int, newLiars);
        QFETCH(qint64, newcomerBlame);
        ClaimedNameCheck l_check;
        for (int l_index = 0; l_index < newLiars; ++l_index)
            for (int l_again = 0; l_again < 3; ++l_again) {
                l_check.Asked(kLiar + quint32(l_index) * 16, 8, 0, QStringLiteral("made up"));
                l_check.Answered(kLiar + quint32(l_index) * 16, false, 0, QStringLiteral("made up"));
            }
        QCOMPARE(l_check.BlameOf(kNeighbour, 0), ClaimedNameCheck::Blame(0, newcomerBlame));
        QCOMPARE(l_check.BlameOf(kLiar, 0), ClaimedNameCheck::Blame(3 * ClaimedNameCheck::kFalseClaimWeight, 0));
        QVERIFY(l_check.BlameOf(kNeighbour, 0) < l_check.BlameOf(kLiar, 0));
        QCOMPARE(l_check.BlameOf(Clean(0), 0), ClaimedNameCheck::Blame(0, 0));
    }

    // The networks and addresses remembered are bounded: one more than the bound forgets the lightest,
    // not the one that lied most, and those weighing nothing any more go first.
    void FalseClaimNetworksAreBounded()
    {
        ClaimedNameCheck l_check;
        // Each lies from an address of its own network: both memories fill alike.
        static_assert(ClaimedNameCheck::kMaxFalseClaimAddresses == ClaimedNameCheck::kMaxFalseClaimNetworks);
        constexpr int kBound = ClaimedNameCheck::kMaxFalseClaimAddresses;
        const auto Network = [](int i_index) { return 0x0a000001u + (quint32(i_index) << 8); };
        const auto Lie = [&](quint32 i_address, qint64 i_nowMs) {
            l_check.Asked(i_address, 8, i_nowMs, QStringLiteral("made up"));
            l_check.Answered(i_address, false, i_nowMs, QStringLiteral("made up"));
        };
        // The first lied long ago; the second longer ago still, and weighs least.
        Lie(Network(0), 500);
        Lie(Network(1), 0);
        for (int l_index = 2; l_index < kBound; ++l_index)
            Lie(Network(l_index), 1000);
        QCOMPARE(l_check.FalseClaimNetworkCount(), kBound);
        QCOMPARE(l_check.FalseClaimAddressCount(), kBound);
        Lie(Network(kBound), 2000);
        QCOMPARE(l_check.FalseClaimNetworkCount(), kBound);
        QCOMPARE(l_check.FalseClaimAddressCount(), kBound);
        QCOMPARE(l_check.NetworkFalseClaimsOf(Network(1), 2000), qint64(0));
        QCOMPARE(l_check.AddressFalseClaimsOf(Network(1), 2000), qint64(0));
        for (const int l_index : {0, 2, kBound - 1, kBound}) {
            QVERIFY(l_check.NetworkFalseClaimsOf(Network(l_index), 2000) > 0);
            QVERIFY(l_check.AddressFalseClaimsOf(Network(l_index), 2000) > 0);
        }
        // Long after, all weigh nothing: the next network's makes room for itself and the rest go.
        Lie(Network(kBound + 1), 1000 * ClaimedNameCheck::kFalseClaimHalfLifeMs);
        QCOMPARE(l_check.FalseClaimNetworkCount(), 1);
        QCOMPARE(l_check.FalseClaimAddressCount(), 1);
    }

    // The names on their way are bounded in bytes too: what the server holds for us.
    void NameBytesOnTheirWayAreBounded()
    {
        ClaimedNameCheck l_check;
        constexpr qint64 kLongest = 131072;
        const int l_longest = int(ClaimedNameCheck::kMaxInFlightNameBytes / kLongest);
        for (int l_index = 0; l_index < l_longest; ++l_index)
            l_check.Asked(kOthers + quint32(l_index), kLongest, 0);
        QCOMPARE(l_check.InFlightNameBytes(), ClaimedNameCheck::kMaxInFlightNameBytes);
        // Past the time the rate's bytes take to come back.
        const qint64 l_refilledMs = 600000;
        QCOMPARE(l_check.TurnOf(kBob, 8, l_refilledMs), ClaimedNameCheck::Turn::Wait);
        l_check.Abandoned(kOthers);
        QCOMPARE(l_check.TurnOf(kBob, 8, l_refilledMs), ClaimedNameCheck::Turn::Ask);
    }

    // A user placed elsewhere is asked about again once per interval for each address claiming his
    // name: a stranger's claim from one address leaves the question his own new address needs. Before,
    // one claim from anywhere spent it for everyone.
    void UserPlacedElsewhereIsAskedAgainOncePerInterval()
    {
        ClaimedNameCheck l_check;
        QVERIFY(l_check.MayAskAgain(QStringLiteral("bob"), kOthers, 0));
        QVERIFY(!l_check.MayAskAgain(QStringLiteral("bob"), kOthers, ClaimedNameCheck::kAskAgainIntervalMs - 1));
        QVERIFY(l_check.MayAskAgain(QStringLiteral("carol"), kOthers, 1));
        QVERIFY(l_check.MayAskAgain(QStringLiteral("bob"), kBob, 2));
        QVERIFY(!l_check.MayAskAgain(QStringLiteral("bob"), kBob, 3));
        QVERIFY(l_check.MayAskAgain(QStringLiteral("bob"), kOthers, ClaimedNameCheck::kAskAgainIntervalMs));
    }

    // The names and addresses asked again within the interval fill what is remembered: one address
    // claiming many names gives way to a newcomer's address, its oldest first; the greedy address's
    // next is refused, as is nothing of an address holding little. Before, every one past the bound
    // was refused until the interval ended, the user's own too.
    void AskedAgainIsSharedAmongAddresses()
    {
        ClaimedNameCheck l_check;
        const int l_greedy = ClaimedNameCheck::kMaxAskedAgain - 4;
        for (int l_index = 0; l_index < l_greedy; ++l_index)
            QVERIFY(l_check.MayAskAgain(QStringLiteral("name %1").arg(l_index), kOthers, l_index));
        for (int l_index = 0; l_index < 4; ++l_index)
            QVERIFY(l_check.MayAskAgain(QStringLiteral("bob"), kOthers + 1 + quint32(l_index), l_greedy));
        QCOMPARE(l_check.AskedAgainCount(), ClaimedNameCheck::kMaxAskedAgain);

        QVERIFY(l_check.MayAskAgain(QStringLiteral("bob"), kBob, l_greedy + 1));
        QCOMPARE(l_check.AskedAgainCount(), ClaimedNameCheck::kMaxAskedAgain);
        // The greedy address is at the most now: neither its newest nor a new name of its is noted.
        QVERIFY(!l_check.MayAskAgain(QStringLiteral("name %1").arg(l_greedy - 1), kOthers, l_greedy + 2));
        QVERIFY(!l_check.MayAskAgain(QStringLiteral("another"), kOthers, l_greedy + 2));
        QVERIFY(l_check.MayAskAgain(QStringLiteral("carol"), kOthers + 1, l_greedy + 3));
        QCOMPARE(l_check.AskedAgainCount(), ClaimedNameCheck::kMaxAskedAgain);
        // Past the interval everything is forgotten as room is needed.
        QVERIFY(l_check.MayAskAgain(QStringLiteral("another"), kOthers,
                                    l_greedy + 3 + ClaimedNameCheck::kAskAgainIntervalMs));
    }

    // Questions come back at 32 a second, up to the burst of 16: one after 1/32 s, not before.
    void QuestionsComeBackAtTheirRate()
    {
        ClaimedNameCheck l_check;
        for (int l_index = 0; l_index < 16; ++l_index) {
            QCOMPARE(l_check.TurnOf(kOthers + quint32(l_index), 8, 0), ClaimedNameCheck::Turn::Ask);
            l_check.Asked(kOthers + quint32(l_index), 8, 0);
        }
        QCOMPARE(l_check.TurnOf(kBob, 8, 0), ClaimedNameCheck::Turn::Wait);
        QCOMPARE(l_check.TurnOf(kBob, 8, 31), ClaimedNameCheck::Turn::Wait);
        QCOMPARE(l_check.TurnOf(kBob, 8, 32), ClaimedNameCheck::Turn::Ask);
        l_check.Asked(kBob, 8, 32);
        // Half a second fills the burst again, and no more.
        for (int l_index = 0; l_index < 16; ++l_index) {
            const quint32 l_address = kOthers + 64 + quint32(l_index);
            QCOMPARE(l_check.TurnOf(l_address, 8, 532), ClaimedNameCheck::Turn::Ask);
            l_check.Asked(l_address, 8, 532);
        }
        QCOMPARE(l_check.TurnOf(kStranger, 8, 532), ClaimedNameCheck::Turn::Wait);
    }

    // A clock set back (by the user, or a test's clock ending) leaves the budgets filling from then
    // on. Before, no question went out until the clock read as late as before.
    void ClockSetBackStopsNothing()
    {
        ClaimedNameCheck l_check;
        const qint64 l_laterMs = 200000;
        for (int l_index = 0; l_index < ClaimedNameCheck::kQuestionBurst; ++l_index) {
            QCOMPARE(l_check.TurnOf(kOthers + quint32(l_index), 8, l_laterMs), ClaimedNameCheck::Turn::Ask);
            l_check.Asked(kOthers + quint32(l_index), 8, l_laterMs);
        }
        QCOMPARE(l_check.TurnOf(kBob, 8, 1000), ClaimedNameCheck::Turn::Wait);
        QCOMPARE(l_check.TurnOf(kBob, 8, 1032), ClaimedNameCheck::Turn::Ask);
    }

    // A pass over the claims waiting for a turn reads the clock once, as it begins, while each question
    // it asks goes out later: a time a little before the last one given fills nothing twice, and ten
    // passes a second ask 32 questions a second. Before, each such time started the filling again
    // from it, every question counted the stretch since the pass began once more, and each pass asked
    // about every claim waiting.
    void TimesReadEarlierFillNothingTwice()
    {
        ClaimedNameCheck l_check;
        for (int l_index = 0; l_index < ClaimedNameCheck::kQuestionBurst; ++l_index)
            l_check.Asked(kOthers + quint32(l_index), 8, 0);
        constexpr qint64 kAskingMs = 20;
        constexpr int kWaiting = 50;
        int l_asked = 0;
        qint64 l_nowMs = 0;
        for (qint64 l_passMs = 100; l_passMs <= 1000; l_passMs += 100) {
            l_nowMs = std::max(l_nowMs, l_passMs);
            for (int l_index = 0; l_index < kWaiting; ++l_index) {
                const quint32 l_address = kOthers + 64 + quint32(l_index);
                if (l_check.TurnOf(l_address, 8, l_passMs) == ClaimedNameCheck::Turn::Wait)
                    break;
                l_nowMs += kAskingMs;
                l_check.Asked(l_address, 8, l_nowMs);
                ++l_asked;
                // Answered at once: only the rate holds them back.
                l_check.Answered(l_address, false, l_nowMs);
            }
        }
        QVERIFY2(l_asked <= ClaimedNameCheck::kQuestionsPerSecond * l_nowMs / 1000,
                 qPrintable(QStringLiteral("%1 questions in %2 ms").arg(l_asked).arg(l_nowMs)));
        QVERIFY(l_asked > 0);
    }

    // Name bytes come back at 64 KiB a second, up to the burst of 132 KiB.
    void NameBytesComeBackAtTheirRate_data()
    {
        QTest::addColumn<qint64>("laterMs");
        QTest::addColumn<qint64>("nameBytes");
        QTest::addColumn<ClaimedNameCheck::Turn>("turn");
        // The longest name leaves 4 KiB of the burst.
        using T = ClaimedNameCheck::Turn;
        QTest::newRow("what a second brings") << qint64(1000) << qint64(4096 + 65536) << T::Ask;
        QTest::newRow("a byte more") << qint64(1000) << qint64(4096 + 65537) << T::Wait;
        QTest::newRow("what two seconds bring") << qint64(2000) << qint64(4096 + 2 * 65536) << T::Ask;
        QTest::newRow("never past the burst") << qint64(60000) << qint64(132 * 1024 + 1) << T::Wait;
    }

    void NameBytesComeBackAtTheirRate()
    {
        QFETCH(qint64, laterMs);
        QFETCH(qint64, nameBytes);
        QFETCH(ClaimedNameCheck::Turn, turn);
        ClaimedNameCheck l_check;
        QCOMPARE(l_check.TurnOf(kOthers, 131072, 0), ClaimedNameCheck::Turn::Ask);
        l_check.Asked(kOthers, 131072, 0);
        QCOMPARE(l_check.TurnOf(kBob, 4097, 0), ClaimedNameCheck::Turn::Wait);
        QCOMPARE(l_check.TurnOf(kBob, nameBytes, laterMs), turn);
    }

    // A question whose answer will never come (the server went away) gives its place back.
    void AnAbandonedQuestionGivesItsPlaceBack()
    {
        ClaimedNameCheck l_check;
        for (int l_index = 0; l_index < 4; ++l_index)
            l_check.Asked(kBob, 8, 0);
        l_check.Abandoned(kBob);
        QCOMPARE(l_check.InFlight(), 3);
        QCOMPARE(l_check.InFlightFrom(kBob), 3);

        // The total: 1,024 unanswered questions stop all asking until one is given up.
        ClaimedNameCheck l_full;
        for (int l_index = 0; l_index < 1024; ++l_index)
            l_full.Asked(kOthers + quint32(l_index), 8, 0);
        const qint64 l_refilledMs = 120000;
        QCOMPARE(l_full.TurnOf(kBob, 8, l_refilledMs), ClaimedNameCheck::Turn::Wait);
        l_full.Abandoned(kOthers);
        QCOMPARE(l_full.InFlight(), 1023);
        QCOMPARE(l_full.TurnOf(kBob, 8, l_refilledMs), ClaimedNameCheck::Turn::Ask);
        // A question never asked is not given back.
        l_full.Abandoned(kOthers);
        QCOMPARE(l_full.InFlight(), 1023);
    }

    // A network is remembered while questions from it are on their way, and forgotten with its last:
    // one answered, one given up, from two addresses of one network beside a second network; else a
    // crowd from ever new networks would leave a record of each behind.
    void NetworksWithNothingOnTheirWayAreForgotten()
    {
        ClaimedNameCheck l_check;
        const quint32 l_neighbour = kStranger + 1;
        const quint32 l_elsewhere = kStranger + 0x100;
        l_check.Asked(kStranger, 8, 0, QStringLiteral("a"));
        l_check.Asked(l_neighbour, 8, 0, QStringLiteral("b"));
        l_check.Asked(l_elsewhere, 8, 0, QStringLiteral("c"));
        QCOMPARE(l_check.InFlightNetworkCount(), 2);
        l_check.Answered(kStranger, false, 0, QStringLiteral("a"));
        QCOMPARE(l_check.InFlightNetworkCount(), 2);
        l_check.Abandoned(l_neighbour, QStringLiteral("b"));
        QCOMPARE(l_check.InFlightNetworkCount(), 1);
        l_check.Answered(l_elsewhere, true, 0, QStringLiteral("c"));
        QCOMPARE(l_check.InFlightNetworkCount(), 0);
        QCOMPARE(l_check.InFlight(), 0);
    }

    // Random questions asked, answered and given up, and time passing, against a plain model: a claim
    // waits only when a total is spent (the rate's questions or bytes, or those on their way), never for
    // what its address or name has on its way; where it stands is what they have on their way. The clock
    // is set back now and then, and times are read up to a second before the last one given (a pass
    // that read the clock as it began): the budgets fill from the later time, and the false claims age
    // from their latest. Users placed elsewhere are asked about again once per interval for each
    // address, and again at once when the clock was set back before the last time.
    // QUILLFEN_TEST_SEED reruns one seed (tests/support/TestSeeds.h).
    void RandomAgainstModel_data() { AddSeedRows(8); }

    void RandomAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        ClaimedNameCheck l_check;
        // The model: the questions on their way, and the rate's two budgets.
        std::vector<std::tuple<quint32, QString, qint64>> l_onTheirWay;
        double l_questions = ClaimedNameCheck::kQuestionBurst;
        double l_bytes = ClaimedNameCheck::kNameByteBurst;
        qint64 l_clockMs = 0;
        std::optional<qint64> l_refilledMs;
        // The false claims answered, by network and by address, with when: each counts from the latest
        // time any of them came, since a clock set back ages nothing.
        std::map<quint32, std::vector<qint64>> l_falseClaims;
        std::map<quint32, std::vector<qint64>> l_falseFromAddress;
        const auto NoteFalse = [](std::vector<qint64>& io_times, qint64 i_atMs) {
            io_times.push_back(io_times.empty() ? i_atMs : std::max(io_times.back(), i_atMs));
        };
        // Users asked about again, by name and address, with when.
        std::map<std::pair<QString, quint32>, qint64> l_askedAgain;
        int l_asked = 0;
        int l_waited = 0;
        for (int l_step = 0; l_step < 4000; ++l_step) {
            const QString l_where = QStringLiteral("seed %1 step %2").arg(seed).arg(l_step);
            const int l_what = Pick(10);
            if (l_what == 0) {
                // Time passes; now and then a long while, while the server answers nothing; now and then
                // the clock is set back.
                if (Pick(10) == 0)
                    l_clockMs -= ClaimedNameCheck::kReadLateMs + 1 + Pick(120000);
                else
                    l_clockMs += Pick(4) == 0 ? 1000 * Pick(5) : Pick(50);
                continue;
            }
            // Read as the step began, or up to a second before the last time given.
            const qint64 l_nowMs = Pick(4) == 0 ? l_clockMs - Pick(ClaimedNameCheck::kReadLateMs + 1) : l_clockMs;
            if (l_what == 9 && Pick(3) == 0) {
                const QString l_user = QStringLiteral("n%1").arg(Pick(4));
                const quint32 l_address = Pick(3) == 0 ? kOthers + quint32(Pick(200)) : kStranger + quint32(Pick(3));
                const auto l_found = l_askedAgain.find({l_user, l_address});
                const bool l_may = l_found == l_askedAgain.end() ||
                                   l_nowMs - l_found->second >= ClaimedNameCheck::kAskAgainIntervalMs ||
                                   l_nowMs < l_found->second;
                QVERIFY2(l_check.MayAskAgain(l_user, l_address, l_nowMs) == l_may, qPrintable(l_where));
                if (l_may)
                    l_askedAgain[{l_user, l_address}] = l_nowMs;
                QCOMPARE(l_check.AskedAgainCount(), int(l_askedAgain.size()));
                continue;
            }
            if (l_what <= 2 && !l_onTheirWay.empty() && Pick(4) == 0) {
                const size_t l_index = size_t(Pick(int(l_onTheirWay.size())));
                const quint32 l_address = std::get<0>(l_onTheirWay[l_index]);
                const QString l_name = std::get<1>(l_onTheirWay[l_index]);
                if (Pick(2) == 0) {
                    const bool l_placedThere = Pick(2) == 0;
                    // The network is charged only for an address with no false claims of its own (that
                    // weight the model checks below).
                    const bool l_newLiar = l_check.AddressFalseClaimsOf(l_address, l_nowMs) == 0;
                    l_check.Answered(l_address, l_placedThere, l_nowMs, l_name);
                    if (!l_placedThere) {
                        if (l_newLiar)
                            NoteFalse(l_falseClaims[l_address & 0xffffff00u], l_nowMs);
                        NoteFalse(l_falseFromAddress[l_address], l_nowMs);
                    }
                } else {
                    l_check.Abandoned(l_address, l_name);
                }
                // The oldest of that address and name ends: alike, whichever it is.
                const auto l_same = std::find_if(l_onTheirWay.begin(), l_onTheirWay.end(), [&](const auto& i_question) {
                    return std::get<0>(i_question) == l_address && std::get<1>(i_question) == l_name;
                });
                l_onTheirWay.erase(l_same);
                continue;
            }
            // A claim from a crowd address or a newcomer's, under a few names, now and then a long one.
            const quint32 l_address = Pick(3) == 0 ? kOthers + quint32(Pick(200)) : kStranger + quint32(Pick(3));
            const QString l_name = QStringLiteral("n%1").arg(Pick(4));
            const qint64 l_size = Pick(10) == 0 ? 1 + Pick(131072) : 1 + Pick(64);
            qint64 l_heldBytes = 0;
            qint64 l_fromAddress = 0;
            qint64 l_fromName = 0;
            for (const auto& l_question : l_onTheirWay) {
                l_heldBytes += std::get<2>(l_question);
                l_fromAddress += std::get<0>(l_question) == l_address ? 1 : 0;
                l_fromName += std::get<0>(l_question) == l_address && std::get<1>(l_question) == l_name ? 1 : 0;
            }
            // The budgets fill from the first time the check is asked, over the stretch from the latest
            // time given to a later one; a time more than a second before it is the clock set back, and
            // they fill from it on.
            if (l_refilledMs && l_nowMs < *l_refilledMs - ClaimedNameCheck::kReadLateMs)
                l_refilledMs = l_nowMs;
            if (l_refilledMs && l_nowMs > *l_refilledMs) {
                const double l_seconds = double(l_nowMs - *l_refilledMs) / 1000.0;
                l_questions = std::min(double(ClaimedNameCheck::kQuestionBurst),
                                       l_questions + l_seconds * ClaimedNameCheck::kQuestionsPerSecond);
                l_bytes = std::min(double(ClaimedNameCheck::kNameByteBurst),
                                   l_bytes + l_seconds * double(ClaimedNameCheck::kNameBytesPerSecond));
            }
            if (!l_refilledMs || l_nowMs > *l_refilledMs)
                l_refilledMs = l_nowMs;
            const bool l_room = l_questions >= 1 && l_bytes >= double(l_size) &&
                                qint64(l_onTheirWay.size()) < ClaimedNameCheck::kMaxInFlight &&
                                l_heldBytes + l_size <= ClaimedNameCheck::kMaxInFlightNameBytes;
            QCOMPARE(l_check.Standing(l_address, l_name), std::make_pair(l_fromAddress, l_fromName));
            // Each false claim of the network, and of the address, weighs its weight halved every
            // half-life since, or since the latest when the time read is before it (a fraction of a unit
            // apart, as rounded).
            const auto Weight = [&](const std::vector<qint64>& i_times) {
                if (i_times.empty())
                    return 0.0;
                const qint64 l_agedToMs = std::max(l_nowMs, i_times.back());
                double l_weight = 0;
                for (const qint64 l_atMs : i_times)
                    l_weight +=
                        double(ClaimedNameCheck::kFalseClaimWeight) *
                        std::exp2(-double(l_agedToMs - l_atMs) / double(ClaimedNameCheck::kFalseClaimHalfLifeMs));
                return l_weight;
            };
            const double l_networkWeight = Weight(l_falseClaims[l_address & 0xffffff00u]);
            const double l_addressWeight = Weight(l_falseFromAddress[l_address]);
            QVERIFY2(std::abs(double(l_check.NetworkFalseClaimsOf(l_address, l_nowMs)) - l_networkWeight) < 1.001,
                     qPrintable(l_where));
            QVERIFY2(std::abs(double(l_check.AddressFalseClaimsOf(l_address, l_nowMs)) - l_addressWeight) < 1.001,
                     qPrintable(l_where));
            // The blame is the address's own; the network's only for an address with none, and only once
            // the network keeps lying (away from the limits, where rounding could tell either way).
            const ClaimedNameCheck::Blame l_blame = l_check.BlameOf(l_address, l_nowMs);
            QCOMPARE(l_blame.first, l_check.AddressFalseClaimsOf(l_address, l_nowMs));
            if (l_addressWeight >= 1.001)
                QVERIFY2(l_blame.second == 0, qPrintable(l_where));
            else if (l_addressWeight < 0.999 && l_networkWeight >= ClaimedNameCheck::kLyingNetworkWeight + 1.001)
                QVERIFY2(l_blame.second > 0, qPrintable(l_where));
            else if (l_networkWeight < ClaimedNameCheck::kLyingNetworkWeight - 1.001)
                QVERIFY2(l_blame.second == 0, qPrintable(l_where));
            const ClaimedNameCheck::Turn l_turn = l_check.TurnOf(l_address, l_size, l_nowMs, l_name);
            QVERIFY2((l_turn == ClaimedNameCheck::Turn::Ask) == l_room, qPrintable(l_where));
            if (!l_room) {
                ++l_waited;
                continue;
            }
            ++l_asked;
            l_check.Asked(l_address, l_size, l_nowMs, l_name);
            l_onTheirWay.emplace_back(l_address, l_name, l_size);
            l_questions -= 1;
            l_bytes -= double(l_size);
            QCOMPARE(l_check.InFlight(), int(l_onTheirWay.size()));
        }
        QVERIFY(l_asked > 0);
        QVERIFY(l_waited > 0);
    }
};

QTEST_GUILESS_MAIN(TestClaimedNameCheck)
#include "tst_ClaimedNameCheck.moc"
