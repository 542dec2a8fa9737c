/*
 * Offers menu actions for a set of downloads and carries them out through the store, the transfer
 * queue and the search form. The constructor picks the actions from the state at that moment and
 * notes the user and folder the downloads have in common, on which the folder and user alerts
 * depend. Store removal events then shrink this state while the menu is open, so the slots check
 * what is left before they act. An alert is a store item connected to a download, to a user, or to
 * a user and a folder, and those connections alone tell the three kinds apart.
 */
#include "ui/transfers/DownloadMenuOptions.h"

#include "server/Server.h"
#include "store/Store.h"
#include "toolkit/IconCache.h"
#include "transfers/TransferQueueManager.h"
#include "ui/search/SearchForm.h"
#include "ui/transfers/DownloadRemoval.h"
#include "ui/transfers/TransfersForm.h"

#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QTreeWidgetItem>
#include <QUrl>

namespace {

constexpr char kPlayIcon[] = ":/icons/play_icon";
constexpr char kFolderIcon[] = ":/icons/folder_icon";
constexpr char kTransferIcon[] = ":/icons/transfer_icon";
constexpr char kAlertIcon[] = ":/icons/alert_icon";
constexpr char kSearchIcon[] = ":/icons/search_icon";
constexpr char kComplete[] = "complete";
constexpr char kCompleteDownloadAlert[] = "complete_download_alert";

void OpenLocalPath(QString i_path)
{
    // The path is taken by value, so it can be changed in place: "C:\a\b" becomes "C:/a/b" before
    // the URL is made.
    QDesktopServices::openUrl(QUrl::fromLocalFile(i_path.replace(QLatin1Char('\\'), QLatin1Char('/'))));
}

std::string StatusOf(ItemPtr i_download)
{
    return i_download["download_entry_status"].AsStdString();
}

// An empty set gives false, so no alert is offered where there is nothing left to wait for.
bool AnyUnfinished(const ItemSet& i_downloads)
{
    for (const ItemPtr& l_download : i_downloads) {
        if (StatusOf(l_download) != kComplete)
            return true;
    }
    return false;
}

// Reads the node's value as a pointer to its tree row. The result may be null, so callers test it
// before use.
QTreeWidgetItem* RowOf(ItemPtr i_node)
{
    return i_node.AsPtr<QTreeWidgetItem>();
}

// The one item of the type that every download names, or null.
ItemPtr SingleOf(const ItemSet& i_downloads, const char* ip_type)
{
    const ItemSet l_items = i_downloads.GetItems(ip_type);
    return l_items.Size() == 1 ? ItemPtr(l_items) : ItemPtr();
}

}

