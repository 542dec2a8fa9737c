#include <QSignalSpy>
#include <QtTest>

#include "store/base/DelayedInvoker.h"
#include "store/base/TimerManager.h"
#include "tests/support/TestSupport.h"

#include <memory>

namespace {

// Short enough to keep the run quick, long enough for several requests to
// land within one delay.
constexpr int kDelayMs = 50;

}

// A target whose slots count their calls; Again() asks for itself once more
// from inside the call.
class Target final : public QObject
{
    Q_OBJECT

public:
    int m_sortCalls = 0;
    int m_refreshCalls = 0;
    int m_againCalls = 0;
    int* mp_externalCount = nullptr;

public slots:
    void Sort()
    {
        ++m_sortCalls;
        if (mp_externalCount != nullptr)
            ++*mp_externalCount;
    }
    void Refresh() { ++m_refreshCalls; }
    void Again()
    {
        ++m_againCalls;
        if (m_againCalls == 1)
            delayedInvoker->Invoke(this, SLOT(Again()), kDelayMs);
    }
};

class TestTimers final : public QObject
{
    Q_OBJECT

private slots:
    void TimerManagerRepeatsTheThreeIntervals()
    {
        TimerManager l_timers;
        QCOMPARE(timerManager, &l_timers);
        QCOMPARE(l_timers.everyHalfMinute()->interval(), 30000);
        QCOMPARE(l_timers.everyFiveMinutes()->interval(), 300000);
        QCOMPARE(l_timers.everyHour()->interval(), 3600000);
        for (QTimer* lp_timer : {l_timers.everyHalfMinute(), l_timers.everyFiveMinutes(), l_timers.everyHour()}) {
            QVERIFY(lp_timer->isActive());
            QVERIFY(!lp_timer->isSingleShot());
        }
    }

    void TimerManagerTicksOnlyAfterAnInterval()
    {
        {
            // Intervals no busy machine outlasts between the start and the check: a tick at once
            // would be seen, and a late check is not taken for one.
            constexpr int kHourMs = 3600000;
            TimerManager l_timers(kHourMs, kHourMs, kHourMs);
            QSignalSpy l_halfMinute(l_timers.everyHalfMinute(), &QTimer::timeout);
            QSignalSpy l_fiveMinutes(l_timers.everyFiveMinutes(), &QTimer::timeout);
            QSignalSpy l_hour(l_timers.everyHour(), &QTimer::timeout);
            QCoreApplication::processEvents();
            QCOMPARE(l_halfMinute.count() + l_fiveMinutes.count() + l_hour.count(), 0);
        }
        {
            TimerManager l_timers(kDelayMs, 10 * kDelayMs, 100 * kDelayMs);
            QSignalSpy l_ticks(l_timers.everyHalfMinute(), &QTimer::timeout);
            QTRY_VERIFY_WITH_TIMEOUT(l_ticks.count() >= 2, TestSupport::kSlowMachineWaitMs);
        }
        QCOMPARE(timerManager, static_cast<TimerManager*>(nullptr));
    }

    void RequestsWhilePendingFoldIntoOneCall()
    {
        DelayedInvoker l_invoker;
        Target l_target;
        l_invoker.Invoke(&l_target, SLOT(Sort()), kDelayMs);
        l_invoker.Invoke(&l_target, SLOT(Sort()), kDelayMs);
        // A shorter delay does not bring the pending call forward.
        l_invoker.Invoke(&l_target, SLOT(Sort()), 1);
        const QList<QTimer*> l_timers = l_invoker.findChildren<QTimer*>();
        QCOMPARE(l_timers.size(), 1);
        QCOMPARE(l_timers.front()->interval(), kDelayMs);

        QTRY_COMPARE_WITH_TIMEOUT(l_target.m_sortCalls, 1, TestSupport::kSlowMachineWaitMs);
        QVERIFY(!l_invoker.IsPending(&l_target, SLOT(Sort())));
        // Nothing else is pending, so no second call can come.
        QCoreApplication::processEvents();
        QCOMPARE(l_target.m_sortCalls, 1);
    }

    void SlotAskingAgainFromInsideIsCalledAgain()
    {
        DelayedInvoker l_invoker;
        QCOMPARE(delayedInvoker, &l_invoker);
        Target l_target;
        l_invoker.Invoke(&l_target, SLOT(Again()), kDelayMs);
        QTRY_COMPARE_WITH_TIMEOUT(l_target.m_againCalls, 2, TestSupport::kSlowMachineWaitMs);
        QVERIFY(!l_invoker.IsPending(&l_target, SLOT(Again())));
    }

    void DifferentSlotsAndObjectsAreIndependent()
    {
        DelayedInvoker l_invoker;
        Target l_first;
        Target l_second;
        l_invoker.Invoke(&l_first, SLOT(Sort()), kDelayMs);
        l_invoker.Invoke(&l_first, SLOT(Refresh()), kDelayMs);
        l_invoker.Invoke(&l_second, SLOT(Sort()), kDelayMs);
        QTRY_VERIFY_WITH_TIMEOUT(l_first.m_sortCalls == 1 && l_first.m_refreshCalls == 1 && l_second.m_sortCalls == 1,
                                 TestSupport::kSlowMachineWaitMs);
    }

    void DeletedTargetGetsNoCallAndIsNoLongerPending()
    {
        DelayedInvoker l_invoker;
        int l_deletedCalls = 0;
        auto lp_doomed = std::make_unique<Target>();
        lp_doomed->mp_externalCount = &l_deletedCalls;
        const QObject* lp_address = lp_doomed.get();
        l_invoker.Invoke(lp_doomed.get(), SLOT(Sort()), kDelayMs);
        lp_doomed.reset();
        // Gone at once, so a new object at the same address is not refused.
        QVERIFY(!l_invoker.IsPending(lp_address, SLOT(Sort())));

        // A later request on another object comes after the doomed one's time.
        Target l_witness;
        l_invoker.Invoke(&l_witness, SLOT(Sort()), 2 * kDelayMs);
        QTRY_COMPARE_WITH_TIMEOUT(l_witness.m_sortCalls, 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_deletedCalls, 0);
    }

    void PendingCallsDieWithTheInvoker()
    {
        Target l_target;
        {
            DelayedInvoker l_invoker;
            l_invoker.Invoke(&l_target, SLOT(Sort()), 1);
        }
        QCOMPARE(delayedInvoker, static_cast<DelayedInvoker*>(nullptr));
        QTest::qWait(2 * kDelayMs);
        QCOMPARE(l_target.m_sortCalls, 0);
    }

    void UnknownSlotIsNotPending()
    {
        DelayedInvoker l_invoker;
        Target l_target;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("NoSuchSlot"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot call"));
        l_invoker.Invoke(&l_target, SLOT(NoSuchSlot()), kDelayMs);
        QVERIFY(!l_invoker.IsPending(&l_target, SLOT(NoSuchSlot())));
        QVERIFY(l_invoker.findChildren<QTimer*>().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTimers)
#include "tst_Timers.moc"
