/*
 * Checks how nested tab widgets colour the titles of tabs with activity, what opening a tab does
 * to title and focus, and how tree rows are compared. The title tests build three levels with
 * NestedTabs, mark activity from the innermost widget and read the colours back level by level.
 * The row tests pair TreeWidgetItem with ColumnSortingModel, which says for a column whether its
 * cells compare as numbers or as text. The source of the opened title's colour is static state of
 * TabWidget, so cleanup() removes it after every test.
 */
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabBar>
#include <QVBoxLayout>
#include <QtTest>

#include "tests/support/WidgetTesting.h"
#include "toolkit/ColumnSortingModel.h"
#include "toolkit/RoomTabWidget.h"
#include "toolkit/TabWidget.h"
#include "toolkit/TreeWidget.h"
#include "toolkit/TreeWidgetItem.h"

namespace {

const QColor s_blue(Qt::blue);

// outer[0: filler, 1: page] > middle[0: filler, 1: page] > inner[0: filler,
// 1: page] > target. Every level starts on its filler tab.
template <typename Middle>
struct NestedTabs
{
    // Must stay the first member, since the initializer of mp_outer takes its address. It owns the
    // widgets below through Qt's parent links, so the raw pointers are valid as long as the
    // struct.
    QWidget m_window;
    TabWidget* mp_outer = new TabWidget(&m_window);
    // The level whose type the test chooses; a plain QTabWidget here puts a foreign widget in the
    // middle of the chain.
    Middle* mp_middle = nullptr;
    RoomTabWidget* mp_inner = nullptr;
    QLineEdit* mp_target = nullptr;

    NestedTabs()
    {
        auto* lp_layout = new QVBoxLayout(&m_window);
        lp_layout->addWidget(mp_outer);
        // QTabWidget makes the first tab added the current one, so adding the filler first leaves
        // the page at index 1 in the background, where it can be marked.
        mp_outer->addTab(new QWidget, "outer filler");
        auto* lp_outerPage = new QWidget;
        mp_outer->addTab(lp_outerPage, "outer");
        mp_middle = new Middle(lp_outerPage);
        (new QVBoxLayout(lp_outerPage))->addWidget(mp_middle);

        mp_middle->addTab(new QWidget, "middle filler");
        auto* lp_middlePage = new QWidget;
        mp_middle->addTab(lp_middlePage, "middle");
        mp_inner = new RoomTabWidget(lp_middlePage);
        (new QVBoxLayout(lp_middlePage))->addWidget(mp_inner);

        mp_inner->addTab(new QWidget, "inner filler");
        auto* lp_innerPage = new QWidget;
        mp_inner->addTab(lp_innerPage, "inner");
        mp_target = new QLineEdit(lp_innerPage);
        (new QVBoxLayout(lp_innerPage))->addWidget(mp_target);
    }

    // Takes the base class, so one helper serves every level. A tab whose colour was not set gives
    // an invalid QColor, which differs from blue.
    static QColor Title(QTabWidget* ip_tabs, int i_index) { return ip_tabs->tabBar()->tabTextColor(i_index); }
};

}

class TestTabWidgets final : public QObject
{
    Q_OBJECT

private slots:
    // Without a source an opened title turns black, which OpeningATabResetsOnlyItsTitle() expects;
    // a source left over from OpenedTitleColour() would change that.
    void cleanup() { TabWidget::SetOpenedTitleColorSource(nullptr); }

    void MarkTabActivityMarksEveryLevel()
    {
        NestedTabs<TabWidget> l_tabs;
        // Only the innermost widget is passed in; the marking finds the tab widgets around it, and
        // in each the tab that holds it, by climbing the parents.
        TabWidget::MarkTabActivity(l_tabs.mp_target);

        QCOMPARE(l_tabs.Title(l_tabs.mp_outer, 1), s_blue);
        QCOMPARE(l_tabs.Title(l_tabs.mp_middle, 1), s_blue);
        QCOMPARE(l_tabs.Title(l_tabs.mp_inner, 1), s_blue);
        QVERIFY(l_tabs.Title(l_tabs.mp_outer, 0) != s_blue);
        QVERIFY(l_tabs.Title(l_tabs.mp_middle, 0) != s_blue);
        QVERIFY(l_tabs.Title(l_tabs.mp_inner, 0) != s_blue);
    }

