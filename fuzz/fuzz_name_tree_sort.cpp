// Sorts of a tree by name (NameTreeSort::Sort) asked for while rows are added under any row,
// renamed, removed, selected and opened, and while the event loop turns or not, beside a plain model
// of the rows: once the sorts are over, no row is lost or doubled, each level reads in the order of
// the last sort asked whenever no row changed after that sort was over, and the selection, the
// current row and the open rows are those the user left.
//
// Input: the first byte: its low four bits the number of rows sorted at once (0-15; past it a
// worker orders the names), the next three the rows whose names a turn takes (0: as many as the
// turn's time allows). Then steps of two bytes: an operation (low three bits: 0 add a row at the
// top, 1 add a row under a row, 2 rename a row, 3 remove a row, 4 sort, 5 one turn of the event
// loop, 6 select a row, 7 open a row and make it current; the next bit: the sort's order; the next:
// the sort asked as the header's click asks it; the next: by the names' numbers) and an argument (the
// row, modulo the rows there are; the name).
#include "toolkit/ColumnSortingModel.h"
#include "toolkit/NameOrder.h"
#include "toolkit/NameTreeSort.h"
#include "toolkit/TreeWidgetItem.h"

#include <QApplication>
#include <QHeaderView>
#include <QSet>
#include <QThreadPool>
#include <QTreeWidget>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void Fail(const QString& i_what)
{
    std::fprintf(stderr, "%s\n", qPrintable(i_what));
    std::abort();
}

// The column the rows' own comparison orders by number (TreeWidgetItem's sorting model), as the
// browse list's sizes are; it shows each row's name again.
constexpr int kNumberColumn = 1;

NameOrder::RowKeys* KeysOf(QTreeWidgetItem* ip_row)
{
    return &static_cast<TreeWidgetItem*>(ip_row)->Keys();
}

QString Name(uint8_t i_argument)
{
    // Names alike but for case and for numbers of one and two digits, so that equal names and the
    // numeric order both matter.
    static const char* const s_words[] = {"lark", "Lark", "wren", "Avocet"};
    return QStringLiteral("%1 %2").arg(QLatin1String(s_words[i_argument & 3])).arg((i_argument >> 2) % 12);
}

// Whether the children of ip_parent read in i_order, as people read names or by their numbers.
bool InOrder(const QTreeWidgetItem* ip_parent, Qt::SortOrder i_order, NameTreeSort::Reading i_reading)
{
    const auto l_less = [i_reading](const QString& i_first, const QString& i_second) {
        if (i_reading == NameTreeSort::Reading::Numbers)
            return TreeWidgetItem::CellNumber(i_first) < TreeWidgetItem::CellNumber(i_second);
        return NameOrder::Less(i_first, i_second);
    };
    for (int l_row = 1; l_row < ip_parent->childCount(); ++l_row) {
        const int l_column = i_reading == NameTreeSort::Reading::Numbers ? kNumberColumn : 0;
        const QString l_before = ip_parent->child(l_row - 1)->text(l_column);
        const QString l_after = ip_parent->child(l_row)->text(l_column);
        if (i_order == Qt::AscendingOrder ? l_less(l_after, l_before) : l_less(l_before, l_after))
            return false;
    }
    return true;
}

}

