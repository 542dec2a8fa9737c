/*
 * Keeps one side of the Transfers tab, downloads or uploads, as a tree of user, folder and file
 * rows that follows the entries in the store. AddEntry makes the rows and their nodes; after that
 * ChangeStatus, ShowProgress and Resize look an entry up in m_entryRows and silently ignore one
 * that has no rows. Each of them swaps the entry's old part for a new one in m_groupTotals, and
 * the folder and user rows are written from those sums. Repaints and column refits are asked for
 * through flags and done once from the event loop. RemoveEntry takes rows, nodes and sums away
 * again.
 */
#include "ui/transfers/TransferTree.h"

#include "store/Store.h"
#include "server/ServerReach.h"
#include "ui/transfers/DownloadStatusText.h"
#include "ui/transfers/TransferProgressDelegate.h"
#include "ui/transfers/TransferRow.h"
#include "ui/transfers/TransferStatusColors.h"
#include "ui/transfers/TransferStatusWords.h"
#include "ui/transfers/TransferText.h"
#include "ui/transfers/TransferValueColumns.h"
#include "ui/transfers/TransfersForm.h"
#include "ui/transfers/UploadStatusText.h"
#include "toolkit/IconCache.h"
#include "store/base/GeneralFunctions.h"

#include <QPaintEvent>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <string>

using namespace TransferStatusWord;

namespace {

constexpr char kOnlineIcon[] = ":/icons/online_icon";
constexpr char kOfflineIcon[] = ":/icons/offline_icon";

// A node's value is the row's own address, so RowOf and NodeOf turn one into the other without
// walking the tree. This holds only while node and row are removed together.
QTreeWidgetItem* RowOf(ItemPtr i_node)
{
    return i_node.AsPtr<QTreeWidgetItem>();
}

ItemPtr NodeOf(const char* ip_type, const QTreeWidgetItem* ip_row)
{
    return d[ip_type]->HasItem(Value(ip_row));
}

// The record holds a pointer to the count, so each read gets the present number. With no pointer
// behind it the count is 0.
qint64 CountBehind(ItemPtr i_record)
{
    const qint64* const lp_count = i_record.AsPtr<qint64>();
    return lp_count ? *lp_count : 0;
}

qint32 SpeedBehind(ItemPtr i_record)
{
    const qint32* const lp_speed = i_record.AsPtr<qint32>();
    return lp_speed ? *lp_speed : 0;
}

qint64 EntrySize(ItemPtr i_entry, bool i_isDownload)
{
    if (i_isDownload)
        return i_entry["file_size"].AsInt64();
    return i_entry["shared_file"]["shared_file_size"].AsInt64();
}

}

const TransferTree::Side& TransferTree::Downloads()
{
    // The names stand in the order of Side's fields; the class reaches the store through them,
    // which lets it serve both trees.
    static const Side l_side{"download_list_user_node", "download_list_folder_node",
                             "download_list_node",      "download_entry",
                             "download_entry_status",   "remote_folder",
                             "write_position",          true};
    return l_side;
}

const TransferTree::Side& TransferTree::Uploads()
{
    static const Side l_side{"upload_list_user_node", "upload_list_folder_node", "upload_list_node", "upload_entry",
                             "upload_entry_status",   "shared_file_folder",      "read_position",    false};
    return l_side;
}

// The nodes mirror the tree: one node per user, under it one per folder, under that one per file.
// A folder node is tied both to its user node and to the folder itself, Many to One, so the same
// folder can have a row under each of several users. FolderRowFor and EntriesOf depend on these
// links.
void TransferTree::DeclareTypes(const Side& i_side)
{
    Type* const lp_userNode = d.NewType(i_side.mp_userNode, PrimacyRoot, false, true);
    Type* const lp_folderNode = d.NewType(i_side.mp_folderNode, PrimacyRoot, false, true);
    Type* const lp_fileNode = d.NewType(i_side.mp_fileNode, PrimacyRoot, false, true);
    lp_userNode->RelateToType(d["user"], One, One);
    lp_folderNode->RelateToType(lp_userNode, Many, One);
    lp_folderNode->RelateToType(d[i_side.mp_folder], Many, One);
    lp_folderNode->RelateToType(lp_fileNode, One, Many);
    lp_fileNode->RelateToType(d[i_side.mp_entry], One, One);
}

TransferTree::TransferTree(const Side& i_side, QTreeWidget* ip_tree, TransferValueColumns& io_valueColumns)
    : QObject(ip_tree)
    , m_side(i_side)
    , mp_tree(ip_tree)
    , m_valueColumns(io_valueColumns)
{
    // Paint events of a scrolling view arrive at its viewport, so the filter sits there and not on
    // the tree. As a child of the tree this object goes when the tree goes.
    mp_tree->viewport()->installEventFilter(this);
}