DownloadMenuOptions::DownloadMenuOptions(QMenu* ip_menu, ItemSet i_downloads, QObject* ip_parent)
    : QObject(ip_parent)
    , m_entries(std::move(i_downloads))
{
    // With no downloads the menu is left untouched and no handler is added; the code below needs
    // at least one entry to read.
    if (m_entries.Empty())
        return;
    using Handler = EventHandler<DownloadMenuOptions, ItemPtr>;
    // These events report removals of the whole type, not just of the chosen items, so the
    // handlers for user and folder compare before they forget anything.
    d["download_entry"]->ItemRemovedEvent().AddHandler(new Handler(this, &DownloadMenuOptions::OnEntryRemoved));
    d["user"]->ItemRemovedEvent().AddHandler(new Handler(this, &DownloadMenuOptions::OnUserRemoved));
    d["remote_folder"]->ItemRemovedEvent().AddHandler(new Handler(this, &DownloadMenuOptions::OnFolderRemoved));

    const bool l_several = m_entries.Size() > 1;
    // Turning the set into an ItemPtr picks one entry. With several downloads it merely stands for
    // the rest, so the tests of its status below count only when it is alone.
    const ItemPtr l_first = m_entries;
    const ItemPtr l_firstStatus = l_first["download_entry_status"];
    if (!ip_menu->actions().isEmpty())
        ip_menu->addSeparator();
    if (!l_several && l_firstStatus.AsStdString() == kComplete)
        ip_menu->addAction(QIcon(QString::fromLatin1(kPlayIcon)), QStringLiteral("Open File"), this,
                           &DownloadMenuOptions::OnOpenFile);
    ip_menu->addAction(QIcon(QString::fromLatin1(kFolderIcon)), QStringLiteral("Open Folder"), this,
                       &DownloadMenuOptions::OnOpenFolder);
    // Several downloads are offered a retry whatever their statuses. A single one gets it only
    // when it is neither complete nor has a status connected to "is_active".
    const bool l_firstActive = l_firstStatus.IsNotNull() && l_firstStatus.IsConnected("is_active");
    if (l_several || (l_firstStatus.AsStdString() != kComplete && !l_firstActive))
        ip_menu->addAction(QIcon(QString::fromLatin1(kTransferIcon)),
                           l_several ? QStringLiteral("Retry downloads") : QStringLiteral("Retry download"), this,
                           &DownloadMenuOptions::OnRetryDownloads);
    ip_menu->addSeparator();
    ip_menu->addAction(QIcon(QString::fromLatin1(kTransferIcon)),
                       l_several ? QStringLiteral("Remove downloads") : QStringLiteral("Remove download"), this,
                       &DownloadMenuOptions::OnRemoveDownloads);

    // Both must be set before AddAlertMenu, which reads them to choose the folder and user alerts.
    m_singleUser = SingleOf(m_entries, "user");
    m_singleFolder = SingleOf(m_entries, "remote_folder");
    AddAlertMenu(ip_menu);

    // With several downloads the search comes from the one picked above. Its text is copied, so
    // the search can still be run again after that entry has been removed.
    const ItemPtr l_search = l_first["search_request_text"];
    if (l_search.IsNotNull()) {
        m_searchText = l_search.AsString();
        ip_menu->addAction(QIcon(QString::fromLatin1(kSearchIcon)), QStringLiteral("Re-run Search: ") + m_searchText,
                           this, &DownloadMenuOptions::OnRerunSearch);
    }
}

void DownloadMenuOptions::AddAlertMenu(QMenu* ip_menu)
{
    QMenu* const lp_alerts =
        ip_menu->addMenu(QIcon(QString::fromLatin1(kAlertIcon)), QStringLiteral("Notify me when..."));
    const ItemPtr l_first = m_entries;
    // An alert for one file makes sense only while it is still to complete and has no alert yet.
    if (m_entries.Size() == 1 && !l_first.IsConnected(kCompleteDownloadAlert) && StatusOf(l_first) != kComplete)
        lp_alerts->addAction(QStringLiteral("File download completes"), this,
                             &DownloadMenuOptions::OnSetFileDownloadAlert);
    // Looks at everything this user has in the folder, not just the chosen downloads: with one
    // chosen file complete and another in the folder still queued, the alert is offered.
    if (m_singleFolder.IsNotNull() && m_singleUser.IsNotNull() &&
        m_singleUser.GetItems(kCompleteDownloadAlert).Connected(m_singleFolder).Empty() &&
        AnyUnfinished(m_singleFolder.GetItems("download_entry").Connected(m_singleUser)))
        lp_alerts->addAction(QStringLiteral("Folder download completes"), this,
                             &DownloadMenuOptions::OnSetFolderDownloadAlert);
    if (m_singleUser.IsNotNull()) {
        // Offered only when the user's row has more than one child. Folder alerts are connected to
        // the user as well, so those with a folder are left out of the search: an alert on one
        // folder does not hide this wider one.
        QTreeWidgetItem* const lp_userRow = RowOf(m_singleUser["download_list_user_node"]);
        if (lp_userRow != nullptr && lp_userRow->childCount() > 1 &&
            m_singleUser.GetItems(kCompleteDownloadAlert).NotConnected("remote_folder").Empty() &&
            AnyUnfinished(m_singleUser.GetItems("download_entry")))
            lp_alerts->addAction(QStringLiteral("All downloads from user complete"), this,
                                 &DownloadMenuOptions::OnSetUserDownloadAlert);
    }
    // Deleting the submenu also takes its entry out of the parent menu, so no empty "Notify me
    // when..." is shown.
    if (lp_alerts->actions().isEmpty())
        delete lp_alerts;
}

