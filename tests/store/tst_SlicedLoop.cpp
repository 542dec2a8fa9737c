// A long piece of work run a slice per turn of the event loop: its steps in order, each once, the
// first slice at once, its end told once, nothing after its owner goes.
//
// The random test runs a fixed set of seeds. QUILLFEN_TEST_SEED=<n> runs seed n alone (its failure
// names the seed); QUILLFEN_TEST_SEEDS=<count> runs seeds 1 to count instead, for a longer run.

#include "store/base/SlicedLoop.h"
#include "tests/support/SlicedLoopMachine.h"
#include "tests/support/TestSeeds.h"

#include <QObject>
#include <QPointer>
#include <QtTest>

#include <random>

class TestSlicedLoop final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { SlicedLoop::ResetSliceForTesting(); }

    void FirstSliceRunsAtOnce_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("atOnce");
        QTest::newRow("nothing to do") << 0 << 3 << 0;
        QTest::newRow("one step") << 1 << 3 << 1;
        QTest::newRow("exactly a slice") << 3 << 3 << 3;
        QTest::newRow("one past a slice") << 4 << 3 << 3;
        QTest::newRow("a slice is at least two steps") << 5 << 1 << 2;
        QTest::newRow("the default slice ends small work in the call") << 64 << 0 << 64;
    }

    void FirstSliceRunsAtOnce()
    {
        QFETCH(int, count);
        QFETCH(int, units);
        QFETCH(int, atOnce);
        if (units > 0)
            SlicedLoop::SetSliceForTesting(0, units);
        QObject l_owner;
        std::vector<int> l_steps;
        int l_ends = 0;
        const QPointer<SlicedLoop> lp_loop = SlicedLoop::Run(
            &l_owner, count, [&l_steps](int i_step) { l_steps.push_back(i_step); }, [&l_ends]() { ++l_ends; });
        QCOMPARE(static_cast<int>(l_steps.size()), atOnce);
        QCOMPARE(lp_loop.isNull(), atOnce == count);
        QCOMPARE(l_ends, atOnce == count ? 1 : 0);
        QTRY_COMPARE(l_ends, 1);
        QTRY_VERIFY(lp_loop.isNull());
        std::vector<int> l_order(count);
        std::iota(l_order.begin(), l_order.end(), 0);
        QCOMPARE(l_steps, l_order);
    }

    // What the starting turn spent before the loop counts against its first slice, never against
    // the turns after it; the first units of a slice run whatever was spent.
    void FirstSliceLeavesOutWhatTheTurnSpent_data()
    {
        QTest::addColumn<qint64>("spent");
        QTest::addColumn<int>("atOnce");
        constexpr qint64 kSlice = 600LL * 1000 * 1000 * 1000;
        QTest::newRow("nothing spent") << qint64(0) << 10;
        QTest::newRow("less than told is nothing") << qint64(-5) << 10;
        QTest::newRow("all but a minute") << kSlice - 60LL * 1000 * 1000 * 1000 << 10;
        QTest::newRow("the whole slice") << kSlice << 3;
        QTest::newRow("one past the slice") << kSlice + 1 << 3;
    }

    void FirstSliceLeavesOutWhatTheTurnSpent()
    {
        QFETCH(qint64, spent);
        QFETCH(int, atOnce);
        SlicedLoop::SetSliceForTesting(600LL * 1000 * 1000 * 1000, 3);
        QObject l_owner;
        int l_steps = 0;
        SlicedLoop::Run(
            &l_owner, 10, [&l_steps](int) { ++l_steps; }, SlicedLoop::Done(), spent);
        QCOMPARE(l_steps, atOnce);
        // The turns after it have their whole slice: the rest ends in the next.
        QTest::qWait(0);
        QTRY_COMPARE(l_steps, 10);
    }

    // The rest waits for the turns of the event loop, so that the window answers between slices.
    void TheRestWaitsForTheEventLoop()
    {
        SlicedLoop::SetSliceForTesting(0, 3);
        QObject l_owner;
        int l_steps = 0;
        SlicedLoop::Run(&l_owner, 8, [&l_steps](int) { ++l_steps; });
        QCOMPARE(l_steps, 3);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(l_steps, 3);
        QTRY_COMPARE(l_steps, 8);
    }

    void NothingRunsOnceTheOwnerWent()
    {
        SlicedLoop::SetSliceForTesting(0, 2);
        auto* lp_owner = new QObject();
        int l_steps = 0;
        int l_ends = 0;
        const QPointer<SlicedLoop> lp_loop = SlicedLoop::Run(
            lp_owner, 10, [&l_steps](int) { ++l_steps; }, [&l_ends]() { ++l_ends; });
        QVERIFY(!lp_loop.isNull());
        delete lp_owner;
        QVERIFY(lp_loop.isNull());
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(l_steps, 2);
        QCOMPARE(l_ends, 0);
    }

    // Random loops of random lengths and slices, side by side, owners going part-way, against the model.
    void RandomLoopsAgreeWithTheModel()
    {
        for (const quint32 l_seed : TestSeeds(40)) {
            std::mt19937 l_random(l_seed);
            const auto l_pick = [&l_random](int i_below) { return static_cast<int>(l_random() % i_below); };
            SlicedLoopMachine l_machine;
            for (int l_operation = 0; l_operation < 30; ++l_operation) {
                switch (l_pick(6)) {
                case 0:
                case 1:
                    l_machine.Start(l_pick(SlicedLoopMachine::kMaxSteps + 1), 1 + l_pick(6), l_pick(2),
                                    static_cast<SlicedLoopMachine::Timing>(l_pick(3)));
                    break;
                case 2:
                    if (l_pick(8) == 0)
                        l_machine.DeleteOwner(l_pick(2));
                    break;
                default: l_machine.Turn();
                }
            }
            l_machine.Finish();
            QVERIFY2(l_machine.Fault().isEmpty(),
                     qPrintable(QString("seed %1: %2").arg(l_seed).arg(l_machine.Fault())));
        }
    }
};

QTEST_GUILESS_MAIN(TestSlicedLoop)
#include "tst_SlicedLoop.moc"