bool TransferTree::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    // Only a paint that covers the whole viewport counts: after a partial one some rows may still
    // show old numbers, and RequestRepaint must not skip its update then. The answer is false in
    // every case, so the viewport still gets the event.
    if (m_repaintRequested && ip_event->type() == QEvent::Paint && ip_watched == mp_tree->viewport() &&
        static_cast<QPaintEvent*>(ip_event)->region().contains(mp_tree->viewport()->rect()))
        m_paintedSinceRequest = true;
    return false;
}

// ---- Rows ----------------------------------------------------------------------------------------

TransferRow* TransferTree::UserRowFor(ItemPtr i_user, bool& o_created)
{
    o_created = false;
    const ItemPtr l_userNode = i_user[m_side.mp_userNode];
    if (l_userNode.IsNotNull())
        return static_cast<TransferRow*>(RowOf(l_userNode));
    auto* const lp_row = new TransferRow(mp_tree);
    // Connecting the node to the user is what makes the next call find this row, and AddEntry
    // reads the same link straight after.
    i_user += d[m_side.mp_userNode]->GetItem(Value(lp_row));
    lp_row->setText(TransfersForm::ColumnUser, i_user.AsString());
    lp_row->setIcon(TransfersForm::ColumnUser,
                    IconCache::Icon(i_user.IsConnected("is_online") ? kOnlineIcon : kOfflineIcon));
    // An entry in m_groupTotals also marks the row as a group row: OnItemExpanded and
    // OnItemCollapsed pass over rows without one.
    m_groupTotals.insert(lp_row, TransferGroupTotals(m_side.m_isDownloads));
    o_created = true;
    return lp_row;
}

TransferRow* TransferTree::FolderRowFor(TransferRow* ip_userRow, ItemPtr i_userNode, ItemPtr i_folder)
{
    const ItemPtr l_folderNode = i_userNode.GetItems(m_side.mp_folderNode).Connected(i_folder);
    if (l_folderNode.IsNotNull())
        return static_cast<TransferRow*>(RowOf(l_folderNode));
    auto* const lp_row = new TransferRow(ip_userRow);
    const ItemPtr l_node = d[m_side.mp_folderNode]->GetItem(Value(lp_row));
    l_node += i_userNode;
    l_node += i_folder;
    lp_row->setText(TransfersForm::ColumnFolder, ReversePathname(i_folder.AsString()));
    m_groupTotals.insert(lp_row, TransferGroupTotals(m_side.m_isDownloads));
    if (m_expandFolders)
        lp_row->setExpanded(true);
    return lp_row;
}

void TransferTree::AddEntry(ItemPtr i_entry, ItemPtr i_user, ItemPtr i_folder, const QString& i_fileName, qint64 i_size)
{
    bool l_newUser = false;
    TransferRow* const lp_userRow = UserRowFor(i_user, l_newUser);
    if (l_newUser && m_expandUsers)
        lp_userRow->setExpanded(true);
    TransferRow* const lp_folderRow = FolderRowFor(lp_userRow, i_user[m_side.mp_userNode], i_folder);

    auto* const lp_fileRow = new TransferRow(lp_folderRow);
    lp_fileRow->setText(TransfersForm::ColumnFile, i_fileName);
    lp_fileRow->setText(TransfersForm::ColumnSize, TransferText::SizeText(i_size));
    m_valueColumns.OfferValue(m_side.m_isDownloads, TransfersForm::ColumnSize, i_size);
    // The bytes done can grow up to the size, so the progress column is offered the size now
    // rather than each later count.
    m_valueColumns.OfferValue(m_side.m_isDownloads, TransfersForm::ColumnProgress, i_size);
    const ItemPtr l_fileNode = d[m_side.mp_fileNode]->GetItem(Value(lp_fileRow));
    i_entry += l_fileNode;
    l_fileNode += NodeOf(m_side.mp_folderNode, lp_folderRow);
    EntryRows l_rows;
    l_rows.m_rows = {lp_fileRow, lp_folderRow, lp_userRow};
    l_rows.m_size = i_size;
    m_entryRows.insert(i_entry.GetItem(), l_rows);
    // The part is still the default one, kind other and no bytes, so this adds one entry and
    // nothing to the byte sums. The first ChangeStatus takes that part away and adds a measured
    // one.
    AddToGroups(l_rows, 1);
}

