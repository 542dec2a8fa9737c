#include <QtTest>

#include "transfers/UploadPacer.h"
#include "transfers/UploadSpeedLimit.h"

#include <memory>
#include <vector>

namespace {

constexpr qint64 kPiece = 8192;

// One upload worker in virtual time: its own clock, sleeps that move it on, and a link that takes
// i_linkMsPerPiece to carry a piece (0: instantly).
struct VirtualUpload
{
    VirtualUpload(UploadSpeedLimit& io_limit, qint64 i_linkMsPerPiece)
        : m_linkMsPerPiece(i_linkMsPerPiece)
        , m_pacer(
              io_limit, [this] { return m_now; },
              [this](qint64 i_milliseconds) {
                  m_now += i_milliseconds;
                  m_slept += i_milliseconds;
                  m_longestSleep = qMax(m_longestSleep, i_milliseconds);
                  return true;
              })
    {}

    qint64 m_now = 0;
    qint64 m_slept = 0;
    qint64 m_longestSleep = 0;
    qint64 m_sent = 0;
    qint64 m_linkMsPerPiece;
    UploadPacer m_pacer;
};

// Runs the uploads side by side until every clock has reached i_endMs; each sends piece after piece,
// the one furthest behind first.
void Run(std::vector<std::unique_ptr<VirtualUpload>>& io_uploads, qint64 i_endMs)
{
    for (;;) {
        VirtualUpload* lp_next = nullptr;
        for (auto& l_upload : io_uploads) {
            if (!lp_next || l_upload->m_now < lp_next->m_now)
                lp_next = l_upload.get();
        }
        if (lp_next->m_now >= i_endMs)
            return;
        lp_next->m_pacer.BeforePiece();
        if (lp_next->m_now >= i_endMs)
            continue;
        lp_next->m_now += lp_next->m_linkMsPerPiece;
        lp_next->m_pacer.Sent(kPiece);
        lp_next->m_sent += kPiece;
    }
}

}

// The shared speed limit, followed in virtual time: no test here waits for a real clock.
class TestUploadSpeedLimit final : public QObject
{
    Q_OBJECT

private slots:
    // 100 KiB/s over four uploads: 25 each, and 100 KiB/s together over 20 s, within 15 %.
    void FourUploadsShareTheTotal()
    {
        UploadSpeedLimit l_limit;
        l_limit.Set(100, 25);
        std::vector<std::unique_ptr<VirtualUpload>> l_uploads;
        for (int l_index = 0; l_index < 4; ++l_index)
            l_uploads.push_back(std::make_unique<VirtualUpload>(l_limit, 0));

        Run(l_uploads, 20000);

        qint64 l_total = 0;
        for (const auto& l_upload : l_uploads)
            l_total += l_upload->m_sent;
        const double l_rate = l_total / 20.0 / 1024.0;
        QVERIFY2(l_rate > 85.0 && l_rate < 115.0, qPrintable(QString::number(l_rate)));
        for (const auto& l_upload : l_uploads) {
            const double l_each = l_upload->m_sent / 20.0 / 1024.0;
            QVERIFY2(l_each > 20.0 && l_each < 30.0, qPrintable(QString::number(l_each)));
        }
    }

    // What a slow upload does not use lets a fast one go beyond its share; the total stays near the limit.
    void UnusedCreditServesTheOthers()
    {
        UploadSpeedLimit l_limit;
        l_limit.Set(100, 50);
        std::vector<std::unique_ptr<VirtualUpload>> l_uploads;
        l_uploads.push_back(std::make_unique<VirtualUpload>(l_limit, 0));
        // 10 KiB/s at most.
        l_uploads.push_back(std::make_unique<VirtualUpload>(l_limit, 800));

        Run(l_uploads, 20000);

        const double l_fast = l_uploads[0]->m_sent / 20.0 / 1024.0;
        const double l_total = (l_uploads[0]->m_sent + l_uploads[1]->m_sent) / 20.0 / 1024.0;
        QVERIFY2(l_fast > 60.0, qPrintable(QString::number(l_fast)));
        QVERIFY2(l_total < 115.0, qPrintable(QString::number(l_total)));
    }

