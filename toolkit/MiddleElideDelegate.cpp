#include "toolkit/MiddleElideDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

namespace {

const QChar kEllipsis(0x2026);

bool InWord(QChar i_letter)
{
    return i_letter.isLetterOrNumber();
}

// Whether a shared part may not end between the two letters: inside a word, but for the step from
// letters to digits or back, so that "user00012" and "user00013" differ in "00012" and "00013".
bool SameWord(QChar i_first, QChar i_second)
{
    return InWord(i_first) && InWord(i_second) && i_first.isDigit() == i_second.isDigit();
}

// How many letters the text shares with the neighbour at its start, or at its end; a shared part
// ends between words or between a word's letters and its number, so that "07" and "08" show whole
// rather than "7" and "8".
int SharedStart(const QString& i_text, const QString& i_neighbour)
{
    int l_shared = 0;
    const int l_most = qMin(i_text.size(), i_neighbour.size());
    while (l_shared < l_most && i_text.at(l_shared) == i_neighbour.at(l_shared))
        ++l_shared;
    if (l_shared == i_text.size())
        return 0;
    while (l_shared > 0 && SameWord(i_text.at(l_shared - 1), i_text.at(l_shared)))
        --l_shared;
    return l_shared;
}

int SharedEnd(const QString& i_text, const QString& i_neighbour)
{
    int l_shared = 0;
    const int l_most = qMin(i_text.size(), i_neighbour.size());
    while (l_shared < l_most &&
           i_text.at(i_text.size() - 1 - l_shared) == i_neighbour.at(i_neighbour.size() - 1 - l_shared))
        ++l_shared;
    if (l_shared == i_text.size())
        return 0;
    while (l_shared > 0 && SameWord(i_text.at(i_text.size() - l_shared), i_text.at(i_text.size() - l_shared - 1)))
        --l_shared;
    return l_shared;
}

}

MiddleElideDelegate::MiddleElideDelegate(QObject* ip_parent, Qt::TextElideMode i_cut)
    : QStyledItemDelegate(ip_parent)
    , m_cut(i_cut)
{}

QString MiddleElideDelegate::Elided(const QString& i_text, const QFontMetrics& i_metrics, int i_room)
{
    if (i_metrics.horizontalAdvance(i_text) <= i_room)
        return i_text;
    const int l_ellipsis = i_metrics.horizontalAdvance(kEllipsis);
    const int l_letters = i_room - l_ellipsis;
    if (l_letters <= 0)
        return i_metrics.elidedText(i_text, Qt::ElideRight, i_room);
    // "…" followed by the end, then the start followed by "…" in what the end leaves.
    const QString l_end = i_metrics.elidedText(i_text, Qt::ElideLeft, l_ellipsis + l_letters * 3 / 4);
    const QString l_start =
        i_metrics.elidedText(i_text, Qt::ElideRight, i_room - i_metrics.horizontalAdvance(l_end) + l_ellipsis);
    if (!l_start.endsWith(kEllipsis) || !l_end.startsWith(kEllipsis))
        return i_metrics.elidedText(i_text, Qt::ElideMiddle, i_room);
    return l_start + l_end.mid(1);
}

QString MiddleElideDelegate::ElidedApart(const QString& i_text, const QStringList& i_neighbours,
                                         const QFontMetrics& i_metrics, int i_room)
{
    if (i_metrics.horizontalAdvance(i_text) <= i_room)
        return i_text;
    int l_start = 0;
    int l_end = 0;
    for (const QString& l_neighbour : i_neighbours) {
        if (l_neighbour.isEmpty() || l_neighbour == i_text)
            continue;
        l_start = qMax(l_start, SharedStart(i_text, l_neighbour));
        l_end = qMax(l_end, SharedEnd(i_text, l_neighbour));
    }
    l_end = qMin(l_end, i_text.size() - l_start);
    if (l_start == 0 && l_end == 0)
        return Elided(i_text, i_metrics, i_room);
    const QString l_differing = i_text.mid(l_start);
    const int l_ellipsis = i_metrics.horizontalAdvance(kEllipsis);
    const int l_rest = i_metrics.horizontalAdvance(l_differing);
    // What differs and the shared end whole, after as much of the shared start as fits.
    if (l_start > 0 && l_rest + l_ellipsis <= i_room)
        return i_metrics.elidedText(i_text.left(l_start), Qt::ElideRight, i_room - l_rest) + l_differing;
    if (l_start == 0 && l_end > 0) {
        // Only the end is shared: it gives way before what differs.
        const QString l_differs = i_text.left(i_text.size() - l_end);
        if (i_metrics.horizontalAdvance(l_differs) + l_ellipsis <= i_room)
            return l_differs + i_metrics.elidedText(i_text.right(l_end), Qt::ElideLeft,
                                                    i_room - i_metrics.horizontalAdvance(l_differs));
        return Elided(i_text, i_metrics, i_room);
    }
    if (l_start > 0 && l_end > 0) {
        // Both ends are shared: the end gives way before what differs ("…07 - title…2019).flac").
        const QString l_core = i_text.mid(l_start, i_text.size() - l_start - l_end);
        const int l_coreWidth = i_metrics.horizontalAdvance(l_core);
        // Measured whole, since the parts of a text need not add up to its width to the pixel.
        for (int l_endRoom = i_room - l_ellipsis - l_coreWidth; l_endRoom >= l_ellipsis; --l_endRoom) {
            const QString l_shown =
                kEllipsis + l_core + i_metrics.elidedText(i_text.right(l_end), Qt::ElideLeft, l_endRoom);
            if (i_metrics.horizontalAdvance(l_shown) <= i_room)
                return l_shown;
        }
    }
    // What differs starts the cell and is cut at its end when even it is too long.
    if (l_ellipsis >= i_room)
        return i_metrics.elidedText(i_text, Qt::ElideRight, i_room);
    return kEllipsis + i_metrics.elidedText(l_differing, Qt::ElideRight, i_room - l_ellipsis);
}