void TransferTree::RemoveEntry(ItemPtr i_entry)
{
    const ItemPtr l_fileNode = i_entry[m_side.mp_fileNode];
    if (l_fileNode.IsNull())
        return;
    QTreeWidgetItem* const lp_fileRow = RowOf(l_fileNode);
    QTreeWidgetItem* const lp_folderRow = lp_fileRow != nullptr ? lp_fileRow->parent() : nullptr;
    QTreeWidgetItem* const lp_userRow = lp_folderRow != nullptr ? lp_folderRow->parent() : nullptr;
    const auto l_found = m_entryRows.find(i_entry.GetItem());
    if (l_found != m_entryRows.end()) {
        // The sums are corrected while the group rows still have their totals; RemoveGroupRow
        // drops those below.
        AddToGroups(*l_found, -1);
        m_entryRows.erase(l_found);
        // The columns of values may now be wider than what is left needs.
        RequestRefit();
    }
    // Deleting a row takes it out of its parent, so the childCount tests below see only the rows
    // that remain.
    delete lp_fileRow;
    l_fileNode.Remove();

    if (lp_folderRow != nullptr && lp_folderRow->childCount() == 0) {
        RemoveGroupRow(lp_folderRow, m_side.mp_folderNode);
        if (lp_userRow != nullptr && lp_userRow->childCount() == 0)
            RemoveGroupRow(lp_userRow, m_side.mp_userNode);
    } else if (lp_userRow != nullptr && lp_userRow->childCount() == 1) {
        // One folder row left: the user row shows no totals of its own any more.
        RemoveProgressBar(lp_userRow);
        lp_userRow->setText(TransfersForm::ColumnTimeLeft, QString());
    }
    // The entry is still connected to its status while it is being removed.
    emit StatusChanged();
}

void TransferTree::RemoveGroupRow(QTreeWidgetItem* ip_row, const char* ip_nodeType)
{
    // The node is looked up by the row's address and has to go with it: a later row could be given
    // the same address, and NodeOf would then hand out the old node.
    const ItemPtr l_node = NodeOf(ip_nodeType, ip_row);
    m_groupTotals.remove(ip_row);
    delete ip_row;
    if (l_node.IsNotNull())
        l_node.Remove();
}

ItemSet TransferTree::EntriesOf(QTreeWidgetItem* ip_row) const
{
    ItemSet l_entries;
    if (ip_row == nullptr)
        return l_entries;
    // The kind of node found for the row tells its level: a user row yields the entries of all its
    // folders, a folder row those of its files, a file row its own one.
    const ItemPtr l_userNode = NodeOf(m_side.mp_userNode, ip_row);
    if (l_userNode.IsNotNull()) {
        for (const ItemPtr& l_folderNode : l_userNode.GetItems(m_side.mp_folderNode))
            l_entries.Add(l_folderNode.GetItems(m_side.mp_fileNode).GetItems(m_side.mp_entry));
        return l_entries;
    }
    const ItemPtr l_folderNode = NodeOf(m_side.mp_folderNode, ip_row);
    if (l_folderNode.IsNotNull())
        return l_folderNode.GetItems(m_side.mp_fileNode).GetItems(m_side.mp_entry);
    const ItemPtr l_fileNode = NodeOf(m_side.mp_fileNode, ip_row);
    l_entries.Insert(l_fileNode[m_side.mp_entry]);
    return l_entries;
}

QTreeWidgetItem* TransferTree::UserRowOf(QTreeWidgetItem* ip_row) const
{
    if (ip_row == nullptr)
        return nullptr;
    if (NodeOf(m_side.mp_userNode, ip_row).IsNotNull())
        return ip_row;
    if (NodeOf(m_side.mp_folderNode, ip_row).IsNotNull())
        return ip_row->parent();
    if (NodeOf(m_side.mp_fileNode, ip_row).IsNotNull())
        return ip_row->parent() != nullptr ? ip_row->parent()->parent() : nullptr;
    return nullptr;
}

ItemPtr TransferTree::UserOf(QTreeWidgetItem* ip_row) const
{
    return NodeOf(m_side.mp_userNode, UserRowOf(ip_row))["user"];
}

ItemPtr TransferTree::EntryOf(QTreeWidgetItem* ip_row) const
{
    if (ip_row == nullptr)
        return ItemPtr();
    return NodeOf(m_side.mp_fileNode, ip_row)[m_side.mp_entry];
}

TransferTree::FileRows TransferTree::RowsOf(ItemPtr i_entry) const
{
    return m_entryRows.value(i_entry.GetItem()).m_rows;
}

// The pointer reaches into m_entryRows and must not be used after that container has gained or
// lost entries.
TransferTree::EntryRows* TransferTree::EntryRowsOf(ItemPtr i_entry)
{
    const auto l_found = m_entryRows.find(i_entry.GetItem());
    return l_found != m_entryRows.end() ? &*l_found : nullptr;
}

void TransferTree::OnItemExpanded(QTreeWidgetItem* ip_row)
{
    if (!m_groupTotals.contains(ip_row))
        return;
    // An open group row leaves status, time left and speed to the rows under it. Setting the texts
    // also ends the numbers TransferRow kept for those cells.
    for (const int l_column : {TransfersForm::ColumnStatus, TransfersForm::ColumnTimeLeft, TransfersForm::ColumnSpeed})
        ip_row->setText(l_column, QString());
    RemoveProgressBar(ip_row);
}

