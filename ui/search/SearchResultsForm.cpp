/*
 * Shows the answers to one search, as a tree of users, folders and files or as a flat list, and
 * starts downloads from it. Each answer enters through AddUserSearchResults: rows are built
 * detached, inserted together, filtered, and sorted a little later. Store nodes keyed by row
 * address tie rows to results, so a lookup can go from a row to its result and back. Filter text,
 * typed or picked from the saved ones, only hides rows. Counters, flags and a notice feed one
 * status text. Init has to follow construction to load the saved filters and watch them.
 */
#include "ui/search/SearchResultsForm.h"

#include "ui_SearchResultsForm.h"

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/base/DelayedInvoker.h"
#include "store/base/GeneralFunctions.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "toolkit/NameTreeSort.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ColumnFit.h"
#include "toolkit/EventToolBar.h"
#include "toolkit/IconCache.h"
#include "toolkit/SizeManager.h"
#include "toolkit/WidgetFocus.h"
#include "transfers/TransferQueueManager.h"
#include "ui/search/FilterHelpDialog.h"
#include "ui/search/FilterParser.h"
#include "ui/search/SearchResultListItem.h"
#include "ui/search/SearchResultMenuOptions.h"
#include "ui/users/UserMenuOptions.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

constexpr char kLogArea[] = "Search";
constexpr char kWishListIcon[] = ":/icons/wishlist_icon";
constexpr char kWishListSound[] = "wishlist";
constexpr char kCorrelationsSplitter[] = "correlations_splitter";
constexpr char kYes[] = "yes";
constexpr int kResultsTreeFocusOrder = 2;

}

SearchResultsForm::SearchResultsForm(QString i_searchText, bool i_isWishList, QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::SearchResultsForm)
    , m_searchText(i_searchText)
    , m_isWishList(i_isWishList)
{
    mp_ui->setupUi(this);
    ColumnFit::ScaleFixedWidths({mp_ui->savedFiltersBox, mp_ui->filterEdit, mp_ui->pushButton_2});
    // The save button is as wide as the longer of its two texts needs with the style's margins,
    // so neither text touches its edges and the row does not move when the text changes.
    QPushButton* const lp_saveButton = mp_ui->saveFilterButton;
    int l_saveButtonWidth = 0;
    for (const char* lp_text : {kRemoveFilterText, kSaveFilterText}) {
        lp_saveButton->setText(QString::fromLatin1(lp_text));
        l_saveButtonWidth = qMax(l_saveButtonWidth, lp_saveButton->sizeHint().width());
    }
    lp_saveButton->setMinimumWidth(l_saveButtonWidth);
    QTreeWidget* lp_tree = mp_ui->searchResultsTreeWidget;
    // Only the explicit sorts move rows; rows arriving are appended.
    lp_tree->setSortingEnabled(false);

    // Stays hidden until PopulateCorrelations finds related searches to list.
    mp_ui->correlationsWidget->hide();
    mp_ui->correlationsWidget->setHeaderLabels(QStringList(QStringLiteral("related searches")));
    if (!m_isWishList) {
        PopulateCorrelations();
        // The server's signal is not tied to one search, so the slot compares the reported text
        // with its own.
        if (gp_server != nullptr)
            connect(gp_server, &Server::SearchCorrelations, this, &SearchResultsForm::OnSearchCorrelations);
    }

    const ItemPtr l_oldStyle = Settings::ValueItem(SettingKey::UseOldStyleSearchResults);
    m_useOldStyle = l_oldStyle.IsNotNull() && l_oldStyle.AsStdString() == kYes;

    // In the flat list a header click sorts; the grouped tree's headers do not react, so its order
    // is set through SetSortingParamters.
    if (m_useOldStyle) {
        if (actionBar != nullptr)
            actionBar->RegisterWidget(this, QString::fromLatin1(kFlatActionSet));
        lp_tree->header()->setSectionsClickable(true);
        lp_tree->header()->setSortIndicatorShown(true);
        connect(lp_tree->header(), &QHeaderView::sectionClicked, this, &SearchResultsForm::OnSectionClicked);
    } else {
        if (actionBar != nullptr)
            actionBar->RegisterWidget(this, QString::fromLatin1(kGroupedActionSet));
        lp_tree->header()->setSectionsClickable(false);
    }

    lp_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lp_tree, &QWidget::customContextMenuRequested, this, &SearchResultsForm::OnContextMenuRequested);
    connect(lp_tree, &QTreeWidget::itemDoubleClicked, this, &SearchResultsForm::OnResultDoubleClicked);
    // The form carries out neither of these two actions itself; it passes the request on under a
    // name that the receiver has to match.
    connect(mp_ui->reenterSearchButton, &QPushButton::clicked, this,
            [this] { emit ActionRequested(this, QStringLiteral("reenter_search")); });
    connect(mp_ui->stopSearchButton, &QPushButton::clicked, this,
            [this] { emit ActionRequested(this, QStringLiteral("stop_search")); });
    mp_ui->stopSearchButton->setVisible(!m_isWishList);
    // A wish-list term is searched again and again; only a search of its own waits for first answers.
    if (!m_isWishList)
        QTimer::singleShot(kAnswerWaitMilliseconds, this, &SearchResultsForm::OnAnswerWaitOver);
    UpdateStatusText();
}

