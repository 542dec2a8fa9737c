/*
 * Works out widths from the font and style in use and attaches the helpers that cut and explain
 * long text. A column's width is the largest of its scaled designed width, its header title and
 * its sample texts, where the current style measures header and samples as it would draw them.
 * SetNameColumns and its relatives give columns an eliding delegate and, for names, a
 * NameColumnFit that shares out the width. SetReversedPathColumns looks that object up again, so
 * it has to be called after SetNameColumns on the same tree.
 */
#include "toolkit/ColumnFit.h"

#include "toolkit/CutTextToolTips.h"
#include "toolkit/HeaderFitMenu.h"
#include "toolkit/MiddleElideDelegate.h"
#include "toolkit/NameColumnFit.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

#include <cmath>

namespace {

// Letters of every width, so that their mean stands for running text.
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Has to match the number of letters in kLetters, 26 small and 26 capital, or the mean in Scale is
// wrong.
constexpr int kLetterCount = 52;
// Designed pixels that show a short nearest folder, such as "Disc 1/", in a narrow view.
constexpr int kLeastReversedPathWidth = 60;
// Designed pixels that show an icon and enough of a name's start and end to tell names that share
// their start apart ("trans…_000001"), in a narrow view.
constexpr int kLeastYieldingNameWidth = 90;

// The width a view's own item drawing needs for the text, with the style's margins.
int ItemWidth(const QTreeWidget* ip_tree, const QString& i_text, bool i_bold, bool i_icon)
{
    QStyleOptionViewItem l_option;
    l_option.initFrom(ip_tree);
    l_option.font = ip_tree->font();
    l_option.font.setBold(i_bold);
    // Made after the bold flag is set; metrics of the plain font would measure operators' names
    // too narrow.
    l_option.fontMetrics = QFontMetrics(l_option.font);
    l_option.text = i_text;
    l_option.features = QStyleOptionViewItem::HasDisplay;
    l_option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    if (i_icon) {
        l_option.features |= QStyleOptionViewItem::HasDecoration;
        const QSize l_iconSize = ip_tree->iconSize();
        const int l_small = ip_tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, ip_tree);
        // A view without an icon size of its own reports an invalid one, and the style's small
        // icon size stands in.
        l_option.decorationSize = l_iconSize.isValid() ? l_iconSize : QSize(l_small, l_small);
    }
    return ip_tree->style()->sizeFromContents(QStyle::CT_ItemViewItem, &l_option, QSize(), ip_tree).width();
}

int HeaderWidth(const QTreeWidget* ip_tree, int i_column, bool i_sortIndicator)
{
    const QHeaderView* lp_header = ip_tree->header();
    const QTreeWidgetItem* lp_titles = ip_tree->headerItem();
    QStyleOptionHeader l_option;
    l_option.initFrom(lp_header);
    l_option.section = i_column;
    l_option.text = lp_titles != nullptr ? lp_titles->text(i_column) : QString();
    if (lp_titles != nullptr)
        l_option.icon = lp_titles->icon(i_column);
    // Room is kept only if the header shows an indicator at all. The direction given here is
    // arbitrary, as only the width is used.
    if (i_sortIndicator && lp_header->isSortIndicatorShown())
        l_option.sortIndicator = QStyleOptionHeader::SortDown;
    return lp_header->style()->sizeFromContents(QStyle::CT_HeaderSection, &l_option, QSize(), lp_header).width();
}

}

// The kinds without a fixed sample give an empty string, and Width then relies on the column's own
// samples, if there are any.
QString ColumnFit::SampleText(Content i_content)
{
    switch (i_content) {
    case Content::Size: return QStringLiteral("999,999,999,999");
    case Content::Progress: return QStringLiteral("999,999,999,999 (100.0%)");
    case Content::Speed: return QStringLiteral("99,999.9");
    case Content::TimeLeft: return QStringLiteral("   999h:59m:59s");
    case Content::Count: return QStringLiteral("9,999,999");
    case Content::UserName: return QStringLiteral("Kestrel_Hollow_19842");
    case Content::Text:
    case Content::Icon:
    case Content::Sample: break;
    }
    return QString();
}

// If the 52 letters take 390 pixels, the mean is 7.5 and the scale 7.5 / 6 = 1.25. A mean of 5
// would give 0.83, which is raised to 1, so designed widths never shrink.
double ColumnFit::Scale(const QFontMetrics& i_metrics)
{
    const double l_letter = i_metrics.horizontalAdvance(QLatin1String(kLetters)) / double(kLetterCount);
    return qMax(1.0, l_letter / kDesignLetterWidth);
}

int ColumnFit::Scaled(const QFontMetrics& i_metrics, int i_pixels)
{
    // Rounds up, so that no part of a pixel is lost: 90 at a scale of 1.25 is 112.5 and becomes
    // 113.
    return int(std::ceil(i_pixels * Scale(i_metrics)));
}

int ColumnFit::Scaled(const QWidget* ip_widget, int i_pixels)
{
    return Scaled(ip_widget->fontMetrics(), i_pixels);
}