    // Credit never holds more than one second of the total: after a long pause the uploads do not
    // burst far beyond the limit.
    void CreditIsCappedAtOneSecond()
    {
        UploadSpeedLimit l_limit;
        l_limit.Set(100, 100);
        l_limit.Earn(100 * 1024 * 1024);
        QCOMPARE(l_limit.Credit(), qint64(100 * 1024));
        QCOMPARE(l_limit.Charge(30 * 1024), qint64(0));
        QCOMPARE(l_limit.Charge(80 * 1024), qint64(10 * 1024));
        QCOMPARE(l_limit.Credit(), qint64(0));

        // One upload that had to wait an hour sends no more than a second's worth at once.
        VirtualUpload l_upload(l_limit, 0);
        l_upload.m_now = 3600 * 1000;
        l_upload.m_pacer.BeforePiece();
        QVERIFY(l_limit.Credit() <= 100 * 1024);

        // New limits start from no credit; clearing the limit keeps it.
        l_limit.Set(100, 100);
        l_limit.Earn(50 * 1024);
        l_limit.Clear();
        QCOMPARE(l_limit.Credit(), qint64(50 * 1024));
        l_limit.Set(10, 10);
        QCOMPARE(l_limit.Credit(), qint64(0));
    }

    // Bytes sent before the limit was switched on are never charged, and the speed is measured again.
    void SwitchingTheLimitOnChargesNothingEarlier()
    {
        UploadSpeedLimit l_limit;
        VirtualUpload l_upload(l_limit, 0);
        for (int l_piece = 0; l_piece < 100; ++l_piece) {
            l_upload.m_pacer.BeforePiece();
            l_upload.m_pacer.Sent(kPiece);
        }
        l_upload.m_now = 1000;
        QCOMPARE(l_upload.m_pacer.Speed(), qint32(100 * kPiece));
        QCOMPARE(l_upload.m_slept, qint64(0));

        l_limit.Set(10, 10);
        l_upload.m_pacer.BeforePiece();

        QCOMPARE(l_upload.m_slept, qint64(0));
        QCOMPARE(l_upload.m_pacer.Speed(), qint32(0));
        l_upload.m_pacer.Sent(kPiece);
        l_upload.m_pacer.BeforePiece();
        // One piece at 10 KiB/s: 800 ms.
        QCOMPARE(l_upload.m_slept, qint64(800));
    }

    // A limit lowered mid-transfer: the large piece just sent under the old limit is not paid for at
    // the new one, which would keep the connection silent for longer than the downloader waits (1 MiB
    // at 20 KiB/s: 51 s). Every sleep after the change is one piece at the new limit, and the new
    // limit holds over the next minute.
    void LoweredLimitKeepsTheConnectionBusy_data()
    {
        QTest::addColumn<qint32>("fromKiBPerSecond");
        QTest::addColumn<qint32>("toKiBPerSecond");
        QTest::newRow("30,000 to 20 KiB/s") << qint32(30000) << qint32(20);
        QTest::newRow("1,000 to 1 KiB/s") << qint32(1000) << qint32(1);
        QTest::newRow("100 to 10 KiB/s") << qint32(100) << qint32(10);
    }