    void OpeningATabResetsOnlyItsTitle()
    {
        NestedTabs<TabWidget> l_tabs;
        TabWidget::MarkTabActivity(l_tabs.mp_target);

        l_tabs.mp_outer->setCurrentIndex(1);
        QCOMPARE(l_tabs.Title(l_tabs.mp_outer, 1), QColor(Qt::black));
        // The deeper titles stay blue, so the user can follow the marks down to the place of the
        // activity.
        QCOMPARE(l_tabs.Title(l_tabs.mp_middle, 1), s_blue);
        QCOMPARE(l_tabs.Title(l_tabs.mp_inner, 1), s_blue);

        l_tabs.mp_middle->setCurrentIndex(1);
        QCOMPARE(l_tabs.Title(l_tabs.mp_middle, 1), QColor(Qt::black));
        QCOMPARE(l_tabs.Title(l_tabs.mp_inner, 1), s_blue);
    }

    void CurrentTabIsNotMarked()
    {
        NestedTabs<TabWidget> l_tabs;
        l_tabs.mp_inner->setCurrentIndex(1);
        // Read after the tab was opened, because opening may itself set the title's colour.
        const QColor l_before = l_tabs.Title(l_tabs.mp_inner, 1);

        TabWidget::MarkTabActivity(l_tabs.mp_target);

        // The inner page is hidden behind the outer filler, yet its title stays as it was: what
        // counts is the current tab of that level, not whether the page can be seen. The climb
        // goes on, so the levels above are marked.
        QCOMPARE(l_tabs.Title(l_tabs.mp_inner, 1), l_before);
        QCOMPARE(l_tabs.Title(l_tabs.mp_middle, 1), s_blue);
        QCOMPARE(l_tabs.Title(l_tabs.mp_outer, 1), s_blue);
    }

    void PlainTabWidgetIsPassedOver()
    {
        NestedTabs<QTabWidget> l_tabs;
        TabWidget::MarkTabActivity(l_tabs.mp_target);

        // The plain widget keeps its title colour but does not stop the climb: the outer level
        // beyond it is still marked.
        QVERIFY(l_tabs.Title(l_tabs.mp_middle, 1) != s_blue);
        QCOMPARE(l_tabs.Title(l_tabs.mp_outer, 1), s_blue);
        QCOMPARE(l_tabs.Title(l_tabs.mp_inner, 1), s_blue);
    }

    void OpenedTitleColour_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QColor>("expected");

