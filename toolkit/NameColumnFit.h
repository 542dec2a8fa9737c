#pragma once

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>
#include <QVector>

class QAbstractItemModel;
class QTreeView;

// Keeps a list's name column as wide as the view allows. The other columns keep their fitted
// widths, and the name column takes what they leave. In a narrow view the yielding columns (a user
// or folder column) give up width first, so that the name column keeps 65 % of the room, or what
// the names in view need when that is less, but never under 40 %; columns after i_lastInView may
// then scroll out of view. A yielding column the user resized keeps the user's width.
class NameColumnFit final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(NameColumnFit)

public:
    // The least part of the room left by the other columns, in percent, that the name column keeps.
    static constexpr int kNameShareOfRoom = 65;
    // A widening column takes up to this part of the room while the name column keeps the other.
    static constexpr int kWideningShareOfRoom = 30;
    static constexpr int kLeastNameShareOfRoom = 40;
    // The most rows in view measured for a widening column's nearest folders.
    static constexpr int kRowsMeasured = 1000;

    NameColumnFit(QTreeView* ip_tree, int i_nameColumn, QList<int> i_yielding, int i_lastInView);

    // Whether the column's width follows the view rather than the user.
    static bool IsFitted(const QTreeView* ip_tree, int i_column);
    // Whether the header's sections are being resized by the fit, not by the user.
    static bool IsFitting(const QObject* ip_header);
    // Marks the header's sections as resized by a fit, so that no width is taken for the user's.
    static void SetFitting(QObject* ip_header, bool i_fitting);

    // A yielding column whose texts can be long (a folder path): where the view has room to spare
    // beyond the fitted widths, it widens to 30 % of the room, the name column keeping 40 % and what
    // the names in view need;
    // in a narrow view it keeps at least i_least pixels, enough for a short nearest folder. Width the
    // name column holds beyond its names whole goes to it, up to its nearest folders whole.
    void SetWidening(int i_column, int i_least);
    // A yielding column that keeps at least i_least pixels in a narrow view (never more than its
    // fitted width): enough to tell its names apart by their ends.
    void SetLeast(int i_column, int i_least);

    void Fit();

protected:
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

private:
    void SetWidth(int i_column, int i_width);
    // The width the names need, as the view measures them (up to a thousand rows about the view).
    int NameNeed();
    // The width a reversed path column needs to show the nearest folder of every row in view whole,
    // its parents cut to an ellipsis; 0 when no row in view shows one.
    int NearestNeed(int i_column);
    int MeasureNearestNeed(int i_column) const;
    // What the names and nearest folders were measured to need holds until the rows, their texts
    // or the rows in view change: a column of values that widens as transfers report fits again
    // without measuring a thousand names each time.
    void ForgetNeeds();
    // Forgets them when the view shows other rows than when they were measured.
    void CheckNeeds();
    // The rows in view, up to a thousand.
    int RowsInView() const;
    // Whether the names measured hold every row now in view.
    bool NamesInViewMeasured() const;
    void KeepNeedsFor();
    int RowsLength() const;
    void WatchModel();
    void OnDataChanged(const QModelIndex& i_topLeft, const QModelIndex& i_bottomRight, const QVector<int>& i_roles);

    QTreeView* mp_tree = nullptr;
    // Compared with, never called: events reach it while the tree is taken down.
    const QObject* mp_viewport = nullptr;
    int m_nameColumn = 0;
    int m_lastInView = 0;
    struct Yielding
    {
        int m_column = 0;
        int m_fitted = 0;
        // The width last given, -1 once the user gave another.
        int m_given = 0;
        bool m_widening = false;
        int m_least = 0;
    };
    QList<Yielding> m_yielding;
    bool m_fitting = false;
    // The needs measured since the rows last changed.
    bool m_nameNeedKnown = false;
    int m_nameNeed = 0;
    // The first row in view when the names were measured, and how many rows were in view.
    QPersistentModelIndex m_nameFirstInView;
    int m_nameRowsInView = 0;
    QHash<int, int> m_nearestNeeds;
    int m_viewportHeight = -1;
    int m_rowsLength = -1;
    const QAbstractItemModel* mp_watchedModel = nullptr;
    QList<QMetaObject::Connection> m_modelConnections;
};
