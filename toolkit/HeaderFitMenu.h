#pragma once

#include <QList>
#include <QObject>
#include <QPoint>

class QMenu;
class QTreeView;

// The context menu of a list's header, offering "Fit columns": each column that the user can
// resize gets the width its values and title need, and never less than its default, which was
// fitted to the widest value of its kind. Double-clicking a header edge does the same for one
// column, but nothing shows that.
class HeaderFitMenu final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HeaderFitMenu)

public:
    static constexpr char kFitColumnsText[] = "Fit columns";

    // Gives the tree's header the menu, once per tree; i_defaultWidths are the widths the view
    // gave its columns before any recorded width was applied (empty: the present widths).
    static HeaderFitMenu* Install(QTreeView* ip_tree, QList<int> i_defaultWidths = {});
    static HeaderFitMenu* Of(const QTreeView* ip_tree);

    QMenu* Menu() const { return mp_menu; }

public slots:
    void OnContextMenuRequested(QPoint i_point);
    void FitColumns();

signals:
    // After FitColumns resized the columns.
    void ColumnsFitted();

private:
    HeaderFitMenu(QTreeView* ip_tree, QList<int> i_defaultWidths);

    QTreeView* mp_tree = nullptr;
    QMenu* mp_menu = nullptr;
    QList<int> m_defaultWidths;
};
