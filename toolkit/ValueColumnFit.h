#pragma once

#include "toolkit/ColumnFit.h"

#include <QHash>
#include <QObject>

class QTreeWidget;

// Keeps columns of values (status, progress, time left, speed, size) as wide as the widest value
// they show, and no wider than the widest value of their kind, so that the names beside them get
// the rest. A view offers each value it is about to show; the column widens at once when the value
// needs it, and narrows when the view starts its offers again after rows went. A column the user
// or the size memory gave another width keeps that width. The title keeps room for the sort
// indicator only while the list is sorted by its column: a short count beside a long title, such as
// a room's users, leaves that room to the names otherwise.
class ValueColumnFit final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ValueColumnFit)

public:
    // i_columns: each fitted column as ColumnFit fits it to its widest kind of value; it starts as
    // wide as its header title.
    ValueColumnFit(QTreeWidget* ip_tree, const QHash<int, ColumnFit::Column>& i_columns);

    // A value the column shows; cheap when it is the one offered last or narrower than one before.
    void Offer(int i_column, const QString& i_text);
    // Forgets what was offered and narrows the columns to their titles, before the view offers
    // what its rows now show.
    void Restart();

private:
    struct Fitted
    {
        ColumnFit::Column m_fit{0, ColumnFit::Content::Sample};
        int m_longest = 0;  // the advance of the widest value offered, in pixels
        QString m_lastOffered;
        int m_title = 0;   // the width of the header title
        int m_widest = 0;  // the width of the widest value of the kind
        int m_given = 0;   // the width last given, -1 once another was set
    };

    void SetWidth(int i_column, Fitted& io_fitted, int i_width);
    // The title's width, and the width the widest value offered needs, as the list is sorted now.
    void FitTitle(int i_column, Fitted& io_fitted);
    void OnSortIndicatorChanged();

    QTreeWidget* mp_tree = nullptr;
    QHash<int, Fitted> m_columns;
};
