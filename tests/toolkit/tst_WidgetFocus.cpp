/*
 * Checks how focus reaches a widget inside nested tab pages and how a page chooses which child
 * gets it. Focusing a buried widget has to make every tab around it current; choosing goes by the
 * number in each widget's "get_focus" property, the highest visible one winning. The tests build
 * small widget trees and show them through ShowActive() before looking at
 * QApplication::focusWidget(), because Qt reports a focus widget only for an active window.
 */
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

#include "tests/support/WidgetTesting.h"
#include "toolkit/TabWidget.h"
#include "toolkit/WidgetFocus.h"

namespace {

// main tabs [0: other, 1: rooms] > room tabs [0: other room, 1: room] > edit.
// Plain tab widgets, so only the helpers under test move focus.
struct RoomInMainTabs
{
    // Must stay the first member: the tabs below take it as parent while the members are
    // initialised. It also owns the whole tree, so destroying it deletes the other widgets.
    QWidget m_window;
    QTabWidget* mp_mainTabs = new QTabWidget(&m_window);
    QTabWidget* mp_roomTabs = nullptr;
    QWidget* mp_roomPage = new QWidget;
    QLineEdit* mp_edit = new QLineEdit(mp_roomPage);

    RoomInMainTabs()
    {
        (new QVBoxLayout(&m_window))->addWidget(mp_mainTabs);
        // The first tab added becomes current, so at both levels the page leading to the edit
        // starts out hidden at index 1.
        mp_mainTabs->addTab(new QLineEdit, "other");
        auto* lp_roomsPage = new QWidget;
        mp_mainTabs->addTab(lp_roomsPage, "rooms");
        mp_roomTabs = new QTabWidget(lp_roomsPage);
        (new QVBoxLayout(lp_roomsPage))->addWidget(mp_roomTabs);
        mp_roomTabs->addTab(new QLineEdit, "other room");
        // mp_roomPage was made without a parent; adding it as a tab puts it into the window's
        // tree.
        mp_roomTabs->addTab(mp_roomPage, "room");
        (new QVBoxLayout(mp_roomPage))->addWidget(mp_edit);
    }
};

}

class TestWidgetFocus final : public QObject
{
    Q_OBJECT

private slots:
    void FocusWidgetShowsEveryEnclosingTab_data()
    {
        // Both helpers must pass the same checks; the flag picks which one is called.
        QTest::addColumn<bool>("twin");
        QTest::newRow("FocusWidgetAndParents") << false;
        QTest::newRow("FocusWidget") << true;
    }

    void FocusWidgetShowsEveryEnclosingTab()
    {
        QFETCH(bool, twin);
        RoomInMainTabs l_tabs;
        QVERIFY(ShowActive(l_tabs.m_window));
        // Starting from 0 makes sure that the 1 found later was set by the helper.
        QCOMPARE(l_tabs.mp_mainTabs->currentIndex(), 0);

        if (twin)
            FocusWidget(l_tabs.mp_edit);
        else
            FocusWidgetAndParents(l_tabs.mp_edit);

        QCOMPARE(l_tabs.mp_mainTabs->currentIndex(), 1);
        QCOMPARE(l_tabs.mp_roomTabs->currentIndex(), 1);
        QCOMPARE(QApplication::focusWidget(), l_tabs.mp_edit);
    }

    void TabChangeAfterFocusHasTheLastWord()
    {
        // The room tab, once current, hands the focus to its own claimant.
        QWidget l_window;
        // TabWidget, not the plain QTabWidget used above, because its own reaction to a tab change
        // is what counts here.
        auto* lp_tabs = new TabWidget(&l_window);
        (new QVBoxLayout(&l_window))->addWidget(lp_tabs);
        lp_tabs->addTab(new QLineEdit, "other");
        auto* lp_page = new QWidget;
        auto* lp_target = new QLineEdit(lp_page);
        auto* lp_claimant = new QLineEdit(lp_page);
        auto* lp_layout = new QVBoxLayout(lp_page);
        lp_layout->addWidget(lp_target);
        lp_layout->addWidget(lp_claimant);
        lp_claimant->setProperty("get_focus", 1);
        lp_tabs->addTab(lp_page, "room");
        QVERIFY(ShowActive(l_window));

        // Asks for lp_target, yet lp_claimant ends up with the focus. The check follows without a
        // turn of the event loop, so the handover must be finished when this call returns.
        FocusWidgetAndParents(lp_target);

        QCOMPARE(lp_tabs->currentIndex(), 1);
        QCOMPARE(QApplication::focusWidget(), lp_claimant);
    }

    void GetWidgetTabWidgetFindsInnermost()
    {
        RoomInMainTabs l_tabs;
        // No valid index, so the 1 below must have been written by the call.
        int l_index = -7;
        QCOMPARE(GetWidgetTabWidget(l_tabs.mp_edit, l_index), l_tabs.mp_roomTabs);
        QCOMPARE(l_index, 1);

        // Asked about a tab widget, the search starts outside it and finds the one around it, so
        // repeated calls climb outwards.
        QCOMPARE(GetWidgetTabWidget(l_tabs.mp_roomTabs, l_index), l_tabs.mp_mainTabs);
        QCOMPARE(l_index, 1);
    }