SearchResultsForm::~SearchResultsForm()
{
    // Frees only the struct of pointers; the widgets in it are children of this form and go with
    // it.
    delete mp_ui;
}

void SearchResultsForm::Init()
{
    RegisterWidgetForTabFocus(mp_ui->searchResultsTreeWidget, kResultsTreeFocusOrder);

    Type* lp_savedFilter = d[kSavedFilterType];
    // Filled before the handlers are registered; from then on additions and removals keep the box
    // in step.
    for (ItemPtr l_filter : lp_savedFilter->GetItems())
        mp_ui->savedFiltersBox->addItem(l_filter.AsString());
    lp_savedFilter->ItemAddedEvent().AddHandler(
        new EventHandler<SearchResultsForm, ItemPtr>(this, &SearchResultsForm::OnSavedFilterAdded));
    lp_savedFilter->ItemRemovedEvent().AddHandler(
        new EventHandler<SearchResultsForm, ItemPtr>(this, &SearchResultsForm::OnSavedFilterRemoved));
}

QLabel* SearchResultsForm::StatusLabel() const
{
    return mp_ui->resultsStatusLabel;
}

QPushButton* SearchResultsForm::ReenterButton() const
{
    return mp_ui->reenterSearchButton;
}

QPushButton* SearchResultsForm::StopButton() const
{
    return mp_ui->stopSearchButton;
}

void SearchResultsForm::ShowStopped()
{
    mp_ui->stopSearchButton->setText(QStringLiteral("Search Stopped"));
    mp_ui->stopSearchButton->setEnabled(false);
}

void SearchResultsForm::ShowNotSent()
{
    // The flag affects the text only while there are no results.
    m_notSent = true;
    UpdateStatusText();
}

void SearchResultsForm::OnAnswerWaitOver()
{
    m_answerWaitOver = true;
    UpdateStatusText();
}

// Rebuilds the whole text from the counters, flags and notice, so callers change a field and then
// call this. While nothing is found, an unsent search is reported before all else, then the wish
// list, then the end of the wait. With 1234 results from 2 users it reads "1,234 results from 2
// users."
void SearchResultsForm::UpdateStatusText()
{
    QString l_text;
    if (m_resultCount == 0 && m_notSent) {
        l_text = QStringLiteral(
            "Not connected to the server, so this search was not sent. The client connects again by itself (or "
            "press Connect under Options > Login); once connected, press Re-enter Search, then Return.");
    } else if (m_resultCount == 0) {
        l_text = m_isWishList ? QStringLiteral("No results yet: the wish list searches for this again from time to "
                                               "time, and what is found shows here.")
                 : m_answerWaitOver
                     ? QStringLiteral("No results: nobody has answered. Try other or fewer words, or choose Add to "
                                      "Wishlist to look again from time to time.")
                     : QStringLiteral("No results yet.");
    } else {
        // The first arg call fills %1 and %2 together; each later one fills the lowest number
        // left, so the calls must stay in this order.
        l_text = QStringLiteral("%1 %2 from %3 %4.")
                     .arg(QLocale(QLocale::English).toString(m_resultCount),
                          m_resultCount == 1 ? QStringLiteral("result") : QStringLiteral("results"))
                     .arg(m_userResultCounts.size())
                     .arg(m_userResultCounts.size() == 1 ? QStringLiteral("user") : QStringLiteral("users"));
        QStringList l_cut;
        // The counts add up over all answers of a user, so several short answers can reach the
        // limit too.
        for (auto l_it = m_userResultCounts.cbegin(); l_it != m_userResultCounts.cend(); ++l_it) {
            if (l_it.value() >= PeerMessenger::kMaxResultsPerUser)
                l_cut << l_it.key();
        }
        // Sorted so that the names keep a steady order, whatever order the counts are stored in.
        l_cut.sort();
        if (!l_cut.isEmpty())
            l_text += QStringLiteral(" Only the first %1 results of each user are kept: those of %2 were cut there; "
                                     "search with more words to see the rest.")
                          .arg(QLocale(QLocale::English).toString(PeerMessenger::kMaxResultsPerUser),
                               l_cut.join(QStringLiteral(", ")));
        if (m_resultCount >= PeerMessenger::kMaxResultsPerSearch)
            l_text += QStringLiteral(" A search keeps at most %1 results; later answers were not kept.")
                          .arg(QLocale(QLocale::English).toString(PeerMessenger::kMaxResultsPerSearch));
    }
    // The notice about a double-clicked file stays below the counts until the next one replaces or
    // clears it.
    if (!m_notice.isEmpty())
        l_text += QLatin1Char('\n') + m_notice;
    mp_ui->resultsStatusLabel->setText(l_text);
}