// What the system libraries behind QApplication keep for the process, as the tests' suppressions say.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libQt5Gui\nleak:libQt5Widgets\nleak:libQt5Core\nleak:libdbus\nleak:libglib\n"
           "leak:libqoffscreen\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static int s_argc = 1;
    static char s_name[] = "fuzz_name_tree_sort";
    static char* s_argv[] = {s_name, nullptr};
    static const bool s_offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication s_application(s_argc, s_argv);
    (void)s_offscreen;
    if (i_size == 0)
        return 0;
    NameTreeSort::SetRowsSortedAtOnceForTesting(ip_data[0] & 15);
    NameTreeSort::SetRowsCollectedPerTurnForTesting((ip_data[0] >> 4) & 7);
    QTreeWidget l_tree;
    l_tree.setColumnCount(2);
    ColumnSortingModel l_numbers;
    l_numbers.SetColumnSortingNumeric(kNumberColumn);
    const auto l_name = [](QTreeWidgetItem* ip_row, const QString& i_name) {
        ip_row->setText(0, i_name);
        ip_row->setText(kNumberColumn, i_name);
    };
    l_tree.setSelectionMode(QAbstractItemView::MultiSelection);
    // The model: every row with its parent (null at the top), and what the user left on them.
    std::vector<QTreeWidgetItem*> l_rows;
    QSet<QTreeWidgetItem*> l_selected;
    QSet<QTreeWidgetItem*> l_open;
    QTreeWidgetItem* lp_current = nullptr;
    Qt::SortOrder l_order = Qt::AscendingOrder;
    NameTreeSort::Reading l_reading = NameTreeSort::Reading::Names;
    // Whether a row changed after the last sort was over: the tree need not read in order then.
    bool l_changedSinceSorted = true;
    const auto l_changed = [&]() {
        if (!NameTreeSort::IsSorting(&l_tree))
            l_changedSinceSorted = true;
    };
    const auto l_row = [&l_rows](uint8_t i_argument) { return l_rows[i_argument % l_rows.size()]; };
    for (size_t l_offset = 1; l_offset + 2 <= i_size && l_rows.size() < 200; l_offset += 2) {
        const uint8_t l_operation = ip_data[l_offset];
        const uint8_t l_argument = ip_data[l_offset + 1];
        switch (l_operation & 7) {
        case 0:
        case 1: {
            auto* lp_row = new TreeWidgetItem(nullptr);
            lp_row->SetSortingModel(&l_numbers);
            l_name(lp_row, Name(l_argument));
            QTreeWidgetItem* lp_parent =
                (l_operation & 7) == 1 && !l_rows.empty() ? l_row(l_argument) : l_tree.invisibleRootItem();
            lp_parent->addChild(lp_row);
            l_rows.push_back(lp_row);
            l_changed();
            break;
        }
        case 2:
            if (!l_rows.empty()) {
                l_name(l_row(l_argument), Name(l_argument >> 1));
                l_changed();
            }
            break;
        case 3:
            if (!l_rows.empty()) {
                QTreeWidgetItem* const lp_gone = l_row(l_argument);
                // The row and every row under it.
                const auto l_under = [lp_gone](QTreeWidgetItem* ip_row) {
                    for (QTreeWidgetItem* lp_up = ip_row; lp_up != nullptr; lp_up = lp_up->parent()) {
                        if (lp_up == lp_gone)
                            return true;
                    }
                    return false;
                };
                std::vector<QTreeWidgetItem*> l_kept;
                for (QTreeWidgetItem* const lp_row : l_rows) {
                    if (!l_under(lp_row)) {
                        l_kept.push_back(lp_row);
                        continue;
                    }
                    l_selected.remove(lp_row);
                    l_open.remove(lp_row);
                    if (lp_row == lp_current)
                        lp_current = nullptr;
                }
                l_rows.swap(l_kept);
                // A row whose last row goes has nothing to show open.
                if (lp_gone->parent() != nullptr && lp_gone->parent()->childCount() == 1)
                    l_open.remove(lp_gone->parent());
                // The view may make a neighbour current in its place.
                delete lp_gone;
                lp_current = l_tree.currentItem();
                l_changed();
            }
            break;
        case 4:
            l_order = (l_operation & 8) != 0 ? Qt::DescendingOrder : Qt::AscendingOrder;
            l_reading = (l_operation & 32) != 0 ? NameTreeSort::Reading::Numbers : NameTreeSort::Reading::Names;
            if ((l_operation & 16) != 0) {
                l_tree.header()->setSortIndicator(l_reading == NameTreeSort::Reading::Numbers ? kNumberColumn : 0,
                                                  l_order);
                NameTreeSort::SortAsShown(&l_tree, {0}, KeysOf, {kNumberColumn});
            } else if (l_reading == NameTreeSort::Reading::Numbers)
                NameTreeSort::Sort(&l_tree, kNumberColumn, l_order, KeysOf, l_reading);
            else
                NameTreeSort::Sort(&l_tree, 0, l_order, KeysOf);
            l_changedSinceSorted = false;
            break;
        case 5: QCoreApplication::processEvents(); break;
        case 6:
            if (!l_rows.empty()) {
                l_row(l_argument)->setSelected(true);
                l_selected.insert(l_row(l_argument));
            }
            break;
        default:
            if (!l_rows.empty()) {
                QTreeWidgetItem* const lp_row = l_row(l_argument);
                lp_row->setExpanded(true);
                if (lp_row->childCount() > 0)
                    l_open.insert(lp_row);
                l_tree.setCurrentItem(lp_row, 0, QItemSelectionModel::NoUpdate);
                lp_current = lp_row;
            }
        }
    }
    // The sorts end: the worker's answers come in turns of the event loop.
    for (int l_turn = 0; NameTreeSort::IsSorting(&l_tree); ++l_turn) {
        if (l_turn > 10000)
            Fail(QStringLiteral("a sort never ended"));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Every row of the model is in the tree once, under its parent, and no other.
    int l_inTree = 0;
    std::vector<QTreeWidgetItem*> l_parents{l_tree.invisibleRootItem()};
    while (!l_parents.empty()) {
        QTreeWidgetItem* const lp_parent = l_parents.back();
        l_parents.pop_back();
        if (!l_changedSinceSorted && !InOrder(lp_parent, l_order, l_reading))
            Fail(QStringLiteral("a level out of order under \"%1\"").arg(lp_parent->text(0)));
        for (int l_child = 0; l_child < lp_parent->childCount(); ++l_child) {
            QTreeWidgetItem* const lp_child = lp_parent->child(l_child);
            if (std::find(l_rows.begin(), l_rows.end(), lp_child) == l_rows.end())
                Fail(QStringLiteral("a row not in the model: %1").arg(lp_child->text(0)));
            ++l_inTree;
            l_parents.push_back(lp_child);
        }
    }
    if (l_inTree != static_cast<int>(l_rows.size()))
        Fail(QStringLiteral("%1 rows in the tree, %2 in the model").arg(l_inTree).arg(l_rows.size()));
    const QList<QTreeWidgetItem*> l_selectedNow = l_tree.selectedItems();
    if (QSet<QTreeWidgetItem*>(l_selectedNow.begin(), l_selectedNow.end()) != l_selected)
        Fail(QStringLiteral("%1 rows selected, %2 in the model").arg(l_selectedNow.size()).arg(l_selected.size()));
    for (QTreeWidgetItem* const lp_row : l_open) {
        if (!lp_row->isExpanded())
            Fail(QStringLiteral("an open row closed: %1").arg(lp_row->text(0)));
    }
    if (lp_current != nullptr && l_tree.currentItem() != lp_current)
        Fail(QStringLiteral("the current row moved from %1").arg(lp_current->text(0)));
    return 0;
}
