#include "store/save/SaveScheduler.h"
#include "store/Store.h"
#include "tests/support/TestSupport.h"

#include <QThread>
#include <QtTest>

// Saving soon after changes: one save covers a burst, a save clears what is pending, and the save's
// own changes start nothing.
class TestSaveScheduler final : public QObject
{
    Q_OBJECT

private slots:
    void aBurstOfChangesIsOneSave()
    {
        int l_saves = 0;
        SaveScheduler l_scheduler([&l_saves] { ++l_saves; }, 50);
        QVERIFY(!l_scheduler.IsPending());
        for (int l_change = 0; l_change < 5; ++l_change)
            l_scheduler.OnChange();
        QVERIFY(l_scheduler.IsPending());
        // Never from inside the change itself.
        QCOMPARE(l_saves, 0);
        QTRY_COMPARE_WITH_TIMEOUT(l_saves, 1, TestSupport::kSlowMachineWaitMs);
        QVERIFY(!l_scheduler.IsPending());
        // A later change is saved again.
        l_scheduler.OnChange();
        QTRY_COMPARE_WITH_TIMEOUT(l_saves, 2, TestSupport::kSlowMachineWaitMs);
    }

    void anotherSaveClearsWhatIsPending()
    {
        int l_saves = 0;
        int l_fullSaves = 0;
        SaveScheduler l_scheduler([&l_saves] { ++l_saves; }, 50);
        l_scheduler.OnChange();
        // The hourly or exit save, which collects garbage first, in place of the quick one.
        l_scheduler.SaveNow([&l_fullSaves] { ++l_fullSaves; });
        QCOMPARE(l_fullSaves, 1);
        QVERIFY(!l_scheduler.IsPending());
        QTest::qWait(150);
        QCOMPARE(l_saves, 0);
    }

    // A save that did not reach the file leaves its changes pending, saved at the end of a delay.
    void aFailedSaveIsTriedAgain()
    {
        int l_saves = 0;
        SaveScheduler* lp_scheduler = nullptr;
        SaveScheduler l_scheduler(
            [&] {
                if (++l_saves < 3)
                    lp_scheduler->OnSaveFailed();
            },
            50);
        lp_scheduler = &l_scheduler;
        l_scheduler.OnChange();
        QTRY_COMPARE_WITH_TIMEOUT(l_saves, 3, TestSupport::kSlowMachineWaitMs);
        QVERIFY(!l_scheduler.IsPending());
        // The hourly or exit save that fails is tried again too.
        l_saves = 1;
        l_scheduler.SaveNow();
        QVERIFY(l_scheduler.IsPending());
        QTRY_COMPARE_WITH_TIMEOUT(l_saves, 3, TestSupport::kSlowMachineWaitMs);
    }

    void changesMadeBySavingStartNothing()
    {
        int l_saves = 0;
        SaveScheduler* lp_scheduler = nullptr;
        SaveScheduler l_scheduler(
            [&] {
                ++l_saves;
                lp_scheduler->OnChange();
            },
            50);
        lp_scheduler = &l_scheduler;
        l_scheduler.OnChange();
        QTRY_COMPARE_WITH_TIMEOUT(l_saves, 1, TestSupport::kSlowMachineWaitMs);
        QVERIFY(!l_scheduler.IsPending());
    }

    // A save that stalls the window makes the next ones come less often, never later than three
    // delays after the change.
    void aLongSaveSpacesTheNextOnesOut()
    {
        SaveScheduler l_scheduler([] { QThread::msleep(20); }, 50);
        QCOMPARE(l_scheduler.DelayMs(), 50);
        l_scheduler.SaveNow();
        QCOMPARE(l_scheduler.DelayMs(), 50 * SaveScheduler::kLongestDelayFactor);
        l_scheduler.OnChange();
        QVERIFY(l_scheduler.IsPending());
    }

    // Saves in the background run one at a time: a delay that ends while one runs waits for it,
    // and SaveNow still saves whole in the call meanwhile.
    void backgroundSavesRunOneAtATime()
    {
        int l_whole = 0;
        int l_started = 0;
        std::function<void()> l_finish;
        SaveScheduler l_scheduler([&l_whole] { ++l_whole; }, 50);
        l_scheduler.SetBackgroundSave([&](std::function<void()> i_finished) {
            ++l_started;
            l_finish = std::move(i_finished);
        });
        l_scheduler.OnChange();
        QTRY_COMPARE_WITH_TIMEOUT(l_started, 1, TestSupport::kSlowMachineWaitMs);
        QVERIFY(l_scheduler.IsSavingInBackground());
        l_scheduler.OnChange();
        QTest::qWait(200);
        QCOMPARE(l_started, 1);
        l_scheduler.SaveNow();
        QCOMPARE(l_whole, 1);
        l_scheduler.OnChange();
        l_finish();
        QVERIFY(!l_scheduler.IsSavingInBackground());
        QTRY_COMPARE_WITH_TIMEOUT(l_started, 2, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_whole, 1);
    }

