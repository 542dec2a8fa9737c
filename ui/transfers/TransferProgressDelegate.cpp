#include "ui/transfers/TransferProgressDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <cmath>

QRect TransferProgressDelegate::BarRect(const QRect& i_cell)
{
    QRect l_bar = i_cell.adjusted(1, 1, -1, -1);
    if (l_bar.height() > kBarHeight) {
        l_bar.setTop(l_bar.top() + (l_bar.height() - kBarHeight) / 2);
        l_bar.setHeight(kBarHeight);
    }
    return l_bar;
}

QString TransferProgressDelegate::FittedText(const QString& i_text, const QFontMetrics& i_metrics, int i_width)
{
    if (i_metrics.horizontalAdvance(i_text) <= i_width)
        return i_text;
    const int l_bracket = i_text.lastIndexOf(QLatin1String(" ("));
    if (l_bracket < 0)
        return i_metrics.elidedText(i_text, Qt::ElideRight, i_width);
    const QString l_percent = i_text.mid(l_bracket);
    const QString l_count = i_text.left(l_bracket);
    const int l_countWidth = i_width - i_metrics.horizontalAdvance(l_percent);
    // The count cut to its first digits and an ellipsis, or, with no room even for that, left out.
    const QString l_ellipsis(QChar(0x2026));
    const int l_shortest = i_metrics.horizontalAdvance(l_count.left(1) + l_ellipsis);
    // Measured whole, since the parts of a text need not add up to its width to the pixel.
    for (int l_room = l_countWidth; l_room >= l_shortest; --l_room) {
        const QString l_fitted = i_metrics.elidedText(l_count, Qt::ElideRight, l_room) + l_percent;
        if (i_metrics.horizontalAdvance(l_fitted) <= i_width)
            return l_fitted;
    }
    return l_percent.trimmed();
}

QString TransferProgressDelegate::ShownText(const QStyleOptionViewItem& i_option, const QModelIndex& i_index)
{
    return ShownText(i_option, i_index.data(ProgressTextRole).toString());
}

QString TransferProgressDelegate::ShownText(const QStyleOptionViewItem& i_option, const QString& i_text)
{
    const int l_width = BarRect(i_option.rect).width() - 2 * kTextMargin;
    return FittedText(i_text, QFontMetrics(i_option.font), l_width);
}

void TransferProgressDelegate::paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option,
                                     const QModelIndex& i_index) const
{
    const QVariant l_text = i_index.data(ProgressTextRole);
    if (!l_text.isValid()) {
        QStyledItemDelegate::paint(ip_painter, i_option, i_index);
        return;
    }
    QStyleOptionViewItem l_cell = i_option;
    initStyleOption(&l_cell, i_index);
    const QWidget* const lp_widget = i_option.widget;
    QStyle* const lp_style = lp_widget != nullptr ? lp_widget->style() : QApplication::style();
    // The cell's own background and selection first, as any other cell.
    lp_style->drawPrimitive(QStyle::PE_PanelItemViewItem, &l_cell, ip_painter, lp_widget);

    QStyleOptionProgressBar l_bar;
    l_bar.initFrom(lp_widget);
    l_bar.state = i_option.state & ~QStyle::State_HasFocus;
    l_bar.rect = BarRect(i_option.rect);
    l_bar.minimum = 0;
    l_bar.maximum = 100;
    l_bar.progress = qBound(0, i_index.data(ProgressValueRole).toInt(), 100);
    l_bar.textVisible = false;
    // A fill in the full highlight colour hides the part of the text it runs under ("4" of
    // "424.0 MB (14.3%)"): a light fill lets the text read in one colour along the whole bar.
    l_bar.palette.setColor(QPalette::Highlight, FillColor(i_option.palette));
    lp_style->drawControl(QStyle::CE_ProgressBar, &l_bar, ip_painter, lp_widget);

    // The text is drawn here rather than by the style, whose label is centred and clipped at both
    // ends when it is too wide; it is clipped to the cell's height only: the bar may be lower than
    // the font, and a comma cut at the bar's edge reads as a full stop.
    // A row's progress text is made each time it is asked for.
    const QString l_shown = ShownText(i_option, l_text.toString());
    const QRect l_textRect = l_bar.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
    ip_painter->save();
    ip_painter->setFont(i_option.font);
    ip_painter->setClipRect(i_option.rect);
    ip_painter->setPen(i_option.palette.color(QPalette::Text));
    ip_painter->drawText(l_textRect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, l_shown);
    ip_painter->restore();
}

double TransferProgressDelegate::Contrast(const QColor& i_first, const QColor& i_second)
{
    // Relative luminance and contrast ratio as the web's accessibility guidelines define them.
    const auto l_luminance = [](const QColor& i_color) {
        const auto l_channel = [](double i_value) {
            return i_value <= 0.03928 ? i_value / 12.92 : std::pow((i_value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * l_channel(i_color.redF()) + 0.7152 * l_channel(i_color.greenF()) +
               0.0722 * l_channel(i_color.blueF());
    };
    const double l_first = l_luminance(i_first);
    const double l_second = l_luminance(i_second);
    return (qMax(l_first, l_second) + 0.05) / (qMin(l_first, l_second) + 0.05);
}

QColor TransferProgressDelegate::FillColor(const QPalette& i_palette)
{
    const QColor l_text = i_palette.color(QPalette::Text);
    const QColor l_highlight = i_palette.color(QPalette::Highlight);
    const QColor l_base = i_palette.color(QPalette::Base);
    // The least lightening that reads: the fill keeps as much of the highlight's colour as it can.
    constexpr int kSteps = 20;
    for (int l_step = 0; l_step <= kSteps; ++l_step) {
        const auto l_mixed = [l_step](int i_from, int i_to) { return i_from + (i_to - i_from) * l_step / kSteps; };
        const QColor l_fill(l_mixed(l_highlight.red(), l_base.red()), l_mixed(l_highlight.green(), l_base.green()),
                            l_mixed(l_highlight.blue(), l_base.blue()));
        // The style rims the fill with a darker line, which runs across the text where the fill ends:
        // the text reads across it too.
        if (Contrast(l_text, l_fill) >= kFillContrast && Contrast(l_text, l_fill.darker(kRimDarker)) >= kLeastContrast)
            return l_fill;
    }
    return l_base;
}
