/*
 * Runs a table of cases through the two filters UploadCleanUp::Finished and UploadCleanUp::Idle.
 * Each row gives a status and some ages in seconds; Choice turns them into a store entry, asks
 * both filters whether they contain it, and compares the two answers with the row. Ages are
 * subtracted from m_now, and the same m_now is handed to the filters, so no result depends on the
 * clock.
 */
#include <QtTest>

#include "tests/support/ViewManagers.h"
#include "transfers/TransferDateTime.h"
#include "ui/transfers/UploadCleanUp.h"

// Which uploads are cleared, from their status, their user's state and the times the store keeps.
class TestUploadCleanUp final : public QObject
{
    Q_OBJECT

    TestSupport::ViewManagers m_managers;
    const QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(12, 0));

private slots:
    void Choice_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("offline");        // seconds the user has been away; -1 online
        QTest::addColumn<int>("statusChanged");  // seconds since the last status change; -1 none
        QTest::addColumn<int>("received");       // seconds since the last bytes; -1 none
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("idle");
        QTest::newRow("complete, lately") << "complete" << -1 << 299 << -1 << true << false;
        // Pairs with the row above to fix the limit: an age of 299 seconds is still recent, 300 is
        // already idle.
        QTest::newRow("complete, long ago") << "complete" << -1 << 300 << -1 << true << true;
        QTest::newRow("aborted, no times") << "aborted" << -1 << -1 << -1 << true << false;
        QTest::newRow("running, bytes lately") << "uploading" << -1 << 1000 << 10 << false << false;
        // With bytes received, their age decides: the row above also changed status 1000 seconds
        // ago, yet is not idle.
        QTest::newRow("running, stalled") << "uploading" << -1 << 1000 << 300 << false << true;
        QTest::newRow("waiting, user online") << "queued" << -1 << 1000 << -1 << false << false;
        QTest::newRow("waiting, user away lately") << "queued" << 299 << 1000 << -1 << false << false;
        QTest::newRow("waiting, user long away") << "queued" << 300 << 1000 << -1 << true << true;
    }

    void Choice()
    {
        QFETCH(QString, status);
        QFETCH(int, offline);
        QFETCH(int, statusChanged);
        QFETCH(int, received);
        QFETCH(bool, finished);
        QFETCH(bool, idle);
        // The row's name is the user's name, so the online state set for one row cannot reach the
        // next.
        const ItemPtr l_user = d["user"]->GetItem(Value(QTest::currentDataTag()));
        if (offline < 0)
            l_user.NewItem("is_online");
        else
            l_user += d["last_online_status_change"]->GetItem(Value(m_now.addSecs(-offline).toString(Qt::TextDate)));
        const ItemPtr l_entry = d["upload_entry"]->NewItem();
        l_entry += l_user;
        l_entry += d["upload_entry_status"]->GetItem(Value(status));
        if (statusChanged >= 0)
            l_entry +=
                d["last_status_change_time"]->GetItem(Value(TransferDateTime::ToText(m_now.addSecs(-statusChanged))));
        if (received >= 0)
            l_entry += d["last_receipt_time"]->GetItem(Value(new QDateTime(m_now.addSecs(-received))));

        const bool l_finished = UploadCleanUp::Finished(m_now).Contains(l_entry);
        const bool l_idle = UploadCleanUp::Idle(m_now).Contains(l_entry);
        // Removed before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the entry in the store.
        l_entry.Remove();
        QCOMPARE(l_finished, finished);
        QCOMPARE(l_idle, idle);
    }
};

QTEST_MAIN(TestUploadCleanUp)
#include "tst_UploadCleanUp.moc"