void TransferTree::OnItemCollapsed(QTreeWidgetItem* ip_row)
{
    const auto l_totals = m_groupTotals.constFind(ip_row);
    if (l_totals == m_groupTotals.constEnd())
        return;
    // The word comes from the sums, which were kept up while the row was open. Time left and speed
    // are not restored here; the next report writes them.
    const QString l_word = l_totals->AggregateWord();
    ip_row->setText(TransfersForm::ColumnStatus, l_word);
    m_valueColumns.OfferText(m_side.m_isDownloads, TransfersForm::ColumnStatus, l_word);
}

bool TransferTree::ToggleExpansion(bool i_folders)
{
    // The flag is also read when rows are made, so users or folders added later open in the same
    // way. Opening folders leaves the user rows as they are.
    bool& l_flag = i_folders ? m_expandFolders : m_expandUsers;
    l_flag = !l_flag;
    for (int l_user = 0; l_user < mp_tree->topLevelItemCount(); ++l_user) {
        QTreeWidgetItem* const lp_userRow = mp_tree->topLevelItem(l_user);
        if (!i_folders) {
            lp_userRow->setExpanded(l_flag);
            continue;
        }
        for (int l_folder = 0; l_folder < lp_userRow->childCount(); ++l_folder)
            lp_userRow->child(l_folder)->setExpanded(l_flag);
    }
    return l_flag;
}

// ---- Status and progress -----------------------------------------------------------------------

QString TransferTree::AggregateStatus(const Side& i_side, const ItemSet& i_entries)
{
    // Follows the same order of precedence as TransferGroupTotals::AggregateWord, but from the
    // status words themselves by walking the entries. One active entry settles it, hence the early
    // return. With no entries the complete count 0 equals the size 0, and the word is complete.
    const char* const lp_active = i_side.m_isDownloads ? kDownloading : kUploading;
    size_t l_complete = 0;
    bool l_queued = false;
    bool l_denied = false;
    bool l_aborted = false;
    for (const ItemPtr& l_entry : i_entries) {
        const std::string l_word = l_entry[i_side.mp_status].AsStdString();
        if (l_word == lp_active)
            return QString::fromLatin1(lp_active);
        l_queued = l_queued || l_word == kQueued;
        l_denied = l_denied || l_word == kDenied;
        l_aborted = l_aborted || l_word == kAborted;
        l_complete += l_word == kComplete ? 1 : 0;
    }
    if (l_queued)
        return QString::fromLatin1(kQueued);
    if (l_complete == i_entries.Size())
        return QString::fromLatin1(kComplete);
    if (l_denied)
        return QString::fromLatin1(kDenied);
    if (l_aborted)
        return QString::fromLatin1(kAborted);
    return QString();
}

void TransferTree::ProgressStats(const Side& i_side, const ItemSet& i_entries, qint64& o_transferred,
                                 qint64& o_remaining, qint64& o_total)
{
    o_transferred = 0;
    o_remaining = 0;
    o_total = 0;
    const char* const lp_active = i_side.m_isDownloads ? kDownloading : kUploading;
    // Sorts as Measure does: a complete entry of 1,000 bytes adds 1,000 to done and total, a
    // queued one at 400 of 1,000 adds 400 done, 600 left and 1,000 in all, a denied one nothing.
    for (const ItemPtr& l_entry : i_entries) {
        const std::string l_word = l_entry[i_side.mp_status].AsStdString();
        const qint64 l_size = EntrySize(l_entry, i_side.m_isDownloads);
        if (l_word == kComplete) {
            o_transferred += l_size;
            o_total += l_size;
        } else if (l_word == kAborted || l_word == lp_active || l_word == kQueued) {
            const qint64 l_done = CountBehind(l_entry[i_side.mp_position]);
            o_transferred += l_done;
            o_remaining += l_size - l_done;
            o_total += l_size;
        }
    }
}

QString TransferTree::StatusTextOf(ItemPtr i_entry, const QString& i_word) const
{
    if (!m_side.m_isDownloads) {
        const ItemPtr l_sharedFile = i_entry["shared_file"];
        return UploadStatusText::Of(i_word, i_entry["denial_reason"].AsString(),
                                    l_sharedFile["shared_file_folder"].AsString(),
                                    l_sharedFile["shared_file_name"].AsString());
    }
    const ItemPtr l_localReason = i_entry["local_error_reason"];
    return DownloadStatusText::Of(i_word, i_entry["denial_reason"].AsString(),
                                  l_localReason.IsNotNull() ? l_localReason.AsString() : QString(),
                                  i_entry["user"].IsConnected("is_online"), ServerReach::IsLoggedIn());
}