void DownloadMenuOptions::OnEntryRemoved(ItemPtr i_entry)
{
    m_entries.Erase(i_entry);
}

void DownloadMenuOptions::OnUserRemoved(ItemPtr i_user)
{
    // A null pointer here makes the folder and user alert slots return without acting.
    if (i_user == m_singleUser)
        m_singleUser = ItemPtr();
}

void DownloadMenuOptions::OnFolderRemoved(ItemPtr i_folder)
{
    if (i_folder == m_singleFolder)
        m_singleFolder = ItemPtr();
}

void DownloadMenuOptions::OnRetryDownloads()
{
    // The loop walks a copy because OnEntryRemoved may erase from m_entries while a retry runs.
    const ItemSet l_entries = m_entries;
    for (const ItemPtr& l_download : l_entries) {
        // A retry may settle another entry; only those still here are asked again.
        if (transferQueueManager != nullptr && m_entries.Contains(l_download))
            transferQueueManager->RequeueDownload(l_download);
    }
}

void DownloadMenuOptions::OnRemoveDownloads()
{
    // Remove takes the set by reference and reads it again after its questions, so it gets a copy
    // that OnEntryRemoved cannot change meanwhile.
    const ItemSet l_entries = m_entries;
    DownloadRemoval::Remove(nullptr, l_entries);
}

void DownloadMenuOptions::OnOpenFolder()
{
    // The entries may all have gone while the menu was open.
    if (m_entries.Empty() || transferQueueManager == nullptr)
        return;
    OpenLocalPath(transferQueueManager->GetDownloadTargetFolder(m_entries, true));
}

void DownloadMenuOptions::OnOpenFile()
{
    if (m_entries.Empty() || transferQueueManager == nullptr)
        return;
    OpenLocalPath(transferQueueManager->GetDownloadTargetPath(m_entries, true));
}

void DownloadMenuOptions::OnRerunSearch()
{
    if (gp_server == nullptr || m_searchText.isEmpty())
        return;
    // The search is sent first because the form needs its token; without a search form it is still
    // sent.
    const unsigned int l_token = gp_server->FileSearch(m_searchText, false);
    if (searchForm != nullptr)
        searchForm->CreateSearchForm(l_token, m_searchText, GlobalSearch);
}

void DownloadMenuOptions::OnSetFileDownloadAlert()
{
    if (m_entries.Empty())
        return;
    const ItemPtr l_download = m_entries;
    // Tested again, since an alert may have been connected after the menu was built.
    if (l_download.IsConnected(kCompleteDownloadAlert))
        return;
    if (QTreeWidgetItem* const lp_row = RowOf(l_download["download_list_node"]))
        lp_row->setIcon(TransfersForm::ColumnFile, IconCache::Icon(kAlertIcon));
    d[kCompleteDownloadAlert]->NewItem() += l_download;
}

void DownloadMenuOptions::OnSetFolderDownloadAlert()
{
    if (m_singleUser.IsNull() || m_singleFolder.IsNull())
        return;
    // Starts from this user's row, because the same remote folder may have a row under another
    // user too. Without a row only the icon is skipped; the alert is still made.
    const ItemSet l_rows =
        m_singleUser["download_list_user_node"].GetItems("download_list_folder_node").Connected(m_singleFolder);
    if (QTreeWidgetItem* const lp_row = RowOf(l_rows))
        lp_row->setIcon(TransfersForm::ColumnFolder, IconCache::Icon(kAlertIcon));
    const ItemPtr l_alert = d[kCompleteDownloadAlert]->NewItem();
    // Both connections are needed: with the user alone, AddAlertMenu would take this for an alert
    // on all of the user's downloads.
    l_alert += m_singleUser;
    l_alert += m_singleFolder;
}

void DownloadMenuOptions::OnSetUserDownloadAlert()
{
    if (m_singleUser.IsNull())
        return;
    if (QTreeWidgetItem* const lp_row = RowOf(m_singleUser["download_list_user_node"]))
        lp_row->setIcon(TransfersForm::ColumnUser, IconCache::Icon(kAlertIcon));
    // No folder is connected, which is what marks the alert as covering the whole user.
    d[kCompleteDownloadAlert]->NewItem() += m_singleUser;
}