// Explains what a double click on one file came to. The caller must find out i_existed before
// queueing. A finished download is reported with its place on disk, an unfinished earlier one with
// its state, and a newly queued one clears the previous notice.
void SearchResultsForm::NoteExistingDownload(ItemPtr i_download, bool i_existed)
{
    if (i_download.IsNull() || transferQueueManager == nullptr)
        return;
    const QString l_name = i_download["file_name"].AsString();
    const QString l_status = i_download["download_entry_status"].AsString();
    if (l_status == QLatin1String("complete")) {
        const QString l_path =
            transferQueueManager->GetDownloadTargetPath(i_download, true).replace(QLatin1Char('\\'), QLatin1Char('/'));
        m_notice = QStringLiteral("%1 is already downloaded: it is in %2. Nothing was queued.").arg(l_name, l_path);
    } else if (i_existed) {
        m_notice = QStringLiteral("%1 is already in Transfers (%2); it was not queued twice.").arg(l_name, l_status);
    } else {
        m_notice.clear();
    }
    UpdateStatusText();
}

QTreeWidget* SearchResultsForm::searchResults() const
{
    return mp_ui->searchResultsTreeWidget;
}

QLineEdit* SearchResultsForm::filterEdit() const
{
    return mp_ui->filterEdit;
}

QTreeWidget* SearchResultsForm::CorrelationsWidget() const
{
    return mp_ui->correlationsWidget;
}

// The store item that stands for this form, keyed by its address. Null when none has been made, in
// which case AddGroupedResult logs and adds no row, and no wish list alert is raised.
ItemPtr SearchResultsForm::WidgetItem() const
{
    return d[kWidgetType]->HasItem(Value(static_cast<const QObject*>(this)));
}

ItemPtr SearchResultsForm::FileNodeOf(const QTreeWidgetItem* ip_row)
{
    return d[kFileNodeType]->HasItem(Value(ip_row));
}

ItemPtr SearchResultsForm::FolderNodeOf(const QTreeWidgetItem* ip_row)
{
    return d[kFolderNodeType]->HasItem(Value(ip_row));
}

ItemPtr SearchResultsForm::UserNodeOf(const QTreeWidgetItem* ip_row)
{
    return d[kUserNodeType]->HasItem(Value(ip_row));
}

QTreeWidgetItem* SearchResultsForm::RowOf(ItemPtr i_node)
{
    return i_node.IsNull() ? nullptr : i_node.AsPtr<QTreeWidgetItem>();
}

// A node left behind by a row that has gone must not stand for a new row at the same address.
ItemPtr SearchResultsForm::NewNode(const char* ip_type, QTreeWidgetItem* ip_row)
{
    Type* lp_type = d[ip_type];
    const Value l_address(static_cast<const QTreeWidgetItem*>(ip_row));
    const ItemPtr l_stale = lp_type->HasItem(l_address);
    if (l_stale.IsNotNull())
        l_stale.Remove();
    return lp_type->NewItem(l_address);
}

// FreeSlotRank reads this text back from the cell, so it must stay either the free slot mark or a
// bare number.
QString SearchResultsForm::FreeSlotText(ItemPtr i_searchResults)
{
    if (i_searchResults["search_results_user_available"].AsStdString() == kYes)
        return QString::fromLatin1(SearchResultListItem::kFreeSlotText);
    return i_searchResults["search_results_uploads_in_queue"].AsString();
}

QString SearchResultsForm::SpeedText(ItemPtr i_searchResults)
{
    const qint32 l_bytesPerSecond = i_searchResults["search_results_user_speed"].AsInt();
    // A speed of 0 leaves the cell empty; 1536 bytes per second shows as "1.5". QString::number
    // ignores the locale, so SearchResultListItem::Speed can read the text back.
    if (l_bytesPerSecond == 0)
        return QString();
    return QString::number(l_bytesPerSecond / 1024.0, 'f', 1);
}

namespace {

QString SizeText(ItemPtr i_result)
{
    const qint64 l_size = i_result["file_size"].AsInt64();
    return l_size == 0 ? QString() : CommafyNumber(l_size);
}

}

// Takes in one answer. The order matters: rows are built first and inserted together, filtering
// needs them in the tree, and the alert needs the filter's outcome, since hidden rows raise none.
void SearchResultsForm::AddUserSearchResults(ItemPtr i_searchResults)
{
    if (i_searchResults.IsNull())
        return;
    QTreeWidgetItem* lp_userRow = nullptr;
    int l_added = 0;
    for (ItemPtr l_result : i_searchResults.GetItems("search_result")) {
        // All results of an answer belong to one user, so the last row returned is the only user
        // row to filter. Flat results return null and are filtered by InsertPendingRows.
        lp_userRow = AddSearchResult(l_result);
        ++l_added;
    }
    InsertPendingRows();
    m_resultCount += l_added;
    m_userResultCounts[i_searchResults["user"].AsString()] += l_added;
    UpdateStatusText();

    if (!m_useOldStyle && lp_userRow != nullptr) {
        FilterParser l_filter;
        l_filter.Parse(mp_ui->filterEdit->text());
        FilterUserRow(lp_userRow, l_filter);
    }
    RaiseWishListAlertIfDue();
    // The slot is given by name: if Sort is renamed or is no longer a slot, this still compiles
    // but no longer sorts.
    if (delayedInvoker != nullptr)
        delayedInvoker->Invoke(this, QString::fromLatin1(SLOT(Sort())), kSortDelayMilliseconds);
}

QTreeWidgetItem* SearchResultsForm::AddSearchResult(ItemPtr i_result)
{
    return m_useOldStyle ? AddFlatResult(i_result) : AddGroupedResult(i_result);
}

