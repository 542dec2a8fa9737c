// The Search tab's tool-bar actions: those of the grouped and flat result views and of the wish list.
#include "ui/search/SearchForm.h"

#include "toolkit/ActionSetToolBar.h"
#include "ui/search/SearchResultsForm.h"
#include "ui_SearchForm.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

namespace {

constexpr char kSearchIcon[] = ":/icons/search_icon";
constexpr char kWishListIcon[] = ":/icons/wishlist_icon";
constexpr char kCircularArrowIcon[] = ":/icons/circular_arrow_icon";
constexpr char kStopIcon[] = ":/icons/stop_icon";
constexpr char kWishListSet[] = "wish_list";

constexpr char kOrderByAvailable[] = "order_by_available";
constexpr char kOrderByFastest[] = "order_by_fastest";
// This id and kExpandUsers are also the names of the graph types that hold a view's state:
// ToggleViewExpansion passes the one string to both the store and the action bar. CreateSearchForm
// spells the same names out, so a rename has to reach all of them.
constexpr char kExpandFolders[] = "expand_folders";
constexpr char kExpandUsers[] = "expand_users";
constexpr char kAddRemoveWishList[] = "add_remove_wishlist";
constexpr char kReenterSearch[] = "reenter_search";
constexpr char kStopSearch[] = "stop_search";
constexpr char kEnableAll[] = "enable_all_wish_list_items";
constexpr char kDisableAll[] = "disable_all_wish_list_items";

// Positions in the header labels CreateSearchForm sets: User is 0, Free is 1 and K/s is 2.
// Reordering those columns means changing these numbers.
constexpr int kFreeColumn = 1;
constexpr int kSpeedColumn = 2;

// One button as DeclareActionSets registers it. mp_id is the string that comes back in
// OnActionBarTriggered, and mp_text the label until a widget is given its own.
struct ActionDeclaration
{
    const char* mp_set;
    const char* mp_id;
    const char* mp_text;
    const char* mp_icon;
};

// The grouped and flat sets repeat the wish-list, re-enter and stop actions under the same ids, so
// one branch of OnActionBarTriggered serves both kinds of view.
constexpr ActionDeclaration kActions[] = {
    {SearchResultsForm::kGroupedActionSet, kOrderByAvailable, "Order by Available", kSearchIcon},
    {SearchResultsForm::kGroupedActionSet, kOrderByFastest, "Order by Fastest", kSearchIcon},
    {SearchResultsForm::kGroupedActionSet, kExpandFolders, "Expand Folders", kSearchIcon},
    {SearchResultsForm::kGroupedActionSet, kExpandUsers, "Expand Users", kSearchIcon},
    {SearchResultsForm::kGroupedActionSet, kAddRemoveWishList, "Add to Wishlist", kWishListIcon},
    {SearchResultsForm::kGroupedActionSet, kReenterSearch, "Re-enter Search", kCircularArrowIcon},
    {SearchResultsForm::kGroupedActionSet, kStopSearch, "Stop Search", kStopIcon},
    {SearchResultsForm::kFlatActionSet, kAddRemoveWishList, "Add to Wishlist", kWishListIcon},
    {SearchResultsForm::kFlatActionSet, kReenterSearch, "Re-enter Search", kCircularArrowIcon},
    {SearchResultsForm::kFlatActionSet, kStopSearch, "Stop Search", kStopIcon},
    {kWishListSet, kEnableAll, "Enable All Wish List Searches", kWishListIcon},
    {kWishListSet, kDisableAll, "Disable All Wish List Searches", kWishListIcon},
};

// Looks the view up without creating a record, so a widget that is not a result tab yields a null
// item.
ItemPtr ViewRecordOf(const QObject* ip_view)
{
    return d["search_results_widget"]->HasItem(Value(ip_view));
}

QString Marked(const char* ip_text, bool i_on)
{
    return QString::fromLatin1(ip_text) + (i_on ? QStringLiteral(" [on]") : QString());
}

}

