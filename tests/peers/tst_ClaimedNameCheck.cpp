#include <QtTest>

#include "peers/ClaimedNameCheck.h"

#include <optional>

Q_DECLARE_METATYPE(ClaimedNameCheck::Verdict)
Q_DECLARE_METATYPE(ClaimedNameCheck::Turn)

namespace {

constexpr quint32 kBob = 0x7f000002;
constexpr quint32 kStranger = 0x7f000003;
constexpr quint32 kOthers = 0x7f000100;

}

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
    // questions from other addresses just before, each about a name of askedBytes.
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
        // A failure slows the address, it never shuts it: a claim from there is asked about, one at a time.
        QTest::newRow("after a failure, still asked")
            << 1 << qint64(-999) << 0 << 0 << qint64(0) << qint64(8) << T::Ask;
        QTest::newRow("after a failure, one at a time")
            << 1 << qint64(-999) << 1 << 0 << qint64(0) << qint64(8) << T::Wait;
        QTest::newRow("a few at a time again once the slowing is over")
            << 1 << qint64(-1000) << 1 << 0 << qint64(0) << qint64(8) << T::Ask;
        QTest::newRow("each failure doubles the slowing")
            << 3 << qint64(-3999) << 1 << 0 << qint64(0) << qint64(8) << T::Wait;
        QTest::newRow("the slowing lasts at most a minute")
            << 20 << qint64(-60000) << 1 << 0 << qint64(0) << qint64(8) << T::Ask;
        QTest::newRow("a few at a time from one address")
            << 0 << qint64(0) << ClaimedNameCheck::kMaxInFlightPerAddress << 0 << qint64(0) << qint64(8) << T::Wait;
        QTest::newRow("the burst spent, a newcomer waits")
            << 0 << qint64(0) << 0 << ClaimedNameCheck::kQuestionBurst << qint64(8) << qint64(8) << T::Wait;
        QTest::newRow("the last of the burst is not for an address that failed")
            << 1 << qint64(-60000) << 0 << ClaimedNameCheck::kQuestionBurst - ClaimedNameCheck::kReservedQuestions
            << qint64(8) << qint64(8) << T::Wait;
        QTest::newRow("but for a newcomer")
            << 0 << qint64(0) << 0 << ClaimedNameCheck::kQuestionBurst - ClaimedNameCheck::kReservedQuestions
            << qint64(8) << qint64(8) << T::Ask;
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
            l_check.Asked(kStranger, 8, 0);
        for (int l_index = 0; l_index < askedBefore; ++l_index)
            l_check.Asked(kOthers + quint32(l_index), askedBytes, 0);
        QCOMPARE(l_check.TurnOf(kStranger, nameBytes, 0), turn);
    }

    // A claim the server bears out clears the address's failures; an answer frees its place.
    void AnswerFreesThePlaceAndClearsFailures()
    {
        ClaimedNameCheck l_check;
        l_check.Asked(kBob, 8, 0);
        l_check.Answered(kBob, false, 0);
        QCOMPARE(l_check.TurnOf(kBob, 8, 999), ClaimedNameCheck::Turn::Ask);
        l_check.Asked(kBob, 8, 999);
        QCOMPARE(l_check.TurnOf(kBob, 8, 999), ClaimedNameCheck::Turn::Wait);
        l_check.Abandoned(kBob);
        for (int l_index = 0; l_index < ClaimedNameCheck::kMaxInFlightPerAddress; ++l_index)
            l_check.Asked(kBob, 8, 1000);
        QCOMPARE(l_check.TurnOf(kBob, 8, 1000), ClaimedNameCheck::Turn::Wait);
        l_check.Answered(kBob, true, 1000);
        QCOMPARE(l_check.TurnOf(kBob, 8, 1000), ClaimedNameCheck::Turn::Ask);
        l_check.Answered(kBob, false, 1000);
        // One failure after a success pauses for the first step only.
        QCOMPARE(l_check.TurnOf(kBob, 8, 2000), ClaimedNameCheck::Turn::Ask);
        QCOMPARE(l_check.InFlight(), ClaimedNameCheck::kMaxInFlightPerAddress - 2);
    }

    // A user placed elsewhere is asked about again once per interval, whoever claims his name.
    void UserPlacedElsewhereIsAskedAgainOncePerInterval()
    {
        ClaimedNameCheck l_check;
        QVERIFY(l_check.MayAskAgain(QStringLiteral("bob"), 0));
        QVERIFY(!l_check.MayAskAgain(QStringLiteral("bob"), ClaimedNameCheck::kAskAgainIntervalMs - 1));
        QVERIFY(l_check.MayAskAgain(QStringLiteral("carol"), 1));
        QVERIFY(l_check.MayAskAgain(QStringLiteral("bob"), ClaimedNameCheck::kAskAgainIntervalMs));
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

    // A question whose answer will never come (the server went away) gives its place back, to its
    // address and to the total, without counting as a failure.
    void AnAbandonedQuestionGivesItsPlaceBack()
    {
        ClaimedNameCheck l_check;
        for (int l_index = 0; l_index < ClaimedNameCheck::kMaxInFlightPerAddress; ++l_index)
            l_check.Asked(kBob, 8, 0);
        QCOMPARE(l_check.TurnOf(kBob, 8, 1000), ClaimedNameCheck::Turn::Wait);
        l_check.Abandoned(kBob);
        QCOMPARE(l_check.InFlight(), ClaimedNameCheck::kMaxInFlightPerAddress - 1);
        QCOMPARE(l_check.TurnOf(kBob, 8, 1000), ClaimedNameCheck::Turn::Ask);
        QCOMPARE(l_check.FailuresOf(kBob), 0);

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
};

QTEST_GUILESS_MAIN(TestClaimedNameCheck)
#include "tst_ClaimedNameCheck.moc"