// The word found here sets more than the colour: ChangeStatus and RewriteStatuses pass it to
// KindOf, so it also decides how the entry is counted. Uploads keep their word.
QString TransferTree::ColorWordOf(ItemPtr i_entry, const QString& i_word) const
{
    // A download cut off by its user leaving is asked for again when he is back: it waits.
    if (m_side.m_isDownloads &&
        DownloadStatusText::IsWaitingForUser(i_word, i_entry["denial_reason"].AsString(),
                                             i_entry["user"].IsConnected("is_online"), ServerReach::IsLoggedIn()))
        return QString::fromLatin1(kQueued);
    return i_word;
}

void TransferTree::ChangeStatus(ItemPtr i_entry, ItemPtr i_status)
{
    EntryRows* const lp_rows = EntryRowsOf(i_entry);
    if (lp_rows == nullptr)
        return;
    // l_rows stays a reference into m_entryRows to the end of the method, so a slot of Completed
    // must not remove this entry's rows.
    EntryRows& l_rows = *lp_rows;
    const auto [lp_fileRow, lp_folderRow, lp_userRow] = l_rows.m_rows;
    const QString l_word = i_status.AsString();

    TransferStatusColors::Paint(lp_fileRow, ColorWordOf(i_entry, l_word));
    if (l_word == QLatin1String(kComplete)) {
        // Saved beside a file of the same name, the download names the file it really wrote.
        const ItemPtr l_savedName = i_entry["saved_file_name"];
        if (m_side.m_isDownloads && l_savedName.IsNotNull())
            lp_fileRow->setText(TransfersForm::ColumnFile, l_savedName.AsString());
        if (m_side.m_isDownloads)
            emit Completed(i_entry);
        // A bar in the cell keeps its last value.
        lp_fileRow->setText(TransfersForm::ColumnProgress, QString());
    }
    if (m_side.m_isDownloads)
        lp_fileRow->setText(TransfersForm::ColumnPlace, QString());

    const QString l_status = StatusTextOf(i_entry, l_word);
    lp_fileRow->setText(TransfersForm::ColumnStatus, l_status);
    m_valueColumns.OfferText(m_side.m_isDownloads, TransfersForm::ColumnStatus, l_status);

    using Kind = TransferGroupTotals::StatusKind;
    // A download that waits for its user counts as waiting on its folder and user rows too.
    const Kind l_kind = TransferGroupTotals::KindOf(ColorWordOf(i_entry, l_word), m_side.m_isDownloads);
    // Taken before the sums change: compared with the counts afterwards, they tell whether this
    // very change ended the last run under the row.
    const bool l_folderWasRunning = m_groupTotals.value(lp_folderRow).Count(Kind::StatusActive) > 0;
    const bool l_userWasRunning = m_groupTotals.value(lp_userRow).Count(Kind::StatusActive) > 0;
    // The old part has to be taken away before m_part is overwritten, or the sums drift for good.
    // A file at 400 of 1,000 bytes that goes from active to denied takes 400 done, 600 left and
    // 1,000 in all out of both rows, while their number of entries stays the same.
    AddToGroups(l_rows, -1);
    l_rows.m_part = TransferGroupTotals::Measure(l_kind, DoneOf(i_entry), l_rows.m_size);
    AddToGroups(l_rows, 1);
    // A run that ended leaves no time left and no speed behind, on its row and, once the last run
    // under them has ended, on its folder and user rows.
    if (l_kind != Kind::StatusActive) {
        lp_fileRow->setText(TransfersForm::ColumnTimeLeft, QString());
        lp_fileRow->setText(TransfersForm::ColumnSpeed, QString());
    }
    for (const auto& [lp_group, l_wasRunning] :
         {std::make_pair(lp_folderRow, l_folderWasRunning), std::make_pair(lp_userRow, l_userWasRunning)}) {
        if (lp_group != nullptr && l_wasRunning && m_groupTotals.value(lp_group).Count(Kind::StatusActive) == 0) {
            lp_group->setText(TransfersForm::ColumnTimeLeft, QString());
            lp_group->setText(TransfersForm::ColumnSpeed, QString());
        }
    }

    if (l_kind == Kind::StatusComplete && !lp_fileRow->HasProgress())
        ShowCompletion(l_rows);
    else
        // What the group rows count changed with the status (a file refused, or queued again, counts
        // or stops counting): their bars follow now, not at the next run's report.
        WriteGroupsProgress(l_rows);

    UpdateGroupRowStatus(lp_folderRow);
    UpdateGroupRowStatus(lp_userRow);
    emit StatusChanged();
}

