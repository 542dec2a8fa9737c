#include "toolkit/NameTreeSort.h"

#include "store/base/SliceBudget.h"
#include "toolkit/TreeWidgetItem.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QtConcurrent>

#include <algorithm>
#include <numeric>

namespace {

int g_rowsSortedAtOnce = NameTreeSort::kRowsSortedAtOnce;
// A turn's time for taking names: the rest of the turn is the view's, which lays out every row
// again once they are placed.
constexpr qint64 kCollectingNanoseconds = 8 * 1000 * 1000;
// Rows taken in a turn whatever the time; 0: as SliceBudget does.
int g_rowsCollectedPerTurn = 0;
// Each sort's number, which its rows' ranks carry; 0 is no sort.
quint64 g_lastSort = 0;

// Every row of the tree, parents before their children, each parent's children side by side in
// their order; with o_levels, where each parent's children are.
template <typename Level>
std::vector<QTreeWidgetItem*> Rows(QTreeWidget* ip_tree, std::vector<Level>* op_levels = nullptr)
{
    std::vector<QTreeWidgetItem*> l_rows;
    std::vector<QTreeWidgetItem*> l_parents{ip_tree->invisibleRootItem()};
    while (!l_parents.empty()) {
        QTreeWidgetItem* const lp_parent = l_parents.back();
        l_parents.pop_back();
        if (op_levels != nullptr)
            op_levels->push_back({lp_parent, l_rows.size(), lp_parent->childCount()});
        for (int l_child = 0; l_child < lp_parent->childCount(); ++l_child) {
            QTreeWidgetItem* const lp_row = lp_parent->child(l_child);
            l_rows.push_back(lp_row);
            if (lp_row->childCount() > 0)
                l_parents.push_back(lp_row);
        }
    }
    return l_rows;
}

}

bool NameTreeSort::Sort(QTreeWidget* ip_tree, int i_column, Qt::SortOrder i_order, const KeysOf& i_keysOf,
                        Reading i_reading)
{
    auto* lp_sort = ip_tree->findChild<NameTreeSort*>(QString(), Qt::FindDirectChildrenOnly);
    const auto l_atOnce = [&]() {
        delete lp_sort;
        ip_tree->sortItems(i_column, i_order);
        return true;
    };
    if (lp_sort == nullptr && Rows<Level>(ip_tree).size() <= static_cast<size_t>(g_rowsSortedAtOnce))
        return l_atOnce();
    if (lp_sort == nullptr)
        lp_sort = new NameTreeSort(ip_tree, i_keysOf);
    lp_sort->m_column = i_column;
    lp_sort->m_order = i_order;
    lp_sort->m_keysOf = i_keysOf;
    lp_sort->m_reading = i_reading;
    // The rows changed (the tree emptied and filled again, say): the start already asked takes them
    // all, in the order asked last, rather than taking them twice.
    if (lp_sort->m_restartPosted)
        return false;
    if (!lp_sort->Start())
        return l_atOnce();
    return false;
}

