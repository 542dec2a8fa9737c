#include "toolkit/NameColumnFit.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeView>

namespace {

constexpr char kNameColumnProperty[] = "quillfen_name_column";
constexpr char kFittingProperty[] = "quillfen_fitting_columns";

}

NameColumnFit::NameColumnFit(QTreeView* ip_tree, int i_nameColumn, QList<int> i_yielding, int i_lastInView)
    : QObject(ip_tree)
    , mp_tree(ip_tree)
    , mp_viewport(ip_tree->viewport())
    , m_nameColumn(i_nameColumn)
    , m_lastInView(i_lastInView)
{
    QHeaderView* lp_header = mp_tree->header();
    lp_header->setStretchLastSection(false);
    lp_header->setProperty(kNameColumnProperty, i_nameColumn);
    for (int l_column : i_yielding)
        m_yielding.append({l_column, lp_header->sectionSize(l_column), lp_header->sectionSize(l_column)});
    mp_tree->viewport()->installEventFilter(this);
    mp_tree->installEventFilter(this);
    // Rows shown or hidden, or scrolled into view, change what the needs are measured on.
    connect(mp_tree, &QTreeView::expanded, this, &NameColumnFit::ForgetNeeds);
    connect(mp_tree, &QTreeView::collapsed, this, &NameColumnFit::ForgetNeeds);
    connect(mp_tree, &QAbstractItemView::iconSizeChanged, this, &NameColumnFit::ForgetNeeds);
    connect(mp_tree->verticalScrollBar(), &QScrollBar::valueChanged, this, &NameColumnFit::ForgetNeeds);
    connect(lp_header, &QHeaderView::sectionCountChanged, this, &NameColumnFit::ForgetNeeds);
    // Another column resized by the user or the size memory changes what the name column gets.
    connect(lp_header, &QHeaderView::sectionResized, this, [this](int i_column) {
        if (!m_fitting && i_column != m_nameColumn)
            Fit();
    });
    connect(lp_header, &QHeaderView::sectionCountChanged, this, &NameColumnFit::Fit);
}

bool NameColumnFit::IsFitted(const QTreeView* ip_tree, int i_column)
{
    const QVariant l_name = ip_tree->header()->property(kNameColumnProperty);
    return l_name.isValid() && l_name.toInt() == i_column;
}

bool NameColumnFit::IsFitting(const QObject* ip_header)
{
    return ip_header != nullptr && ip_header->property(kFittingProperty).toBool();
}

bool NameColumnFit::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    if (ip_watched == mp_viewport) {
        if (ip_event->type() == QEvent::Resize)
            Fit();
        return false;
    }
    switch (ip_event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::Polish: ForgetNeeds(); break;
    default: break;
    }
    return false;
}

void NameColumnFit::ForgetNeeds()
{
    m_nameNeedKnown = false;
    m_nearestNeeds.clear();
}