void SearchForm::DeclareActionSets()
{
    if (actionBar == nullptr)
        return;
    // The actions are added first because the menu, disabling and shortcut calls below refer to
    // them by id.
    for (const ActionDeclaration& l_action : kActions)
        actionBar->AddSetAction(QString::fromLatin1(l_action.mp_set), QString::fromLatin1(l_action.mp_id),
                                QString::fromLatin1(l_action.mp_text), QString::fromLatin1(l_action.mp_icon), false);
    // How the results are ordered and opened is one drop-down: with the wish list's and the search's
    // own buttons beside it, the bar fits 1000 pixels.
    for (const char* lp_switch : {kOrderByAvailable, kOrderByFastest, kExpandFolders, kExpandUsers})
        actionBar->SetActionMenu(QString::fromLatin1(lp_switch), QStringLiteral("View"));
    actionBar->RegisterWidget(mp_ui->wishList, QString::fromLatin1(kWishListSet));
    // Sets the state for the list as it is now; the model signals connected below repeat the check
    // whenever rows come or go, so code that adds or removes terms need not do it.
    ShowWishListActionsEnabled();
    QAbstractItemModel* const lp_wishes = mp_ui->wishList->model();
    for (auto l_signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(lp_wishes, l_signal, this, &SearchForm::ShowWishListActionsEnabled, Qt::UniqueConnection);
    actionBar->SetActionShortcut(QString::fromLatin1(kStopSearch), QKeySequence(Qt::Key_Escape));
    connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &SearchForm::OnActionBarTriggered,
            Qt::UniqueConnection);
}

// The reason text is also the switch: with no rows both actions are given the explanation, and
// from the first row on they are given none.
void SearchForm::ShowWishListActionsEnabled()
{
    if (actionBar == nullptr)
        return;
    const QString l_why = mp_ui->wishList->topLevelItemCount() == 0
                              ? QStringLiteral("The wish list is empty: add a search to it first")
                              : QString();
    for (const char* lp_id : {kEnableAll, kDisableAll})
        actionBar->SetActionDisabled(QString::fromLatin1(lp_id), l_why);
}

// Flips the "yes" or "no" kept on the view's record, then brings the button label and the rows
// into line with it. ip_type names both the graph type and the action; i_users chooses which level
// of the tree is opened or closed.
void SearchForm::ToggleViewExpansion(QWidget* ip_view, const char* ip_type, const QString& i_text, bool i_users)
{
    auto* const lp_view = qobject_cast<SearchResultsForm*>(ip_view);
    const ItemPtr l_record = ViewRecordOf(ip_view);
    if (lp_view == nullptr || l_record.IsNull())
        return;
    // Only a stored "no" leads to expanding. A new tab starts with "yes", so the first click
    // stores "no", shows "[off]" and collapses; the second does the reverse.
    const bool l_expand = l_record[ip_type].AsStdString() == "no";
    l_record += d[ip_type]->GetItem(Value(l_expand ? "yes" : "no"));
    if (actionBar != nullptr)
        actionBar->SetWidgetActionText(lp_view, QString::fromLatin1(ip_type),
                                       i_text + (l_expand ? QStringLiteral(" [on]") : QStringLiteral(" [off]")));
    QTreeWidget* const lp_tree = lp_view->searchResults();
    for (int l_user = 0; l_user < lp_tree->topLevelItemCount(); ++l_user) {
        QTreeWidgetItem* const lp_userRow = lp_tree->topLevelItem(l_user);
        // Users are the top-level rows and folders their children. Switching users leaves the
        // state of the folders inside them untouched, and switching folders does not open a
        // collapsed user.
        if (i_users) {
            lp_userRow->setExpanded(l_expand);
            continue;
        }
        for (int l_folder = 0; l_folder < lp_userRow->childCount(); ++l_folder)
            lp_userRow->child(l_folder)->setExpanded(l_expand);
    }
}

