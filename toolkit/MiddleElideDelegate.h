#pragma once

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
    // The text the cell shows, as painted.
    QString ShownText(const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const;

    void paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* op_option, const QModelIndex& i_index) const override;

private:
    // The text shown, of an option already made for the cell.
    QString ShownTextOf(const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const;

    Qt::TextElideMode m_cut = Qt::ElideMiddle;
};
