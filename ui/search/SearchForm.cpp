/*
 * Sends searches to the server and routes their answers to result tabs through the item graph d.
 * The server returns a token, CreateSearchForm opens a tab and links its search_results_widget
 * item to the search_request of that token, and OnUserSearchResults follows the same link from an
 * answer back to the tab. CloseResultTab takes the link, the tab and the stored answers apart
 * again. Init has to declare the types before the data file is loaded; DataLoaded then fills the
 * history and the wish list from it.
 */
#include "ui/search/SearchForm.h"

#include "ui_SearchForm.h"

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "server/ServerReach.h"
#include "store/graph/SchemaDeclaration.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Log.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/SizeManager.h"
#include "toolkit/WidgetFocus.h"
#include "ui/search/SearchResultListItem.h"
#include "ui/search/SearchResultsForm.h"

#include <QDateTime>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMetaType>

#include <algorithm>

SearchForm* searchForm = nullptr;

namespace {

constexpr char kSearchResultsSizes[] = "search_results";
constexpr char kWishListSplitter[] = "wish_list_splitter";
constexpr int kWishListWidth = 200;
constexpr int kSearchBoxFocusOrder = 1;
constexpr char kYes[] = "yes";

struct TabLook
{
    const char* mp_icon;
};

// By SearchType.
constexpr TabLook kTabLooks[] = {
    {":/icons/search_icon"},
    {":/icons/wishlist_icon"},
    {":/icons/users_icon"},
    {":/icons/room_icon"},
};

// The designed widths of the result columns, with what each shows.
const QVector<ColumnFit::Column> kResultColumns{
    {100, ColumnFit::Content::UserName}, {40, ColumnFit::Content::Text},  {40, ColumnFit::Content::Speed},
    {150, ColumnFit::Content::Text},     {170, ColumnFit::Content::Text}, {70, ColumnFit::Content::Size},
};

constexpr TypeDeclaration kViewTypes[] = {
    {"search_results_widget", PrimacyRoot, false},
    {"search_results_widget_alerted", PrimacyLeaf, true},
    {"expand_folders", PrimacyLeaf, false},
    {"expand_users", PrimacyLeaf, false},
    {"search_results_user_node", PrimacyPassing, false},
    {"search_results_folder_node", PrimacyPassing, false},
    {"search_result_node", PrimacyPassing, false},
};

// Each line gives how many items of the first type one item of the second holds, then the reverse.
constexpr RelationDeclaration kViewRelations[] = {
    {"search_results_widget", "search_request", One, Many},
    {"search_results_widget", "wish_list_item", One, One},
    {"search_results_widget", "search_results_widget_alerted", Many, One},
    {"search_results_widget", "expand_folders", Many, One},
    {"search_results_widget", "expand_users", Many, One},
    {"search_results_widget", "search_results_user_node", One, Many, true},
    {"search_results_user_node", "user", Many, One},
    {"search_results_user_node", "search_results_folder_node", One, Many, true},
    {"search_results_folder_node", "search_result_file_folder", Many, One},
    {"search_result_node", "search_result", One, One},
    {"search_result_node", "search_results_folder_node", Many, One},
};

constexpr TypeDeclaration kWishListTypes[] = {
    {"wish_list_node", PrimacyRoot, false},
    {"wish_list_node_checkbox", PrimacyRoot, false},
};

// One to One on both lines: a term has a single row node and the node a single checkbox, so a term
// is never linked to two rows.
constexpr RelationDeclaration kWishListRelations[] = {
    {"wish_list_item", "wish_list_node", One, One},
    {"wish_list_node", "wish_list_node_checkbox", One, One},
};

}

SearchForm::SearchForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::SearchForm)
{
    // Set before setupUi builds the children, so their constructors can already reach the form,
    // though not yet the widgets in mp_ui.
    searchForm = this;
    mp_ui->setupUi(this);
    ColumnFit::ScaleFixedWidths({mp_ui->searchButton, mp_ui->label, mp_ui->searchTargetBox});
    mp_ui->wishList->setHeaderLabels(QStringList(QStringLiteral("Wish List Item")));
    layout()->setContentsMargins(0, 0, 0, 0);
    // The history is the drop-down list only: an editable combo box would otherwise complete the
    // typed text from it inline, and Return would search the completed text.
    mp_ui->searchEdit->setCompleter(nullptr);
    connect(mp_ui->searchEdit->lineEdit(), &QLineEdit::returnPressed, this, &SearchForm::OnSearchEntered);
}

