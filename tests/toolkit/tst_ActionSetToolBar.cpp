/*
 * Checks that the tool bar shows the action set of the registered widget the focus belongs to, and
 * that triggering an action reports that widget and the action's name. Most tests build a Fixture,
 * register a widget for a set, move the focus and read the bar's actions back. Focus is either
 * handed straight to the bar or really moved in an active window, where the result is waited for.
 * The sets are declared once in initTestCase and, like the keys, live in the one store for the
 * whole run, so tests that read a key use names of their own.
 */
#include <QAction>
#include <QWidgetAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include "store/graph/Data.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/graph/Type.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WidgetTesting.h"
#include "toolkit/ActionSetToolBar.h"

namespace {

// A window with the bar, a registered form holding an edit and a two-column
// tree, and an unregistered edit outside the form.
struct Fixture
{
    // Stands first because the members below are initialised in order with it, or with the form,
    // as their parent. It also deletes them, in the order they were made, so the bar goes before
    // the form and nothing is deleted by hand.
    QWidget m_window;
    ActionSetToolBar* mp_bar = new ActionSetToolBar(&m_window);
    QWidget* mp_form = new QWidget(&m_window);
    QLineEdit* mp_edit = new QLineEdit(mp_form);
    QTreeWidget* mp_tree = new QTreeWidget(mp_form);
    QLineEdit* mp_outside = new QLineEdit(&m_window);

    Fixture()
    {
        auto* lp_layout = new QVBoxLayout(&m_window);
        lp_layout->addWidget(mp_bar);
        lp_layout->addWidget(mp_form);
        lp_layout->addWidget(mp_outside);
        auto* lp_formLayout = new QVBoxLayout(mp_form);
        lp_formLayout->addWidget(mp_edit);
        lp_formLayout->addWidget(mp_tree);
        mp_tree->setColumnCount(2);
        mp_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // The second column is the first in capitals ("alice", "ALICE"), so a key read from the
        // wrong column shows.
        for (const char* lp_name : {"alice", "bob", "carol"})
            new QTreeWidgetItem(mp_tree, {QString(lp_name), QString(lp_name).toUpper()});
        // Until Init the bar takes no notice of focus changes, as FocusIsIgnoredBeforeInit checks.
        mp_bar->Init();
    }

    // Calls the bar's slot directly, so the window need be neither shown nor active. The widget
    // does not really get the focus: QApplication::focusWidget() is unchanged.
    void Focus(QWidget* ip_widget) { mp_bar->OnApplicationFocusChanged(nullptr, ip_widget); }

    // The set's actions on the bar, without the status and supporter groups.
    QList<QAction*> SetActions() const
    {
        QList<QAction*> l_actions;
        for (QAction* lp_action : mp_bar->actions()) {
            // Widgets embedded in the bar are QWidgetActions; the buttons of a set are plain
            // actions.
            if (qobject_cast<QWidgetAction*>(lp_action))
                continue;
            // Actions without a text, such as separators, do not count as part of the set.
            if (!lp_action->text().isEmpty())
                l_actions.append(lp_action);
        }
        return l_actions;
    }

    QStringList SetTexts() const
    {
        QStringList l_texts;
        for (QAction* lp_action : SetActions())
            l_texts << lp_action->text();
        return l_texts;
    }

    // Finds an action by the caption it shows now, so after SetWidgetActionText only the new text
    // finds it. A hidden action is still found, since actions() lists invisible ones too; null
    // when no caption matches.
    QAction* Action(const QString& i_text) const
    {
        for (QAction* lp_action : SetActions()) {
            if (lp_action->text() == i_text)
                return lp_action;
        }
        return nullptr;
    }

    // Relies on the supporter button being the last action on the bar; null if the last action's
    // widget is not a push button.
    QPushButton* SupporterButton() const
    {
        return qobject_cast<QPushButton*>(mp_bar->widgetForAction(mp_bar->actions().last()));
    }
};

}