// Finds or makes the user row and the folder row, then adds a new file row under them. Rows are
// found through store nodes rather than by walking the tree, which also finds rows of this answer
// that are not inserted yet.
QTreeWidgetItem* SearchResultsForm::AddGroupedResult(ItemPtr i_result)
{
    const ItemPtr l_widgetItem = WidgetItem();
    const ItemPtr l_searchResults = i_result["search_results"];
    const ItemPtr l_user = l_searchResults["user"];
    if (l_widgetItem.IsNull() || l_user.IsNull()) {
        Log(kLogArea, 2, QStringLiteral("A result without its view or its user is not shown"), i_result);
        return nullptr;
    }

    // Looked up from the side that holds few: a user has one row per view, a view has one per user.
    const ItemPtr l_userNode = l_user.GetItems(kUserNodeType).Connected(l_widgetItem);
    QTreeWidgetItem* lp_userRow = RowOf(l_userNode);
    if (lp_userRow == nullptr) {
        auto* lp_newUserRow = new SearchResultListItem(static_cast<QTreeWidget*>(nullptr));
        lp_newUserRow->setText(SearchResultListItem::kUserColumn, l_user.AsString());
        lp_newUserRow->setText(SearchResultListItem::kFreeColumn, FreeSlotText(l_searchResults));
        lp_newUserRow->setTextAlignment(SearchResultListItem::kFreeColumn, Qt::AlignHCenter);
        lp_newUserRow->setText(SearchResultListItem::kSpeedColumn, SpeedText(l_searchResults));
        // Linked at once to the view and the user, so the next result of the same answer finds
        // this row although it is still outside the tree.
        const ItemPtr l_newUserNode = NewNode(kUserNodeType, lp_newUserRow);
        l_newUserNode += l_widgetItem;
        l_newUserNode += l_user;
        m_pendingTopLevelRows.append(lp_newUserRow);
        lp_userRow = lp_newUserRow;
    }
    const ItemPtr l_userRowNode = UserNodeOf(lp_userRow);

    // Files without a folder still get a folder row, because filtering and GetNodeUserNode count
    // on three levels.
    ItemPtr l_folder = i_result["search_result_file_folder"];
    if (l_folder.IsNull())
        l_folder = d["search_result_file_folder"]->NewItem(Value(""));
    QTreeWidgetItem* lp_folderRow = RowOf(l_userRowNode.GetItems(kFolderNodeType).Connected(l_folder));
    if (lp_folderRow == nullptr) {
        // Under a row already in the tree, a new row waits for the answer's one insertion.
        const bool l_userRowShown = lp_userRow->treeWidget() != nullptr;
        auto* lp_newFolderRow = new SearchResultListItem(l_userRowShown ? nullptr : lp_userRow);
        lp_newFolderRow->setText(SearchResultListItem::kFolderColumn, ReversePathname(l_folder.AsString()));
        if (l_userRowShown) {
            // The parent is listed once, on its first new child; the check has to come before the
            // [] below, which creates the entry.
            if (!m_pendingChildRows.contains(lp_userRow))
                m_pendingParents.append(lp_userRow);
            m_pendingChildRows[lp_userRow].append(lp_newFolderRow);
        }
        const ItemPtr l_folderNode = NewNode(kFolderNodeType, lp_newFolderRow);
        l_folderNode += l_userRowNode;
        l_folderNode += l_folder;
        lp_folderRow = lp_newFolderRow;
    }

    // A folder row made for this answer is not in the tree yet, so the file can be attached to it
    // directly; otherwise the file waits in the pending lists.
    const bool l_folderRowShown = lp_folderRow->treeWidget() != nullptr;
    auto* lp_fileRow = new SearchResultListItem(l_folderRowShown ? nullptr : lp_folderRow);
    lp_fileRow->setText(SearchResultListItem::kFileColumn, i_result["search_result_file_name"].AsString());
    lp_fileRow->setText(SearchResultListItem::kSizeColumn, SizeText(i_result));
    lp_fileRow->setText(SearchResultListItem::kAttributesColumn,
                        SharedFoldersManager::GetFileItemDisplayString(i_result));
    lp_fileRow->SetFileAttributes(i_result["file_size"].AsInt64(), i_result["bitrate"].AsInt());
    if (l_folderRowShown) {
        if (!m_pendingChildRows.contains(lp_folderRow))
            m_pendingParents.append(lp_folderRow);
        m_pendingChildRows[lp_folderRow].append(lp_fileRow);
    }

    // Expanding works only on a row that is in a tree, so the rows are noted here and opened after
    // insertion.
    const ItemPtr l_widgetExpandsUsers = l_widgetItem["expand_users"];
    const ItemPtr l_widgetExpandsFolders = l_widgetItem["expand_folders"];
    if (l_widgetExpandsUsers.AsStdString() == kYes && !m_rowsToExpand.contains(lp_userRow))
        m_rowsToExpand.append(lp_userRow);
    if (l_widgetExpandsFolders.AsStdString() == kYes && !m_rowsToExpand.contains(lp_folderRow))
        m_rowsToExpand.append(lp_folderRow);

    // These links serve both directions: from a result to its row, for the download icon, and from
    // a user or folder to its files, for downloading a whole branch.
    const ItemPtr l_fileNode = NewNode(kFileNodeType, lp_fileRow);
    l_fileNode += i_result;
    l_fileNode += FolderNodeOf(lp_folderRow);
    return lp_userRow;
}

