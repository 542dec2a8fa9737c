#include <QtTest>

#include "store/FreedMemory.h"
#include "tests/support/TestSupport.h"

class TestFreedMemory final : public QObject
{
    Q_OBJECT

private slots:
    // Memory freed while a hand-back runs was not there when its walk began: the last request is
    // always followed by a walk that starts after it.
    void RequestsMadeDuringAHandBackAreFollowedByOneMoreWalk_data()
    {
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("walks");
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("a second while the first runs") << 2 << 2;
        QTest::newRow("several while the first runs") << 5 << 2;
    }

    void RequestsMadeDuringAHandBackAreFollowedByOneMoreWalk()
    {
        QFETCH(int, requests);
        QFETCH(int, walks);
#ifndef __GLIBC__
        QSKIP("The heap is handed back on glibc only");
#endif
        const int l_before = FreedMemoryWalks();
        HoldFreedMemoryHandBack(true);
        HandBackFreedMemory();
        // The first walk has begun and is held inside.
        QTRY_COMPARE_WITH_TIMEOUT(FreedMemoryWalks() - l_before, 1, TestSupport::kSlowMachineWaitMs);
        for (int l_request = 1; l_request < requests; ++l_request)
            HandBackFreedMemory();
        QVERIFY(IsHandingBackFreedMemory());
        HoldFreedMemoryHandBack(false);
        QTRY_VERIFY_WITH_TIMEOUT(!IsHandingBackFreedMemory(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(FreedMemoryWalks() - l_before, walks);
    }
};

QTEST_GUILESS_MAIN(TestFreedMemory)
#include "tst_FreedMemory.moc"