void NameColumnFit::WatchModel()
{
    const QAbstractItemModel* const lp_model = mp_tree->model();
    if (lp_model == mp_watchedModel)
        return;
    for (const QMetaObject::Connection& l_connection : qAsConst(m_modelConnections))
        disconnect(l_connection);
    m_modelConnections.clear();
    ForgetNeeds();
    mp_watchedModel = lp_model;
    if (lp_model == nullptr)
        return;
    m_modelConnections << connect(lp_model, &QAbstractItemModel::dataChanged, this, &NameColumnFit::OnDataChanged);
    for (const auto l_signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
                                &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
        m_modelConnections << connect(lp_model, l_signal, this, &NameColumnFit::ForgetNeeds);
    for (const auto l_signal : {&QAbstractItemModel::rowsMoved, &QAbstractItemModel::columnsMoved})
        m_modelConnections << connect(lp_model, l_signal, this, &NameColumnFit::ForgetNeeds);
    m_modelConnections << connect(lp_model, &QAbstractItemModel::layoutChanged, this, &NameColumnFit::ForgetNeeds);
    m_modelConnections << connect(lp_model, &QAbstractItemModel::modelReset, this, &NameColumnFit::ForgetNeeds);
    m_modelConnections << connect(lp_model, &QObject::destroyed, this, [this] {
        mp_watchedModel = nullptr;
        m_modelConnections.clear();
        ForgetNeeds();
    });
}

void NameColumnFit::OnDataChanged(const QModelIndex& i_topLeft, const QModelIndex& i_bottomRight,
                                  const QVector<int>& i_roles)
{
    if (!m_nameNeedKnown && m_nearestNeeds.isEmpty())
        return;
    const auto l_within = [&](int i_column) {
        return i_topLeft.column() <= i_column && i_column <= i_bottomRight.column();
    };
    bool l_measured = l_within(m_nameColumn);
    for (auto l_nearest = m_nearestNeeds.cbegin(); l_nearest != m_nearestNeeds.cend(); ++l_nearest)
        l_measured = l_measured || l_within(l_nearest.key());
    // A row drawn in another colour, or given a tooltip, keeps its size; another column's single
    // line of text leaves the rows' heights, and so the rows in view, as they were.
    bool l_sizeChanged = i_roles.isEmpty();
    for (int l_role : i_roles) {
        switch (l_role) {
        case Qt::ForegroundRole:
        case Qt::BackgroundRole:
        case Qt::ToolTipRole:
        case Qt::StatusTipRole:
        case Qt::WhatsThisRole: break;
        case Qt::DisplayRole:
        case Qt::EditRole: l_sizeChanged = l_sizeChanged || l_measured; break;
        default: l_sizeChanged = true; break;
        }
    }
    if (l_sizeChanged)
        ForgetNeeds();
}

int NameColumnFit::RowsLength() const
{
    // From the first row to the last, as the view lays them out: while it lays them out, its
    // scroll bars may still count the rows it had before.
    const QAbstractItemModel* const lp_model = mp_tree->model();
    if (lp_model != nullptr && lp_model->rowCount() > 0) {
        QModelIndex l_last = lp_model->index(lp_model->rowCount() - 1, 0);
        while (mp_tree->isExpanded(l_last) && lp_model->rowCount(l_last) > 0)
            l_last = lp_model->index(lp_model->rowCount(l_last) - 1, 0, l_last);
        const QRect l_first = mp_tree->visualRect(lp_model->index(0, 0));
        const QRect l_end = mp_tree->visualRect(l_last);
        if (l_first.isValid() && l_end.isValid())
            return l_end.bottom() - l_first.top();
    }
    // Rows per page and those beyond it, in rows or in pixels as the view scrolls.
    const QScrollBar* const lp_scroll = mp_tree->verticalScrollBar();
    return lp_scroll->maximum() + lp_scroll->pageStep();
}

void NameColumnFit::CheckNeeds()
{
    WatchModel();
    // Lays the rows out first if they changed (rows hidden or shown say so by nothing else).
    mp_tree->indexAt(QPoint());
    // Rows hidden or shown make the rows longer or shorter.
    if (RowsLength() != m_rowsLength) {
        ForgetNeeds();
        return;
    }
    if (mp_tree->viewport()->height() == m_viewportHeight)
        return;
    // A taller or lower view shows other rows. The nearest folders were measured on the rows in view
    // alone; the names on rows about them too, which often hold the rows now in view, as when the
    // horizontal scroll bar goes and the view grows by a row.
    m_nearestNeeds.clear();
    if (!NamesInViewMeasured())
        m_nameNeedKnown = false;
}

void NameColumnFit::KeepNeedsFor()
{
    m_viewportHeight = mp_tree->viewport()->height();
    m_rowsLength = RowsLength();
}

int NameColumnFit::RowsInView() const
{
    const int l_height = mp_tree->viewport()->height();
    int l_rows = 0;
    for (QModelIndex l_row = mp_tree->indexAt(QPoint(0, 0));
         l_row.isValid() && l_rows < kRowsMeasured && mp_tree->visualRect(l_row).top() < l_height;
         l_row = mp_tree->indexBelow(l_row))
        ++l_rows;
    return l_rows;
}

bool NameColumnFit::NamesInViewMeasured() const
{
    if (!m_nameNeedKnown || mp_tree->indexAt(QPoint(0, 0)) != m_nameFirstInView)
        return false;
    // The view measures the rows in view and, up to its precision, rows about them, as many below
    // as above while there are: a view that still starts at the same row shows measured rows while
    // it ends no further down than half of those.
    const int l_precision = mp_tree->header()->resizeContentsPrecision();
    if (l_precision < 0)
        return true;
    return RowsInView() <= m_nameRowsInView + qMax(0, (l_precision - m_nameRowsInView) / 2);
}

int NameColumnFit::NameNeed()
{
    CheckNeeds();
    if (!m_nameNeedKnown) {
        m_nameNeed = static_cast<const QAbstractItemView*>(mp_tree)->sizeHintForColumn(m_nameColumn);
        m_nameNeedKnown = true;
        m_nameFirstInView = mp_tree->indexAt(QPoint(0, 0));
        m_nameRowsInView = RowsInView();
        KeepNeedsFor();
    }
    return m_nameNeed;
}

int NameColumnFit::NearestNeed(int i_column)
{
    CheckNeeds();
    const auto l_found = m_nearestNeeds.constFind(i_column);
    if (l_found != m_nearestNeeds.cend())
        return *l_found;
    const int l_need = MeasureNearestNeed(i_column);
    m_nearestNeeds.insert(i_column, l_need);
    KeepNeedsFor();
    return l_need;
}

void NameColumnFit::SetWidening(int i_column, int i_least)
{
    for (Yielding& l_yielding : m_yielding) {
        if (l_yielding.m_column == i_column) {
            l_yielding.m_widening = true;
            l_yielding.m_least = qMin(i_least, l_yielding.m_fitted);
        }
    }
    Fit();
}

void NameColumnFit::SetLeast(int i_column, int i_least)
{
    for (Yielding& l_yielding : m_yielding) {
        if (l_yielding.m_column == i_column)
            l_yielding.m_least = qMin(i_least, l_yielding.m_fitted);
    }
    Fit();
}

void NameColumnFit::SetFitting(QObject* ip_header, bool i_fitting)
{
    ip_header->setProperty(kFittingProperty, i_fitting);
}

void NameColumnFit::SetWidth(int i_column, int i_width)
{
    QHeaderView* lp_header = mp_tree->header();
    if (lp_header->sectionSize(i_column) != i_width)
        lp_header->resizeSection(i_column, i_width);
}

int NameColumnFit::MeasureNearestNeed(int i_column) const
{
    // The rows in view, as the name column's own need counts them.
    const QFontMetrics l_metrics(mp_tree->font());
    const QString l_parents = QStringLiteral("/") + QChar(0x2026);
    const int l_height = mp_tree->viewport()->height();
    int l_widest = 0;
    int l_margins = 0;
    QModelIndex l_row = mp_tree->indexAt(QPoint(0, 0));
    for (int l_count = 0; l_row.isValid() && l_count < kRowsMeasured; ++l_count) {
        const QModelIndex l_cell = l_row.sibling(l_row.row(), i_column);
        if (mp_tree->visualRect(l_cell).top() >= l_height)
            break;
        const QString l_text = l_cell.data(Qt::DisplayRole).toString();
        const int l_slash = l_text.indexOf(QLatin1Char('/'));
        if (!l_text.isEmpty()) {
            if (l_margins == 0) {
                // The item's own margins beside its text, as the view draws it.
                l_margins = qMax(0, mp_tree->sizeHintForIndex(l_cell).width() - l_metrics.horizontalAdvance(l_text));
            }
            l_widest =
                qMax(l_widest, l_metrics.horizontalAdvance(l_slash > 0 ? l_text.left(l_slash) + l_parents : l_text));
        }
        l_row = mp_tree->indexBelow(l_row);
    }
    return l_widest > 0 ? l_widest + l_margins : 0;
}

void NameColumnFit::Fit()
{
    if (m_fitting)
        return;
    QHeaderView* lp_header = mp_tree->header();
    const int l_view = mp_tree->viewport()->width();
    if (l_view <= 0 || m_nameColumn >= lp_header->count())
        return;
    m_fitting = true;
    // A fit of other columns may be under way and resizing them.
    const bool l_wasFitting = IsFitting(lp_header);
    lp_header->setProperty(kFittingProperty, true);

    int l_fitted = 0;  // the yielding columns' fitted widths
    for (Yielding& l_yielding : m_yielding) {
        if (l_yielding.m_given >= 0 && lp_header->sectionSize(l_yielding.m_column) != l_yielding.m_given)
            l_yielding.m_given = -1;
        if (l_yielding.m_given >= 0 && !lp_header->isSectionHidden(l_yielding.m_column))
            l_fitted += l_yielding.m_fitted;
    }
    auto l_isYielding = [this](int i_column) {
        for (const Yielding& l_yielding : m_yielding) {
            if (l_yielding.m_column == i_column && l_yielding.m_given >= 0)
                return true;
        }
        return false;
    };
    int l_kept = 0;   // columns that keep their widths and stay in view
    int l_after = 0;  // columns that may scroll out of view
    for (int l_column = 0; l_column < lp_header->count(); ++l_column) {
        if (l_column == m_nameColumn || lp_header->isSectionHidden(l_column) || l_isYielding(l_column))
            continue;
        (l_column <= m_lastInView ? l_kept : l_after) += lp_header->sectionSize(l_column);
    }

    const int l_minimum = lp_header->minimumSectionSize();
    const int l_room = l_view - l_kept;
    // Names that need less than their share leave the rest to the yielding columns.
    const int l_nameNeed = NameNeed();
    const int l_nameRoom =
        qMin(l_room * kNameShareOfRoom / 100, qMax(l_nameNeed, l_room * kLeastNameShareOfRoom / 100));
    const int l_yieldingRoom = qMax(0, l_room - l_nameRoom);
    int l_widening = 0;
    for (const Yielding& l_yielding : m_yielding) {
        if (l_yielding.m_widening && l_yielding.m_given >= 0 && !lp_header->isSectionHidden(l_yielding.m_column))
            ++l_widening;
    }
    // Where the fitted widths leave the name column more than 40 % of the room and more than the
    // names in view need, a widening column takes up to 30 % of the room.
    int l_spare = 0;
    if (l_widening > 0 && l_fitted <= l_yieldingRoom) {
        int l_wideningFitted = 0;
        for (const Yielding& l_yielding : m_yielding) {
            if (l_yielding.m_widening && l_yielding.m_given >= 0 && !lp_header->isSectionHidden(l_yielding.m_column))
                l_wideningFitted += l_yielding.m_fitted;
        }
        const int l_wanted = qMax(0, l_room * kWideningShareOfRoom / 100 * l_widening - l_wideningFitted);
        // The names in view keep the width they need whole, where the room allows it.
        const int l_names = qMax(l_room * kLeastNameShareOfRoom / 100, l_nameNeed);

        const int l_free = qMax(0, l_room - l_names - l_fitted);
        l_spare = qMin(l_wanted, l_free) / l_widening;
    }
    for (Yielding& l_yielding : m_yielding) {
        if (l_yielding.m_given < 0 || lp_header->isSectionHidden(l_yielding.m_column))
            continue;
        const int l_width = l_fitted <= l_yieldingRoom ? l_yielding.m_fitted + (l_yielding.m_widening ? l_spare : 0)
                                                       : qMax(qMax(l_minimum, l_yielding.m_least),
                                                              l_yielding.m_fitted * l_yieldingRoom / qMax(1, l_fitted));
        SetWidth(l_yielding.m_column, l_width);
        l_yielding.m_given = l_width;
    }
    int l_yielded = 0;
    for (const Yielding& l_yielding : m_yielding) {
        if (l_yielding.m_given >= 0 && !lp_header->isSectionHidden(l_yielding.m_column))
            l_yielded += l_yielding.m_given;
    }
    // Every column in view while that leaves the name column half of what the columns it must
    // keep in view leave; else those columns, and the others scroll.
    const int l_whole = l_room - l_yielded - l_after;
    const int l_inView = l_room - l_yielded;
    int l_name = l_whole >= (l_room - l_after) / 2 ? l_whole : l_inView;
    // Width the name column holds beyond its names whole goes to a widening column whose nearest
    // folders are cut, up to what they need whole.
    for (Yielding& l_yielding : m_yielding) {
        if (!l_yielding.m_widening || l_yielding.m_given < 0 || lp_header->isSectionHidden(l_yielding.m_column))
            continue;
        const int l_spareName = l_name - qMax(l_minimum, l_nameNeed);
        const int l_short = NearestNeed(l_yielding.m_column) - l_yielding.m_given;
        if (l_spareName <= 0 || l_short <= 0)
            continue;
        const int l_more = qMin(l_spareName, l_short);
        l_yielding.m_given += l_more;
        l_name -= l_more;
        SetWidth(l_yielding.m_column, l_yielding.m_given);
    }
    SetWidth(m_nameColumn, qMax(l_minimum, l_name));
    lp_header->setProperty(kFittingProperty, l_wasFitting);
    m_fitting = false;
}