QTreeWidgetItem* SearchResultsForm::AddFlatResult(ItemPtr i_result)
{
    const ItemPtr l_searchResults = i_result["search_results"];
    auto* lp_row = new SearchResultListItem(static_cast<QTreeWidget*>(nullptr));
    lp_row->setText(SearchResultListItem::kUserColumn, l_searchResults["user"].AsString());
    lp_row->setText(SearchResultListItem::kFreeColumn, FreeSlotText(l_searchResults));
    lp_row->setText(SearchResultListItem::kSpeedColumn, SpeedText(l_searchResults));
    lp_row->setText(SearchResultListItem::kFolderColumn,
                    ReversePathname(i_result["search_result_file_folder"].AsString()));
    lp_row->setText(SearchResultListItem::kFileColumn, i_result["search_result_file_name"].AsString());
    lp_row->setText(SearchResultListItem::kSizeColumn, SizeText(i_result));
    lp_row->setText(SearchResultListItem::kAttributesColumn, SharedFoldersManager::GetFileItemDisplayString(i_result));
    lp_row->SetFileAttributes(i_result["file_size"].AsInt64(), i_result["bitrate"].AsInt());
    NewNode(kFileNodeType, lp_row) += i_result;
    m_pendingTopLevelRows.append(lp_row);
    // There is no user row to report; the caller filters a user's branch only when it gets one.
    return nullptr;
}

// Puts the rows built for the answer into the tree, with one insertion per parent already shown
// and one for the new top-level rows, instead of one per row. Expanding and hiding follow, as both
// have no effect on a row outside a tree.
void SearchResultsForm::InsertPendingRows()
{
    QTreeWidget* lp_tree = mp_ui->searchResultsTreeWidget;
    for (QTreeWidgetItem* lp_parent : qAsConst(m_pendingParents))
        lp_parent->addChildren(m_pendingChildRows.value(lp_parent));
    // Kept aside, as the filter below still needs these rows after the pending list is cleared.
    const QList<QTreeWidgetItem*> l_newTopLevelRows = m_pendingTopLevelRows;
    if (!l_newTopLevelRows.isEmpty())
        lp_tree->addTopLevelItems(l_newTopLevelRows);
    for (QTreeWidgetItem* lp_row : qAsConst(m_rowsToExpand))
        lp_row->setExpanded(true);
    m_pendingParents.clear();
    m_pendingChildRows.clear();
    m_pendingTopLevelRows.clear();
    m_rowsToExpand.clear();

    if (m_useOldStyle && !l_newTopLevelRows.isEmpty()) {
        FilterParser l_filter;
        l_filter.Parse(mp_ui->filterEdit->text());
        for (QTreeWidgetItem* lp_row : l_newTopLevelRows)
            FilterFlatRow(lp_row, l_filter);
    }
}

// Climbs one level from a folder row and two from a file row. A file row of the flat list has no
// parent and gives null.
QTreeWidgetItem* SearchResultsForm::GetNodeUserNode(QTreeWidgetItem* ip_row) const
{
    if (ip_row == nullptr)
        return nullptr;
    if (UserNodeOf(ip_row).IsNotNull())
        return ip_row;
    if (FolderNodeOf(ip_row).IsNotNull())
        return ip_row->parent();
    if (FileNodeOf(ip_row).IsNotNull() && ip_row->parent() != nullptr)
        return ip_row->parent()->parent();
    return nullptr;
}

// Hides or shows one user's branch. The folder text is matched first, and what the filter still
// asks of the files is left in l_nextLevel, which then judges each file name. The user row is
// shown when at least one of its folders is.
void SearchResultsForm::FilterUserRow(QTreeWidgetItem* ip_userRow, FilterParser& i_filter)
{
    if (ip_userRow->childCount() == 0) {
        ip_userRow->setHidden(true);
        return;
    }
    bool l_hasVisibleFolder = false;
    for (int l_folderIndex = 0; l_folderIndex < ip_userRow->childCount(); ++l_folderIndex) {
        QTreeWidgetItem* lp_folderRow = ip_userRow->child(l_folderIndex);
        FilterParser l_nextLevel;
        const int l_folderMatch =
            i_filter.IsMatching(lp_folderRow->text(SearchResultListItem::kFolderColumn), &l_nextLevel, ItemPtr());
        if (l_folderMatch == FilterParser::kRejected || lp_folderRow->childCount() == 0) {
            // The files inside keep their earlier hidden state; they are judged again on the next
            // pass that lets the folder through.
            lp_folderRow->setHidden(true);
            continue;
        }
        int l_shownFiles = 0;
        for (int l_fileIndex = 0; l_fileIndex < lp_folderRow->childCount(); ++l_fileIndex) {
            QTreeWidgetItem* lp_fileRow = lp_folderRow->child(l_fileIndex);
            // The record is looked up only when the filter has attributes, which otherwise spares
            // a store lookup per file.
            const ItemPtr l_record = l_nextLevel.HasAttributes() ? FileNodeOf(lp_fileRow)["search_result"] : ItemPtr();
            const bool l_shown = l_nextLevel.IsMatching(lp_fileRow->text(SearchResultListItem::kFileColumn), nullptr,
                                                        l_record) == FilterParser::kMatching;
            lp_fileRow->setHidden(!l_shown);
            if (l_shown)
                ++l_shownFiles;
        }
        // With a minimum of 3, a folder with 2 matching files is hidden; with a minimum of 0 it
        // still needs one match.
        const bool l_folderShown = l_shownFiles > 0 && l_shownFiles >= l_nextLevel.MinFilesInFolder();
        lp_folderRow->setHidden(!l_folderShown);
        l_hasVisibleFolder = l_hasVisibleFolder || l_folderShown;
    }
    ip_userRow->setHidden(!l_hasVisibleFolder);
}

