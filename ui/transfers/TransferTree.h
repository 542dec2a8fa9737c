#pragma once

#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"
#include "ui/transfers/TransferGroupTotals.h"

#include <QHash>
#include <QObject>
#include <QString>

class Item;
class QTreeWidget;
class QTreeWidgetItem;
class TransferRow;
class TransferValueColumns;
class Type;

// The rows of one tree of the Transfers tab, downloads or uploads: a file row per entry of the
// transfer queue under a folder row under a user row, made from the store and kept up by the
// entry's status and progress reports. User and folder rows keep running totals
// (TransferGroupTotals); a progress report is kept as numbers on its rows (TransferRow) and the
// tree repaints once for all the reports of a turn. The form makes two and routes the store's
// events and the queue's signals to them.
class TransferTree final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TransferTree)

public:
    // What tells the two trees apart: their store types, status words and progress records.
    struct Side
    {
        const char* mp_userNode;
        const char* mp_folderNode;
        const char* mp_fileNode;
        const char* mp_entry;
        const char* mp_status;
        const char* mp_folder;
        const char* mp_position;
        bool m_isDownloads;
    };
    static const Side& Downloads();
    static const Side& Uploads();

    // A file row with the folder and user rows above it; those missing are null.
    struct FileRows
    {
        TransferRow* mp_file = nullptr;
        TransferRow* mp_folder = nullptr;
        TransferRow* mp_user = nullptr;
    };

    // The store types of the side's rows, which tie each row to its user, folder or entry; once.
    static void DeclareTypes(const Side& i_side);

    TransferTree(const Side& i_side, QTreeWidget* ip_tree, TransferValueColumns& io_valueColumns);

    const Side& GetSide() const { return m_side; }
    QTreeWidget* Tree() const { return mp_tree; }

    // The row of a new entry, under the rows of its user and folder, made when missing.
    void AddEntry(ItemPtr i_entry, ItemPtr i_user, ItemPtr i_folder, const QString& i_fileName, qint64 i_size);
    void RemoveEntry(ItemPtr i_entry);
    void ChangeStatus(ItemPtr i_entry, ItemPtr i_status);
    void ShowProgress(ItemPtr i_entry);
    // A download's row after its size changed.
    void Resize(ItemPtr i_entry, qint64 i_size);
    void ShowPlaceInLine(ItemPtr i_entry);
    // The Status column of the user's entries again, after the user came or went.
    void RewriteStatuses(ItemPtr i_user);
    void SetUserIcon(ItemPtr i_user, bool i_online);
    void Recolor();
    // Expands or collapses every folder row (or every user row); the new state, which new rows take.
    bool ToggleExpansion(bool i_folders);
    // A group row expanded shows no status or bar of its own; collapsed, its status word.
    void OnItemExpanded(QTreeWidgetItem* ip_row);
    void OnItemCollapsed(QTreeWidgetItem* ip_row);

    // The entries a row stands for; the row is only looked up by its address, never read.
    ItemSet EntriesOf(QTreeWidgetItem* ip_row) const;
    QTreeWidgetItem* UserRowOf(QTreeWidgetItem* ip_row) const;
    // The user of the row's user row; null for a row not of this tree.
    ItemPtr UserOf(QTreeWidgetItem* ip_row) const;
    // The entry of a file row; null for any other row.
    ItemPtr EntryOf(QTreeWidgetItem* ip_row) const;
    FileRows RowsOf(ItemPtr i_entry) const;

    // What the entries' statuses add up to, walking them; the tree's own rows keep running sums.
    static QString AggregateStatus(const Side& i_side, const ItemSet& i_entries);
    static void ProgressStats(const Side& i_side, const ItemSet& i_entries, qint64& o_transferred, qint64& o_remaining,
                              qint64& o_total);

protected:
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

signals:
    // A download reached "complete".
    void Completed(ItemPtr i_entry);
    // An entry's status changed: the counts of running transfers may have.
    void StatusChanged();

private:
    // An entry's rows and what it adds to the sums of its folder and user rows.
    struct EntryRows
    {
        FileRows m_rows;
        TransferGroupTotals::Part m_part;
        // The entry's size; a download's grows when its peer offers a bigger file.
        qint64 m_size = 0;
    };

    // The rows of an entry and its part of their sums; null for an entry without a row.
    EntryRows* EntryRowsOf(ItemPtr i_entry);
    TransferRow* UserRowFor(ItemPtr i_user, bool& o_created);
    TransferRow* FolderRowFor(TransferRow* ip_userRow, ItemPtr i_userNode, ItemPtr i_folder);
    void AddToGroups(const EntryRows& i_rows, int i_sign);
    // The entry's folder and user rows show their sums' bars; the user row's only when it shows more
    // than the folder row does.
    void WriteGroupsProgress(const EntryRows& i_rows);
    // Removes an emptied user or folder row, with its sums and its node of the given type.
    void RemoveGroupRow(QTreeWidgetItem* ip_row, const char* ip_nodeType);
    void UpdateGroupRowStatus(QTreeWidgetItem* ip_row);
    // Writes the totals of a group row; false when they add up to nothing.
    bool WriteGroupTotals(TransferRow* ip_row, qint32 i_speed);
    // A group row's bar from its totals; false when they add up to nothing.
    bool WriteGroupProgress(TransferRow* ip_row);
    // The bars a finished entry's final report leaves behind.
    void ShowCompletion(const EntryRows& i_rows);
    // A row without progress text and value shows no bar.
    static void RemoveProgressBar(QTreeWidgetItem* ip_row);
    // The Status column of an entry's file row.
    QString StatusTextOf(ItemPtr i_entry, const QString& i_word) const;
    // The status word whose colour the row takes.
    QString ColorWordOf(ItemPtr i_entry, const QString& i_word) const;
    // The progress records of an entry, through types looked up once.
    qint64 DoneOf(ItemPtr i_entry);
    qint32 SpeedOf(ItemPtr i_entry);
    // One repaint of the tree for the reports of a turn.
    void RequestRepaint();
    // After rows went: the columns of values fitted again to what the rows left show.
    void RequestRefit();
    void RefitValueColumns();

    const Side& m_side;
    QTreeWidget* mp_tree = nullptr;
    TransferValueColumns& m_valueColumns;
    bool m_expandFolders = true;
    bool m_expandUsers = true;
    // The rows of every entry that has one, found from the entry.
    QHash<const Item*, EntryRows> m_entryRows;
    // The sums of every user and folder row.
    QHash<const QTreeWidgetItem*, TransferGroupTotals> m_groupTotals;
    const Type* mp_positionType = nullptr;
    const Type* mp_speedType = nullptr;
    bool m_repaintRequested = false;
    // The whole view was painted after the reports of the turn, showing them: no repaint is due.
    bool m_paintedSinceRequest = false;
    bool m_refitRequested = false;
};
