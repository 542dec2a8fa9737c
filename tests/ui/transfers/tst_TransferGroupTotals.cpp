/*
 * Checks the sums and the single status word that stand for a group of transfers. Each entry is
 * turned into a Part by KindOf() and Measure() and added with a count of 1; the same parts are
 * then added with -1, which must bring the group back to its empty state. The flag for downloads
 * or uploads goes to both the totals and KindOf(), as the same word can count in one tree and not
 * in the other.
 */
#include <QtTest>

#include "ui/transfers/TransferGroupTotals.h"

// What a user or folder row adds up over its entries: each entry as (status word, done, size).
class TestTransferGroupTotals final : public QObject
{
    Q_OBJECT

private slots:
    void Totals_data()
    {
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("word");
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<qint64>("total");
        // The denied entry adds nothing, not even its 5 bytes done: 100 + 30 gives 130
        // transferred, 0 + 70 remaining and 100 + 100 in total.
        QTest::newRow("running wins") << true << QStringList{"complete 100 100", "downloading 30 100", "denied 5 100"}
                                      << "downloading" << qint64(130) << qint64(70) << qint64(200);
        QTest::newRow("waiting before finished") << true << QStringList{"complete 100 100", "queued 0 50"} << "queued"
                                                 << qint64(100) << qint64(50) << qint64(150);
        QTest::newRow("all finished") << true << QStringList{"complete 10 10", "complete 20 20"} << "complete"
                                      << qint64(30) << qint64(0) << qint64(30);
        // The word and the sums can come from different entries: "denied" names the group, while
        // 40, 60 and 100 come from the aborted entry alone.
        QTest::newRow("a refusal before a stop") << true << QStringList{"aborted 40 100", "denied 0 100"} << "denied"
                                                 << qint64(40) << qint64(60) << qint64(100);
        // A group holding just this failure has an empty word, unlike a group without entries,
        // which reads "complete".
        QTest::newRow("a failure counts nothing")
            << true << QStringList{"local error 50 100"} << "" << qint64(0) << qint64(0) << qint64(0);
        // Remaining is 3 of the running upload plus all 4 of the queued one.
        QTest::newRow("uploading is running in the uploads tree") << false << QStringList{"uploading 1 4", "queued 0 4"}
                                                                  << "uploading" << qint64(1) << qint64(7) << qint64(8);
        QTest::newRow("downloading is nothing in the uploads tree")
            << false << QStringList{"downloading 1 4"} << "" << qint64(0) << qint64(0) << qint64(0);
    }

    void Totals()
    {
        QFETCH(bool, downloads);
        QFETCH(QStringList, entries);
        QFETCH(QString, word);
        QFETCH(qint64, transferred);
        QFETCH(qint64, remaining);
        QFETCH(qint64, total);
        TransferGroupTotals l_totals(downloads);
        QVector<TransferGroupTotals::Part> l_parts;
        for (const QString& l_entry : entries) {
            const QStringList l_fields = l_entry.split(QLatin1Char(' '));
            // The last two fields are the numbers and whatever precedes them is the status, which
            // may hold blanks: "local error 50 100" splits into four fields, and the first two are
            // joined again.
            const QString l_word = l_fields.mid(0, l_fields.size() - 2).join(QLatin1Char(' '));
            l_parts.append(TransferGroupTotals::Measure(TransferGroupTotals::KindOf(l_word, downloads),
                                                        l_fields.at(l_fields.size() - 2).toLongLong(),
                                                        l_fields.last().toLongLong()));
            // The measured part is kept because taking an entry out needs the same numbers that
            // were put in.
            l_totals.Add(l_parts.last(), 1);
        }
        QCOMPARE(l_totals.AggregateWord(), word);
        QCOMPARE(l_totals.Transferred(), transferred);
        QCOMPARE(l_totals.Remaining(), remaining);
        QCOMPARE(l_totals.Total(), total);
        // Each part taken away again leaves nothing, and a group of no entries reads complete.
        for (const TransferGroupTotals::Part& l_part : l_parts)
            l_totals.Add(l_part, -1);
        QCOMPARE(l_totals.Total(), qint64(0));
        QCOMPARE(l_totals.Transferred(), qint64(0));
        QCOMPARE(l_totals.AggregateWord(), QString("complete"));
    }
};

// No application object is created, as plain arithmetic needs neither widgets nor an event loop.
QTEST_APPLESS_MAIN(TestTransferGroupTotals)
#include "tst_TransferGroupTotals.moc"