QString MiddleElideDelegate::ElidedFromStart(const QString& i_text, const QStringList& i_neighbours,
                                             const QFontMetrics& i_metrics, int i_room)
{
    const QString l_cut = i_metrics.elidedText(i_text, Qt::ElideRight, i_room);
    if (l_cut == i_text)
        return i_text;
    // The letters the cut keeps; a neighbour that starts with all of them is cut alike.
    const QStringRef l_kept = l_cut.leftRef(l_cut.endsWith(kEllipsis) ? l_cut.size() - 1 : l_cut.size());
    int l_start = -1;
    int l_end = 0;
    for (const QString& l_neighbour : i_neighbours) {
        if (l_neighbour.isEmpty() || l_neighbour == i_text)
            continue;
        if (l_neighbour.startsWith(l_kept))
            l_start = qMax(l_start, SharedStart(i_text, l_neighbour));
        l_end = qMax(l_end, SharedEnd(i_text, l_neighbour));
    }
    if (l_start < 0)
        return l_cut;
    // Read from its start still: as much of the shared start as the part that differs leaves, then
    // that part, then as much of the shared end as fits ("album - fi…0041\Mu…").
    l_end = qMin(l_end, i_text.size() - l_start);
    const QString l_differing = i_text.mid(l_start, i_text.size() - l_start - l_end);
    const int l_ellipsis = i_metrics.horizontalAdvance(kEllipsis);
    const int l_endRoom = l_end > 0 ? l_ellipsis : 0;
    // Too little room for a few letters of the start beside what differs: what differs first.
    const int l_startRoom = i_room - i_metrics.horizontalAdvance(l_differing) - l_endRoom;
    if (l_start == 0 || l_startRoom < l_ellipsis + i_metrics.horizontalAdvance(i_text.left(2)))
        return ElidedApart(i_text, i_neighbours, i_metrics, i_room);
    const QString l_shownStart = i_metrics.elidedText(i_text.left(l_start), Qt::ElideRight, l_startRoom);
    // Measured whole, since the parts of a text need not add up to its width to the pixel.
    for (int l_room = i_room - i_metrics.horizontalAdvance(l_shownStart + l_differing); l_room >= l_endRoom; --l_room) {
        const QString l_shown =
            l_shownStart + l_differing +
            (l_end > 0 ? i_metrics.elidedText(i_text.right(l_end), Qt::ElideRight, l_room) : QString());
        if (i_metrics.horizontalAdvance(l_shown) <= i_room &&
            (l_end == 0 || l_shown.size() > l_shownStart.size() + l_differing.size()))
            return l_shown;
    }
    return ElidedApart(i_text, i_neighbours, i_metrics, i_room);
}

QString MiddleElideDelegate::ShownText(const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const
{
    QStyleOptionViewItem l_option = i_option;
    initStyleOption(&l_option, i_index);
    return ShownTextOf(l_option, i_index);
}

QString MiddleElideDelegate::ShownTextOf(const QStyleOptionViewItem& i_option, const QModelIndex& i_index) const
{
    const QWidget* lp_widget = i_option.widget;
    QStyle* lp_style = lp_widget != nullptr ? lp_widget->style() : QApplication::style();
    // The style keeps this margin on either side of an item's text.
    const int l_margin = lp_style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lp_widget) + 1;
    const QRect l_text = lp_style->subElementRect(QStyle::SE_ItemViewItemText, &i_option, lp_widget);
    const int l_room = l_text.width() - 2 * l_margin;
    QStringList l_neighbours;
    for (int l_step : {-1, 1}) {
        const QModelIndex l_neighbour = i_index.sibling(i_index.row() + l_step, i_index.column());
        if (l_neighbour.isValid())
            l_neighbours.append(l_neighbour.data(Qt::DisplayRole).toString());
    }
    if (m_cut == Qt::ElideRight)
        return ElidedFromStart(i_option.text, l_neighbours, i_option.fontMetrics, l_room);
    return ElidedApart(i_option.text, l_neighbours, i_option.fontMetrics, l_room);
}

void MiddleElideDelegate::paint(QPainter* ip_painter, const QStyleOptionViewItem& i_option,
                                const QModelIndex& i_index) const
{
    QStyleOptionViewItem l_option = i_option;
    // Made once per cell: what it reads of the row costs more than the drawing of a short text.
    initStyleOption(&l_option, i_index);
    l_option.text = ShownTextOf(l_option, i_index);
    // The text is already cut to the room, measured whole; the style's own measure can differ by a
    // fraction of a pixel, and cutting it once more would hide the part kept to tell rows apart.
    l_option.textElideMode = Qt::ElideNone;
    const QWidget* lp_widget = l_option.widget;
    QStyle* lp_style = lp_widget != nullptr ? lp_widget->style() : QApplication::style();
    lp_style->drawControl(QStyle::CE_ItemViewItem, &l_option, ip_painter, lp_widget);
}

void MiddleElideDelegate::initStyleOption(QStyleOptionViewItem* op_option, const QModelIndex& i_index) const
{
    QStyledItemDelegate::initStyleOption(op_option, i_index);
    op_option->textElideMode = m_cut;
}