SearchForm::~SearchForm()
{
    // Frees only the generated struct of pointers; the widgets it names are children of this form
    // and go with the QWidget base.
    delete mp_ui;
    if (searchForm == this)
        searchForm = nullptr;
}

// Types come first because the relations name them. The relations also name types outside the
// table, such as search_request, user and wish_list_item, which have to be declared by the time
// Init runs.
void SearchForm::DeclareSchema()
{
    DeclareTypes(d, kViewTypes);
    DeclareRelations(d, kViewRelations);
}

void SearchForm::Init()
{
    if (peerMessenger != nullptr)
        connect(peerMessenger, &PeerMessenger::SearchResults, this, &SearchForm::OnUserSearchResults);
    DeclareSchema();

    // Plain connections, without Qt::UniqueConnection: a second Init would make one click on a
    // close button run the slot twice, and the second run would close the neighbouring tab.
    connect(mp_ui->searchTabControl, &QTabWidget::tabCloseRequested, this, &SearchForm::OnTabCloseRequested);
    connect(mp_ui->wishListTabControl, &QTabWidget::tabCloseRequested, this, &SearchForm::OnWishTabCloseRequested);

    QTreeWidget* lp_wishList = mp_ui->wishList;
    lp_wishList->setColumnCount(2);
    lp_wishList->setColumnWidth(0, ColumnFit::Scaled(lp_wishList, 20));
    lp_wishList->header()->setSectionResizeMode(QHeaderView::Fixed);
    lp_wishList->setHeaderLabels(QStringList{QString(), QStringLiteral("Wish List Search")});

    DeclareTypes(d, kWishListTypes);
    DeclareRelations(d, kWishListRelations);
    // Declared and registered with dataSaver here, ahead of the load, so that the filter saved
    // with a term can be read back. Many, One lets several terms share one text while a term has a
    // single filter: two terms filtered by the same words point to the same item.
    d.NewType("wish_list_item_filter_text", PrimacyLeaf, false, true);
    dataSaver->AddSavedType("wish_list_item_filter_text");
    d["wish_list_item"]->RelateToType(d["wish_list_item_filter_text"], Many, One);
    lp_wishList->setSortingEnabled(true);
    lp_wishList->sortByColumn(1, Qt::AscendingOrder);

    // A saved download remembers the search that found it.
    d["search_request_text"]->RelateToType(d["download_entry"], One, Many);
    dataSaver->AddSavedByConnectionType("search_request_text", "download_entry");

    // Brings control back through DataLoaded once the saved items are in the store; whatever needs
    // them belongs there and not in Init.
    dataSaver->AddDataLoadedEventHandler(this);
    RegisterWidgetForTabFocus(mp_ui->searchEdit, kSearchBoxFocusOrder);
    RegisterWidgetForTabFocus(lp_wishList, kSearchBoxFocusOrder);

    d.NewType(SearchResultsForm::kSavedFilterType, PrimacyRoot, false, true);
    dataSaver->AddSavedType(SearchResultsForm::kSavedFilterType);

    mp_ui->searchTargetBox->addItem(QString::fromLatin1(kAllTarget));
    mp_ui->searchTargetBox->addItem(QString::fromLatin1(kUserListTarget));

    // The trigger sits on the in_room child while the handler hangs on the room, so the handler is
    // given the room itself. The two paths are a pair: one adds the room to the target box when
    // in_room is connected, the other takes it out when it is disconnected.
    PathNode* lp_entered = new PathNode(&d, "room");
    new PathNode(lp_entered, "in_room", ConnectedTrigger);
    d.AddPathEventHandler(lp_entered, new EventHandler<SearchForm, ItemPtr>(this, &SearchForm::OnEnteredRoom));
    PathNode* lp_left = new PathNode(&d, "room");
    new PathNode(lp_left, "in_room", NotConnectedTrigger);
    d.AddPathEventHandler(lp_left, new EventHandler<SearchForm, ItemPtr>(this, &SearchForm::OnLeftRoom));

    // DeleteNode is reached as a queued call by name, and Qt can store the argument for later
    // delivery only when its type is registered under that name.
    qRegisterMetaType<QTreeWidgetItem*>("QTreeWidgetItem*");

    InitWishList();
    DeclareActionSets();
    mp_ui->receivedSearchesForm->Init();

    // A record is the text of one past search, and its search_time gives its place in the history.
    // Both types are saved, since DataLoaded rebuilds the drop-down in time order from them.
    d.NewType("search_record", PrimacyRoot, false, true);
    d.NewType("search_time", PrimacyLeaf, false, true);
    d["search_record"]->RelateToType(d["search_time"], Many, One);
    dataSaver->AddSavedType("search_record");
    dataSaver->AddSavedType("search_time");
}

