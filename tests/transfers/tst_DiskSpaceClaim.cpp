/*
 * Checks how DiskSpaceClaim shares out the room above the disk reserve when several claims are
 * open. A probe set on DiskSpace stands in for the real disk, so each case fixes the free space
 * exactly. The claims add up in static state behind OutstandingBytes(), which ClaimNextStretch()
 * and DiskSpace::HasRoomFor() both take into account, so a claim object must live as long as its
 * bytes are to count.
 */
#include <QtTest>

#include "transfers/DiskSpace.h"
#include "transfers/DiskSpaceClaim.h"

#include <memory>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

}

// Downloads running at once share the room above the disk reserve: each one's look at the free space
// counts what the others have claimed and not yet written.
class TestDiskSpaceClaim final : public QObject
{
    Q_OBJECT

private slots:
    // The probe is static and would outlive the test that set it, so it is dropped after every
    // row.
    void cleanup() { DiskSpace::SetProbe(nullptr); }

    void StretchCountsTheOthersClaims_data()
    {
        QTest::addColumn<qint64>("room");
        QTest::addColumn<int>("others");
        QTest::addColumn<qint64>("otherRest");
        QTest::addColumn<qint64>("otherWritten");
        QTest::addColumn<qint64>("rest");
        QTest::addColumn<qint64>("granted");

        // room: the free space above the reserve; -1 when the disk does not say.
        QTest::newRow("alone, a MiB of room") << kMiB << 0 << qint64(0) << qint64(0) << 10 * kMiB << kMiB;
        QTest::newRow("alone, a byte short") << kMiB - 1 << 0 << qint64(0) << qint64(0) << 10 * kMiB << qint64(0);
        QTest::newRow("the rest is less than a stretch")
            << kMiB << 0 << qint64(0) << qint64(0) << qint64(100) << qint64(100);
        // Of 1.5 MiB of room the other holds 1 MiB; the half left is less than the smallest
        // stretch, so nothing is granted.
        QTest::newRow("another download's MiB counts")
            << 3 * kMiB / 2 << 1 << kMiB << qint64(0) << 10 * kMiB << qint64(0);
        // Half of the other's MiB is written, so 0.5 MiB still counts and 1.5 - 0.5 leaves just
        // the one MiB granted.
        QTest::newRow("what the other wrote no longer counts")
            << 3 * kMiB / 2 << 1 << kMiB << kMiB / 2 << 10 * kMiB << kMiB;
        QTest::newRow("64 downloads hold the reserve's worth")
            << 64 * kMiB << 64 << kMiB << qint64(0) << 10 * kMiB << qint64(0);
        QTest::newRow("far above the reserve, a long stretch")
            << 1024 * kMiB << 2 << 16 * kMiB << qint64(0) << 1024 * kMiB << DiskSpaceClaim::kLongStretchBytes;
        // Free room alone is a MiB past kFarAboveReserveBytes; less the other's claim it no longer
        // counts as far, so a MiB is granted.
        QTest::newRow("close to the reserve, a short stretch")
            << DiskSpaceClaim::kFarAboveReserveBytes + kMiB << 1 << 2 * kMiB << qint64(0) << 1024 * kMiB << kMiB;
        QTest::newRow("free space unknown")
            << qint64(-1) << 1 << kMiB << qint64(0) << 1024 * kMiB << DiskSpaceClaim::kLongStretchBytes;
    }

    void StretchCountsTheOthersClaims()
    {
        QFETCH(qint64, room);
        QFETCH(int, others);
        QFETCH(qint64, otherRest);
        QFETCH(qint64, otherWritten);
        QFETCH(qint64, rest);
        QFETCH(qint64, granted);
        DiskSpace::SetProbe([room](const QString&) { return room < 0 ? room : DiskSpace::kReserveBytes + room; });
        std::vector<std::unique_ptr<DiskSpaceClaim>> l_others;
        for (int l_other = 0; l_other < others; ++l_other) {
            l_others.push_back(std::make_unique<DiskSpaceClaim>(QStringLiteral("/downloads/other%1").arg(l_other)));
            QVERIFY(l_others.back()->ClaimNextStretch(otherRest) > 0);
            l_others.back()->Written(otherWritten);
        }
        DiskSpaceClaim l_claim(QStringLiteral("/downloads/this"));

        QCOMPARE(l_claim.ClaimNextStretch(rest), granted);

        // A download that ends gives back what it had not written.
        l_others.clear();
        // With the others destroyed, what remains is this claim's own grant, none of it written
        // yet.
        QCOMPARE(DiskSpaceClaim::OutstandingBytes(), granted);
    }

    // The check before a download is accepted counts the running downloads' claims as well.
    void AcceptanceCountsTheClaims()
    {
        DiskSpace::SetProbe([](const QString&) { return DiskSpace::kReserveBytes + 3 * kMiB; });
        DiskSpaceClaim l_running(QStringLiteral("/downloads/running"));
        QCOMPARE(l_running.ClaimNextStretch(10 * kMiB), kMiB);

        QVERIFY(DiskSpace::HasRoomFor(QStringLiteral("/downloads/new"), 2 * kMiB));
        // 3 MiB of room less the 1 MiB claimed leaves exactly 2 MiB: that fits, one byte more does
        // not.
        QVERIFY(!DiskSpace::HasRoomFor(QStringLiteral("/downloads/new"), 2 * kMiB + 1));
        l_running.Written(kMiB);
        QVERIFY(DiskSpace::HasRoomFor(QStringLiteral("/downloads/new"), 3 * kMiB));
    }
};

QTEST_GUILESS_MAIN(TestDiskSpaceClaim)
#include "tst_DiskSpaceClaim.moc"
