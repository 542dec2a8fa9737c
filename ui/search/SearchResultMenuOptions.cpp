/*
 * Adds download and browse entries to the context menu of a search result row and carries them
 * out. The constructor looks the row up as a file or folder node, adds the entries that fit and
 * remembers the search text, user and folder; a row that is neither gets no entries. When an entry
 * is chosen, the downloads work on the tree's current selection and hand results to
 * SearchResultsForm::QueueDownload, while browsing uses the remembered user and folder. The
 * clicked row must still exist for a download, as it leads to the tree.
 */
#include "ui/search/SearchResultMenuOptions.h"

#include "store/Store.h"
#include "transfers/TransferQueueManager.h"
#include "ui/search/SearchResultsForm.h"
#include "ui/users/ShareForm.h"
#include "ui/users/SharesForm.h"

#include <QMenu>
#include <QTreeWidget>

namespace {

constexpr char kDownloadsIcon[] = ":/icons/downloads_icon";
constexpr char kBrowseIcon[] = ":/icons/browse_icon";

}

SearchResultMenuOptions::SearchResultMenuOptions(QMenu* ip_menu, QTreeWidgetItem* ip_row, QObject* ip_parent)
    : QObject(ip_parent)
    , mp_row(ip_row)
{
    const ItemPtr l_fileNode = SearchResultsForm::FileNodeOf(mp_row);
    const ItemPtr l_folderNode = SearchResultsForm::FolderNodeOf(mp_row);
    ItemPtr l_searchResults;
    if (l_fileNode.IsNotNull()) {
        ip_menu->addAction(QIcon(QString::fromLatin1(SearchResultsForm::kDownloadIcon)),
                           QString::fromLatin1(kDownloadFileText), this, &SearchResultMenuOptions::OnDownloadFile);
        const ItemPtr l_result = l_fileNode["search_result"];
        l_searchResults = l_result["search_results"];
        m_folderPath = l_result["search_result_file_folder"].AsString();
    } else if (l_folderNode.IsNotNull()) {
        // The folder row's own answer: the same folder text in another user's answer is another row.
        l_searchResults = l_folderNode.GetItems(SearchResultsForm::kFileNodeType)
                              .GetItems("search_result")
                              .GetItems("search_results");
        m_folderPath = l_folderNode["search_result_file_folder"].AsString();
    } else {
        return;
    }
    m_searchText = l_searchResults["search_request"]["search_request_text"].AsString();
    m_userName = l_searchResults["user"].AsString();
    if (l_folderNode.IsNotNull()) {
        // For a folder row the name comes from the user row above it in the grouped tree; a file
        // row keeps the name read from its answer.
        const ItemPtr l_user = l_folderNode[SearchResultsForm::kUserNodeType]["user"];
        if (l_user.IsNotNull())
            m_userName = l_user.AsString();
    }
    ip_menu->addAction(QIcon(QString::fromLatin1(kDownloadsIcon)), QString::fromLatin1(kDownloadFolderText), this,
                       &SearchResultMenuOptions::OnDownloadFolder);
    ip_menu->addAction(QIcon(QString::fromLatin1(kBrowseIcon)), QString::fromLatin1(kBrowseFolderText), this,
                       &SearchResultMenuOptions::OnBrowseFolder);
}

void SearchResultMenuOptions::OnDownloadFile()
{
    QTreeWidget* lp_tree = mp_row->treeWidget();
    if (lp_tree == nullptr)
        return;
    const QList<QTreeWidgetItem*> l_selected = lp_tree->selectedItems();
    // Counted over all selected rows: one file selected together with a folder row gives 2 and is
    // not a single download.
    const bool l_singleDownload = l_selected.size() == 1;
    const ItemPtr l_searchText = d["search_request_text"]->GetItem(Value(m_searchText));
    for (QTreeWidgetItem* lp_row : l_selected) {
        // A folder or user row in the selection is passed over; the files after it still count.
        const ItemPtr l_result = SearchResultsForm::FileNodeOf(lp_row)["search_result"];
        if (l_result.IsNull())
            continue;
        SearchResultsForm::QueueDownload(l_result, l_singleDownload, l_searchText);
    }
}

// Collects the results of whole folders first, then queues them sorted by file name. A selected
// folder row gives the files under it; a selected file row stands for its whole folder, which is
// how folders are downloaded from the flat list.
void SearchResultMenuOptions::OnDownloadFolder()
{
    QTreeWidget* lp_tree = mp_row->treeWidget();
    if (lp_tree == nullptr)
        return;
    ItemSet l_results;
    const QList<QTreeWidgetItem*> l_selected = lp_tree->selectedItems();
    for (QTreeWidgetItem* lp_row : l_selected) {
        const ItemPtr l_folderNode = SearchResultsForm::FolderNodeOf(lp_row);
        if (l_folderNode.IsNotNull()) {
            l_results.Add(l_folderNode.GetItems(SearchResultsForm::kFileNodeType).GetItems("search_result"));
            continue;
        }
        const ItemPtr l_result = SearchResultsForm::FileNodeOf(lp_row)["search_result"];
        if (l_result.IsNull())
            continue;
        const ItemPtr l_folder = l_result["search_result_file_folder"];
        // Limited to the file's own answer, so the same folder name from another user adds
        // nothing.
        ItemSet l_sameAnswer = l_result["search_results"].GetItems("search_result");
        l_results.Add(l_folder.IsNull() ? l_sameAnswer.NotConnected("search_result_file_folder")
                                        : l_sameAnswer.Connected(l_folder));
    }
    const ItemPtr l_searchText = d["search_request_text"]->GetItem(Value(m_searchText));
    for (const ItemPtr& l_result : l_results.SortAlphabeticBy("search_result_file_name", true, true)) {
        // The exclusion applies to files taken along with a folder; OnDownloadFile passes a chosen
        // file on without asking.
        if (transferQueueManager != nullptr &&
            transferQueueManager->HasExcludedDownloadExtension(l_result["search_result_file_name"].AsString()))
            continue;
        SearchResultsForm::QueueDownload(l_result, false, l_searchText);
    }
}

void SearchResultMenuOptions::OnBrowseFolder()
{
    if (sharesForm == nullptr || m_userName.isEmpty())
        return;
    // OpenShareBrowse may give no page, and then there is nothing to move to the folder.
    if (ShareForm* lp_page = sharesForm->OpenShareBrowse(m_userName))
        lp_page->BrowseToFolder(m_folderPath);
}