void TransferTree::UpdateGroupRowStatus(QTreeWidgetItem* ip_row)
{
    const auto l_totals = m_groupTotals.constFind(ip_row);
    if (ip_row == nullptr || l_totals == m_groupTotals.constEnd())
        return;
    const QString l_aggregate = l_totals->AggregateWord();
    if (!ip_row->isExpanded()) {
        ip_row->setText(TransfersForm::ColumnStatus, l_aggregate);
        m_valueColumns.OfferText(m_side.m_isDownloads, TransfersForm::ColumnStatus, l_aggregate);
    }
    TransferStatusColors::Paint(ip_row, l_aggregate);
}

void TransferTree::RemoveProgressBar(QTreeWidgetItem* ip_row)
{
    // Both roles have to be emptied. The first call ends the row's numbers and stores the text
    // they gave as a fixed value; the second clears that text, without which
    // TransferProgressDelegate draws no bar.
    ip_row->setData(TransfersForm::ColumnProgress, TransferProgressDelegate::ProgressValueRole, QVariant());
    ip_row->setData(TransfersForm::ColumnProgress, TransferProgressDelegate::ProgressTextRole, QVariant());
}

void TransferTree::AddToGroups(const EntryRows& i_rows, int i_sign)
{
    for (QTreeWidgetItem* const lp_group : {i_rows.m_rows.mp_folder, i_rows.m_rows.mp_user}) {
        const auto l_found = m_groupTotals.find(lp_group);
        if (l_found == m_groupTotals.end())
            continue;
        l_found->Add(i_rows.m_part, i_sign);
        m_valueColumns.OfferValue(m_side.m_isDownloads, TransfersForm::ColumnProgress, l_found->Total());
    }
}

qint64 TransferTree::DoneOf(ItemPtr i_entry)
{
    // The type is looked up by name once and then kept, as this runs for every report. A null
    // result is not final: until the type exists the answer is 0 and the next call looks again.
    if (mp_positionType == nullptr)
        mp_positionType = d.HasType(m_side.mp_position);
    if (mp_positionType == nullptr || i_entry.IsNull())
        return 0;
    return CountBehind(ItemPtr(i_entry.GetItem()->FirstConnected(mp_positionType)));
}

qint32 TransferTree::SpeedOf(ItemPtr i_entry)
{
    if (mp_speedType == nullptr)
        mp_speedType = d.HasType("bytes_per_second");
    if (mp_speedType == nullptr || i_entry.IsNull())
        return 0;
    return SpeedBehind(ItemPtr(i_entry.GetItem()->FirstConnected(mp_speedType)));
}

void TransferTree::RequestRepaint()
{
    // A report after the view was painted is not on the screen yet.
    m_paintedSinceRequest = false;
    if (m_repaintRequested)
        return;
    m_repaintRequested = true;
    // If a full paint came after the last request, the rows on the screen are already up to date
    // and the update is skipped. With this object as context, Qt drops the call when the object is
    // destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_repaintRequested = false;
            if (!m_paintedSinceRequest)
                mp_tree->viewport()->update();
        },
        Qt::QueuedConnection);
}

void TransferTree::Resize(ItemPtr i_entry, qint64 i_size)
{
    EntryRows* const lp_rows = EntryRowsOf(i_entry);
    if (lp_rows == nullptr || i_size == lp_rows->m_size)
        return;
    EntryRows& l_rows = *lp_rows;
    // The user must see the size the peer now sends, not the one announced when the file was chosen.
    l_rows.m_rows.mp_file->setText(TransfersForm::ColumnSize, TransferText::SizeText(i_size));
    m_valueColumns.OfferValue(m_side.m_isDownloads, TransfersForm::ColumnSize, i_size);
    m_valueColumns.OfferValue(m_side.m_isDownloads, TransfersForm::ColumnProgress, i_size);
    // The kind stays and only the size changes: a running file at 400 bytes that goes from 1,000
    // to 1,500 moves from 600 to 1,100 left.
    AddToGroups(l_rows, -1);
    l_rows.m_size = i_size;
    l_rows.m_part = TransferGroupTotals::Measure(l_rows.m_part.m_status, DoneOf(i_entry), i_size);
    AddToGroups(l_rows, 1);
    RequestRepaint();
}

void TransferTree::RequestRefit()
{
    // Removing many entries in a row asks many times but measures once, when control is back in
    // the event loop.
    if (m_refitRequested)
        return;
    m_refitRequested = true;
    QMetaObject::invokeMethod(this, &TransferTree::RefitValueColumns, Qt::QueuedConnection);
}

