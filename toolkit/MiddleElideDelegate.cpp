#include "toolkit/MiddleElideDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QTreeWidget>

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

// The part of i_start that i_text starts with too, ending after the last letter that is no part of
// a word, so that every row's own word or number shows whole.
QString NarrowedStart(QString i_start, const QString& i_text)
{
    int l_shared = 0;
    const int l_most = qMin(i_start.size(), i_text.size());
    while (l_shared < l_most && i_start.at(l_shared) == i_text.at(l_shared))
        ++l_shared;
    while (l_shared > 0 && InWord(i_start.at(l_shared - 1)))
        --l_shared;
    i_start.truncate(l_shared);
    return i_start;
}

// What the rows share, narrowed to one more row.
void Narrow(MiddleElideDelegate::Shared& io_shared, const QString& i_text)
{
    if (!io_shared.m_start.isEmpty())
        io_shared.m_start = NarrowedStart(io_shared.m_start, i_text);
    if (i_text.size() > io_shared.m_longest.size())
        io_shared.m_longest = i_text;
}

// Removing more rows than this forgets every kept start rather than look at each row.
constexpr int kMostRowsLookedAtOnRemoval = 64;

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

QString MiddleElideDelegate::ElidedInSharedStart(const QString& i_text, const Shared& i_shared,
                                                 const QStringList& i_neighbours, const QFontMetrics& i_metrics,
                                                 int i_room)
{
    if (i_metrics.horizontalAdvance(i_text) <= i_room)
        return i_text;
    const QString& i_sharedStart = i_shared.m_start;
    if (i_sharedStart.isEmpty() || i_text.size() <= i_sharedStart.size() || !i_text.startsWith(i_sharedStart))
        return ElidedApart(i_text, i_neighbours, i_metrics, i_room);
    // The same in every row of the column: the same start in the same room, what the longest row's
    // rest leaves, measured alike in each, from an eighth of the room, so that the start still tells
    // what the rows are (an album's name), to half of it.
    const int l_ellipsis = i_metrics.horizontalAdvance(kEllipsis);
    const int l_headRoom = i_room - i_metrics.horizontalAdvance(i_shared.m_longest.mid(i_sharedStart.size()));
    QString l_head = i_metrics.elidedText(i_sharedStart, Qt::ElideRight, qBound(i_room / 8, l_headRoom, i_room / 2));
    // A cut text always shows its mark.
    if (l_head.isEmpty())
        l_head = kEllipsis;
    const QString l_rest = i_text.mid(i_sharedStart.size());
    // Measured whole, since the parts of a text need not add up to its width to the pixel.
    const QString l_shown = l_head + l_rest;
    if (i_metrics.horizontalAdvance(l_shown) <= i_room)
        return l_shown;
    // The rest is too long too. It starts where the rows start to differ, so its start stays: the end
    // it shares with its neighbours gives way first ("20 - the lighthouse sleeps…2019).flac"), then
    // the rest is cut at its end.
    int l_sharedEnd = 0;
    for (const QString& l_neighbour : i_neighbours) {
        if (l_neighbour.startsWith(i_sharedStart))
            l_sharedEnd = qMax(l_sharedEnd, SharedEnd(l_rest, l_neighbour.mid(i_sharedStart.size())));
    }
    const QString l_differs = l_rest.left(l_rest.size() - l_sharedEnd);
    const int l_differsWidth = i_metrics.horizontalAdvance(l_differs);
    // A row whose differing part does not fit after the head gives up the head's letters (the longest
    // row is chosen by letters, not measured, so this is rare).
    if (l_differsWidth + l_ellipsis > i_room - i_metrics.horizontalAdvance(l_head))
        l_head = kEllipsis;
    const int l_restRoom = i_room - i_metrics.horizontalAdvance(l_head);
    if (l_sharedEnd > 0 && l_differsWidth + l_ellipsis <= l_restRoom) {
        // Measured whole, as above.
        for (int l_endRoom = l_restRoom - l_differsWidth; l_endRoom > 0; --l_endRoom) {
            const QString l_cut =
                l_head + l_differs + i_metrics.elidedText(l_rest.right(l_sharedEnd), Qt::ElideLeft, l_endRoom);
            if (i_metrics.horizontalAdvance(l_cut) <= i_room)
                return l_cut;
        }
    }
    return l_head + i_metrics.elidedText(l_rest, Qt::ElideRight, l_restRoom);
}

MiddleElideDelegate::Shared MiddleElideDelegate::SharedOfAll(const QStringList& i_texts)
{
    Shared l_shared;
    if (i_texts.size() < 2)
        return l_shared;
    l_shared.m_start = NarrowedStart(i_texts.first(), i_texts.first() + QLatin1Char(' '));
    for (const QString& l_text : i_texts)
        Narrow(l_shared, l_text);
    return l_shared;
}