    // A change made while a background save runs, and nothing after it: its delay ends during the
    // save, and a second save still follows once the first has ended.
    void aChangeDuringABackgroundSaveIsSavedAfterIt()
    {
        int l_started = 0;
        std::function<void()> l_finish;
        SaveScheduler l_scheduler([] {}, 50);
        l_scheduler.SetBackgroundSave([&](std::function<void()> i_finished) {
            ++l_started;
            l_finish = std::move(i_finished);
        });
        l_scheduler.OnChange();
        QTRY_COMPARE_WITH_TIMEOUT(l_started, 1, TestSupport::kSlowMachineWaitMs);
        l_scheduler.OnChange();
        // Long enough for the delay to end while the save runs.
        QTest::qWait(200);
        QCOMPARE(l_started, 1);
        l_finish();
        QTRY_COMPARE_WITH_TIMEOUT(l_started, 2, TestSupport::kSlowMachineWaitMs);
        l_finish();
        QVERIFY(!l_scheduler.IsSavingInBackground());
    }

    // The hourly save: the store's collection runs in slices over turns of the event loop, and the
    // save, in the background when one is set, follows once it has ended.
    void hourlySaveCollectsInSlicesThenSaves_data()
    {
        QTest::addColumn<bool>("background");
        QTest::newRow("whole save") << false;
        QTest::newRow("background save") << true;
    }
    void hourlySaveCollectsInSlicesThenSaves()
    {
        QFETCH(bool, background);
        Data l_store;
        Type* const lp_root = l_store.NewType("root", PrimacyRoot, false, true);
        Type* const lp_leaf = l_store.NewType("leaf", PrimacyLeaf, false, true);
        lp_root->RelateToType(lp_leaf, Many, One);
        lp_root->GetItem("kept") += lp_leaf->GetItem("held");
        for (int l_item = 0; l_item < 50; ++l_item)
            lp_leaf->GetItem(QStringLiteral("loose %1").arg(l_item));
        // A slice of a few items, so that the collection takes several turns.
        l_store.SetCollectionSlice(0, 4);
        QStringList l_saves;
        const auto l_seen = [&](const QString& i_how) {
            l_saves << QStringLiteral("%1, %2 leaves").arg(i_how).arg(lp_leaf->ItemCount());
        };
        SaveScheduler l_scheduler([&] { l_seen("whole"); }, 60000);
        if (background) {
            l_scheduler.SetBackgroundSave([&](std::function<void()> i_finished) {
                l_seen("background");
                QTimer::singleShot(0, i_finished);
            });
        }
        l_scheduler.CollectThenSave(l_store);
        QVERIFY(l_store.IsCollecting());
        QVERIFY(l_saves.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(l_saves.size(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_saves.first(), QStringLiteral("%1, 1 leaves").arg(background ? "background" : "whole"));
        QVERIFY(!l_store.IsCollecting());
        QTRY_VERIFY_WITH_TIMEOUT(!l_scheduler.IsSavingInBackground(), TestSupport::kSlowMachineWaitMs);
        QVERIFY(!l_scheduler.IsPending());
    }

    void delayFromTheEnvironmentIsBounded_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("delay");
        QTest::newRow("unset") << QByteArray() << SaveScheduler::kDelayMs;
        QTest::newRow("shorter") << QByteArray("200") << 200;
        QTest::newRow("longer than the default") << QByteArray("600000") << SaveScheduler::kDelayMs;
        QTest::newRow("zero") << QByteArray("0") << SaveScheduler::kDelayMs;
        QTest::newRow("not a number") << QByteArray("soon") << SaveScheduler::kDelayMs;
    }

    void delayFromTheEnvironmentIsBounded()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, delay);
        if (value.isNull())
            qunsetenv(SaveScheduler::kDelayVariable);
        else
            qputenv(SaveScheduler::kDelayVariable, value);
        QCOMPARE(SaveScheduler::DelayFromEnvironment(), delay);
        qunsetenv(SaveScheduler::kDelayVariable);
        // At most once every ten seconds, and within thirty of the first unsaved change.
        QVERIFY(SaveScheduler::kDelayMs >= 10000 &&
                SaveScheduler::kDelayMs * SaveScheduler::kLongestDelayFactor <= 30000);
    }
};

QTEST_GUILESS_MAIN(TestSaveScheduler)
#include "tst_SaveScheduler.moc"