void TransferTree::RefitValueColumns()
{
    m_refitRequested = false;
    const bool l_downloads = m_side.m_isDownloads;
    // After the restart everything the tree still holds is offered anew: sizes from m_entryRows,
    // totals of the group rows, and the texts of the other four columns. A new column of values
    // needs its offer here too.
    m_valueColumns.Restart(l_downloads);
    for (const EntryRows& l_rows : qAsConst(m_entryRows)) {
        m_valueColumns.OfferValue(l_downloads, TransfersForm::ColumnSize, l_rows.m_size);
        m_valueColumns.OfferValue(l_downloads, TransfersForm::ColumnProgress, l_rows.m_size);
    }
    for (const TransferGroupTotals& l_totals : qAsConst(m_groupTotals))
        m_valueColumns.OfferValue(l_downloads, TransfersForm::ColumnProgress, l_totals.Total());
    for (QTreeWidgetItemIterator l_row(mp_tree); *l_row != nullptr; ++l_row) {
        for (int l_column : {TransfersForm::ColumnStatus, TransfersForm::ColumnTimeLeft, TransfersForm::ColumnSpeed,
                             TransfersForm::ColumnPlace})
            m_valueColumns.OfferText(l_downloads, l_column, (*l_row)->text(l_column));
    }
}

void TransferTree::ShowProgress(ItemPtr i_entry)
{
    EntryRows* const lp_rows = EntryRowsOf(i_entry);
    if (lp_rows == nullptr || lp_rows->m_rows.mp_user == nullptr)
        return;
    EntryRows& l_rows = *lp_rows;
    const auto [lp_fileRow, lp_folderRow, lp_userRow] = l_rows.m_rows;

    // The rows keep the numbers quietly and the tree repaints once for all the reports of the turn:
    // a change signalled per cell costs a look-up of the cell's place in the tree and an update of
    // it, and a text formatted per report is mostly never seen.
    RequestRepaint();
    const qint64 l_done = DoneOf(i_entry);
    const qint64 l_size = l_rows.m_size;
    const qint32 l_speed = SpeedOf(i_entry);
    // With no speed the time left is 0. At 500,000 bytes per second, a file of 10,000,000 bytes
    // with 4,000,000 done has 12 seconds left.
    const qint64 l_seconds = l_speed > 0 ? (l_size - l_done) / l_speed : 0;

    lp_fileRow->SetTimeLeft(l_seconds);
    m_valueColumns.OfferValue(m_side.m_isDownloads, TransfersForm::ColumnTimeLeft, l_seconds);
    lp_fileRow->SetProgress(l_done, TransferText::PercentDone(l_done, l_size));
    AddToGroups(l_rows, -1);
    l_rows.m_part = TransferGroupTotals::Measure(l_rows.m_part.m_status, l_done, l_size);
    AddToGroups(l_rows, 1);

    const bool l_userExpanded = lp_userRow->isExpanded();
    // The speed goes to the lowest row in sight: the user row while it is closed, the folder row
    // while only the user is open, the file row when both are open.
    TransferRow* lp_speedRow = lp_userRow;
    if (l_userExpanded)
        lp_speedRow = lp_folderRow->isExpanded() ? lp_fileRow : lp_folderRow;
    lp_speedRow->SetSpeed(l_speed);
    m_valueColumns.OfferValue(m_side.m_isDownloads, TransfersForm::ColumnSpeed, l_speed);

    // An open user row with a single folder would only repeat the folder's figures, so it is
    // passed over. When the user's total is 0 its folders' totals are 0 too, and the folder row
    // needs no attempt.
    if (!l_userExpanded || lp_userRow->childCount() > 1) {
        if (!WriteGroupTotals(lp_userRow, l_speed))
            return;
    }
    WriteGroupTotals(lp_folderRow, l_speed);
}

bool TransferTree::WriteGroupTotals(TransferRow* ip_row, qint32 i_speed)
{
    const auto l_totals = m_groupTotals.constFind(ip_row);
    // A total of 0 means no entry under the row counts any bytes; the row is left as it is and the
    // caller hears false.
    if (l_totals == m_groupTotals.constEnd() || l_totals->Total() == 0)
        return false;
    // The bytes left under the row are divided by the speed handed in: 9,000,000 at 1,500,000 per
    // second give 6 seconds.
    const qint64 l_seconds = i_speed > 0 ? l_totals->Remaining() / i_speed : 0;
    ip_row->SetTimeLeft(l_seconds);
    m_valueColumns.OfferValue(m_side.m_isDownloads, TransfersForm::ColumnTimeLeft, l_seconds);
    WriteGroupProgress(ip_row);
    return true;
}

bool TransferTree::WriteGroupProgress(TransferRow* ip_row)
{
    const auto l_totals = m_groupTotals.constFind(ip_row);
    if (l_totals == m_groupTotals.constEnd() || l_totals->Total() == 0)
        return false;
    // One finished file of 300 bytes and one at 100 of 700 give 400 of 1,000, so 40 percent. The
    // test above keeps the divisor from being 0.
    const double l_percent =
        static_cast<double>(l_totals->Transferred() * 100) / static_cast<double>(l_totals->Total());
    ip_row->SetProgress(l_totals->Transferred(), l_percent);
    return true;
}