// A flat row has no folder level, so folder and name are joined with a backslash and matched as
// one text.
void SearchResultsForm::FilterFlatRow(QTreeWidgetItem* ip_row, FilterParser& i_filter)
{
    const ItemPtr l_result = FileNodeOf(ip_row)["search_result"];
    const QString l_text = l_result["search_result_file_folder"].AsString() + QLatin1Char('\\') +
                           l_result["search_result_file_name"].AsString();
    ip_row->setHidden(i_filter.IsMatching(l_text, nullptr, l_result) != FilterParser::kMatching);
}

// Announces a wish list term once it has a visible result. The mark on the form's item stops a
// second alert; showEvent takes the event away but leaves the mark.
void SearchResultsForm::RaiseWishListAlertIfDue()
{
    const ItemPtr l_widgetItem = WidgetItem();
    if (l_widgetItem.IsNull())
        return;
    const ItemPtr l_term = l_widgetItem["wish_list_item"];
    if (l_term.IsNull() || l_widgetItem.IsConnected(kAlertedType))
        return;
    QTreeWidget* lp_tree = mp_ui->searchResultsTreeWidget;
    bool l_hasVisibleRow = false;
    for (int l_index = 0; l_index < lp_tree->topLevelItemCount() && !l_hasVisibleRow; ++l_index)
        l_hasVisibleRow = !lp_tree->topLevelItem(l_index)->isHidden();
    if (!l_hasVisibleRow)
        return;
    if (eventToolBar != nullptr)
        eventToolBar->AddEvent(l_term.AsString(), QString::fromLatin1(kWishListIcon), this, QString(),
                               QString::fromLatin1(kWishListSound), false);
    l_widgetItem += d[kAlertedType]->GetGlobalNullItem();
}

void SearchResultsForm::showEvent(QShowEvent* ip_event)
{
    QWidget::showEvent(ip_event);
    if (eventToolBar != nullptr)
        eventToolBar->RemoveEvents(this);
}

// Clears and hides the list first, so a search without related searches shows no empty pane. Runs
// at construction and again when the server reports related searches for this text.
void SearchResultsForm::PopulateCorrelations()
{
    QTreeWidget* lp_list = mp_ui->correlationsWidget;
    lp_list->clear();
    lp_list->hide();
    const ItemPtr l_text = d["search_request_text"]->GetItem(Value(m_searchText));
    const ItemSet::ItemList l_correlations =
        l_text.GetItems("search_correlation").SortNumericBy("correlation_rank", false);
    if (l_correlations.empty())
        return;
    QList<QTreeWidgetItem*> l_rows;
    for (const ItemPtr& l_correlation : l_correlations) {
        auto* lp_row = new QTreeWidgetItem;
        lp_row->setText(0, l_correlation["correlation_text"].AsString());
        l_rows.append(lp_row);
    }
    lp_list->addTopLevelItems(l_rows);
    lp_list->show();
    const int l_correlationsWidth = ColumnFit::Scaled(this, kCorrelationsWidth);
    // The related searches get their scaled width and the results the rest: in a form 900 wide, a
    // width of 200 leaves 700.
    const QList<int> l_sizes{width() - l_correlationsWidth, l_correlationsWidth};
    mp_ui->splitter->setSizes(l_sizes);
    if (sizeManager != nullptr)
        sizeManager->RegisterSplitter(QString::fromLatin1(kCorrelationsSplitter), mp_ui->splitter);
}

void SearchResultsForm::OnSearchCorrelations(QString i_searchText)
{
    if (i_searchText == m_searchText)
        PopulateCorrelations();
}

// Only remembers the order; the rows move on the next Sort.
void SearchResultsForm::SetSortingParamters(int i_column, Qt::SortOrder i_order)
{
    m_sortColumn = i_column;
    m_sortOrder = i_order;
}

void SearchResultsForm::Sort()
{
    QTreeWidget* const lp_tree = mp_ui->searchResultsTreeWidget;
    // The header tells the column; the sort is asked here, as the view is not sorted by its clicks.
    lp_tree->header()->setSortIndicator(m_sortColumn, m_sortOrder);
    // Names are ordered off the window's thread when there are many.
    NameTreeSort::SortAsShown(
        lp_tree,
        {SearchResultListItem::kUserColumn, SearchResultListItem::kFolderColumn, SearchResultListItem::kFileColumn},
        [](QTreeWidgetItem* ip_row) -> NameOrder::RowKeys* {
            // A row of another class has no keys to offer and gives null.
            auto* lp_row = dynamic_cast<SearchResultListItem*>(ip_row);
            return lp_row != nullptr ? &lp_row->Keys() : nullptr;
        });
}

