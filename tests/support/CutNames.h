#pragma once

#include "toolkit/CutTextToolTips.h"
#include "toolkit/MiddleElideDelegate.h"

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QImage>
#include <QSize>
#include <QTest>
#include <QTreeWidget>

// What the lists' tests share about long names: whether two cut names can still be told apart on
// screen, whether a cut cell shows its whole text as a tooltip, and whether the columns fill the view.
namespace CutNames {

// The font a desktop gives a window, 9 points, as the X platform does; the off-screen platform
// draws with a larger one, which no user sees. Set before the views are made, since they fit their
// columns to the font.
inline void UseDesktopFont()
{
    QFont l_font(QStringLiteral("Sans Serif"));
    l_font.setPointSize(9);
    QApplication::setFont(l_font);
}

// The rows of a test run at the default window and at a maximised one: a QSize column "window".
inline void WindowSizes()
{
    QTest::addColumn<QSize>("window");
    QTest::newRow("1000 x 600") << QSize(1000, 600);
    QTest::newRow("1920 x 1080") << QSize(1920, 1080);
}

inline QModelIndex CellIndex(QTreeWidget& io_tree, QTreeWidgetItem* ip_row, int i_column)
{
    const QRect l_row = io_tree.visualItemRect(ip_row);
    const int l_x = io_tree.header()->sectionViewportPosition(i_column) + io_tree.columnWidth(i_column) / 2;
    return io_tree.indexAt(QPoint(l_x, l_row.center().y()));
}

// The cell as the view draws it.
inline QImage CellPicture(QTreeWidget& io_tree, QTreeWidgetItem* ip_row, int i_column)
{
    return io_tree.viewport()->grab(io_tree.visualRect(CellIndex(io_tree, ip_row, i_column))).toImage();
}

// The text the cell shows as its delegate draws it: cut, or whole when it fits.
inline QString ShownText(QTreeWidget& io_tree, QTreeWidgetItem* ip_row, int i_column)
{
    const QModelIndex l_index = CellIndex(io_tree, ip_row, i_column);
    QStyleOptionViewItem l_option;
    l_option.initFrom(io_tree.viewport());
    l_option.widget = &io_tree;
    l_option.font = io_tree.font();
    l_option.fontMetrics = QFontMetrics(l_option.font);
    const QSize l_iconSize = io_tree.iconSize();
    const int l_small = io_tree.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &io_tree);
    l_option.decorationSize = l_iconSize.isValid() ? l_iconSize : QSize(l_small, l_small);
    l_option.rect = io_tree.visualRect(l_index);
    const auto* lp_delegate = qobject_cast<const MiddleElideDelegate*>(io_tree.itemDelegate(l_index));
    if (lp_delegate == nullptr)
        return QStringLiteral("(no cutting delegate)");
    return lp_delegate->ShownText(l_option, l_index);
}

// Empty when the two rows' cells in the column, both too narrow for their texts, are drawn
// differently and each shows its whole text as a tooltip; otherwise what is wrong.
inline QString CutNamesToldApart(QTreeWidget& io_tree, QTreeWidgetItem* ip_first, QTreeWidgetItem* ip_second,
                                 int i_column)
{
    for (QTreeWidgetItem* lp_row : {ip_first, ip_second}) {
        const QModelIndex l_cell = CellIndex(io_tree, lp_row, i_column);
        if (!CutTextToolTips::IsCut(&io_tree, l_cell))
            return QStringLiteral("not cut: ") + lp_row->text(i_column);
        if (CutTextToolTips::ToolTip(&io_tree, l_cell) != lp_row->text(i_column))
            return QStringLiteral("no whole tooltip: ") + CutTextToolTips::ToolTip(&io_tree, l_cell);
    }
    // The rows' backgrounds are alike: neither is selected, and rows are not told apart by colour.
    io_tree.clearSelection();
    io_tree.setCurrentItem(nullptr);
    const bool l_alternating = io_tree.alternatingRowColors();
    io_tree.setAlternatingRowColors(false);
    const bool l_alike = CellPicture(io_tree, ip_first, i_column) == CellPicture(io_tree, ip_second, i_column);
    io_tree.setAlternatingRowColors(l_alternating);
    if (l_alike)
        return QStringLiteral("drawn alike: ") + ip_first->text(i_column) + QStringLiteral(" / ") +
               ip_second->text(i_column);
    return QString();
}

// Empty when the shown columns together are as wide as the view, with no empty space to their right.
inline QString ColumnsFillTheView(const QTreeWidget& i_tree)
{
    const int l_columns = i_tree.header()->length();
    if (l_columns < i_tree.viewport()->width())
        return QStringLiteral("columns %1 < view %2").arg(l_columns).arg(i_tree.viewport()->width());
    return QString();
}

}
