#include "store/base/SliceBudget.h"
#include "tests/support/SliceBudgetMachine.h"
#include "tests/support/TestSeeds.h"

#include <QRandomGenerator>
#include <QtTest>

class tst_SliceBudget : public QObject
{
    Q_OBJECT

private slots:
    // On the real timer: a slice whose time is spent at once still does its first portion (and
    // always its first unit), and ends at that portion's last unit.
    void EndsAtItsFirstPortionOnceItsTimeIsSpent_data()
    {
        QTest::addColumn<int>("unitsBeforeTiming");
        QTest::addColumn<int>("lastUnit");
        QTest::newRow("no portion") << 0 << 1;
        QTest::newRow("one unit") << 1 << 1;
        QTest::newRow("two units") << 2 << 1;
        QTest::newRow("three units") << 3 << 2;
        QTest::newRow("the default portion") << SliceBudget::kUnitsBeforeTiming << SliceBudget::kUnitsBeforeTiming - 1;
    }

    void EndsAtItsFirstPortionOnceItsTimeIsSpent()
    {
        QFETCH(int, unitsBeforeTiming);
        QFETCH(int, lastUnit);
        SliceBudget l_budget(0, unitsBeforeTiming);
        for (int l_unit = 1; l_unit <= lastUnit; ++l_unit)
            QVERIFY2(l_budget.Spend(), qPrintable(QString::number(l_unit)));
        QVERIFY(!l_budget.Spend());
        QVERIFY(l_budget.IsSpent());
        QVERIFY(!l_budget.Spend());
    }

    // On the real timer, a slice of an hour and one without a limit let a million units go on.
    void GoesOnWhileItsTimeLasts()
    {
        SliceBudget l_hour(qint64(3600) * 1000 * 1000 * 1000);
        SliceBudget l_unlimited = SliceBudget::Unlimited();
        for (int l_unit = 0; l_unit < 1000000; ++l_unit) {
            QVERIFY(l_hour.Spend());
            QVERIFY(l_unlimited.Spend());
        }
    }

    void UnitsBetweenLooks_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("units");
        QTest::addColumn<qint64>("slice");
        QTest::addColumn<int>("between");
        // 100 ns a unit: a quarter of what is left, in units, up to the most.
        QTest::newRow("far from the end")
            << qint64(6400) << 64 << qint64(25000000) << SliceBudget::kMostUnitsBetweenLooks;
        QTest::newRow("left for the most exactly") << qint64(6400) << 64 << qint64(6400 + 6400) << 16;
        QTest::newRow("left for one fewer") << qint64(6400) << 64 << qint64(6400 + 6399) << 15;
        QTest::newRow("left for four units") << qint64(6400) << 64 << qint64(6400 + 400) << 1;
        QTest::newRow("left for less than one") << qint64(6400) << 64 << qint64(6400 + 50) << 1;
        QTest::newRow("nothing left") << qint64(6400) << 64 << qint64(6400) << 1;
        QTest::newRow("past the end") << qint64(9000) << 64 << qint64(6400) << 1;
        QTest::newRow("no time passed") << qint64(0) << 64 << qint64(25000000) << SliceBudget::kMostUnitsBetweenLooks;
        QTest::newRow("units slower than the slice") << qint64(1000) << 2 << qint64(1500) << 1;
    }

    void UnitsBetweenLooks()
    {
        QFETCH(qint64, elapsed);
        QFETCH(int, units);
        QFETCH(qint64, slice);
        QFETCH(int, between);
        QCOMPARE(SliceBudget::UnitsBetweenLooks(elapsed, units, slice), between);
    }

    // Units of 300 ns in a 25 ms slice: the clock is read once per the most units between looks,
    // not at every unit, and the slice ends within that many units of its time.
    void ReadsTheClockNowAndThen()
    {
        SliceBudgetMachine l_machine(SliceBudget::kSliceNanoseconds, SliceBudget::kUnitsBeforeTiming);
        while (l_machine.Unit(300) && l_machine.Units() < 1000000) {
        }
        QVERIFY2(l_machine.Fault().isEmpty(), qPrintable(l_machine.Fault()));
        const int l_units = l_machine.EndedAt();
        QVERIFY(l_units >= int(SliceBudget::kSliceNanoseconds / 300));
        QVERIFY2(l_machine.Looks() <= l_units / SliceBudget::kMostUnitsBetweenLooks + 64,
                 qPrintable(QStringLiteral("%1 looks in %2 units").arg(l_machine.Looks()).arg(l_units)));
    }

    // Slices of random length and first portion over units of random cost (a few far longer than
    // the rest, some free), beside the plain rule: never ended before its time, never more than a
    // few units after it, nothing spent once ended. QUILLFEN_TEST_SEED reruns one seed.
    void KeepsThePlainRuleUnderRandomUnits_data() { AddSeedRows(8); }

    void KeepsThePlainRuleUnderRandomUnits()
    {
        QFETCH(quint32, seed);
        QRandomGenerator l_random(seed);
        for (int l_slice = 0; l_slice < 400; ++l_slice) {
            const qint64 l_nanoseconds = qint64(l_random.bounded(200000u));
            const int l_portion = int(l_random.bounded(80u));
            const quint32 l_cost = 1 + l_random.bounded(2000u);
            SliceBudgetMachine l_machine(l_nanoseconds, l_portion);
            for (int l_unit = 0; l_unit < 3000; ++l_unit) {
                const quint32 l_roll = l_random.bounded(100u);
                const qint64 l_took = l_roll < 5 ? 0 : l_roll < 8 ? qint64(l_cost) * 40 : l_random.bounded(l_cost);
                if (!l_machine.Unit(l_took) && l_random.bounded(4u) != 0)
                    break;
            }
            QVERIFY2(l_machine.Fault().isEmpty(), qPrintable(QStringLiteral("slice %1 (%2 ns, portion %3): %4")
                                                                 .arg(l_slice)
                                                                 .arg(l_nanoseconds)
                                                                 .arg(l_portion)
                                                                 .arg(l_machine.Fault())));
        }
    }
};

QTEST_GUILESS_MAIN(tst_SliceBudget)
#include "tst_SliceBudget.moc"