void SearchResultsForm::OnSectionClicked(int i_column)
{
    m_sortColumn = i_column;
    // The header has already flipped its indicator when this slot runs, so a second click on a
    // column reverses the order.
    m_sortOrder = mp_ui->searchResultsTreeWidget->header()->sortIndicatorOrder();
    Sort();
}

// Orders by folder, then by name within a folder, comparing plain character codes, so "B" comes
// before "a". This is the order in which a double click queues a branch.
bool SearchResultsForm::CompareSearchResults(ItemPtr i_a, ItemPtr i_b)
{
    const QString l_folderA = i_a["search_result_file_folder"].AsString();
    const QString l_folderB = i_b["search_result_file_folder"].AsString();
    if (l_folderA == l_folderB)
        return i_a["search_result_file_name"].AsString() < i_b["search_result_file_name"].AsString();
    return l_folderA < l_folderB;
}

// Queues one result and marks its row. Gives null when there is no queue manager or AddDownload
// returns nothing. The returned item does not tell whether the download is new, which is why
// OnResultDoubleClicked asks beforehand.
ItemPtr SearchResultsForm::QueueDownload(ItemPtr i_result, bool i_singleDownload, ItemPtr i_searchText)
{
    if (transferQueueManager == nullptr)
        return ItemPtr();
    const ItemPtr l_searchResults = i_result["search_results"];
    const ItemPtr l_download = transferQueueManager->AddDownload(
        l_searchResults["user"].AsString(), i_result["search_result_file_name"].AsStdString(),
        i_result["search_result_file_folder"].AsStdString(), i_result["file_size"].AsInt64(), i_singleDownload, 0);
    if (l_download.IsNull())
        return l_download;
    if (i_searchText.IsNotNull())
        l_download += i_searchText;
    // A result without a row is queued all the same, just without the icon.
    if (QTreeWidgetItem* lp_row = RowOf(i_result[kFileNodeType]))
        lp_row->setIcon(SearchResultListItem::kFileColumn, IconCache::Icon(kDownloadIcon));
    return l_download;
}

// A user row queues the files of all its folders, a folder row its own files, and a file row just
// that file.
void SearchResultsForm::OnResultDoubleClicked(QTreeWidgetItem* ip_result, int i_column)
{
    if (ip_result == nullptr)
        return;
    ItemSet l_results;
    bool l_singleDownload = false;
    const ItemPtr l_userNode = UserNodeOf(ip_result);
    const ItemPtr l_folderNode = FolderNodeOf(ip_result);
    if (l_userNode.IsNotNull()) {
        l_results = l_userNode.GetItems(kFolderNodeType).GetItems(kFileNodeType).GetItems("search_result");
    } else if (l_folderNode.IsNotNull()) {
        l_results = l_folderNode.GetItems(kFileNodeType).GetItems("search_result");
    } else {
        l_results.Insert(FileNodeOf(ip_result)["search_result"]);
        l_singleDownload = true;
    }
    if (l_results.Empty())
        return;
    const ItemSet::ItemList l_ordered = l_results.Sort(&SearchResultsForm::CompareSearchResults);
    const ItemPtr l_searchText = ItemPtr(l_results.GetItems("search_results"))["search_request"]["search_request_text"];
    for (const ItemPtr& l_result : l_ordered) {
        // Excluded extensions are skipped when a whole branch is taken; a file that was
        // double-clicked itself is passed on regardless.
        if (!l_singleDownload && transferQueueManager != nullptr &&
            transferQueueManager->HasExcludedDownloadExtension(l_result["search_result_file_name"].AsString()))
            continue;
        // Asked before QueueDownload, because afterwards the new entry itself would be found.
        const bool l_existed = !l_singleDownload || ExistingDownloadOf(l_result).IsNotNull();
        const ItemPtr l_download = QueueDownload(l_result, l_singleDownload, l_searchText);
        // A single file that is not queued anew says why, rather than nothing happening.
        if (l_singleDownload)
            NoteExistingDownload(l_download, l_existed);
    }
}

// A download counts as the same when user, file name and folder match; the size is not compared.
// If the name or folder is not in the store at all, no download can be linked to it and the search
// ends early.
ItemPtr SearchResultsForm::ExistingDownloadOf(ItemPtr i_result)
{
    const ItemPtr l_user = i_result["search_results"]["user"];
    const ItemPtr l_name = d["file_name"]->HasItem(Value(i_result["search_result_file_name"].AsStdString()));
    const ItemPtr l_folder = d["remote_folder"]->HasItem(Value(i_result["search_result_file_folder"].AsStdString()));
    if (l_user.IsNull() || l_name.IsNull() || l_folder.IsNull())
        return ItemPtr();
    return l_user.GetItems("download_entry").Connected(l_name).Connected(l_folder);
}