        // No source is installed in this row, so the setting goes unused and the title falls back
        // to black.
        QTest::newRow("before the load") << false << "#3366ff" << QColor(Qt::black);
        QTest::newRow("after the load") << true << "#3366ff" << QColor("#3366ff");
        // The text gives an invalid QColor, which is passed on to the tab bar as it is and not
        // replaced by black.
        QTest::newRow("not a colour") << true << "nonsense" << QColor();
    }

    void OpenedTitleColour()
    {
        QFETCH(bool, loaded);
        QFETCH(QString, setting);
        QFETCH(QColor, expected);

        if (loaded)
            TabWidget::SetOpenedTitleColorSource([setting] { return QColor(setting); });
        NestedTabs<TabWidget> l_tabs;
        TabWidget::MarkTabActivity(l_tabs.mp_target);
        l_tabs.mp_outer->setCurrentIndex(1);

        QCOMPARE(l_tabs.Title(l_tabs.mp_outer, 1), expected);
    }

    void TabChangeFocusesStrongestClaim()
    {
        QWidget l_window;
        auto* lp_tabs = new TabWidget(&l_window);
        (new QVBoxLayout(&l_window))->addWidget(lp_tabs);
        lp_tabs->addTab(new QWidget, "first");
        auto* lp_page = new QWidget;
        auto* lp_weak = new QLineEdit(lp_page);
        auto* lp_strong = new QLineEdit(lp_page);
        auto* lp_layout = new QVBoxLayout(lp_page);
        lp_layout->addWidget(lp_weak);
        lp_layout->addWidget(lp_strong);
        // The higher number wins. The weaker field comes first in the page, so taking the first
        // claim found would fail the test.
        lp_weak->setProperty("get_focus", 1);
        lp_strong->setProperty("get_focus", 2);
        lp_tabs->addTab(lp_page, "second");
        // QApplication::focusWidget() reports a widget only while its window is active, so showing
        // the window is not enough.
        QVERIFY(ShowActive(l_window));

        lp_tabs->setCurrentIndex(1);

        QCOMPARE(QApplication::focusWidget(), lp_strong);
    }

    void TreeReportsKeyBeforeHandlingIt()
    {
        TreeWidget l_tree;
        auto* lp_first = new QTreeWidgetItem(&l_tree, QStringList{"first"});
        auto* lp_second = new QTreeWidgetItem(&l_tree, QStringList{"second"});
        l_tree.setCurrentItem(lp_first);
        l_tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_tree));

        QList<QTreeWidgetItem*> l_currentAtSignal;
        QList<int> l_keys;
        connect(&l_tree, &TreeWidget::KeyPressed, this, [&](QKeyEvent* ip_event) {
            l_keys.append(ip_event->key());
            // Reading the current item inside the slot fixes the order: it is still the first row
            // during the signal and the second only after the key was handled.
            l_currentAtSignal.append(l_tree.currentItem());
        });

        QTest::keyClick(&l_tree, Qt::Key_Down);

        QCOMPARE(l_keys, QList<int>{Qt::Key_Down});
        QCOMPARE(l_currentAtSignal, QList<QTreeWidgetItem*>{lp_first});
        QCOMPARE(l_tree.currentItem(), lp_second);
    }

    void RowOrder_data()
    {
        QTest::addColumn<bool>("withModel");
        QTest::addColumn<bool>("numeric");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        // Both directions are listed, since false in both is how a tie shows.
        QTest::addColumn<bool>("leftLess");
        QTest::addColumn<bool>("rightLess");

        // Numeric columns read every digit of the cell as one number, whatever lies between them.
        QTest::newRow("grouped thousands") << true << true << "999 KB"
                                           << "1,234 KB" << true << false;
        // Compares 1234 with 99; as text the 1 would come before the 9.
        QTest::newRow("grouped vs short") << true << true << "99"
                                          << "1,234" << true << false;
        QTest::newRow("m:ss") << true << true << "3:12"
                              << "3:45" << true << false;
        QTest::newRow("m:ss, minutes differ") << true << true << "2:59"
                                              << "10:00" << true << false;
        QTest::newRow("m:ss equal") << true << true << "3:12"
                                    << "3:12" << false << false;
        // The digits run together to 1053 and 1200.
        QTest::newRow("duration, later digits") << true << true << "1d0h5m3s"
                                                << "1d2h0m0s" << true << false;
        // 53 against 530: the order comes from the joined digits, not from a computed duration.
        QTest::newRow("duration, seconds") << true << true << "5m3s"
                                           << "5m30s" << true << false;
        // 1.5 is read as 15, so 2 comes first although its value is larger.
        QTest::newRow("point is dropped") << true << true << "2 MB"
                                          << "1.5 MB" << true << false;
        QTest::newRow("minus is dropped") << true << true << "2"
                                          << "-3" << true << false;
        QTest::newRow("hyphen inside a word") << true << true << "track-2"
                                              << "track-10" << true << false;
        // A number that does not fit counts as 0 and so sorts before 99; two of them tie in the
        // next row.
        QTest::newRow("longer than 64 bits reads 0") << true << true << "123456789012345678901234567890"
                                                     << "99" << true << false;
        QTest::newRow("two too long tie") << true << true << "123456789012345678901234567890"
                                          << "123456789012345678901234567891" << false << false;
        QTest::newRow("equal numbers") << true << true << "42"
                                       << "42" << false << false;
        // The comma is dropped and the leading zeros add nothing, so both cells read 42.
        QTest::newRow("same digits written differently") << true << true << "0,042"
                                                         << "42 s" << false << false;
        QTest::newRow("no digits tie") << true << true << "abc"
                                       << "xyz" << false << false;
        // A cell without digits counts as 0, so it ties with a real 0 and comes before 1.
        QTest::newRow("no digits ties with 0") << true << true << "abc"
                                               << "0" << false << false;
        QTest::newRow("no digits before 1") << true << true << "abc"
                                            << "1" << true << false;
        // Text columns read as people do: capitals and small letters alike, numbers by value.
        QTest::newRow("text column ignores case") << true << false << "B"
                                                  << "a" << false << true;
        QTest::newRow("text column same letters") << true << false << "apple"
                                                  << "Apple" << false << false;
        QTest::newRow("text column equal") << true << false << "a"
                                           << "a" << false << false;
        QTest::newRow("text column numbers by value") << true << false << "Box 10"
                                                      << "Box 9" << false << true;
        // Even without a model 9 comes before 10, where a comparison by characters would put 10
        // first.
        QTest::newRow("no model") << false << false << "10"
                                  << "9" << false << true;
    }

    // Rows are compared in the tree's sort column (1); column 0 holds the
    // opposite order to catch a comparison of the wrong column.
    void RowOrder()
    {
        QFETCH(bool, withModel);
        QFETCH(bool, numeric);
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(bool, leftLess);
        QFETCH(bool, rightLess);

        QTreeWidget l_tree;
        l_tree.setColumnCount(2);
        // Names the column the items compare by. It does not switch on automatic sorting, so the
        // rows stay put while their cells are filled.
        l_tree.sortByColumn(1, Qt::AscendingOrder);
        ColumnSortingModel l_model;
        if (numeric)
            l_model.SetColumnSortingNumeric(1);
        // Numeric too, so that 2 against 1 in column 0 turns the result round wherever the left
        // cell of column 1 should come first.
        l_model.SetColumnSortingNumeric(0);

        auto* lp_left = new TreeWidgetItem(&l_tree);
        auto* lp_right = new TreeWidgetItem(&l_tree);
        lp_left->setText(0, "2");
        lp_right->setText(0, "1");
        lp_left->setText(1, left);
        lp_right->setText(1, right);
        if (withModel) {
            // The model is set on each item, not on the tree, so both sides of the comparison get
            // it.
            lp_left->SetSortingModel(&l_model);
            lp_right->SetSortingModel(&l_model);
        }

        QCOMPARE(*lp_left < *lp_right, leftLess);
        QCOMPARE(*lp_right < *lp_left, rightLess);
    }

    void ColumnKindDefaultsToText()
    {
        ColumnSortingModel l_model;
        QVERIFY(!l_model.IsSortingNumeric(4));
        // The cast is needed because QCOMPARE wants the same type on both sides and the field is
        // not of the enum's type.
        QCOMPARE(l_model.GetColumnInfo(4).m_sortKind, quint32(ColumnSortingModel::ColumnSortingInfo::Text));
        // The reference leads to the stored entry, so a write through it shows in
        // IsSortingNumeric() at once, and for this column alone: column 5 still reads as text.
        l_model.GetColumnInfoReference(4).m_sortKind = ColumnSortingModel::ColumnSortingInfo::Numeric;
        QVERIFY(l_model.IsSortingNumeric(4));
        QVERIFY(!l_model.IsSortingNumeric(5));
    }
};

QTEST_MAIN(TestTabWidgets)
#include "tst_TabWidgets.moc"