void SearchForm::DataLoaded()
{
    // The default split is set before the splitter is handed to sizeManager. For a form 1000 wide
    // and a scaled wish list of 200, the sizes are 800 and 200.
    const int l_wishListWidth = ColumnFit::Scaled(this, kWishListWidth);
    const QList<int> l_sizes{width() - l_wishListWidth, l_wishListWidth};
    mp_ui->searchSplitter->setSizes(l_sizes);
    if (sizeManager != nullptr)
        sizeManager->RegisterSplitter(QString::fromLatin1(kWishListSplitter), mp_ui->searchSplitter);

    mp_ui->searchEdit->clear();
    // Sorted newest first and appended in that order, which gives the same layout as RecordSearch
    // inserting at index 0.
    for (const ItemPtr& l_record : d["search_record"]->GetItems().SortNumericBy("search_time", false))
        mp_ui->searchEdit->addItem(l_record.AsString());
    // An editable combo box that receives its first entry makes it current and copies it into the
    // edit field; without this the last search would appear as if typed.
    mp_ui->searchEdit->lineEdit()->clear();
    LoadWishList();
}

// Picks the kind of search from the text shown in the target box, so the entries added by Init and
// OnEnteredRoom must keep the spellings compared here. Blank text or a missing server ends the
// call with the typed text left as it was.
void SearchForm::OnSearchEntered()
{
    const QString l_text = mp_ui->searchEdit->lineEdit()->text().trimmed();
    if (l_text.isEmpty() || gp_server == nullptr)
        return;
    const QString l_target = mp_ui->searchTargetBox->currentText();
    const QLatin1String l_roomPrefix(kRoomTargetPrefix);
    if (l_target == QLatin1String(kAllTarget)) {
        const unsigned int l_token = gp_server->FileSearch(l_text, false);
        gp_server->GetSearchCorrelations(l_text);
        CreateSearchForm(l_token, l_text, GlobalSearch);
    } else if (l_target == QLatin1String(kUserListTarget)) {
        CreateSearchForm(gp_server->SearchUserList(l_text), l_text, UserListSearch);
    } else if (l_target.startsWith(l_roomPrefix)) {
        // The prefix is six characters long, so "Room: jazz" yields the room name "jazz".
        const QString l_room = l_target.mid(l_roomPrefix.size());
        CreateSearchForm(gp_server->SearchRoom(l_room, l_text), l_text, RoomSearch);
    } else {
        // A target of none of the three kinds sends nothing, and the typed text stays out of the
        // history.
        return;
    }
    RecordSearch(l_text);
    // Comes after RecordSearch, because inserting and removing combo box entries can itself change
    // the edit text.
    mp_ui->searchEdit->lineEdit()->clear();
}

// Starts from the clock and lifts the result past each stored time. With stored times 1000 and
// 5000 and a clock at 3000, the first leaves 3000 and the second raises it to 5001.
qint64 SearchForm::NextHistoryTime()
{
    qint64 l_time = QDateTime::currentMSecsSinceEpoch();
    for (ItemPtr l_existing : d["search_time"]->GetItems())
        l_time = std::max(l_time, l_existing.AsInt64() + 1);
    return l_time;
}