// Receives actions from the action bar and from the ActionRequested signal of the result tabs.
// Expanding and ordering act on the widget passed in, while wish list, stop and re-enter act on
// the result tab currently visible. An unknown id falls through with no effect.
void SearchForm::OnActionBarTriggered(QWidget* ip_widget, QString i_action)
{
    if (i_action == QLatin1String(kExpandFolders)) {
        ToggleViewExpansion(ip_widget, kExpandFolders, QStringLiteral("Expand Folders"), false);
    } else if (i_action == QLatin1String(kExpandUsers)) {
        ToggleViewExpansion(ip_widget, kExpandUsers, QStringLiteral("Expand Users"), true);
    } else if (i_action == QLatin1String(kOrderByAvailable) || i_action == QLatin1String(kOrderByFastest)) {
        auto* const lp_view = qobject_cast<SearchResultsForm*>(ip_widget);
        if (lp_view == nullptr)
            return;
        // The two orders exclude each other, so both labels are rewritten: choosing the fastest
        // gives "Order by Fastest [on]" and a bare "Order by Available".
        const bool l_available = i_action == QLatin1String(kOrderByAvailable);
        if (actionBar != nullptr) {
            actionBar->SetWidgetActionText(lp_view, QString::fromLatin1(kOrderByAvailable),
                                           Marked("Order by Available", l_available));
            actionBar->SetWidgetActionText(lp_view, QString::fromLatin1(kOrderByFastest),
                                           Marked("Order by Fastest", !l_available));
        }
        lp_view->SetSortingParamters(l_available ? kFreeColumn : kSpeedColumn, Qt::DescendingOrder);
        // CreateSearchForm sets only the parameters, as a new tab has no rows; here rows may
        // already be listed and have to be put in the new order.
        lp_view->Sort();
    } else if (i_action == QLatin1String(kEnableAll)) {
        SetAllWishListItemsEnabled(true);
    } else if (i_action == QLatin1String(kDisableAll)) {
        SetAllWishListItemsEnabled(false);
    } else if (i_action == QLatin1String(kAddRemoveWishList) || i_action == QLatin1String(kStopSearch) ||
               i_action == QLatin1String(kReenterSearch)) {
        SearchResultsForm* const lp_view = GetCurrentSearchResultsForm();
        const ItemPtr l_request = ViewRecordOf(lp_view).GetItems("search_request");
        if (lp_view == nullptr || l_request.IsNull())
            return;
        // The text comes from the request and not from the tab title or the edit field, so it is
        // the search as it was made.
        const ItemPtr l_text = l_request["search_request_text"];
        if (i_action == QLatin1String(kStopSearch)) {
            // The link itself is the flag: the item carries no value, and a connection to
            // search_stopped marks the request, just as wish_list_item_enabled marks a term.
            l_request += d["search_stopped"]->GetGlobalNullItem();
            lp_view->ShowStopped();
            if (actionBar != nullptr)
                actionBar->SetWidgetActionText(lp_view, QString::fromLatin1(kStopSearch),
                                               QStringLiteral("Search Stopped"));
        } else if (i_action == QLatin1String(kReenterSearch)) {
            // Only fills in the text and moves the focus there; nothing is sent until the user
            // presses Return, so the search can be edited and its target changed first.
            mp_ui->searchEdit->lineEdit()->setText(l_text.AsString());
            mp_ui->searchEdit->setFocus(Qt::OtherFocusReason);
        } else if (l_request.IsConnected("wishlist_search")) {
            // The tab belongs to a wish-list search, so the same button removes the term. The row
            // is not touched here: OnWishListItemRemoved handles a removed term whatever removed
            // it.
            const ItemPtr l_term = d["wish_list_item"]->HasItem(Value(l_text.AsStdString()));
            if (l_term.IsNotNull())
                l_term.Remove();
        } else if (d["wish_list_item"]->HasItem(Value(l_text.AsStdString())).IsNull()) {
            // Reached only when no such term exists, so pressing the button again adds no
            // duplicate. The term is linked as enabled before OnWishListItemAdded is called to
            // build its row.
            const ItemPtr l_term = d["wish_list_item"]->NewItem(Value(l_text.AsStdString()));
            l_term += d["wish_list_item_enabled"]->GetGlobalNullItem();
            OnWishListItemAdded(l_term);
        }
    }
}
