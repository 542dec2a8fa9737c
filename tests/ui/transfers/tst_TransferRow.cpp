#include <QtTest>

#include "ui/transfers/TransferProgressDelegate.h"
#include "ui/transfers/TransferRow.h"
#include "ui/transfers/TransfersForm.h"

#include <QTreeWidget>

// A Transfers row keeps progress, time left and speed as numbers and makes their texts when asked;
// a cell set by hand afterwards shows what was set, and the view hears of it.
class TestTransferRow final : public QObject
{
    Q_OBJECT

    static constexpr int kValueRole = TransferProgressDelegate::ProgressValueRole;
    static constexpr int kTextRole = TransferProgressDelegate::ProgressTextRole;

private slots:
    void NumbersShowAsTheTabsTexts()
    {
        QTreeWidget l_tree;
        l_tree.setColumnCount(9);
        auto* lp_row = new TransferRow(&l_tree);
        QVERIFY(!lp_row->data(TransfersForm::ColumnProgress, kTextRole).isValid());
        QCOMPARE(lp_row->text(TransfersForm::ColumnTimeLeft), QString());

        lp_row->SetProgress(12015232, 24.27);
        lp_row->SetTimeLeft(3725);
        lp_row->SetSpeed(655360);
        QCOMPARE(lp_row->data(TransfersForm::ColumnProgress, kTextRole).toString(), QString("11.5 MB (24.3%)"));
        QCOMPARE(lp_row->data(TransfersForm::ColumnProgress, kValueRole).toInt(), 24);
        QCOMPARE(lp_row->text(TransfersForm::ColumnTimeLeft), QString("   1h:2m"));
        QCOMPARE(lp_row->text(TransfersForm::ColumnSpeed), QString("640.0"));
        QCOMPARE(lp_row->data(TransfersForm::ColumnSpeed, Qt::EditRole).toString(), QString("640.0"));
        // Other cells and roles are the row's own.
        lp_row->setText(TransfersForm::ColumnStatus, QStringLiteral("downloading"));
        QCOMPARE(lp_row->text(TransfersForm::ColumnStatus), QString("downloading"));
        QVERIFY(!lp_row->data(TransfersForm::ColumnTimeLeft, kTextRole).isValid());
        QCOMPARE(l_tree.model()->data(l_tree.model()->index(0, TransfersForm::ColumnSpeed)).toString(),
                 QString("640.0"));
    }

    // A cell cleared by hand is empty even where an empty text was stored before its numbers came,
    // and the view is told so, since the row looks different.
    void ACellSetByHandEndsItsNumbers_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("role");
        QTest::newRow("time left") << int(TransfersForm::ColumnTimeLeft) << int(Qt::DisplayRole);
        QTest::newRow("speed") << int(TransfersForm::ColumnSpeed) << int(Qt::DisplayRole);
        QTest::newRow("bar text") << int(TransfersForm::ColumnProgress) << kTextRole;
        QTest::newRow("bar value") << int(TransfersForm::ColumnProgress) << kValueRole;
    }

    void ACellSetByHandEndsItsNumbers()
    {
        QFETCH(int, column);
        QFETCH(int, role);
        QTreeWidget l_tree;
        l_tree.setColumnCount(9);
        auto* lp_row = new TransferRow(&l_tree);
        lp_row->setData(column, role, QVariant());
        lp_row->SetProgress(5000, 50.0);
        lp_row->SetTimeLeft(10);
        lp_row->SetSpeed(1024);
        QVERIFY(lp_row->data(column, role).isValid());

        QSignalSpy l_changes(l_tree.model(), &QAbstractItemModel::dataChanged);
        lp_row->setData(column, role, QVariant());
        QVERIFY(!lp_row->data(column, role).isValid() || lp_row->data(column, role).toString().isEmpty());
        QVERIFY(!l_changes.isEmpty());
        const QModelIndex l_cell = l_tree.model()->index(0, column);
        bool l_told = false;
        for (const QList<QVariant>& l_change : l_changes) {
            const QModelIndex l_from = l_change.at(0).toModelIndex();
            const QModelIndex l_to = l_change.at(1).toModelIndex();
            l_told = l_told || (l_from.row() <= 0 && l_to.row() >= 0 && l_from.column() <= column &&
                                l_to.column() >= column && l_from.parent() == l_cell.parent());
        }
        QVERIFY(l_told);

        // Numbers set again show again.
        lp_row->SetProgress(6000, 60.0);
        lp_row->SetTimeLeft(8);
        lp_row->SetSpeed(2048);
        QVERIFY(lp_row->data(column, role).isValid());
    }

    // Of the bar's two roles, the one not set keeps what the numbers showed.
    void SettingOneBarRoleKeepsTheOther()
    {
        QTreeWidget l_tree;
        l_tree.setColumnCount(9);
        auto* lp_row = new TransferRow(&l_tree);
        lp_row->SetProgress(2500, 25.0);
        lp_row->setData(TransfersForm::ColumnProgress, kValueRole, 30);
        QCOMPARE(lp_row->data(TransfersForm::ColumnProgress, kValueRole).toInt(), 30);
        QCOMPARE(lp_row->data(TransfersForm::ColumnProgress, kTextRole).toString(), QString("2.4 KB (25.0%)"));
        lp_row->SetProgress(7500, 75.0);
        lp_row->setData(TransfersForm::ColumnProgress, kTextRole, QStringLiteral("done"));
        QCOMPARE(lp_row->data(TransfersForm::ColumnProgress, kValueRole).toInt(), 75);
        QCOMPARE(lp_row->data(TransfersForm::ColumnProgress, kTextRole).toString(), QString("done"));
    }
};

QTEST_MAIN(TestTransferRow)
#include "tst_TransferRow.moc"