void TransferTree::ShowCompletion(const EntryRows& i_rows)
{
    // A transfer that ends in this run shows its last report, which holds every byte; one that
    // ended before the start, or whose last report was never shown, shows what that report would
    // have, so that a finished row reads the same whenever it was made.
    RequestRepaint();
    i_rows.m_rows.mp_file->SetProgress(i_rows.m_size, TransferText::PercentDone(i_rows.m_size, i_rows.m_size));
    WriteGroupsProgress(i_rows);
}

void TransferTree::WriteGroupsProgress(const EntryRows& i_rows)
{
    RequestRepaint();
    TransferRow* const lp_userRow = i_rows.m_rows.mp_user;
    if (lp_userRow == nullptr)
        return;
    // The same choice of rows as in ShowProgress, but for the bars alone: time left and speed need
    // a report.
    if (!lp_userRow->isExpanded() || lp_userRow->childCount() > 1) {
        if (!WriteGroupProgress(lp_userRow))
            return;
    }
    WriteGroupProgress(i_rows.m_rows.mp_folder);
}

void TransferTree::Recolor()
{
    // Paint reads the colour settings each time, so calling this is enough after one has changed.
    // File rows take the colour of their word; group rows are redone from their sums, which also
    // rewrites the status of closed ones.
    for (const ItemPtr& l_fileNode : d[m_side.mp_fileNode]->GetItems())
        TransferStatusColors::Paint(
            RowOf(l_fileNode),
            ColorWordOf(l_fileNode[m_side.mp_entry], l_fileNode[m_side.mp_entry][m_side.mp_status].AsString()));
    for (const char* lp_type : {m_side.mp_folderNode, m_side.mp_userNode}) {
        for (const ItemPtr& l_node : d[lp_type]->GetItems())
            UpdateGroupRowStatus(RowOf(l_node));
    }
}

void TransferTree::ShowPlaceInLine(ItemPtr i_entry)
{
    const ItemPtr l_fileNode = i_entry[m_side.mp_fileNode];
    if (l_fileNode.IsNull())
        return;
    // Uploaders count their queue from 0, as the network has it: a bare 0 would read as no place.
    const ItemPtr l_place = i_entry["place_in_line"];
    const QString l_text = l_place.AsInt64() == 0 ? QStringLiteral("0 (next)") : l_place.AsString();
    RowOf(l_fileNode)->setText(TransfersForm::ColumnPlace, l_text);
    m_valueColumns.OfferText(m_side.m_isDownloads, TransfersForm::ColumnPlace, l_text);
}

void TransferTree::SetUserIcon(ItemPtr i_user, bool i_online)
{
    // A user with no row on this side is passed over. Only the icon changes here; the status texts
    // that depend on his being online are redone by RewriteStatuses.
    const ItemPtr l_node = i_user[m_side.mp_userNode];
    if (l_node.IsNotNull())
        RowOf(l_node)->setIcon(TransfersForm::ColumnUser, IconCache::Icon(i_online ? kOnlineIcon : kOfflineIcon));
}

// A waiting download says when its user is away; the grey icon alone tells no one why.
void TransferTree::RewriteStatuses(ItemPtr i_user)
{
    for (const ItemPtr& l_entry : i_user.GetItems(m_side.mp_entry)) {
        const auto l_found = m_entryRows.find(l_entry.GetItem());
        const ItemPtr l_status = l_entry[m_side.mp_status];
        if (l_found == m_entryRows.end() || l_status.IsNull())
            continue;
        const QString l_text = StatusTextOf(l_entry, l_status.AsString());
        const QString l_colourWord = ColorWordOf(l_entry, l_status.AsString());
        EntryRows& l_rows = *l_found;
        l_rows.m_rows.mp_file->setText(TransfersForm::ColumnStatus, l_text);
        TransferStatusColors::Paint(l_rows.m_rows.mp_file, l_colourWord);
        m_valueColumns.OfferText(m_side.m_isDownloads, TransfersForm::ColumnStatus, l_text);
        // Its user coming or going turns a stopped download into a waiting one or back: its folder
        // and user rows count it anew.
        const TransferGroupTotals::StatusKind l_kind = TransferGroupTotals::KindOf(l_colourWord, m_side.m_isDownloads);
        // With the same kind the sums are right already. From aborted to queued the bytes stay as
        // they were, but the counts by kind move, and the word and colour of both group rows can
        // move with them.
        if (l_kind == l_rows.m_part.m_status)
            continue;
        AddToGroups(l_rows, -1);
        l_rows.m_part = TransferGroupTotals::Measure(l_kind, DoneOf(l_entry), l_rows.m_size);
        AddToGroups(l_rows, 1);
        UpdateGroupRowStatus(l_rows.m_rows.mp_folder);
        UpdateGroupRowStatus(l_rows.m_rows.mp_user);
    }
}
