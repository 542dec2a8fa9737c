#pragma once

#include <QStyledItemDelegate>

class QFontMetrics;

// Draws a column's texts cut in the middle: the names of one album or folder share their start,
// and what tells them apart, a number, a title or an extension, is near their end, so the end
// keeps three quarters of the room and the start one quarter.
class MiddleElideDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(MiddleElideDelegate)

public:
    explicit MiddleElideDelegate(QObject* ip_parent);

    // The text as shown in i_room pixels: whole when it fits.
    static QString Elided(const QString& i_text, const QFontMetrics& i_metrics, int i_room);

    void paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* op_option, const QModelIndex& i_index) const override;
};
