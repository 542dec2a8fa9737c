/*
 * Checks the texts and the percentage that TransferText makes from plain numbers: sizes, progress,
 * time left and speed. Most tests are pairs, a data table and a slot that compares one row of it,
 * with the rows chosen at the edges where a unit or a format changes. The last test measures
 * sampled values in the application's font against the widest texts.
 */
#include <QtTest>

#include "ui/transfers/TransferText.h"

// The texts of the Transfers tab's columns of values, from the numbers a row keeps.
class TestTransferText final : public QObject
{
    Q_OBJECT

private slots:
    void Size_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << "";
        QTest::newRow("bytes") << qint64(1023) << "1023 B";
        QTest::newRow("a kilobyte") << qint64(1024) << "1.0 KB";
        // 1048473 / 1024 is 1023.899, which rounds to 1023.9 and stays in kilobytes; 1048575 would
        // round to 1024.0, so the next row expects 1.0 MB.
        QTest::newRow("widest kilobytes") << qint64(1048473) << "1023.9 KB";
        QTest::newRow("rounds up into the next unit") << qint64(1048575) << "1.0 MB";
        // This count is above 2147483647, so it also fails if the bytes pass through a signed
        // 32-bit number on the way.
        QTest::newRow("3.6 GB, not 3.6 MB") << qint64(3880779000LL) << "3.6 GB";
        QTest::newRow("40 GB") << qint64(42949672960LL) << "40.0 GB";
        QTest::newRow("terabytes") << qint64(999999999999999LL) << "909.5 TB";
    }

    void Size()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TransferText::SizeText(bytes), text);
    }

    void Progress_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("text");
        // The leading space is what is left when the size part is empty, as it is for 0 bytes.
        QTest::newRow("nothing yet") << qint64(0) << 0.0 << " (0.0%)";
        QTest::newRow("half") << qint64(1234567) << 50.0 << "1.2 MB (50.0%)";
        QTest::newRow("a folder of gigabytes") << qint64(3880779000LL) << 11.6 << "3.6 GB (11.6%)";
    }

    void Progress()
    {
        QFETCH(qint64, done);
        QFETCH(double, percent);
        QFETCH(QString, text);
        QCOMPARE(TransferText::ProgressText(done, percent), text);
    }

    void TimeLeft_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "   0s";
        QTest::newRow("minutes") << qint64(125) << "   2m:5s";
        QTest::newRow("an hour's last second") << qint64(3599) << "   59m:59s";
        // 3605 s is 1 h 0 min 5 s: from an hour up the seconds are dropped, and a zero second part
        // is still written.
        QTest::newRow("hours") << qint64(3605) << "   1h:0m";
        QTest::newRow("a day's last minute") << qint64(86399) << "   23h:59m";
        QTest::newRow("a day and more") << qint64(90061) << "   1d:1h";
        QTest::newRow("the last of a thousand days") << qint64(86400000 - 1) << "   999d:23h";
        // 241927860 s is about 2800 days, past the 999 that are written out.
        QTest::newRow("years") << qint64(241927860) << "   >999d";
    }

    void TimeLeft()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(TransferText::TimeLeftText(seconds), text);
    }

    // 1536 / 1024 is 1.5, and the text carries no unit.
    void Speed() { QCOMPARE(TransferText::SpeedText(1536), QString("1.5")); }

    void PercentDone_data()
    {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("percent");
        QTest::newRow("a quarter") << qint64(250) << qint64(1000) << 25.0;
        // With a size of 0 there is nothing to divide by, so the answer is fixed at 100.
        QTest::newRow("an empty file is done") << qint64(0) << qint64(0) << 100.0;
    }

    void PercentDone()
    {
        QFETCH(qint64, done);
        QFETCH(qint64, size);
        QFETCH(double, percent);
        QCOMPARE(TransferText::PercentDone(done, size), percent);
    }

    // The widest texts the columns are fitted to are at least as wide as any of their kind.
    void WidestTextsHoldEveryValue()
    {
        const QFontMetrics l_metrics(QApplication::font());
        const int l_size = l_metrics.horizontalAdvance(TransferText::WidestSize());
        // Steps of about three times (1, 10, 37, 118) reach each unit in few rounds; the bound of
        // 2^50 keeps the last samples in terabytes.
        for (qint64 l_bytes = 1; l_bytes < (1LL << 50); l_bytes = l_bytes * 3 + 7)
            QVERIFY2(l_metrics.horizontalAdvance(TransferText::SizeText(l_bytes)) <= l_size,
                     qPrintable(TransferText::SizeText(l_bytes)));
        const int l_time = l_metrics.horizontalAdvance(TransferText::WidestTimeLeft());
        // The samples are 0, 1, 3, 7 and so on up to 536870911 s, some 6213 days, so the capped
        // text is measured as well.
        for (qint64 l_seconds = 0; l_seconds < 9999LL * 86400; l_seconds = l_seconds * 2 + 1)
            QVERIFY2(l_metrics.horizontalAdvance(TransferText::TimeLeftText(l_seconds)) <= l_time,
                     qPrintable(TransferText::TimeLeftText(l_seconds)));
    }
};

QTEST_MAIN(TestTransferText)
#include "tst_TransferText.moc"