// Moves the text to the top of the history in both the store and the drop-down, then trims the two
// together. A change to one side needs its counterpart on the other, or the list will differ after
// the next load.
void SearchForm::RecordSearch(QString i_text)
{
    const QString l_text = i_text.trimmed();
    if (l_text.isEmpty())
        return;
    QComboBox* lp_history = mp_ui->searchEdit;
    Type* lp_records = d["search_record"];
    ItemPtr l_record = lp_records->HasItem(Value(l_text));
    if (l_record.IsNotNull()) {
        // A repeated search reuses its record and only moves: the old entry is taken out here and
        // inserted again at the top, so the text is not listed twice.
        const int l_index = lp_history->findText(l_text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (l_index >= 0)
            lp_history->removeItem(l_index);
    } else {
        l_record = lp_records->NewItem(Value(l_text));
    }
    lp_history->insertItem(0, l_text);
    // The relation allows a record one search_time, so a repeated search counts by its latest use
    // and no longer by its first.
    l_record += d["search_time"]->GetItem(Value(NextHistoryTime()));

    // The sorted list is a copy taken before anything is removed, so deleting records does not
    // disturb the loop. With 21 records and a limit of 20, the oldest one goes, and with it index
    // 20 of the drop-down, its last entry in newest-first order. The count is kept by hand because
    // it was read before the loop.
    ItemSet::ItemList l_oldestFirst = lp_records->GetItems().SortNumericBy("search_time", true);
    size_t l_count = lp_records->ItemCount();
    for (const ItemPtr& l_oldest : l_oldestFirst) {
        if (l_count <= size_t(kHistoryLength))
            break;
        l_oldest.Remove();
        --l_count;
        lp_history->removeItem(kHistoryLength);
    }
}

// Opens a tab, links its record to the request of the token, then applies filter, labels, sorting
// and sizes. For a wish-list search the term must still exist and must not have a tab yet;
// otherwise the result is null, so callers cannot take null to mean that no tab is there.
SearchResultsForm* SearchForm::CreateSearchForm(unsigned int i_token, QString i_text, SearchType i_type)
{
    const bool l_isWishList = i_type == WishListSearch;
    ItemPtr l_term;
    if (l_isWishList) {
        l_term = d["wish_list_item"]->HasItem(Value(i_text));
        if (l_term.IsNull())
            return nullptr;
        // A later search for the same term has its own token. Linking that request to the existing
        // view sends its answers to the tab already open, as a view may hold many requests but a
        // term only one view.
        const ItemPtr l_existingView = l_term["search_results_widget"];
        if (l_existingView.IsNotNull()) {
            const ItemPtr l_request = d["search_request"]->HasItem(Value(i_token));
            if (l_request.IsNotNull())
                l_existingView += l_request;
            return nullptr;
        }
    }

    auto* lp_view = new SearchResultsForm(i_text, l_isWishList, this);
    QTreeWidget* lp_tree = lp_view->searchResults();
    lp_tree->setColumnCount(7);
    lp_tree->header()->setStretchLastSection(false);
    lp_tree->header()->setSectionsMovable(false);
    lp_tree->setHeaderLabels(QStringList{QStringLiteral("User"), QStringLiteral("Free"), QStringLiteral("K/s"),
                                         QStringLiteral("Folder"), QStringLiteral("File"), QStringLiteral("Size"),
                                         QStringLiteral("Attributes")});
    ColumnFit::SetDefaultWidths(lp_tree, kResultColumns);
    ColumnFit::SetNameColumns(lp_tree, SearchResultListItem::kFileColumn,
                              {SearchResultListItem::kUserColumn, SearchResultListItem::kFileColumn},
                              {SearchResultListItem::kUserColumn, SearchResultListItem::kFolderColumn});
    ColumnFit::SetReversedPathColumns(lp_tree, {SearchResultListItem::kFolderColumn});
    lp_tree->expandAll();

    QTabWidget* lp_tabs = l_isWishList ? mp_ui->wishListTabControl : mp_ui->searchTabControl;
    lp_tabs->addTab(lp_view, QIcon(QString::fromLatin1(kTabLooks[i_type].mp_icon)), i_text);

    // The record is keyed by the page's address as a const QObject pointer. CloseResultTab and
    // ViewRecordOf look it up by that same pointer type, so the casts have to stay alike.
    const ItemPtr l_viewItem = d["search_results_widget"]->GetItem(Value(static_cast<const QObject*>(lp_view)));
    // HasItem looks the request up without creating it. With no request for the token the tab
    // still opens, but no answer can be routed to it.
    const ItemPtr l_request = d["search_request"]->HasItem(Value(i_token));
    if (l_request.IsNotNull())
        l_viewItem += l_request;

    if (l_isWishList) {
        l_viewItem += l_term;
        const ItemPtr l_filterText = l_term["wish_list_item_filter_text"];
        if (l_filterText.IsNotNull())
            lp_view->filterEdit()->setText(l_filterText.AsString());
    }
    // Applied after the term's own filter and only into an empty field, so a filter kept with a
    // wish-list term wins over the default from the settings.
    const QString l_defaultFilter = Settings::Read(SettingKey::DefaultSearchFilter);
    if (!l_defaultFilter.isEmpty() && lp_view->filterEdit()->text().isEmpty())
        lp_view->filterEdit()->setText(l_defaultFilter);

    // These labels must agree with the state set just below: both expansions "yes" and sorting by
    // column 1, the Free column. Changing a default means changing its label too.
    if (actionBar != nullptr) {
        if (l_isWishList) {
            actionBar->SetWidgetActionText(lp_view, QStringLiteral("add_remove_wishlist"),
                                           QStringLiteral("Remove from Wish List"));
            actionBar->SetWidgetActionHidden(lp_view, QStringLiteral("stop_search"), true);
        }
        actionBar->SetWidgetActionText(lp_view, QStringLiteral("order_by_available"),
                                       QStringLiteral("Order by Available [on]"));
        actionBar->SetWidgetActionText(lp_view, QStringLiteral("order_by_fastest"), QStringLiteral("Order by Fastest"));
        actionBar->SetWidgetActionText(lp_view, QStringLiteral("expand_folders"),
                                       QStringLiteral("Expand Folders [on]"));
        actionBar->SetWidgetActionText(lp_view, QStringLiteral("expand_users"), QStringLiteral("Expand Users [on]"));
    }

    l_viewItem += d["expand_folders"]->GetItem(Value(kYes));
    l_viewItem += d["expand_users"]->GetItem(Value(kYes));
    lp_view->SetSortingParamters(1, Qt::DescendingOrder);
    // A wish-list tab is opened by arriving answers and not by a user's request, so it leaves the
    // focus where it is.
    if (!l_isWishList)
        FocusWidget(lp_tree);
    // All result trees register under one name, whichever kind of search they belong to.
    if (sizeManager != nullptr)
        sizeManager->RegisterTreeWidget(QString::fromLatin1(kSearchResultsSizes), lp_tree,
                                        ColumnFit::DesignedWidths(kResultColumns));
    lp_view->Init();

    connect(lp_view->CorrelationsWidget(), &QTreeWidget::itemClicked, this, &SearchForm::OnCorrelationClicked);
    connect(lp_view, &SearchResultsForm::ActionRequested, this, &SearchForm::OnActionBarTriggered);
    connect(lp_view->CorrelationsWidget(), &QTreeWidget::itemDoubleClicked, this,
            &SearchForm::OnCorrelationDoubleClicked);
    // Not logged in, the server connection sends nothing: the view says so instead of staying blank.
    if (!l_isWishList && !ServerReach::IsLoggedIn())
        lp_view->ShowNotSent();
    return lp_view;
}

// Finds the tab through the request the answers belong to. Answers whose request has no tab are
// dropped, except those of a wish-list search, whose tab is made only when its first answers
// arrive. That needs a term that still exists and is enabled.
void SearchForm::OnUserSearchResults(ItemPtr i_searchResults)
{
    const ItemPtr l_request = i_searchResults["search_request"];
    if (l_request.IsNull())
        return;
    if (!l_request.IsConnected("search_results_widget")) {
        if (!l_request.IsConnected("wishlist_search"))
            return;
        const QString l_text = l_request["search_request_text"].AsString();
        const ItemPtr l_term = d["wish_list_item"]->HasItem(Value(l_text));
        if (l_term.IsNotNull() && l_term.IsConnected("wish_list_item_enabled"))
            CreateSearchForm(l_request.AsUInt(), l_text, WishListSearch);
    }
    // Read again instead of using CreateSearchForm's result, which is null when the request has
    // just joined a tab that was already open.
    const ItemPtr l_viewItem = l_request["search_results_widget"];
    if (l_viewItem.IsNull())
        return;
    l_viewItem.AsPtr<SearchResultsForm>()->AddUserSearchResults(i_searchResults);
}

void SearchForm::OnTabCloseRequested(int i_tabIndex)
{
    CloseResultTab(mp_ui->searchTabControl, i_tabIndex);
}

void SearchForm::OnWishTabCloseRequested(int i_tabIndex)
{
    CloseResultTab(mp_ui->wishListTabControl, i_tabIndex);
}

// Closes only pages that have a view record; an index out of range or any other page is left
// alone.
void SearchForm::CloseResultTab(QTabWidget* ip_tabs, int i_tabIndex)
{
    QWidget* lp_page = ip_tabs->widget(i_tabIndex);
    if (lp_page == nullptr)
        return;
    const ItemPtr l_viewItem = d["search_results_widget"]->HasItem(Value(static_cast<const QObject*>(lp_page)));
    if (l_viewItem.IsNull())
        return;
    // Collected before the view record is removed, since the requests are reached through its
    // links.
    const ItemSet l_requests = l_viewItem.GetItems("search_request");
    // The record goes before the page is deleted, so no item is left holding the address of a dead
    // widget. removeTab only detaches the page, which is why it is deleted separately.
    l_viewItem.Remove();
    ip_tabs->removeTab(i_tabIndex);
    delete lp_page;
    for (ItemPtr l_request : l_requests) {
        // The answers are found through the request and so have to be removed before it. The final
        // sweep then clears items that this has left without connections.
        l_request.GetItems("search_results").Remove();
        l_request.Remove();
    }
    d.RemoveDisconnectedItems();
}

void SearchForm::OnEnteredRoom(ItemPtr i_room)
{
    mp_ui->searchTargetBox->addItem(QString::fromLatin1(kRoomTargetPrefix) + i_room.AsString());
}

void SearchForm::OnLeftRoom(ItemPtr i_room)
{
    const int l_index = mp_ui->searchTargetBox->findText(QString::fromLatin1(kRoomTargetPrefix) + i_room.AsString(),
                                                         Qt::MatchExactly | Qt::MatchCaseSensitive);
    // findText gives -1 when the room has no entry, and then there is nothing to remove.
    if (l_index >= 0)
        mp_ui->searchTargetBox->removeItem(l_index);
}

// A single click only copies the related search into the edit field, where it can be changed
// before it is sent; a double click sends it at once.
void SearchForm::OnCorrelationClicked(QTreeWidgetItem* ip_item, int i_column)
{
    if (ip_item != nullptr)
        mp_ui->searchEdit->lineEdit()->setText(ip_item->text(0));
}

// Searches the whole network whatever the target box shows, with the same server calls as the
// "All" target.
void SearchForm::OnCorrelationDoubleClicked(QTreeWidgetItem* ip_item, int i_column)
{
    if (ip_item == nullptr || gp_server == nullptr)
        return;
    const QString l_text = ip_item->text(0);
    const unsigned int l_token = gp_server->FileSearch(l_text, false);
    gp_server->GetSearchCorrelations(l_text);
    CreateSearchForm(l_token, l_text, GlobalSearch);
    mp_ui->searchEdit->clear();
    mp_ui->searchEdit->clearEditText();
}

// Visibility decides which of the two tab controls is meant. The result is null when neither is on
// screen, as when another page of the window is shown, or when the current page is not a result
// view.
SearchResultsForm* SearchForm::GetCurrentSearchResultsForm() const
{
    if (mp_ui->searchTabControl->isVisible())
        return qobject_cast<SearchResultsForm*>(mp_ui->searchTabControl->currentWidget());
    if (mp_ui->wishListTabControl->isVisible())
        return qobject_cast<SearchResultsForm*>(mp_ui->wishListTabControl->currentWidget());
    return nullptr;
}
