#pragma once

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>

class QFontMetrics;

// Draws a column's texts cut in the middle: the names of one album or folder share their start,
// and what tells them apart, a number, a title or an extension, is near their end, so the end
// keeps three quarters of the room and the start one quarter. A name that shares its start or its
// end with the row above or below is cut in what it shares, so that the part that tells the rows
// apart, such as a track's number and title between an album's name and its edition, stays whole.
// Names read from their start, such as user names and wishes, are cut at their end, unless the end
// is what tells the row from the row above or below: then they too are cut in what they share.
// When every row beside it (under one parent) starts alike, such as an album's tracks, the cut falls
// in that start, in the same place in every row: rows then read apart however far apart they stand
// ("harbour li…2 - 01 - …" and "harbour li…1 - 01 - …", not "harbo…01 - …" twice) and line up.
class MiddleElideDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(MiddleElideDelegate)

public:
    // i_cut Qt::ElideRight: a name read from its start, or a path shown nearest folder first, is cut
    // at its end instead, while what it shows still tells it from its neighbours.
    explicit MiddleElideDelegate(QObject* ip_parent, Qt::TextElideMode i_cut = Qt::ElideMiddle);

    // The text as shown in i_room pixels: whole when it fits.
    static QString Elided(const QString& i_text, const QFontMetrics& i_metrics, int i_room);
    // The text as shown in i_room pixels beside rows showing i_neighbours: whole when it fits;
    // else cut in the start and end it shares with them, keeping whole what differs.
    static QString ElidedApart(const QString& i_text, const QStringList& i_neighbours, const QFontMetrics& i_metrics,
                               int i_room);
    // The text as shown in i_room pixels beside rows showing i_neighbours, read from its start: whole
    // when it fits; cut at its end while the part shown differs from every neighbour's start; else cut
    // in what it shares with them (ElidedApart), so that rows alike but for their end differ.
    static QString ElidedFromStart(const QString& i_text, const QStringList& i_neighbours,
                                   const QFontMetrics& i_metrics, int i_room);
    // What the rows beside each other share: the start of them all, ending where a word ends (empty
    // when none), and the longest row (by letters: measuring every row would cost too much).
    struct Shared
    {
        QString m_start;
        QString m_longest;
    };
    static Shared SharedOfAll(const QStringList& i_texts);
    // The text as shown in i_room pixels among rows that share i_shared: whole when it fits; else
    // what fits of the shared start, in the same room in every such row (what the longest row's rest
    // leaves, from an eighth of the room to half of it), then the rest of the text whole, or its
    // start (where the rows start to differ) whole and the end it shares with its neighbours cut, or
    // cut at its end; a row whose differing part does not fit so shows only a mark for the start.
    static QString ElidedInSharedStart(const QString& i_text, const Shared& i_shared, const QStringList& i_neighbours,
                                       const QFontMetrics& i_metrics, int i_room);
    // At most this many rows beside each other are read for their shared start.
    static constexpr int kMostRowsCompared = 10000;

    // The text the cell shows, as painted.
    QString ShownText(const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const;

    void paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* op_option, const QModelIndex& i_index) const override;

private:
    // The text shown, of an option already made for the cell.
    QString ShownTextOf(const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const;

    // The start every row under the cell's parent shares in its column, in a QTreeWidget, whose
    // indexes name their rows themselves; found once and kept while rows are added, renamed, sorted
    // or removed a few without rows under them; empty for a parent of more than kMostRowsCompared.
    Shared SharedBeside(const QModelIndex& i_index) const;
    void ForgetSharedStarts() const;
    // Narrows the kept starts to the rows [i_first, i_last] under i_parent, come or changed.
    void NarrowSharedStarts(const QModelIndex& i_parent, int i_first, int i_last, int i_firstColumn,
                            int i_lastColumn) const;

    Qt::TextElideMode m_cut = Qt::ElideMiddle;
    // The parent (its index's internal id, 0 at the top) and the column.
    struct GroupKey
    {
        quintptr m_parentId;
        int m_column;
        bool operator==(const GroupKey& i_other) const
        {
            return m_parentId == i_other.m_parentId && m_column == i_other.m_column;
        }
        friend uint qHash(const GroupKey& i_key, uint i_seed = 0)
        {
            return ::qHash(i_key.m_parentId, i_seed) ^ ::qHash(i_key.m_column, i_seed);
        }
    };
    static GroupKey KeyOf(const QModelIndex& i_parent, int i_column);
    mutable QHash<GroupKey, Shared> m_sharedStarts;
    mutable QPointer<const QAbstractItemModel> mp_model;
};
