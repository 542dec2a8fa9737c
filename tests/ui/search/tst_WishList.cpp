/*
 * Drives a search form and checks that three views of a wish agree: its term in the store, its row
 * in the tree and the check box in that row. Tests change one of them, by adding a term, editing a
 * row's text, ticking a box or triggering an action, then compare the others through Terms() and
 * Rows(). Edits change terms at once but delete rows through the event loop, hence the calls to
 * processEvents(). The form, store and tool bar are shared by the whole run, so cleanup() empties
 * the wish list after each test.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QLabel>
#include <QtTest>

#include "tests/support/CutNames.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/search/SearchTesting.h"
#include "toolkit/ActionSetToolBar.h"

using namespace SearchTesting;

namespace {

// A term counts as enabled when it is linked to a "wish_list_item_enabled" item. The texts are
// sorted so that comparisons do not depend on the store's order.
QStringList Terms(bool i_enabledOnly = false)
{
    QStringList l_terms;
    for (const ItemPtr& l_term : d["wish_list_item"]->GetItems()) {
        if (!i_enabledOnly || l_term.IsConnected("wish_list_item_enabled"))
            l_terms << l_term.AsString();
    }
    l_terms.sort();
    return l_terms;
}

// Makes the term as the program's own code would meet it: the enabled link is set before the form
// is told, so the row is built with the right tick. Telling the form first would leave it to build
// the row of a term not yet enabled.
ItemPtr AddTerm(const char* ip_text, bool i_enabled)
{
    const ItemPtr l_term = d["wish_list_item"]->GetItem(Value(ip_text));
    if (i_enabled)
        l_term += d["wish_list_item_enabled"]->GetGlobalNullItem();
    searchForm->OnWishListItemAdded(l_term);
    return l_term;
}

}

// The wish list of the Search tab: rows kept in step with the terms, edited in place, enabled by
// their check boxes; and the tab's tool-bar actions.
class TestWishList final : public QObject
{
    Q_OBJECT

    std::unique_ptr<ActionSetToolBar> mp_actionBar;
    std::unique_ptr<Client> mp_client;

    QTreeWidget* WishList() { return mp_client->Form().WishList(); }

    // Compares the whole of column 1, blanks and case included, so a row edited to "  red " is not
    // found as "red". Gives nullptr when no row matches, and the first one when several do.
    QTreeWidgetItem* RowOf(const char* ip_text)
    {
        const QList<QTreeWidgetItem*> l_rows =
            WishList()->findItems(QString::fromUtf8(ip_text), Qt::MatchExactly | Qt::MatchCaseSensitive, 1);
        return l_rows.isEmpty() ? nullptr : l_rows.first();
    }

    QCheckBox* BoxOf(QTreeWidgetItem* ip_row) { return qobject_cast<QCheckBox*>(WishList()->itemWidget(ip_row, 0)); }

    // Each row as its column-0 text, a blank and its term text, in the tree's order.
    QStringList Rows()
    {
        // Column 0 holds "Y" for a ticked row and nothing for an unticked one, so the results read
        // "Y zebra" and " apple", the latter with a leading blank.
        QStringList l_rows;
        for (QTreeWidgetItem* lp_row : TopLevelRows(WishList()))
            l_rows << lp_row->text(0) + QLatin1Char(' ') + lp_row->text(1);
        return l_rows;
    }

private slots:
    void initTestCase()
    {
        // The tool bar is set up before the client and outlives it in cleanupTestCase(), so the
        // form has a tool bar for as long as it exists.
        mp_actionBar = std::make_unique<ActionSetToolBar>();
        mp_actionBar->Init();
        mp_client = std::make_unique<Client>();
    }

    void cleanupTestCase()
    {
        mp_client.reset();
        mp_actionBar.reset();
    }

    void cleanup()
    {
        // Removing the terms is enough to make the rows go, once the event loop has run. The two
        // record checks then catch a row that went but left its node or check box entry in the
        // store, which would upset the counts of later tests.
        d["wish_list_item"]->GetItems().Remove();
        QCoreApplication::processEvents();
        QCOMPARE(WishList()->topLevelItemCount(), 0);
        QVERIFY(d["wish_list_node"]->GetItems().Empty());
        QVERIFY(d["wish_list_node_checkbox"]->GetItems().Empty());
    }

    // An empty wish list says what a wish is and how to add one, inside the list.
    void AnEmptyWishListSaysHowToAddAWish()
    {
        auto* const lp_hint = mp_client->Form().findChild<QLabel*>("wishListHintLabel");
        QVERIFY(lp_hint != nullptr);
        QVERIFY(WishList()->viewport()->isAncestorOf(lp_hint));
        // isHidden() reads the label's own state. isVisible() would be false here whatever that
        // state, as long as the form is not shown.
        QVERIFY(!lp_hint->isHidden());
        QVERIFY2(lp_hint->text().contains("Add to Wishlist"), qPrintable(lp_hint->text()));
        AddTerm("zebra", true);
        QVERIFY(lp_hint->isHidden());
        d["wish_list_item"]->GetItems().Remove();
        QCoreApplication::processEvents();
        QVERIFY(!lp_hint->isHidden());
    }

    // The terms are put straight into the store without OnWishListItemAdded, so it is DataLoaded()
    // that has to build their rows.
    void AfterTheLoadEveryTermHasItsRow()
    {
        d["wish_list_item"]->GetItem(Value("zebra")) += d["wish_list_item_enabled"]->GetGlobalNullItem();
        d["wish_list_item"]->GetItem(Value("apple"));
        mp_client->Form().DataLoaded();
        QCOMPARE(Rows(), QStringList({" apple", "Y zebra"}));
        QVERIFY(BoxOf(RowOf("zebra"))->isChecked());
        QVERIFY(!BoxOf(RowOf("apple"))->isChecked());
        // A second load builds no second row.
        mp_client->Form().DataLoaded();
        QCOMPARE(Rows(), QStringList({" apple", "Y zebra"}));
    }

    // No event loop turn comes between ticking and checking: the term's link and the row's "Y"
    // have to follow the box at once, in both directions.
    void TickingEnablesTheTerm()
    {
        AddTerm("blue", false);
        BoxOf(RowOf("blue"))->setChecked(true);
        QCOMPARE(Terms(true), QStringList({"blue"}));
        QCOMPARE(Rows(), QStringList({"Y blue"}));
        BoxOf(RowOf("blue"))->setChecked(false);
        QCOMPARE(Terms(true), QStringList());
        QCOMPARE(Rows(), QStringList({" blue"}));
    }

    // Hides the form as the other tests expect it: on its first page, with nothing focused.
    void HideForm()
    {
        mp_client->Form().findChild<QTabWidget*>("tabWidget")->setCurrentIndex(0);
        // A window remembers its focus widget while inactive and gives it the focus again when
        // next activated, so hiding alone would not be enough.
        if (QWidget* lp_focus = mp_client->Form().focusWidget())
            lp_focus->clearFocus();
        mp_client->Form().hide();
    }

    // The row of a term in the shown wish list, and its check column's cell.
    QTreeWidgetItem* ShownRow(const char* ip_text, bool i_ticked, QRect& o_cell)
    {
        SearchForm& l_form = mp_client->Form();
        l_form.findChild<QTabWidget*>("tabWidget")->setCurrentWidget(l_form.findChild<QWidget*>("wishListSearchesTab"));
        l_form.resize(800, 500);
        l_form.show();
        if (!QTest::qWaitForWindowExposed(&l_form))
            return nullptr;
        AddTerm(ip_text, i_ticked);
        QTreeWidget* const lp_tree = WishList();
        // A current or selected row may be painted with a highlight, which would spoil the
        // comparison of pixels in SortTextIsNotPainted().
        lp_tree->setCurrentItem(nullptr);
        lp_tree->clearSelection();
        QCoreApplication::processEvents();
        QTreeWidgetItem* const lp_row = RowOf(ip_text);
        const QRect l_rowRect = lp_tree->visualItemRect(lp_row);
        // visualItemRect() spans the row's columns, so it serves for top and height only; left and
        // width come from the header. The result is in viewport coordinates. When the window is
        // not exposed, the early return leaves o_cell untouched, so callers check the row first.
        o_cell = QRect(lp_tree->header()->sectionViewportPosition(0), l_rowRect.y(), lp_tree->columnWidth(0),
                       l_rowRect.height());
        return lp_row;
    }

    // The term is stored trimmed, as "red", while the row keeps the text as typed, "  red ", which
    // is why the row is looked up with its blanks. The tick of the old term passes to the new one.
    void EditingARowReplacesItsTermAndKeepsItsTick()
    {
        AddTerm("blue", true);
        AddTerm("green", false);
        RowOf("blue")->setText(1, QStringLiteral("  red "));
        QCoreApplication::processEvents();
        QCOMPARE(Terms(), QStringList({"green", "red"}));
        QCOMPARE(Terms(true), QStringList({"red"}));
        QCOMPARE(WishList()->topLevelItemCount(), 2);
        QTreeWidgetItem* lp_edited = RowOf("  red ");
        QVERIFY(lp_edited != nullptr);
        QVERIFY(BoxOf(lp_edited)->isChecked());
        // The new term keeps the row: unticking it disables the new term.
        BoxOf(lp_edited)->setChecked(false);
        QCOMPARE(Terms(true), QStringList());
    }

    // The edited row is ticked and the other is not, so the result " green" also shows that the
    // tick does not pass to a term that already existed.
    void EditingToAnotherRowsTextLeavesThatRow()
    {
        AddTerm("blue", true);
        AddTerm("green", false);
        RowOf("blue")->setText(1, QStringLiteral("green"));
        QCoreApplication::processEvents();
        QCOMPARE(Terms(), QStringList({"green"}));
        QCOMPARE(Rows(), QStringList({" green"}));
    }

    // Text of blanks only trims to nothing. The term is gone before the event loop runs, the row
    // only afterwards.
    void BlankTextDeletesRowAndTerm()
    {
        AddTerm("blue", true);
        AddTerm("green", false);
        RowOf("blue")->setText(1, QStringLiteral("   "));
        QCOMPARE(Terms(), QStringList({"green"}));
        QCoreApplication::processEvents();
        QCOMPARE(Rows(), QStringList({" green"}));
    }

    // Two edits in one turn of the event loop post the same row twice: it goes once (the sanitizers
    // would see a second deletion), and the rows and records left are whole.
    void ARowIsDeletedOnlyOnce()
    {
        AddTerm("blue", false);
        AddTerm("green", false);
        AddTerm("red", false);
        // The pointer is kept because after the first edit two rows read "green", and RowOf()
        // could return the other one. It stays valid for the second edit, since the row is deleted
        // only when the event loop runs.
        QTreeWidgetItem* lp_blue = RowOf("blue");
        lp_blue->setText(1, QStringLiteral("green"));
        RowOf("red")->setText(1, QStringLiteral("red"));
        lp_blue->setText(1, QStringLiteral(" "));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(Rows(), QStringList({" green", " red"}));
        QCOMPARE(Terms(), QStringList({"green", "red"}));
        QCOMPARE(d["wish_list_node"]->GetItems().Size(), size_t(2));
        QCOMPARE(d["wish_list_node_checkbox"]->GetItems().Size(), size_t(2));
    }

    // One request removes both selected rows, and here they are gone without a turn of the event
    // loop, unlike rows emptied by editing.
    void RemovingThroughTheMenuRemovesTermAndRow()
    {
        AddTerm("blue", true);
        AddTerm("green", false);
        RowOf("blue")->setSelected(true);
        RowOf("green")->setSelected(true);
        mp_client->Form().OnRemoveWishListItemRequested();
        QCOMPARE(Terms(), QStringList());
        QCOMPARE(WishList()->topLevelItemCount(), 0);
    }

    // Starts from a mix of one enabled and two disabled terms, so enabling all must also leave an
    // enabled term as it is.
    void EnableAllThenDisableAllLeavesEveryTermDisabled()
    {
        AddTerm("blue", true);
        AddTerm("green", false);
        AddTerm("red", false);
        mp_client->Form().OnActionBarTriggered(WishList(), QStringLiteral("enable_all_wish_list_items"));
        QCOMPARE(Terms(true), QStringList({"blue", "green", "red"}));
        QCOMPARE(Rows(), QStringList({"Y blue", "Y green", "Y red"}));
        mp_client->Form().OnActionBarTriggered(WishList(), QStringLiteral("disable_all_wish_list_items"));
        QCOMPARE(Terms(true), QStringList());
        QCOMPARE(Rows(), QStringList({" blue", " green", " red"}));
    }

    void WishListShowsItsActionSet()
    {
        QCOMPARE(actionBar, mp_actionBar.get());
        mp_client->Form().show();
        mp_client->Form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&mp_client->Form()));
        WishList()->setFocus();
        // The bar follows the focus, which a widget gets only in an active window, and the change
        // may arrive late, so the name is polled instead of read once.
        QTRY_COMPARE_WITH_TIMEOUT(actionBar->ShownSetName(), QString("wish_list"), TestSupport::kSlowMachineWaitMs);
        QStringList l_shown;
        for (QAction* lp_action : actionBar->actions()) {
            if (!lp_action->text().isEmpty() && lp_action->isVisible())
                l_shown << lp_action->text();
        }
        QVERIFY(l_shown.contains("Enable All Wish List Searches"));
        QVERIFY(l_shown.contains("Disable All Wish List Searches"));
        mp_client->Form().hide();
    }

    // Enable All and Disable All have nothing to do on an empty wish list: greyed out, saying why,
    // from the moment the set is shown, and again once its last wish goes.
    void WishListActionsWaitForAWish()
    {
        mp_client->Form().show();
        mp_client->Form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&mp_client->Form()));
        WishList()->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(actionBar->ShownSetName(), QString("wish_list"), TestSupport::kSlowMachineWaitMs);
        const auto Shown = [this](const char* ip_text) -> QAction* {
            for (QAction* lp_action : actionBar->actions())
                if (lp_action->text() == QLatin1String(ip_text))
                    return lp_action;
            return nullptr;
        };
        // A failing check macro returns from this lambda only, not from the test. Each call is
        // therefore followed by a look at currentTestFailed(), or the test would run on after a
        // failure.
        const auto Check = [&](bool i_enabled) {
            for (const char* lp_text : {"Enable All Wish List Searches", "Disable All Wish List Searches"}) {
                QAction* const lp_action = Shown(lp_text);
                QVERIFY2(lp_action != nullptr && lp_action->isVisible(), lp_text);
                QCOMPARE(lp_action->isEnabled(), i_enabled);
                QCOMPARE(lp_action->toolTip().contains("empty"), !i_enabled);
            }
        };
        Check(false);
        if (QTest::currentTestFailed())
            return;
        // Both wishes are unticked, yet the two actions become enabled: what counts is that there
        // is a wish, not that one is enabled. Removing "blue" leaves one, so they stay enabled
        // until "green" goes too.
        AddTerm("blue", false);
        AddTerm("green", false);
        Check(true);
        if (QTest::currentTestFailed())
            return;
        d["wish_list_item"]->GetItem(Value("blue")).Remove();
        QCoreApplication::processEvents();
        Check(true);
        if (QTest::currentTestFailed())
            return;
        d["wish_list_item"]->GetItem(Value("green")).Remove();
        QCoreApplication::processEvents();
        Check(false);
        mp_client->Form().hide();
    }

    void ResultTabActions()
    {
        mp_client->Form().show();
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("blue train"), &l_token);
        QCOMPARE(mp_client->Form().GetCurrentSearchResultsForm(), lp_view);
        QCOMPARE(actionBar->WidgetActionText(lp_view, "expand_folders"), QString("Expand Folders [on]"));

        // Adds the search's text as an enabled wish. Triggering it again leaves that wish in
        // place, neither removed nor doubled.
        mp_client->Form().OnActionBarTriggered(lp_view, QStringLiteral("add_remove_wishlist"));
        QCOMPARE(Terms(true), QStringList({"blue train"}));
        QCOMPARE(Rows(), QStringList({"Y blue train"}));
        mp_client->Form().OnActionBarTriggered(lp_view, QStringLiteral("add_remove_wishlist"));
        QCOMPARE(Rows(), QStringList({"Y blue train"}));

        mp_client->Form().OnActionBarTriggered(lp_view, QStringLiteral("expand_folders"));
        QCOMPARE(actionBar->WidgetActionText(lp_view, "expand_folders"), QString("Expand Folders [off]"));
        // The view's record is found by its address as a QObject pointer, hence the cast. The
        // setting is kept there as the text "no", apart from what the action shows.
        QCOMPARE(d["search_results_widget"]
                     ->HasItem(Value(static_cast<const QObject*>(lp_view)))["expand_folders"]
                     .AsString(),
                 QString("no"));
        mp_client->Form().OnActionBarTriggered(lp_view, QStringLiteral("expand_folders"));
        QCOMPARE(actionBar->WidgetActionText(lp_view, "expand_folders"), QString("Expand Folders [on]"));

        mp_client->Form().OnActionBarTriggered(lp_view, QStringLiteral("order_by_fastest"));
        QCOMPARE(actionBar->WidgetActionText(lp_view, "order_by_fastest"), QString("Order by Fastest [on]"));
        QCOMPARE(actionBar->WidgetActionText(lp_view, "order_by_available"), QString("Order by Available"));
        mp_client->Form().OnActionBarTriggered(lp_view, QStringLiteral("order_by_available"));
        QCOMPARE(actionBar->WidgetActionText(lp_view, "order_by_available"), QString("Order by Available [on]"));

        mp_client->Form().OnActionBarTriggered(lp_view, QStringLiteral("stop_search"));
        QVERIFY(d["search_request"]->HasItem(Value(l_token)).IsConnected("search_stopped"));
        QCOMPARE(actionBar->WidgetActionText(lp_view, "stop_search"), QString("Search Stopped"));

        mp_client->Form().OnActionBarTriggered(lp_view, QStringLiteral("reenter_search"));
        QCOMPARE(mp_client->Form().findChild<QComboBox*>("searchEdit")->lineEdit()->text(), QString("blue train"));
        // The form is shared with the tests that follow, so the result tab must not stay open. The
        // wish added above is left to cleanup().
        mp_client->CloseAllTabs();
        mp_client->Form().hide();
    }

    // These show the form on the wish-list page; they come last, after the tests of focus and actions.
    void CheckBoxIsCentredInItsCell_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::newRow("ticked") << true;
        QTest::newRow("not ticked") << false;
    }

    void CheckBoxIsCentredInItsCell()
    {
        QFETCH(bool, ticked);
        QRect l_cell;
        QTreeWidgetItem* const lp_row = ShownRow("term", ticked, l_cell);
        QVERIFY(lp_row != nullptr);
        QCheckBox* const lp_box = BoxOf(lp_row);
        QStyleOptionButton l_option;
        l_option.initFrom(lp_box);
        // The style gives the indicator's place inside the box. Adding the box's own position
        // moves it into viewport coordinates, the same as l_cell, so the two centres can be
        // compared.
        const QRect l_indicator = lp_box->style()
                                      ->subElementRect(QStyle::SE_CheckBoxIndicator, &l_option, lp_box)
                                      .translated(lp_box->geometry().topLeft());
        // Hidden before the checks, because a failing one returns at once and would leave the form
        // on the wish-list page for the next test.
        HideForm();
        // One pixel is allowed because QRect::center() works in whole numbers: a cell from 0 to 29
        // has its middle at 14.5 but reports 14.
        QVERIFY2(qAbs(l_indicator.center().x() - l_cell.center().x()) <= 1,
                 qPrintable(QStringLiteral("box at %1..%2 in cell %3..%4")
                                .arg(l_indicator.left())
                                .arg(l_indicator.right())
                                .arg(l_cell.left())
                                .arg(l_cell.right())));
        QVERIFY(qAbs(l_indicator.center().y() - l_cell.center().y()) <= 1);
    }

    // Wishes alike but for their end ("... take 0041", "... take 0042") are cut where they differ.
    void WishesAlikeButForTheirEndReadApart()
    {
        const QByteArray l_base = "dawn chorus - field recordings from the marsh at dawn, north shore, take ";
        const QByteArray l_first = l_base + "0041";
        const QByteArray l_second = l_base + "0042";
        QRect l_cell;
        QTreeWidgetItem* const lp_first = ShownRow(l_first.constData(), true, l_cell);
        QVERIFY(lp_first != nullptr);
        AddTerm(l_second.constData(), true);
        QCoreApplication::processEvents();
        QTreeWidgetItem* const lp_second = RowOf(l_second.constData());
        QVERIFY(lp_second != nullptr);
        // Gives an empty text when the two cut names can be told apart in column 1, and otherwise
        // a message for the check. It needs the rows laid out, so the form is hidden only
        // afterwards.
        const QString l_apart = CutNames::CutNamesToldApart(*WishList(), lp_first, lp_second, 1);
        HideForm();
        QVERIFY2(l_apart.isEmpty(), qPrintable(l_apart));
    }

    // The "Y" that orders ticked rows is not painted: without the box the cell is plain background.
    void SortTextIsNotPainted()
    {
        QRect l_cell;
        QTreeWidgetItem* const lp_row = ShownRow("term", true, l_cell);
        QVERIFY(lp_row != nullptr);
        // Without this check the test would pass for a row that has no sort text to hide.
        QCOMPARE(lp_row->text(0), QStringLiteral("Y"));
        // The cell drawn without the box over it.
        QImage l_picture(l_cell.size(), QImage::Format_ARGB32);
        // Leaving out DrawChildren keeps the check box, a child of the viewport, out of the
        // picture. The region limits drawing to the cell, whose top left corner lands at 0, 0 of
        // the image.
        WishList()->viewport()->render(&l_picture, QPoint(), QRegion(l_cell), QWidget::DrawWindowBackground);
        HideForm();
        // The corner pixel stands for the background, and one pixel of another colour anywhere in
        // the cell fails the test.
        const QRgb l_background = l_picture.pixel(0, 0);
        for (int l_y = 0; l_y < l_picture.height(); ++l_y) {
            for (int l_x = 0; l_x < l_picture.width(); ++l_x)
                QVERIFY2(l_picture.pixel(l_x, l_y) == l_background, "something is painted under the box");
        }
    }
};

// Qt Test runs the slots in the order they are declared, which is what keeps the tests that show
// the wish-list page last.
QTEST_MAIN(TestWishList)
#include "tst_WishList.moc"