    void GetWidgetTabWidgetOutsideTabs()
    {
        QWidget l_window;
        auto* lp_edit = new QLineEdit(&l_window);
        // Without an enclosing tab widget the result is null and the caller's index stays
        // untouched.
        int l_index = 42;
        QCOMPARE(GetWidgetTabWidget(lp_edit, l_index), static_cast<QTabWidget*>(nullptr));
        QCOMPARE(l_index, 42);
    }

    void FindWidgetFocusProperty_data()
    {
        // Three edits in a row; "none" has no property.
        QTest::addColumn<QStringList>("claims");
        QTest::addColumn<QList<bool>>("hidden");
        QTest::addColumn<int>("focused");  // -1: none
        QTest::addColumn<int>("result");

        const QList<bool> l_allShown{false, false, false};
        // From a best of 0, the claim of 1 raises it to 1 and the claim of 2 to 2, so the edit at
        // position 1 gets focus and 2 is returned.
        QTest::newRow("two beats one") << QStringList{"1", "2", "none"} << l_allShown << 1 << 2;
        QTest::newRow("two first") << QStringList{"2", "1", "none"} << l_allShown << 0 << 2;
        // An equal claim doesn't replace the one found before it.
        QTest::newRow("tie goes to the first") << QStringList{"1", "none", "1"} << l_allShown << 0 << 1;
        // The search starts with 0 as the best so far, and a claim has to be higher than that.
        QTest::newRow("zero claims nothing") << QStringList{"0", "none", "none"} << l_allShown << -1 << 0;
        QTest::newRow("hidden claim is passed over")
            << QStringList{"5", "1", "none"} << QList<bool>{true, false, false} << 1 << 1;
        QTest::newRow("nothing") << QStringList{"none", "none", "none"} << l_allShown << -1 << 0;
    }

    void FindWidgetFocusProperty()
    {
        QFETCH(QStringList, claims);
        QFETCH(QList<bool>, hidden);
        QFETCH(int, focused);
        QFETCH(int, result);

        QWidget l_window;
        auto* lp_layout = new QVBoxLayout(&l_window);
        // Holds the focus before the search, so a row expecting -1 can show that focus didn't
        // move.
        auto* lp_bystander = new QLineEdit(&l_window);
        lp_layout->addWidget(lp_bystander);
        // Nest the claimants one level down, as on a real tab page.
        auto* lp_box = new QWidget(&l_window);
        lp_layout->addWidget(lp_box);
        auto* lp_boxLayout = new QVBoxLayout(lp_box);
        QList<QLineEdit*> l_edits;
        for (int l_position = 0; l_position < claims.size(); ++l_position) {
            auto* lp_edit = new QLineEdit(lp_box);
            lp_boxLayout->addWidget(lp_edit);
            if (claims.at(l_position) != "none")
                lp_edit->setProperty("get_focus", claims.at(l_position).toInt());
            // Hiding explicitly before the window is shown keeps the edit hidden when its parents
            // appear.
            lp_edit->setHidden(hidden.at(l_position));
            l_edits.append(lp_edit);
        }
        QVERIFY(ShowActive(l_window));
        lp_bystander->setFocus();

        // The leading :: is needed, since the test method of the same name would otherwise hide
        // the function under test.
        QCOMPARE(::FindWidgetFocusProperty(&l_window, 0), result);
        QCOMPARE(QApplication::focusWidget(), focused < 0 ? lp_bystander : l_edits.at(focused));
    }

    void FindWidgetFocusPropertyOnHiddenWidgetKeepsBest()
    {
        // Never shown, so its claim of 9 is ignored and the best passed in, 3, comes back.
        QWidget l_hidden;
        l_hidden.setProperty("get_focus", 9);
        QCOMPARE(::FindWidgetFocusProperty(&l_hidden, 3), 3);
    }

    void RegisterBeforeShownOnlySetsProperty()
    {
        QWidget l_window;
        auto* lp_layout = new QVBoxLayout(&l_window);
        auto* lp_first = new QLineEdit(&l_window);
        lp_layout->addWidget(lp_first);
        QVERIFY(ShowActive(l_window));
        lp_first->setFocus();

        // A child added to a window already on screen stays hidden until show(), so the first
        // registration meets an invisible widget and leaves the focus alone.
        auto* lp_late = new QLineEdit(&l_window);
        lp_layout->addWidget(lp_late);
        RegisterWidgetForTabFocus(lp_late, 1);
        QCOMPARE(lp_late->property("get_focus").toInt(), 1);
        QCOMPARE(QApplication::focusWidget(), lp_first);

        lp_late->show();
        // Now visible, the widget has its number replaced and takes the focus at once, without a
        // tab change.
        RegisterWidgetForTabFocus(lp_late, 2);
        QCOMPARE(lp_late->property("get_focus").toInt(), 2);
        QCOMPARE(QApplication::focusWidget(), lp_late);
    }
};

QTEST_MAIN(TestWidgetFocus)
#include "tst_WidgetFocus.moc"
