/*
 * Adds the upload actions to a context menu and carries them out on the set of entries the menu
 * was opened for. The constructor decides from that set which actions appear, and the slots read
 * the set again when one is chosen. A handler on the store's removals shrinks the set in between,
 * so each slot has to cope with finding it empty.
 */
#include "ui/transfers/UploadMenuOptions.h"

#include "shares/SharedFoldersManager.h"
#include "store/Store.h"
#include "transfers/TransferQueueManager.h"

#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QUrl>

namespace {

constexpr char kPlayIcon[] = ":/icons/play_icon";
constexpr char kFolderIcon[] = ":/icons/folder_icon";
constexpr char kTransferIcon[] = ":/icons/transfer_icon";

void OpenLocalPath(QString i_path)
{
    // Backslashes become forward slashes first, the form QUrl::fromLocalFile takes on every
    // platform.
    QDesktopServices::openUrl(QUrl::fromLocalFile(i_path.replace(QLatin1Char('\\'), QLatin1Char('/'))));
}

}

UploadMenuOptions::UploadMenuOptions(QMenu* ip_menu, ItemSet i_uploads, QObject* ip_parent)
    : QObject(ip_parent)
    , m_entries(std::move(i_uploads))
{
    // With no uploads the menu stays as it was, without even a separator, and no removal handler
    // is registered.
    if (m_entries.Empty())
        return;
    d["upload_entry"]->ItemRemovedEvent().AddHandler(
        new EventHandler<UploadMenuOptions, ItemPtr>(this, &UploadMenuOptions::OnEntryRemoved));
    if (!ip_menu->actions().isEmpty())
        ip_menu->addSeparator();
    // Opening a file is offered for exactly one upload, since OnOpenFile acts on a single entry of
    // the set.
    if (m_entries.Size() == 1)
        ip_menu->addAction(QIcon(QString::fromLatin1(kPlayIcon)), QStringLiteral("Open File"), this,
                           &UploadMenuOptions::OnOpenFile);
    ip_menu->addAction(QIcon(QString::fromLatin1(kFolderIcon)), QStringLiteral("Open Folder"), this,
                       &UploadMenuOptions::OnOpenFolder);
    // An upload that failed here most often failed for a shared file that moved: the shares are read again.
    bool l_failedHere = false;
    for (const ItemPtr& l_upload : m_entries)
        l_failedHere = l_failedHere || l_upload["upload_entry_status"].AsStdString() == "local error";
    if (l_failedHere && sharedFoldersManager != nullptr)
        ip_menu->addAction(QIcon(QString::fromLatin1(kFolderIcon)), QStringLiteral("Rescan Shares"), this,
                           &UploadMenuOptions::OnRescanShares);
    ip_menu->addSeparator();
    ip_menu->addAction(QIcon(QString::fromLatin1(kTransferIcon)),
                       m_entries.Size() > 1 ? QStringLiteral("Remove uploads") : QStringLiteral("Remove upload"), this,
                       &UploadMenuOptions::OnRemoveUploads);
}

void UploadMenuOptions::OnEntryRemoved(ItemPtr i_entry)
{
    m_entries.Erase(i_entry);
}

void UploadMenuOptions::OnRemoveUploads()
{
    // One at a time from the set itself, which loses whatever a removal takes with it.
    while (!m_entries.Empty() && transferQueueManager != nullptr) {
        // Converting the set to an ItemPtr gives one of its entries. It is erased before the
        // manager is called, so the loop moves on even if that removal does not come back through
        // OnEntryRemoved.
        const ItemPtr l_upload = m_entries;
        m_entries.Erase(l_upload);
        transferQueueManager->RemoveUpload(l_upload);
    }
}

void UploadMenuOptions::OnRescanShares()
{
    if (sharedFoldersManager != nullptr)
        sharedFoldersManager->RescanShares();
}

void UploadMenuOptions::OnOpenFolder()
{
    if (m_entries.Empty())
        return;
    // With several uploads selected, one folder is opened: that of the single entry the conversion
    // yields.
    const ItemPtr l_sharedFile = ItemPtr(m_entries)["shared_file"];
    OpenLocalPath(l_sharedFile["shared_file_folder"].AsString());
}

void UploadMenuOptions::OnOpenFile()
{
    if (m_entries.Empty())
        return;
    const ItemPtr l_sharedFile = ItemPtr(m_entries)["shared_file"];
    OpenLocalPath(l_sharedFile["shared_file_folder"].AsString() + QLatin1Char('/') +
                  l_sharedFile["shared_file_name"].AsString());
}
