/*
 * Puts a popup menu on a tree's header and, on its action, fits the columns to their contents with
 * a floor under each width. Install returns the object already among the tree's children or builds
 * one, whose constructor wires the header's context menu request to the popup. The widths given or
 * read at Install are the floors FitColumns applies later.
 */
#include "toolkit/HeaderFitMenu.h"

#include "toolkit/NameColumnFit.h"

#include <QHeaderView>
#include <QMenu>
#include <QTreeView>

HeaderFitMenu::HeaderFitMenu(QTreeView* ip_tree, QList<int> i_defaultWidths)
    : QObject(ip_tree)
    , mp_tree(ip_tree)
    , mp_menu(new QMenu(ip_tree))
    , m_defaultWidths(std::move(i_defaultWidths))
{
    // Of searches by this name; without it a second Install would not find the first object and
    // would add another menu.
    setObjectName(QStringLiteral("headerFitMenu"));
    connect(mp_menu->addAction(QString::fromLatin1(kFitColumnsText)), &QAction::triggered, this,
            &HeaderFitMenu::FitColumns);
    QHeaderView* lp_header = mp_tree->header();
    lp_header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lp_header, &QWidget::customContextMenuRequested, this, &HeaderFitMenu::OnContextMenuRequested);
}

HeaderFitMenu* HeaderFitMenu::Install(QTreeView* ip_tree, QList<int> i_defaultWidths)
{
    if (ip_tree == nullptr)
        return nullptr;
    if (HeaderFitMenu* lp_existing = Of(ip_tree))
        return lp_existing;
    if (i_defaultWidths.isEmpty()) {
        for (int l_column = 0; l_column < ip_tree->header()->count(); ++l_column)
            i_defaultWidths.append(ip_tree->header()->sectionSize(l_column));
    }
    // The tree becomes the parent, so it deletes the object and the caller must not.
    return new HeaderFitMenu(ip_tree, std::move(i_defaultWidths));
}

HeaderFitMenu* HeaderFitMenu::Of(const QTreeView* ip_tree)
{
    return ip_tree != nullptr
               ? ip_tree->findChild<HeaderFitMenu*>(QStringLiteral("headerFitMenu"), Qt::FindDirectChildrenOnly)
               : nullptr;
}

void HeaderFitMenu::OnContextMenuRequested(QPoint i_point)
{
    mp_menu->popup(mp_tree->header()->mapToGlobal(i_point));
}

void HeaderFitMenu::FitColumns()
{
    QHeaderView* lp_header = mp_tree->header();
    // A stretching section follows the view's width, not its values.
    const int l_last = lp_header->stretchLastSection() ? lp_header->count() - 1 : -1;
    for (int l_column = 0; l_column < lp_header->count(); ++l_column) {
        if (lp_header->isSectionHidden(l_column) || l_column == l_last ||
            lp_header->sectionResizeMode(l_column) != QHeaderView::Interactive ||
            NameColumnFit::IsFitted(mp_tree, l_column))
            continue;
        mp_tree->resizeColumnToContents(l_column);
        // With a default of 120, contents of 80 end at 120 and contents of 200 stay. A column
        // beyond the list reads 0 and has no floor.
        if (lp_header->sectionSize(l_column) < m_defaultWidths.value(l_column))
            lp_header->resizeSection(l_column, m_defaultWidths.value(l_column));
    }
    // Emitted even when every column was skipped.
    emit ColumnsFitted();
}
