/*
 * Checks which colour setting a transfer's status word leads to, and that painting a row takes its
 * colour from that setting at the time of the call. The first test runs once per word of its data
 * table. The second writes the queued colour, paints a row that belongs to no tree, then changes
 * the setting and paints the same row again.
 */
#include <QtTest>

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ViewManagers.h"
#include "ui/transfers/TransferStatusColors.h"

#include <QTreeWidgetItem>

// The colour of a row by its status word, from the colour settings as they are now.
class TestTransferStatusColors final : public QObject
{
    Q_OBJECT

    TestSupport::ViewManagers m_managers;

private slots:
    void SettingOfAWord_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("setting");
        QTest::newRow("complete") << "complete" << SettingKey::ColorTransferComplete;
        QTest::newRow("downloading") << "downloading" << SettingKey::ColorTransferInProgress;
        QTest::newRow("uploading") << "uploading" << SettingKey::ColorTransferInProgress;
        QTest::newRow("connecting") << "connecting" << SettingKey::ColorTransferInProgress;
        QTest::newRow("queued") << "queued" << SettingKey::ColorTransferQueued;
        QTest::newRow("denied") << "denied" << SettingKey::ColorTransferFailed;
        QTest::newRow("aborted") << "aborted" << SettingKey::ColorTransferFailed;
        QTest::newRow("local error") << "local error" << SettingKey::ColorTransferFailed;
        QTest::newRow("requesting") << "requesting" << SettingKey::ColorTransferOther;
        // An empty word has to land on the same setting as a word with no colour of its own, such
        // as requesting.
        QTest::newRow("a group of nothing") << "" << SettingKey::ColorTransferOther;
    }

    void SettingOfAWord()
    {
        QFETCH(QString, word);
        QFETCH(QString, setting);
        QCOMPARE(QString::fromLatin1(TransferStatusColors::SettingOf(word)), setting);
    }

    // Every column takes the colour, and a colour the user changes is used from then on.
    void RowsFollowTheSetting()
    {
        QTreeWidgetItem l_row(QStringList{"user", "folder", "file", "queued"});
        Settings::Write(SettingKey::ColorTransferQueued, Value("#3366ff"));
        TransferStatusColors::Paint(&l_row, QStringLiteral("queued"));
        // The row was made from four strings, so this runs over columns 0 to 3.
        for (int l_column = 0; l_column < l_row.columnCount(); ++l_column)
            QCOMPARE(l_row.foreground(l_column).color(), QColor("#3366ff"));
        Settings::Write(SettingKey::ColorTransferQueued, Value("#123456"));
        // Nothing else here touches the row after the write, so the new colour can only come from
        // this second call.
        TransferStatusColors::Paint(&l_row, QStringLiteral("queued"));
        QCOMPARE(l_row.foreground(3).color(), QColor("#123456"));
        // A null row has to be accepted; the check is simply that the call returns.
        TransferStatusColors::Paint(nullptr, QStringLiteral("queued"));
    }
};

QTEST_MAIN(TestTransferStatusColors)
#include "tst_TransferStatusColors.moc"