// For example, 80 designed pixels at a scale of 1.25 give 100. With a title needing 70 and a
// sample needing 120 in an indented first column with an indentation of 20, the result is 140.
int ColumnFit::Width(const QTreeWidget* ip_tree, int i_column, const Column& i_fit)
{
    int l_width = qMax(Scaled(ip_tree, i_fit.m_pixels), HeaderWidth(ip_tree, i_column, i_fit.m_sortIndicator));
    QList<QString> l_samples = i_fit.m_samples;
    const QString l_sample = SampleText(i_fit.m_content);
    if (!l_sample.isEmpty())
        l_samples.append(l_sample);
    const bool l_bold = i_fit.m_content == Content::UserName;
    const bool l_icon = i_fit.m_icon || i_fit.m_content == Content::Icon;
    // An icon column may have no text; the empty sample makes the loop below run once and measure
    // the icon alone.
    if (l_icon && l_samples.isEmpty())
        l_samples.append(QString());
    // Rows of the first column start after the branch of a decorated tree.
    const int l_indent = i_column == 0 && ip_tree->rootIsDecorated() ? ip_tree->indentation() : 0;
    for (const QString& l_text : l_samples) {
        // A cell with margins of its own is measured by its plain text, leaving out the bold font,
        // the icon and the style's margins.
        const int l_textWidth = i_fit.m_ownMargins > 0
                                    ? ip_tree->fontMetrics().horizontalAdvance(l_text) + i_fit.m_ownMargins
                                    : ItemWidth(ip_tree, l_text, l_bold, l_icon);
        l_width = qMax(l_width, l_indent + l_textWidth);
    }
    return l_width;
}

void ColumnFit::SetDefaultWidths(QTreeWidget* ip_tree, const QVector<Column>& i_columns)
{
    // Stops at the shorter of the two, so columns without an entry keep their width and surplus
    // entries are ignored.
    for (int l_column = 0; l_column < i_columns.size() && l_column < ip_tree->columnCount(); ++l_column)
        ip_tree->setColumnWidth(l_column, Width(ip_tree, l_column, i_columns.at(l_column)));
    CutTextToolTips::Install(ip_tree);
    HeaderFitMenu::Install(ip_tree);
}

void ColumnFit::SetNameColumns(QTreeView* ip_tree, int i_fillingColumn, const QList<int>& i_nameColumns,
                               const QList<int>& i_yielding, int i_lastInView, Qt::TextElideMode i_elide)
{
    auto* lp_fit = new NameColumnFit(ip_tree, i_fillingColumn, i_yielding, i_lastInView);
    auto* lp_delegate = new MiddleElideDelegate(ip_tree, i_elide);
    // The view does not take ownership of a column's delegate, and one instance serves all the
    // name columns. Only a name column that also yields gets a least width here.
    for (int l_column : i_nameColumns) {
        ip_tree->setItemDelegateForColumn(l_column, lp_delegate);
        if (i_yielding.contains(l_column))
            lp_fit->SetLeast(l_column, Scaled(ip_tree, kLeastYieldingNameWidth));
    }
    CutTextToolTips::Install(ip_tree);
}

void ColumnFit::SetStartReadColumns(QTreeView* ip_tree, const QList<int>& i_columns)
{
    // Replaces any delegate the column had before, such as one from SetNameColumns.
    auto* lp_delegate = new MiddleElideDelegate(ip_tree, Qt::ElideRight);
    for (int l_column : i_columns)
        ip_tree->setItemDelegateForColumn(l_column, lp_delegate);
    CutTextToolTips::Install(ip_tree);
}

void ColumnFit::SetReversedPathColumns(QTreeView* ip_tree, const QList<int>& i_columns)
{
    SetStartReadColumns(ip_tree, i_columns);
    // Null when SetNameColumns has not run on this tree; the columns are then cut at their end but
    // get no widening.
    auto* lp_fit = ip_tree->findChild<NameColumnFit*>(QString(), Qt::FindDirectChildrenOnly);
    for (int l_column : i_columns) {
        if (lp_fit != nullptr)
            lp_fit->SetWidening(l_column, Scaled(ip_tree, kLeastReversedPathWidth));
    }
}

QList<int> ColumnFit::DesignedWidths(const QVector<Column>& i_columns)
{
    QList<int> l_widths;
    for (const Column& l_column : i_columns)
        l_widths.append(l_column.m_pixels);
    return l_widths;
}

int ColumnFit::PaneWidth(const QTreeWidget* ip_tree)
{
    const QHeaderView* lp_header = ip_tree->header();
    int l_width = 0;
    for (int l_column = 0; l_column < lp_header->count(); ++l_column) {
        if (!lp_header->isSectionHidden(l_column))
            l_width += lp_header->sectionSize(l_column);
    }
    // The scroll bar is counted even while none is shown, so that its appearance does not hide
    // part of the last column. Columns of 200 and 80, a bar of 16 and a frame of 1 give 298.
    const int l_scrollBar = ip_tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ip_tree);
    return l_width + l_scrollBar + 2 * ip_tree->frameWidth();
}

void ColumnFit::ScaleFixedWidths(const QList<QWidget*>& i_widgets)
{
    for (QWidget* lp_widget : i_widgets) {
        if (lp_widget == nullptr)
            continue;
        const int l_minimum = lp_widget->minimumWidth();
        const int l_maximum = lp_widget->maximumWidth();
        // QWIDGETSIZE_MAX means that no maximum was set, and it is left so. A real maximum also
        // grows to the size hint if scaling alone falls short of it.
        if (l_maximum < QWIDGETSIZE_MAX)
            lp_widget->setMaximumWidth(qMax(Scaled(lp_widget, l_maximum), lp_widget->sizeHint().width()));
        if (l_minimum > 0)
            lp_widget->setMinimumWidth(Scaled(lp_widget, l_minimum));
    }
}