bool NameTreeSort::IsSorting(const QTreeWidget* ip_tree)
{
    return ip_tree->findChild<NameTreeSort*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

bool NameTreeSort::SortAsShown(QTreeWidget* ip_tree, const QList<int>& i_nameColumns, const KeysOf& i_keysOf,
                               const QList<int>& i_numberColumns)
{
    const int l_column = ip_tree->header()->sortIndicatorSection();
    const Qt::SortOrder l_order = ip_tree->header()->sortIndicatorOrder();
    if (i_nameColumns.contains(l_column))
        return Sort(ip_tree, l_column, l_order, i_keysOf);
    if (i_numberColumns.contains(l_column))
        return Sort(ip_tree, l_column, l_order, i_keysOf, Reading::Numbers);
    // Its rows placed later would undo this order.
    delete ip_tree->findChild<NameTreeSort*>(QString(), Qt::FindDirectChildrenOnly);
    ip_tree->sortItems(l_column, l_order);
    return true;
}

void NameTreeSort::SortOnHeaderClicks(QTreeWidget* ip_tree, const QList<int>& i_nameColumns, const KeysOf& i_keysOf,
                                      const QList<int>& i_numberColumns)
{
    QHeaderView* const lp_header = ip_tree->header();
    const int l_column = lp_header->sortIndicatorSection();
    const Qt::SortOrder l_order = lp_header->sortIndicatorOrder();
    ip_tree->setSortingEnabled(false);
    lp_header->setSectionsClickable(true);
    lp_header->setSortIndicatorShown(true);
    lp_header->setSortIndicator(l_column, l_order);
    QObject::connect(lp_header, &QHeaderView::sortIndicatorChanged, ip_tree,
                     [ip_tree, i_nameColumns, i_keysOf, i_numberColumns]() {
                         SortAsShown(ip_tree, i_nameColumns, i_keysOf, i_numberColumns);
                     });
}

void NameTreeSort::SetRowsSortedAtOnceForTesting(int i_rows)
{
    g_rowsSortedAtOnce = i_rows;
}

void NameTreeSort::SetRowsCollectedPerTurnForTesting(int i_rows)
{
    g_rowsCollectedPerTurn = i_rows;
}

bool NameTreeSort::IsCollecting(const QTreeWidget* ip_tree)
{
    const auto* lp_sort = ip_tree->findChild<NameTreeSort*>(QString(), Qt::FindDirectChildrenOnly);
    return lp_sort != nullptr && lp_sort->m_collecting;
}

NameTreeSort::NameTreeSort(QTreeWidget* ip_tree, const KeysOf& i_keysOf)
    : QObject(ip_tree)
    , mp_tree(ip_tree)
    , m_keysOf(i_keysOf)
{
    const QAbstractItemModel* lp_model = ip_tree->model();
    connect(lp_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &NameTreeSort::OnRowsChanging);
    connect(lp_model, &QAbstractItemModel::rowsAboutToBeMoved, this, &NameTreeSort::OnRowsChanging);
    connect(lp_model, &QAbstractItemModel::modelAboutToBeReset, this, &NameTreeSort::OnRowsChanging);
    connect(lp_model, &QAbstractItemModel::dataChanged, this, &NameTreeSort::OnDataChanged);
    // Rows added meanwhile, at any level (under a row that had none too), are sorted by the tree.
    connect(lp_model, &QAbstractItemModel::rowsInserted, this, [this] { m_rowsAdded = true; });
}

bool NameTreeSort::Start()
{
    delete mp_watcher;
    mp_watcher = nullptr;
    m_levels.clear();
    m_rowsAdded = false;
    m_rows = Rows(mp_tree, &m_levels);
    m_names.clear();
    m_names.reserve(m_rows.size());
    m_keys.clear();
    m_keys.reserve(m_rows.size());
    ++m_collection;
    m_collecting = true;
    return CollectSlice();
}

bool NameTreeSort::CollectSlice()
{
    // The rows' texts are copies out of their cells: at 100,000 rows taking them all is a long turn.
    SliceBudget l_budget = g_rowsCollectedPerTurn > 0
                               ? SliceBudget::WithClock(1, g_rowsCollectedPerTurn, []() { return qint64(1); })
                               : SliceBudget(kCollectingNanoseconds);
    while (m_names.size() < m_rows.size()) {
        QTreeWidgetItem* const lp_row = m_rows[m_names.size()];
        NameOrder::RowKeys* const lp_keys = m_keysOf(lp_row);
        if (lp_keys == nullptr) {
            m_collecting = false;
            return false;
        }
        m_keys.push_back(lp_keys);
        Name& l_name = m_names.emplace_back();
        const QCollatorSortKey* const lp_key = m_reading == Reading::Names ? lp_keys->Made(m_column) : nullptr;
        if (lp_key != nullptr)
            l_name.m_key.emplace(*lp_key);
        else
            l_name.m_text = lp_row->text(m_column);
        if (!l_budget.Spend())
            break;
    }
    if (m_names.size() < m_rows.size()) {
        QMetaObject::invokeMethod(
            this,
            [this, l_collection = m_collection]() {
                // Started over meanwhile: that start takes its own slices.
                if (l_collection != m_collection || !m_collecting)
                    return;
                if (!CollectSlice()) {
                    mp_tree->sortItems(m_column, m_order);
                    Finish();
                }
            },
            Qt::QueuedConnection);
        return true;
    }
    m_collecting = false;
    HandToWorker();
    return true;
}

void NameTreeSort::HandToWorker()
{
    mp_watcher = new QFutureWatcher<Order>(this);
    connect(mp_watcher, &QFutureWatcher<Order>::finished, this, &NameTreeSort::OnRanked);
    std::vector<std::pair<size_t, int>> l_levels;
    l_levels.reserve(m_levels.size());
    for (const Level& l_level : m_levels)
        l_levels.emplace_back(l_level.m_first, l_level.m_count);
    mp_watcher->setFuture(QtConcurrent::run([l_names = std::move(m_names), l_levels = std::move(l_levels),
                                             l_direction = m_order, l_reading = m_reading]() mutable {
        Order l_order = Rank(std::move(l_names), l_reading);
        l_order.m_placements.reserve(l_levels.size());
        for (const auto& [l_first, l_count] : l_levels)
            l_order.m_placements.push_back(Placement(l_order.m_ranks, l_first, l_count, l_direction));
        return l_order;
    }));
    m_names = {};
}

NameTreeSort::Order NameTreeSort::Rank(std::vector<Name> i_names, Reading i_reading)
{
    Order l_order;
    l_order.m_made.resize(i_names.size());
    std::vector<int> l_sorted(i_names.size());
    std::iota(l_sorted.begin(), l_sorted.end(), 0);
    l_order.m_ranks.resize(i_names.size());
    // Each row in its sorted place; rows that compare equal share a rank.
    const auto l_rank = [&l_order, &l_sorted](const auto& i_less) {
        std::sort(l_sorted.begin(), l_sorted.end(), i_less);
        int l_rank = 0;
        for (size_t l_place = 0; l_place < l_sorted.size(); ++l_place) {
            if (l_place > 0 && i_less(l_sorted[l_place - 1], l_sorted[l_place]))
                ++l_rank;
            l_order.m_ranks[static_cast<size_t>(l_sorted[l_place])] = l_rank;
        }
    };
    if (i_reading == Reading::Numbers) {
        std::vector<qint64> l_numbers(i_names.size());
        for (size_t l_row = 0; l_row < i_names.size(); ++l_row)
            l_numbers[l_row] = TreeWidgetItem::CellNumber(i_names[l_row].m_text);
        l_rank([&l_numbers](int i_first, int i_second) {
            return l_numbers[static_cast<size_t>(i_first)] < l_numbers[static_cast<size_t>(i_second)];
        });
        return l_order;
    }
    for (size_t l_row = 0; l_row < i_names.size(); ++l_row) {
        if (!i_names[l_row].m_key.has_value()) {
            i_names[l_row].m_key.emplace(NameOrder::Key(i_names[l_row].m_text));
            l_order.m_made[l_row] = i_names[l_row].m_key;
        }
    }
    l_rank([&i_names](int i_first, int i_second) {
        return i_names[static_cast<size_t>(i_first)].m_key->compare(*i_names[static_cast<size_t>(i_second)].m_key) < 0;
    });
    return l_order;
}

void NameTreeSort::OnRanked()
{
    const Order l_order = mp_watcher->result();
    const quint64 l_sort = ++g_lastSort;
    // The rows' keys as taken at the start: a row removed or renamed since would have started the
    // sort over.
    for (size_t l_row = 0; l_row < m_rows.size(); ++l_row) {
        if (l_order.m_made[l_row].has_value())
            m_keys[l_row]->Keep(m_column, *l_order.m_made[l_row]);
    }
    // Its own moves are no change to start over for.
    disconnect(mp_tree->model(), nullptr, this, nullptr);
    if (!PlaceByRank(l_order)) {
        for (size_t l_row = 0; l_row < m_rows.size(); ++l_row)
            m_keys[l_row]->SetRank(m_column, l_sort, l_order.m_ranks[l_row]);
        const NameOrder::RankedSort l_ranked(l_sort);
        mp_tree->sortItems(m_column, m_order);
    }
    Finish();
}

std::vector<int> NameTreeSort::Placement(const std::vector<int>& i_ranks, size_t i_first, int i_count,
                                         Qt::SortOrder i_order)
{
    std::vector<int> l_places(static_cast<size_t>(i_count));
    std::iota(l_places.begin(), l_places.end(), 0);
    const int* const lp_ranks = i_ranks.data() + i_first;
    if (i_order == Qt::AscendingOrder)
        std::stable_sort(l_places.begin(), l_places.end(),
                         [lp_ranks](int i_first, int i_second) { return lp_ranks[i_first] < lp_ranks[i_second]; });
    else
        std::stable_sort(l_places.begin(), l_places.end(),
                         [lp_ranks](int i_first, int i_second) { return lp_ranks[i_first] > lp_ranks[i_second]; });
    return l_places;
}

bool NameTreeSort::PlaceByRank(const Order& i_order)
{
    if (mp_tree->isSortingEnabled() || m_rowsAdded || i_order.m_placements.size() != m_levels.size())
        return false;
    bool l_moved = false;
    for (size_t l_level = 0; l_level < m_levels.size(); ++l_level) {
        const std::vector<int>& l_places = i_order.m_placements[l_level];
        l_moved = l_moved || !std::is_sorted(l_places.begin(), l_places.end());
    }
    mp_tree->header()->setSortIndicator(m_column, m_order);
    if (!l_moved)
        return true;
    // What the rows taken out and put back would lose.
    QTreeWidgetItem* const lp_current = mp_tree->currentItem();
    const QList<QTreeWidgetItem*> l_selected = mp_tree->selectedItems();
    std::vector<QTreeWidgetItem*> l_expanded;
    for (const Level& l_level : m_levels) {
        if (l_level.mp_parent != mp_tree->invisibleRootItem() && l_level.mp_parent->isExpanded())
            l_expanded.push_back(l_level.mp_parent);
    }
    // The rows are out of the tree only within this turn: the selection's followers hear nothing.
    const QSignalBlocker l_quietSelection(mp_tree->selectionModel());
    // Children first, so that a parent's rows are put back whole.
    for (size_t l_level = m_levels.size(); l_level-- > 0;) {
        const std::vector<int>& l_order = i_order.m_placements[l_level];
        if (std::is_sorted(l_order.begin(), l_order.end()))
            continue;
        QTreeWidgetItem* const lp_parent = m_levels[l_level].mp_parent;
        const QList<QTreeWidgetItem*> l_taken = lp_parent->takeChildren();
        QList<QTreeWidgetItem*> l_placed;
        l_placed.reserve(l_taken.size());
        for (const int l_place : l_order)
            l_placed.append(l_taken.at(l_place));
        lp_parent->addChildren(l_placed);
    }
    for (QTreeWidgetItem* const lp_row : l_expanded)
        lp_row->setExpanded(true);
    // Put back as they were, so that those who follow the selection have nothing new to hear.
    if (lp_current != nullptr)
        mp_tree->setCurrentItem(lp_current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* const lp_row : l_selected)
        lp_row->setSelected(true);
    return true;
}

void NameTreeSort::Finish()
{
    disconnect(mp_tree->model(), nullptr, this, nullptr);
    deleteLater();
    // Gone at once for IsSorting, though deleted only after the signal's return.
    setParent(nullptr);
}

void NameTreeSort::OnRowsChanging()
{
    // The rows taken may be deleted: their ranks are not kept.
    delete mp_watcher;
    mp_watcher = nullptr;
    m_collecting = false;
    m_rows.clear();
    m_keys.clear();
    m_names.clear();
    if (m_restartPosted)
        return;
    m_restartPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_restartPosted = false;
            if (!Start()) {
                mp_tree->sortItems(m_column, m_order);
                Finish();
            }
        },
        Qt::QueuedConnection);
}

void NameTreeSort::OnDataChanged(const QModelIndex& i_topLeft, const QModelIndex& i_bottomRight,
                                 const QVector<int>& i_roles)
{
    const bool l_text = i_roles.isEmpty() || i_roles.contains(Qt::DisplayRole) || i_roles.contains(Qt::EditRole);
    if (l_text && i_topLeft.column() <= m_column && m_column <= i_bottomRight.column() &&
        (mp_watcher != nullptr || m_collecting))
        OnRowsChanging();
}