    void LoweredLimitKeepsTheConnectionBusy()
    {
        QFETCH(qint32, fromKiBPerSecond);
        QFETCH(qint32, toKiBPerSecond);
        UploadSpeedLimit l_limit;
        l_limit.Set(fromKiBPerSecond, fromKiBPerSecond);
        VirtualUpload l_upload(l_limit, 0);
        while (l_upload.m_now < 5000) {
            QVERIFY(l_upload.m_pacer.BeforePiece());
            l_upload.m_pacer.Sent(l_upload.m_pacer.PieceBytes());
        }

        l_limit.Set(toKiBPerSecond, toKiBPerSecond);
        l_upload.m_longestSleep = 0;
        const qint64 l_changedAt = l_upload.m_now;
        constexpr qint64 kAfterMs = 60000;
        while (l_upload.m_now < l_changedAt + kAfterMs) {
            QVERIFY(l_upload.m_pacer.BeforePiece());
            if (l_upload.m_now >= l_changedAt + kAfterMs)
                break;
            l_upload.m_pacer.Sent(l_upload.m_pacer.PieceBytes());
            l_upload.m_sent += l_upload.m_pacer.PieceBytes();
        }

        const qint64 l_pieceMs = UploadPacer::kMinPieceBytes * 1000 / (qint64(toKiBPerSecond) * 1024);
        QVERIFY2(l_upload.m_longestSleep <= l_pieceMs, qPrintable(QString::number(l_upload.m_longestSleep)));
        const double l_rate = l_upload.m_sent / 60.0 / 1024.0;
        QVERIFY2(qAbs(l_rate - toKiBPerSecond) <= toKiBPerSecond * 0.05 + 8.0 / 60.0,
                 qPrintable(QString::number(l_rate)));
    }

    // The piece grows with the limit, to about a twentieth of a second's worth, and the limit holds
    // just as with the smallest pieces: within 5 % over a minute at 10, 100 and 1,000 KiB/s.
    void LimitHoldsAtThePieceSizeItChooses_data()
    {
        QTest::addColumn<qint32>("kiBPerSecond");
        QTest::addColumn<qint64>("pieceBytes");
        QTest::newRow("10 KiB/s") << qint32(10) << qint64(8192);
        QTest::newRow("100 KiB/s") << qint32(100) << qint64(8192);
        QTest::newRow("1,000 KiB/s") << qint32(1000) << qint64(1000 * 1024 / 20);
    }

    void LimitHoldsAtThePieceSizeItChooses()
    {
        QFETCH(qint32, kiBPerSecond);
        QFETCH(qint64, pieceBytes);
        UploadSpeedLimit l_limit;
        l_limit.Set(kiBPerSecond, kiBPerSecond);
        VirtualUpload l_upload(l_limit, 0);
        constexpr qint64 kEndMs = 60000;
        while (l_upload.m_now < kEndMs) {
            QVERIFY(l_upload.m_pacer.BeforePiece());
            if (l_upload.m_now >= kEndMs)
                break;
            QCOMPARE(l_upload.m_pacer.PieceBytes(), pieceBytes);
            l_upload.m_pacer.Sent(pieceBytes);
            l_upload.m_sent += pieceBytes;
        }

        const double l_rate = l_upload.m_sent / 60.0 / 1024.0;
        QVERIFY2(qAbs(l_rate - kiBPerSecond) <= kiBPerSecond * 0.05, qPrintable(QString::number(l_rate)));
    }

    // Without a limit the pieces are as large as they go.
    void NoLimitSendsTheLargestPieces()
    {
        UploadSpeedLimit l_limit;
        VirtualUpload l_upload(l_limit, 0);
        QVERIFY(l_upload.m_pacer.BeforePiece());
        QCOMPARE(l_upload.m_pacer.PieceBytes(), UploadPacer::kMaxPieceBytes);
    }

    void NoLimitNeverSleeps()
    {
        UploadSpeedLimit l_limit;
        l_limit.Set(0, 0);
        VirtualUpload l_upload(l_limit, 0);
        for (int l_piece = 0; l_piece < 1000; ++l_piece) {
            QVERIFY(l_upload.m_pacer.BeforePiece());
            l_upload.m_pacer.Sent(kPiece);
        }
        QCOMPARE(l_upload.m_slept, qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestUploadSpeedLimit)
#include "tst_UploadSpeedLimit.moc"