MiddleElideDelegate::GroupKey MiddleElideDelegate::KeyOf(const QModelIndex& i_parent, int i_column)
{
    return GroupKey{i_parent.isValid() ? i_parent.internalId() : 0, i_column};
}

MiddleElideDelegate::Shared MiddleElideDelegate::SharedBeside(const QModelIndex& i_index) const
{
    const QAbstractItemModel* const lp_model = i_index.model();
    if (lp_model != mp_model) {
        if (mp_model != nullptr)
            disconnect(mp_model, nullptr, this, nullptr);
        ForgetSharedStarts();
        mp_model = lp_model;
        // What keeps each parent's start true: rows added or renamed narrow it; a parent gone, or
        // rows moved between parents, forget them all.
        const auto l_forget = [this]() { ForgetSharedStarts(); };
        connect(lp_model, &QAbstractItemModel::modelReset, this, l_forget);
        connect(lp_model, &QAbstractItemModel::rowsMoved, this, l_forget);
        connect(lp_model, &QAbstractItemModel::columnsInserted, this, l_forget);
        connect(lp_model, &QAbstractItemModel::columnsRemoved, this, l_forget);
        connect(lp_model, &QAbstractItemModel::layoutChanged, this,
                [this](const QList<QPersistentModelIndex>&, QAbstractItemModel::LayoutChangeHint i_hint) {
                    // A sort keeps each parent's rows.
                    if (i_hint != QAbstractItemModel::VerticalSortHint)
                        ForgetSharedStarts();
                });
        connect(lp_model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex& i_parent, int i_first, int i_last) {
                    NarrowSharedStarts(i_parent, i_first, i_last, 0, mp_model->columnCount(i_parent) - 1);
                });
        connect(lp_model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& i_topLeft, const QModelIndex& i_bottomRight) {
                    NarrowSharedStarts(i_topLeft.parent(), i_topLeft.row(), i_bottomRight.row(), i_topLeft.column(),
                                       i_bottomRight.column());
                });
        connect(lp_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex& i_parent, int i_first, int i_last) {
                    // The rest still share what they shared; a parent gone may leave its address to another.
                    if (i_last - i_first >= kMostRowsLookedAtOnRemoval) {
                        ForgetSharedStarts();
                        return;
                    }
                    for (int l_row = i_first; l_row <= i_last; ++l_row) {
                        if (mp_model->hasChildren(mp_model->index(l_row, 0, i_parent))) {
                            ForgetSharedStarts();
                            return;
                        }
                    }
                });
    }
    const QModelIndex l_parent = i_index.parent();
    const GroupKey l_key = KeyOf(l_parent, i_index.column());
    const auto l_kept = m_sharedStarts.constFind(l_key);
    if (l_kept != m_sharedStarts.constEnd())
        return *l_kept;
    const int l_rows = lp_model->rowCount(l_parent);
    QStringList l_texts;
    if (l_rows <= kMostRowsCompared) {
        l_texts.reserve(l_rows);
        for (int l_row = 0; l_row < l_rows; ++l_row)
            l_texts.append(i_index.sibling(l_row, i_index.column()).data(Qt::DisplayRole).toString());
    }
    const Shared l_shared = SharedOfAll(l_texts);
    m_sharedStarts.insert(l_key, l_shared);
    return l_shared;
}

void MiddleElideDelegate::ForgetSharedStarts() const
{
    m_sharedStarts.clear();
}

void MiddleElideDelegate::NarrowSharedStarts(const QModelIndex& i_parent, int i_first, int i_last, int i_firstColumn,
                                             int i_lastColumn) const
{
    if (m_sharedStarts.isEmpty())
        return;
    for (int l_column = i_firstColumn; l_column <= i_lastColumn; ++l_column) {
        const auto l_kept = m_sharedStarts.find(KeyOf(i_parent, l_column));
        if (l_kept == m_sharedStarts.end())
            continue;
        if (mp_model->rowCount(i_parent) > kMostRowsCompared) {
            *l_kept = Shared();
            continue;
        }
        for (int l_row = i_first; l_row <= i_last && !l_kept->m_start.isEmpty(); ++l_row)
            Narrow(*l_kept, mp_model->index(l_row, l_column, i_parent).data(Qt::DisplayRole).toString());
    }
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
    // Only a cut cell asks what the rows beside it share.
    if (i_option.fontMetrics.horizontalAdvance(i_option.text) > l_room &&
        qobject_cast<const QTreeWidget*>(lp_widget) != nullptr)
        return ElidedInSharedStart(i_option.text, SharedBeside(i_index), l_neighbours, i_option.fontMetrics, l_room);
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