void SearchResultsForm::OnContextMenuRequested(QPoint i_point)
{
    auto* lp_tree = qobject_cast<QTreeWidget*>(sender());
    if (lp_tree == nullptr)
        return;
    QTreeWidgetItem* lp_row = lp_tree->itemAt(i_point);
    if (lp_row == nullptr)
        return;
    // exec blocks until the menu closes, so the two option objects can live on the stack while
    // their slots are called. The menu is declared first and so outlives both.
    QMenu l_menu;
    SearchResultMenuOptions l_resultOptions(&l_menu, lp_row, nullptr);
    QString l_user;
    const ItemPtr l_fileNode = FileNodeOf(lp_row);
    if (l_fileNode.IsNotNull()) {
        // Read from the answer rather than from a parent row, which a row of the flat list does
        // not have.
        l_user = l_fileNode["search_result"]["search_results"]["user"].AsString();
    } else if (QTreeWidgetItem* lp_userRow = GetNodeUserNode(lp_row)) {
        l_user = lp_userRow->text(SearchResultListItem::kUserColumn);
    }
    UserMenuOptions l_userOptions(&l_menu, l_user, nullptr);
    l_menu.exec(lp_tree->viewport()->mapToGlobal(i_point));
}

void SearchResultsForm::OnFilterHelpClicked()
{
    FilterHelpDialog::ShowHelp(this);
}

// Applies the text to all rows and brings the save button and the default box in line. It also
// runs when a filter is saved or removed, since the button's text depends on that.
void SearchResultsForm::OnFilterTextChanged(QString i_text)
{
    const ItemPtr l_widgetItem = WidgetItem();
    const ItemPtr l_term = l_widgetItem["wish_list_item"];
    // For a wish list search the text is kept with the term, not just in this form.
    if (l_term.IsNotNull())
        l_term += d["wish_list_item_filter_text"]->GetItem(Value(i_text));

    FilterParser l_filter;
    l_filter.Parse(i_text);
    QTreeWidget* lp_tree = mp_ui->searchResultsTreeWidget;
    for (int l_index = 0; l_index < lp_tree->topLevelItemCount(); ++l_index) {
        if (m_useOldStyle)
            FilterFlatRow(lp_tree->topLevelItem(l_index), l_filter);
        else
            FilterUserRow(lp_tree->topLevelItem(l_index), l_filter);
    }

    // A saved filter is the text as typed, only its spacing made plain: "MBR:320" stays a word.
    const QString l_key = i_text.simplified();
    const bool l_isSaved = d[kSavedFilterType]->HasItem(Value(l_key)).IsNotNull();
    mp_ui->saveFilterButton->setText(QString::fromLatin1(l_isSaved ? kRemoveFilterText : kSaveFilterText));
    mp_ui->defaultFilterBox->setChecked(!i_text.isEmpty() && i_text == Settings::Read(SettingKey::DefaultSearchFilter));
}

void SearchResultsForm::OnSaveFilterClicked()
{
    // One button both saves and removes. The key is the text with its spacing simplified, as in
    // OnFilterTextChanged: "  mp3   320 " is saved as "mp3 320". The button's text then changes
    // through the added and removed handlers.
    const QString l_key = mp_ui->filterEdit->text().simplified();
    const ItemPtr l_saved = d[kSavedFilterType]->HasItem(Value(l_key));
    if (l_saved.IsNotNull()) {
        l_saved.Remove();
        return;
    }
    if (!l_key.isEmpty())
        d[kSavedFilterType]->NewItem(Value(l_key));
}

void SearchResultsForm::OnSavedFilterAdded(ItemPtr i_filter)
{
    mp_ui->savedFiltersBox->addItem(i_filter.AsString());
    // Run again for the button, which has to offer the removal if the added filter is the one
    // typed.
    OnFilterTextChanged(mp_ui->filterEdit->text());
}

void SearchResultsForm::OnSavedFilterRemoved(ItemPtr i_filter)
{
    // Entry 0 only names the box, whatever a filter's text.
    const QString l_text = i_filter.AsString();
    for (int l_index = 1; l_index < mp_ui->savedFiltersBox->count(); ++l_index) {
        if (mp_ui->savedFiltersBox->itemText(l_index) == l_text) {
            mp_ui->savedFiltersBox->removeItem(l_index);
            break;
        }
    }
    OnFilterTextChanged(mp_ui->filterEdit->text());
}

void SearchResultsForm::OnSavedFiltersBoxIndexChanged(int i_index)
{
    // Entry 0 is the heading. The return also ends the call that setCurrentIndex(0) below may set
    // off.
    if (i_index <= 0)
        return;
    mp_ui->filterEdit->setText(mp_ui->savedFiltersBox->itemText(i_index));
    mp_ui->savedFiltersBox->setCurrentIndex(0);
}

void SearchResultsForm::OnClearFilterClicked()
{
    mp_ui->filterEdit->clear();
}

void SearchResultsForm::OnDefaultFilterBoxToggled(bool i_checked)
{
    const QString l_text = mp_ui->filterEdit->text();
    if (!i_checked) {
        Settings::Clear(SettingKey::DefaultSearchFilter);
        return;
    }
    // An empty text is not kept as a default, so the tick is taken back.
    if (l_text.isEmpty()) {
        mp_ui->defaultFilterBox->setChecked(false);
        return;
    }
    Settings::Write(SettingKey::DefaultSearchFilter, Value(l_text));
}