class TestActionSetToolBar final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Done once, ahead of the first bar and of the settings that SupporterDays writes.
        Settings::DeclareTypes(d);
        // Sets and widgets of the tests below share the one store.
        ActionSetToolBar l_bar;
        // The two sets are declared in turns (a1, b1, a2), so a set shown as A1, A2 proves that
        // the bar picks by set and keeps the order of declaration. This bar ends with the
        // function, but the sets stay for the bars made later.
        l_bar.AddSetAction("interleaved_a", "a1", "A1", ":/icons/a", false);
        l_bar.AddSetAction("interleaved_b", "b1", "B1", ":/icons/b", false);
        l_bar.AddSetAction("interleaved_a", "a2", "A2", ":/icons/a", false);
        // The last argument marks an action that needs a selection: with a tree remembered and no
        // row selected, Browse does nothing while Refresh still fires.
        l_bar.AddSetAction("users", "browse", "Browse", ":/icons/browse", true);
        l_bar.AddSetAction("users", "refresh", "Refresh", ":/icons/refresh", false);
    }

    void FocusInsideFormShowsItsSetInDeclarationOrder()
    {
        Fixture l_fixture;
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "interleaved_a");

        // The edit is not registered itself; the bar goes up through its parents and finds the
        // form, which is why ShownWidget is the form.
        l_fixture.Focus(l_fixture.mp_edit);
        QCOMPARE(l_fixture.SetTexts(), QStringList({"A1", "A2"}));
        QCOMPARE(l_fixture.mp_bar->ShownWidget(), l_fixture.mp_form);

        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "interleaved_b");
        // Neither this edit nor its parent window is registered, so the search ends with nothing
        // and the set is taken off the bar.
        l_fixture.Focus(l_fixture.mp_outside);
        QVERIFY(l_fixture.SetTexts().isEmpty());
        QCOMPARE(l_fixture.mp_bar->ShownSetName(), QString());

        // Registering again moved the form to the other set.
        l_fixture.Focus(l_fixture.mp_tree);
        QCOMPARE(l_fixture.SetTexts(), QStringList({"B1"}));
    }

    void RealFocusChangesAreFollowed()
    {
        Fixture l_fixture;
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "interleaved_a");
        QVERIFY(ShowActive(l_fixture.m_window));

        l_fixture.mp_edit->setFocus();
        // Waited for, not compared at once, because here the bar learns of the focus from the
        // application and not from a direct call.
        QTRY_COMPARE_WITH_TIMEOUT(l_fixture.SetTexts(), QStringList({"A1", "A2"}), TestSupport::kSlowMachineWaitMs);
        l_fixture.mp_outside->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(l_fixture.SetTexts().isEmpty(), TestSupport::kSlowMachineWaitMs);
    }

    // Actions given a drop-down share its one button, where the first of them would be; each entry acts
    // and is captioned as a button of its own would be, and a rebuilt bar keeps one drop-down.
    void ActionsGivenADropDownShareItsButton()
    {
        Fixture l_fixture;
        l_fixture.mp_bar->AddSetAction("listing", "first", "First", ":/icons/a", false);
        l_fixture.mp_bar->AddSetAction("listing", "show_folders", "Folders", ":/icons/a", false);
        l_fixture.mp_bar->AddSetAction("listing", "go", "Go", ":/icons/a", false);
        l_fixture.mp_bar->AddSetAction("listing", "show_users", "Users", ":/icons/a", false);
        l_fixture.mp_bar->SetActionMenu("show_folders", "View");
        l_fixture.mp_bar->SetActionMenu("show_users", "View");
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "listing");
        // Given before the form is first shown, so the entry has to take this caption when the
        // drop-down is built. The change after the loop covers an entry already on show.
        l_fixture.mp_bar->SetWidgetActionText(l_fixture.mp_form, "show_users", "Users [on]");
        // The second round takes the set off and builds it again, which would reveal a menu left
        // over from the first.
        for (int l_round = 0; l_round < 2; ++l_round) {
            l_fixture.Focus(l_fixture.mp_outside);
            l_fixture.Focus(l_fixture.mp_edit);
            // Objects ended with deleteLater go only when their event is handled, and no event
            // loop runs here. Without this line an old "View" menu could still be counted below.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The declared order is first, show_folders, go, show_users. "View" takes the second
            // place, that of show_folders, and show_users adds no button of its own.
            QCOMPARE(l_fixture.SetTexts(), QStringList({"First", "View", "Go"}));
            QList<QMenu*> l_menus = l_fixture.mp_bar->findChildren<QMenu*>();
            // The bar's own overflow menu aside.
            l_menus.erase(std::remove_if(l_menus.begin(), l_menus.end(),
                                         [](const QMenu* ip_menu) { return ip_menu->title() != "View"; }),
                          l_menus.end());
            QCOMPARE(l_menus.size(), 1);
            QStringList l_entries;
            for (QAction* lp_entry : l_menus.first()->actions())
                l_entries << lp_entry->text();
            QCOMPARE(l_entries, QStringList({"Folders", "Users [on]"}));
            auto* lp_opener = qobject_cast<QToolButton*>(l_fixture.mp_bar->widgetForAction(l_fixture.Action("View")));
            QVERIFY(lp_opener != nullptr);
            QCOMPARE(lp_opener->popupMode(), QToolButton::InstantPopup);
            QCOMPARE(lp_opener->focusPolicy(), Qt::TabFocus);
            // Made anew in each round, so the count expected is one both times.
            QSignalSpy l_triggered(l_fixture.mp_bar, &ActionSetToolBar::ActionTriggered);
            l_menus.first()->actions().at(1)->trigger();
            QCOMPARE(l_triggered.size(), 1);
            // The signal carries the action's name, not its caption, which reads "Users [on]"
            // here.
            QCOMPARE(l_triggered.at(0).at(1).toString(), QString("show_users"));
        }
        // The caption changes on the shown entry.
        l_fixture.mp_bar->SetWidgetActionText(l_fixture.mp_form, "show_folders", "Folders [off]");
        QMenu* const lp_view = l_fixture.Action("View")->menu();
        QCOMPARE(lp_view->actions().at(0)->text(), QString("Folders [off]"));
        // A menu of the bar taking the focus keeps the set.
        l_fixture.Focus(lp_view);
        QCOMPARE(l_fixture.mp_bar->ShownSetName(), QString("listing"));
    }

    // Tab reaches the bar's buttons, and the set they act on stays while one of them has the focus.
    void TabReachesTheBarAndKeepsItsSet()
    {
        Fixture l_fixture;
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "interleaved_a");
        QVERIFY(ShowActive(l_fixture.m_window));
        l_fixture.mp_edit->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(l_fixture.SetTexts(), QStringList({"A1", "A2"}), TestSupport::kSlowMachineWaitMs);
        // The bar lays its new buttons out on a later turn.
        QTRY_VERIFY_WITH_TIMEOUT(l_fixture.mp_bar->widgetForAction(l_fixture.Action("A2"))->isVisible(),
                                 TestSupport::kSlowMachineWaitMs);
        // Shift+Tab walks back from the edit towards the bar. The limit of ten steps makes a bar
        // that cannot take the focus fail the next check instead of looping for ever.
        for (int l_step = 0; l_step < 10 && !l_fixture.mp_bar->isAncestorOf(QApplication::focusWidget()); ++l_step)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(l_fixture.mp_bar->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(l_fixture.SetTexts(), QStringList({"A1", "A2"}));
        QWidget* const lp_button = l_fixture.mp_bar->widgetForAction(l_fixture.Action("A2"));
        QVERIFY(lp_button != nullptr);
        QCOMPARE(lp_button->focusPolicy(), Qt::TabFocus);
        // The walk may have stopped on another button of the bar, so the focus is put on A2 before
        // the key is pressed.
        lp_button->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), lp_button);
        QSignalSpy l_triggered(l_fixture.mp_bar, &ActionSetToolBar::ActionTriggered);
        QTest::keyClick(lp_button, Qt::Key_Space);
        QCOMPARE(l_triggered.size(), 1);
        QCOMPARE(l_triggered.at(0).at(1).toString(), QString("a2"));
        QCOMPARE(l_fixture.SetTexts(), QStringList({"A1", "A2"}));
    }

    // Focus on a tab bar stands for its page; a page that is not registered itself stands for the
    // registered widget in it that had the focus last, else the first one shown.
    void FocusOnATabBarKeepsThePagesSet()
    {
        QWidget l_window;
        auto* lp_bar = new ActionSetToolBar(&l_window);
        auto* lp_tabs = new QTabWidget(&l_window);
        auto* lp_layout = new QVBoxLayout(&l_window);
        lp_layout->addWidget(lp_bar);
        lp_layout->addWidget(lp_tabs);
        // The page is left unregistered on purpose; only the two trees in it have sets, so the bar
        // has to choose between them.
        auto* lp_first = new QWidget;
        auto* lp_firstLayout = new QVBoxLayout(lp_first);
        auto* lp_upper = new QTreeWidget;
        auto* lp_lower = new QTreeWidget;
        lp_firstLayout->addWidget(lp_upper);
        lp_firstLayout->addWidget(lp_lower);
        auto* lp_second = new QWidget;
        auto* lp_edit = new QLineEdit;
        (new QVBoxLayout(lp_second))->addWidget(lp_edit);
        lp_tabs->addTab(lp_first, "first");
        lp_tabs->addTab(lp_second, "second");
        lp_bar->Init();
        lp_bar->RegisterWidget(lp_upper, "interleaved_a");
        lp_bar->RegisterWidget(lp_lower, "users");
        lp_bar->RegisterWidget(lp_edit, "interleaved_b");
        QVERIFY(ShowActive(l_window));

        // The lower tree was registered second, so "users" can still be shown after the move to
        // the tab bar only if the last focus is remembered.
        lp_lower->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(lp_bar->ShownSetName(), QString("users"), TestSupport::kSlowMachineWaitMs);
        lp_tabs->tabBar()->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), lp_tabs->tabBar(), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(lp_bar->ShownSetName(), QString("users"));
        QCOMPARE(lp_bar->RememberedTree(), lp_lower);
        lp_tabs->setCurrentIndex(1);
        // The focus stays on the tab bar when the page changes, so the application reports no
        // change and the bar is told by hand. The edit on this page has not had the focus yet, so
        // it is chosen as the first one shown.
        lp_bar->OnApplicationFocusChanged(nullptr, lp_tabs->tabBar());
        QCOMPARE(lp_bar->ShownSetName(), QString("interleaved_b"));
        QCOMPARE(lp_bar->ShownWidget(), lp_edit);
    }

    // Keys of an action: while its set is shown, or anywhere in the window; its tool tip names them.
    void ShortcutsTriggerTheirActions()
    {
        Fixture l_fixture;
        ActionSetToolBar* const lp_bar = l_fixture.mp_bar;
        lp_bar->RegisterWidget(l_fixture.mp_form, "users");
        // Gives the set of a1 a widget, which the signal can name when the keys are pressed while
        // the form's set is shown.
        lp_bar->RegisterWidget(l_fixture.mp_outside, "interleaved_a");
        // Without a reach given, the keys work only while the action's set is shown, as the F5
        // pressed at the end of the test confirms.
        lp_bar->SetActionShortcut("refresh", QKeySequence(Qt::Key_F5));
        lp_bar->SetActionShortcut("a1", QKeySequence(Qt::CTRL | Qt::Key_L), ActionSetToolBar::ShortcutReach::Anywhere);
        QVERIFY(ShowActive(l_fixture.m_window));
        l_fixture.mp_tree->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(lp_bar->ShownSetName(), QString("users"), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_fixture.Action("Refresh")->toolTip(), QString("Refresh (F5)"));

        QSignalSpy l_triggered(lp_bar, &ActionSetToolBar::ActionTriggered);
        QTest::keyClick(l_fixture.mp_tree, Qt::Key_F5);
        QCOMPARE(l_triggered.size(), 1);
        QCOMPARE(l_triggered.at(0).at(0).value<QWidget*>(), l_fixture.mp_form);
        QCOMPARE(l_triggered.at(0).at(1).toString(), QString("refresh"));
        // A main action answers its keys while another set is shown.
        QTest::keyClick(l_fixture.mp_tree, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(l_triggered.size(), 2);
        // The widget reported is the one registered for the action's own set, not the form whose
        // set is on the bar.
        QCOMPARE(l_triggered.at(1).at(0).value<QWidget*>(), l_fixture.mp_outside);
        QCOMPARE(l_triggered.at(1).at(1).toString(), QString("a1"));

        // Its own set shown, the keys still trigger it once; the set's other keys are gone.
        l_fixture.mp_outside->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(lp_bar->ShownSetName(), QString("interleaved_a"), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_fixture.Action("A1")->toolTip(), QString("A1 (Ctrl+L)"));
        QTest::keyClick(l_fixture.mp_outside, Qt::Key_L, Qt::ControlModifier);
        QTest::keyClick(l_fixture.mp_outside, Qt::Key_F5);
        // Two triggers came before, and of these two keys only Ctrl+L adds one: 2 + 1 = 3. A live
        // F5 would make it 4, and Ctrl+L claimed by two shortcuts at once would be ambiguous to Qt
        // and trigger neither.
        QCOMPARE(l_triggered.size(), 3);
        QCOMPARE(l_triggered.at(2).at(1).toString(), QString("a1"));
    }

    void FocusIsIgnoredBeforeInit()
    {
        QWidget l_window;
        auto* lp_bar = new ActionSetToolBar(&l_window);
        auto* lp_form = new QLineEdit(&l_window);
        // The edit is registered, so a missing Init is the one reason left for the bar to stay
        // empty.
        lp_bar->RegisterWidget(lp_form, "interleaved_a");
        lp_bar->OnApplicationFocusChanged(nullptr, lp_form);
        QCOMPARE(lp_bar->ShownSetName(), QString());
    }

    void TabWidgetStandsForItsCurrentPage()
    {
        Fixture l_fixture;
        auto* lp_tabs = new QTabWidget(&l_fixture.m_window);
        auto* lp_page = new QLineEdit;
        lp_tabs->addTab(new QLineEdit, "other");
        lp_tabs->addTab(lp_page, "page");
        // The registered page is the second; the first is not registered, so looking at any page
        // but the current one finds nothing.
        lp_tabs->setCurrentIndex(1);
        l_fixture.mp_bar->RegisterWidget(lp_page, "interleaved_b");

        l_fixture.Focus(lp_tabs);
        QCOMPARE(l_fixture.mp_bar->ShownWidget(), lp_page);
        // Clears the bar between the two checks, so the second cannot pass on what the first left
        // shown.
        l_fixture.Focus(l_fixture.mp_outside);
        l_fixture.Focus(lp_tabs->tabBar());
        QCOMPARE(l_fixture.mp_bar->ShownWidget(), lp_page);

        // Without pages the search starts at the tab widget itself.
        auto* lp_empty = new QTabWidget(l_fixture.mp_form);
        // The empty tab widget has no current page to stand for it, but it lies inside the form,
        // so going up from it reaches this registration.
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "interleaved_a");
        l_fixture.Focus(lp_empty);
        QCOMPARE(l_fixture.mp_bar->ShownWidget(), l_fixture.mp_form);
    }

    void NeedsSelectionActionWithoutSelectionEmitsNothing()
    {
        Fixture l_fixture;
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "users");
        l_fixture.mp_bar->AddWidgetColumnKey(l_fixture.mp_form, "selection_test_user", 0);
        QSignalSpy l_spy(l_fixture.mp_bar, &ActionSetToolBar::ActionTriggered);

        l_fixture.Focus(l_fixture.mp_tree);
        // The bar remembers the tree met on the way up from the focus; its selection is what
        // Browse is judged by.
        QCOMPARE(l_fixture.mp_bar->RememberedTree(), l_fixture.mp_tree);
        l_fixture.Action("Browse")->trigger();
        QCOMPARE(l_spy.count(), 0);

        l_fixture.Action("Refresh")->trigger();
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(l_spy.at(0).at(0).value<QWidget*>(), l_fixture.mp_form);
        QCOMPARE(l_spy.at(0).at(1).toString(), QString("refresh"));
        // Refresh did fire, but with no row selected there was nothing to read the column key
        // from, so it is still unset and reads as an empty string.
        QCOMPARE(l_fixture.mp_bar->GetKey("selection_test_user"), QString());
    }

    void ColumnKeysComeFromTheFirstSelectedRow_data()
    {
        // clang-format off
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("one row") << QList<int>{1};
        // Selects carol first and then alice, so the order of selecting differs from the order of
        // the rows.
        QTest::newRow("two rows") << QList<int>{2, 0};
        // clang-format on
    }

    void ColumnKeysComeFromTheFirstSelectedRow()
    {
        QFETCH(QList<int>, rows);
        // Keys are global to the bar: one pair of names per row.
        const QString l_userKey = QString("user_") + QTest::currentDataTag();
        const QString l_upperKey = QString("upper_") + QTest::currentDataTag();
        Fixture l_fixture;
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "users");
        l_fixture.mp_bar->AddWidgetColumnKey(l_fixture.mp_form, l_userKey, 0);
        l_fixture.mp_bar->AddWidgetColumnKey(l_fixture.mp_form, l_upperKey, 1);
        QSignalSpy l_spy(l_fixture.mp_bar, &ActionSetToolBar::ActionTriggered);
        for (int l_row : rows)
            l_fixture.mp_tree->topLevelItem(l_row)->setSelected(true);
        // Asked of the tree instead of assumed, so the expected keys follow whichever selected row
        // the tree itself lists first.
        QTreeWidgetItem* lp_first = l_fixture.mp_tree->selectedItems().first();

        l_fixture.Focus(l_fixture.mp_edit);
        // No tree on the way up from the edit: nothing is read.
        l_fixture.Action("Browse")->trigger();
        // Browse needs a selection, yet it fires here: the check applies only when a tree is
        // remembered. The keys then simply stay unset.
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(l_fixture.mp_bar->GetKey(l_userKey), QString());

        l_fixture.Focus(l_fixture.mp_tree);
        l_fixture.Action("Browse")->trigger();
        QCOMPARE(l_spy.count(), 2);
        QCOMPARE(l_fixture.mp_bar->GetKey(l_userKey), lp_first->text(0));
        QCOMPARE(l_fixture.mp_bar->GetKey(l_upperKey), lp_first->text(1));
    }

    void DeletedRememberedTreeIsNeverTouched()
    {
        Fixture l_fixture;
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "users");
        l_fixture.mp_bar->AddWidgetColumnKey(l_fixture.mp_form, "deleted_tree_user", 0);
        l_fixture.mp_tree->topLevelItem(0)->setSelected(true);
        l_fixture.Focus(l_fixture.mp_tree);
        QSignalSpy l_spy(l_fixture.mp_bar, &ActionSetToolBar::ActionTriggered);

        // Deleting a child takes it out of its parent, so the form will not delete it again. From
        // here on the fixture's pointer dangles and must not be used.
        delete l_fixture.mp_tree;
        QVERIFY(!l_fixture.mp_bar->RememberedTree());
        l_fixture.Action("Browse")->trigger();
        // With the tree gone this is the same case as a focus without a tree: the action fires and
        // no column key is read.
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(l_fixture.mp_bar->GetKey("deleted_tree_user"), QString());
    }

    // The window deletes the bar before the form, so the bar never hears of the form's end. A
    // widget made later at the form's address (the allocator reuses it at once outside the
    // sanitizers) must not find its set and keys.
    void WidgetsThatOutliveTheBarLeaveNoRecords()
    {
        {
            Fixture l_fixture;
            l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "users");
            l_fixture.mp_bar->RegisterWidget(l_fixture.mp_tree, "interleaved_a");
            l_fixture.mp_bar->AddWidgetColumnKey(l_fixture.mp_form, "outliving_user", 0);
            l_fixture.mp_bar->AddWidgetKey(l_fixture.mp_tree, "outliving_room", "lobby");
            // An exact count, which holds only if the tests run before this one left no registered
            // widgets in the store.
            QCOMPARE(d["toolbar_action_widget"]->GetItems().Size(), size_t(2));
        }
        QCOMPARE(d["toolbar_action_widget"]->GetItems().Size(), size_t(0));
        QCOMPARE(d["action_key_column_pair"]->GetItems().Size(), size_t(0));
        QCOMPARE(d["action_key_value_pair"]->GetItems().Size(), size_t(0));
    }

    void FixedKeysAreSetOnFocus()
    {
        Fixture l_fixture;
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "users");
        l_fixture.mp_bar->AddWidgetKey(l_fixture.mp_form, "fixed_room", "lobby");
        // Adding a fixed key only records it with the widget; its value is set when the widget is
        // next shown through a focus change.
        QCOMPARE(l_fixture.mp_bar->GetKey("fixed_room"), QString());
        l_fixture.Focus(l_fixture.mp_edit);
        QCOMPARE(l_fixture.mp_bar->GetKey("fixed_room"), QString("lobby"));
        QCOMPARE(l_fixture.mp_bar->GetKey("never_set_key"), QString());
    }

    void TextAndHiddenOverridesOfTheShownWidgetApplyAtOnce()
    {
        Fixture l_fixture;
        auto* lp_other = new QLineEdit(&l_fixture.m_window);
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "users");
        // Two widgets share one set, so an override stored with the set instead of the widget
        // would show on both.
        l_fixture.mp_bar->RegisterWidget(lp_other, "users");
        l_fixture.Focus(l_fixture.mp_edit);

        l_fixture.mp_bar->SetWidgetActionText(l_fixture.mp_form, "refresh", "Reload");
        QCOMPARE(l_fixture.SetTexts(), QStringList({"Browse", "Reload"}));
        l_fixture.mp_bar->SetWidgetActionText(lp_other, "browse", "Open");
        // The other widget is not the one shown, so its new caption must leave the bar as it is
        // until the focus moves there.
        QCOMPARE(l_fixture.SetTexts(), QStringList({"Browse", "Reload"}));

        l_fixture.mp_bar->SetWidgetActionHidden(l_fixture.mp_form, "browse", true);
        // A hidden action stays on the bar and is only made invisible, so it is still found by its
        // text and SetTexts would still list it.
        QVERIFY(!l_fixture.Action("Browse")->isVisible());

        // Shown again later: the override and the marker stay.
        l_fixture.Focus(lp_other);
        QCOMPARE(l_fixture.SetTexts(), QStringList({"Open", "Refresh"}));
        l_fixture.Focus(l_fixture.mp_edit);
        QVERIFY(!l_fixture.Action("Browse")->isVisible());
        QVERIFY(l_fixture.Action("Reload"));

        l_fixture.mp_bar->SetWidgetActionHidden(l_fixture.mp_form, "browse", false);
        QVERIFY(l_fixture.Action("Browse")->isVisible());
        // Takes the set off and builds it again, which shows that the marker itself is gone and
        // not just that the button was made visible.
        l_fixture.Focus(l_fixture.mp_outside);
        l_fixture.Focus(l_fixture.mp_edit);
        QVERIFY(l_fixture.Action("Browse")->isVisible());
    }

    void DestroyedWidgetTakesItsRecordsAlong()
    {
        Fixture l_fixture;
        l_fixture.mp_bar->RegisterWidget(l_fixture.mp_form, "users");
        l_fixture.mp_bar->AddWidgetKey(l_fixture.mp_form, "destroyed_key", "value");
        l_fixture.mp_bar->AddWidgetColumnKey(l_fixture.mp_form, "destroyed_column_key", 0);
        l_fixture.mp_bar->SetWidgetActionHidden(l_fixture.mp_form, "browse", true);
        l_fixture.Focus(l_fixture.mp_edit);
        // Taken while the form still lives, since the pointer must not be converted once the form
        // is deleted. The widget's record is looked up by this address.
        const Value l_address(static_cast<const QObject*>(l_fixture.mp_form));
        // Counted before and compared as a difference, so records from elsewhere in the shared
        // store do not matter. The form has one fixed key and one hidden marker, hence one less of
        // each.
        const size_t l_pairs = d["action_key_value_pair"]->ItemCount();
        const size_t l_markers = d["widget_action_hidden"]->ItemCount();

        delete l_fixture.mp_form;

        QVERIFY(d["toolbar_action_widget"]->HasItem(l_address).IsNull());
        QCOMPARE(d["action_key_value_pair"]->ItemCount(), l_pairs - 1);
        QCOMPARE(d["widget_action_hidden"]->ItemCount(), l_markers - 1);
        // The form was the shown widget, so its end must also clear the bar, without any focus
        // change being reported.
        QVERIFY(l_fixture.SetTexts().isEmpty());
        QVERIFY(!l_fixture.mp_bar->ShownWidget());
    }

    void SupporterDays_data()
    {
        // clang-format off
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<QString>("text");
        // Days are rounded to the nearest: 43199 / 86400 is just under a half and gives 0, 43200
        // gives 1, and 129600 is 1.5 and gives 2. Even when it rounds to 0, a time above zero
        // shows days and not the appeal.
        QTest::newRow("half a day less one") << "43199" << "0 Days Left";
        QTest::newRow("half a day") << "43200" << "1 Days Left";
        QTest::newRow("a day and a half") << "129600" << "2 Days Left";
        QTest::newRow("none") << "0" << "Support Quillfen!";
        QTest::newRow("negative") << "-5" << "Support Quillfen!";
        QTest::newRow("not a number") << "soon" << "Support Quillfen!";
        // 2147483647 / 86400 is about 24855.1. This is the largest 32-bit signed number, so adding
        // half a day to it in 32 bits to round would overflow.
        QTest::newRow("largest count") << "2147483647" << "24855 Days Left";
        // clang-format on
    }

    void SupporterDays()
    {
        QFETCH(QString, seconds);
        QFETCH(QString, text);
        // Written before the fixture makes its bar, so the bar finds the value already there.
        Settings::Write(SettingKey::PrivilegesTimeLeft, seconds);
        Settings::Clear(SettingKey::IsSupporter);
        Fixture l_fixture;
        l_fixture.Focus(l_fixture.mp_outside);
        QCOMPARE(l_fixture.SupporterButton()->text(), text);
        // Unlike the set's buttons, which Tab can reach, this one takes no focus, so clicking it
        // does not move the focus away from the widget in use.
        QCOMPARE(l_fixture.SupporterButton()->focusPolicy(), Qt::NoFocus);
    }
};

// Provides a main with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(TestActionSetToolBar)
#include "tst_ActionSetToolBar.moc"
