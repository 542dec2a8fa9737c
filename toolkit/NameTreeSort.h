#pragma once

#include "toolkit/NameOrder.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

// Sorts a tree of many rows by a column of names without holding the window: the rows' names are
// taken a slice a turn, the keys not made yet are made, and all are ordered, on a worker thread;
// then one turn gives each row its rank
// and puts each level's rows in the order of their ranks, sorted as numbers in one array: the tree's
// own sort would compare rows scattered in memory some 1.7 million times for 100,000 rows, through
// the rows' own comparison. The selection, the current row and the open rows stay. A tree of few
// rows is sorted at once. Rows added meanwhile sort by their keys among the ranked ones; a row
// removed or renamed meanwhile starts the sort over. GUI thread only.
class NameTreeSort final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(NameTreeSort)

public:
    // The kept keys of a row, null for a row that has none (the tree is then sorted at once).
    using KeysOf = std::function<NameOrder::RowKeys*(QTreeWidgetItem*)>;
    // Up to this many rows, a sort at once keeps within a turn's budget.
    static constexpr int kRowsSortedAtOnce = 5000;

    // How a column's cells are ordered: as names (NameOrder), or by the number their digits make
    // (TreeWidgetItem::CellNumber: sizes, lengths).
    enum class Reading
    {
        Names,
        Numbers
    };

    // Sorts every level of ip_tree by i_column; a sort of the tree still running gives way to it.
    // True when the tree is sorted on return.
    static bool Sort(QTreeWidget* ip_tree, int i_column, Qt::SortOrder i_order, const KeysOf& i_keysOf,
                     Reading i_reading = Reading::Names);
    // Whether a sort of the tree is still running.
    static bool IsSorting(const QTreeWidget* ip_tree);
    // Sorts the tree as its header shows: by one of i_nameColumns or i_numberColumns through Sort, by
    // any other column at once, a sort still running given up. True when the tree is sorted on return.
    static bool SortAsShown(QTreeWidget* ip_tree, const QList<int>& i_nameColumns, const KeysOf& i_keysOf,
                            const QList<int>& i_numberColumns = {});
    // The header's clicks sort the tree as SortAsShown does, in place of the tree's own sort, which
    // sorts every column at once; the tree's sort column and order stay as they were.
    static void SortOnHeaderClicks(QTreeWidget* ip_tree, const QList<int>& i_nameColumns, const KeysOf& i_keysOf,
                                   const QList<int>& i_numberColumns = {});

    static void SetRowsSortedAtOnceForTesting(int i_rows);
    // Each turn takes the names of exactly i_rows rows; 0 restores the turn's time.
    static void SetRowsCollectedPerTurnForTesting(int i_rows);
    // Whether the sort still takes names in slices.
    static bool IsCollecting(const QTreeWidget* ip_tree);

    // One row's key, or its text when it has none yet.
    struct Name
    {
        std::optional<QCollatorSortKey> m_key;
        QString m_text;
    };
    struct Order
    {
        // The keys made, for the rows that had none.
        std::vector<std::optional<QCollatorSortKey>> m_made;
        // Each row's rank: rows of equal keys share one.
        std::vector<int> m_ranks;
        // Each level's placement, made on the worker too.
        std::vector<std::vector<int>> m_placements;
    };
    // The worker's part, on any thread: by the names' keys, or by the numbers of their texts.
    static Order Rank(std::vector<Name> i_names, Reading i_reading = Reading::Names);
    // Where each of a level's rows goes, i_count rows from i_first in ranks: the places of the rows
    // in their new order, as a stable sort puts them (rows of equal rank keep their order).
    static std::vector<int> Placement(const std::vector<int>& i_ranks, size_t i_first, int i_count,
                                      Qt::SortOrder i_order);

private:
    NameTreeSort(QTreeWidget* ip_tree, const KeysOf& i_keysOf);
    // Takes the rows and their first slice of names, the rest in later turns, then hands them to a
    // worker; false when a row of the first slice has no keys.
    bool Start();
    // Takes the next rows' names while the turn's time lasts; false when a row has no keys.
    bool CollectSlice();
    // Hands the names taken to the worker.
    void HandToWorker();
    void OnRanked();
    // Lets the tree go; deleted after the turn.
    void Finish();
    void OnRowsChanging();
    void OnDataChanged(const QModelIndex& i_topLeft, const QModelIndex& i_bottomRight, const QVector<int>& i_roles);

    // Puts each level's rows in the order of their ranks; false when the tree changed so that they
    // cannot be (rows added meanwhile), or sorts itself as rows come.
    bool PlaceByRank(const Order& i_order);

    // The rows of one level: m_rows[m_first, m_first + m_count) are ip_parent's children, in order.
    struct Level
    {
        QTreeWidgetItem* mp_parent = nullptr;
        size_t m_first = 0;
        int m_count = 0;
    };

    QTreeWidget* mp_tree = nullptr;
    KeysOf m_keysOf;
    std::vector<Level> m_levels;
    int m_column = 0;
    Reading m_reading = Reading::Names;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    std::vector<QTreeWidgetItem*> m_rows;
    // Each row's keys, as m_keysOf gave them at the start.
    std::vector<NameOrder::RowKeys*> m_keys;
    // The names taken so far, of m_rows[0, m_names.size()).
    std::vector<Name> m_names;
    // Counts the starts, so that a slice asked before the sort started over does nothing.
    quint64 m_collection = 0;
    bool m_collecting = false;
    QFutureWatcher<Order>* mp_watcher = nullptr;
    bool m_restartPosted = false;
    // Whether rows came since the names were taken.
    bool m_rowsAdded = false;
};
