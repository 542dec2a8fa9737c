#pragma once

#include <QStyledItemDelegate>

class QColor;
class QFontMetrics;
class QPalette;

// Paints the progress of a transfer row from the row's data: a bar filled to the value of
// ProgressValueRole, with the text of ProgressTextRole on it. A row without that text shows no bar.
// Nothing exists per row, so a bar out of sight costs nothing, and the text is fitted to the cell:
// the byte count gives way before the percentage does.
class TransferProgressDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(TransferProgressDelegate)

public:
    enum Role
    {
        ProgressValueRole = Qt::UserRole + 1,
        ProgressTextRole,
    };

    // The tallest bar drawn, in pixels; a taller row centres it.
    static constexpr int kBarHeight = 14;
    // The space kept free on each side of the text inside the bar.
    static constexpr int kTextMargin = 3;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const override;

    // A progress text of the form "12,015,232 (24.2%)" made to fit i_width pixels: the count is cut
    // short from its end, then left out; the part in brackets stays whole.
    static QString FittedText(const QString& i_text, const QFontMetrics& i_metrics, int i_width);
    // The text the bar of a cell shows in a cell of that rectangle.
    static QString ShownText(const QStyleOptionViewItem& i_option, const QModelIndex& i_index);
    static QString ShownText(const QStyleOptionViewItem& i_option, const QString& i_text);
    static QRect BarRect(const QRect& i_cell);
    // The least contrast of a text to its background that reads well, as a ratio of luminances.
    static constexpr double kLeastContrast = 4.5;
    // The contrast ratio of two colours, from 1 (alike) to 21 (black and white).
    static double Contrast(const QColor& i_first, const QColor& i_second);
    // The contrast the text has over the bar's filled part: as much as over the part not yet filled
    // ever needs, so that the fill reads as the bar's background and never as something over the text.
    static constexpr double kFillContrast = 7.0;
    // The colour of the bar's filled part: the palette's highlight, lightened towards the base until
    // the text colour reads on it at kFillContrast, and on the fill's darker rim at kLeastContrast.
    static QColor FillColor(const QPalette& i_palette);
    // How much darker than the fill the style draws the fill's rim, as QColor::darker takes it.
    static constexpr int kRimDarker = 140;
};
