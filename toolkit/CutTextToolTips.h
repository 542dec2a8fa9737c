#pragma once

#include <QObject>

class QAbstractItemView;
class QModelIndex;

// Shows the whole text of a list's cell as its tooltip when the cell is too narrow to show it, so
// that a cut name or status can still be read. Cells that have a tooltip of their own keep it.
class CutTextToolTips final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CutTextToolTips)

public:
    // Once per view; the filter lives as long as the view.
    static void Install(QAbstractItemView* ip_view);
    // Whether the cell's text and icon need more width than the view gives the cell.
    static bool IsCut(const QAbstractItemView* ip_view, const QModelIndex& i_index);
    // The tooltip the cell shows: its own, else its whole text when it is cut, else none.
    static QString ToolTip(const QAbstractItemView* ip_view, const QModelIndex& i_index);

protected:
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

private:
    explicit CutTextToolTips(QAbstractItemView* ip_view);

    QAbstractItemView* mp_view = nullptr;
    // Compared with, never called: events reach it while the view is taken down.
    const QObject* mp_viewport = nullptr;
};
