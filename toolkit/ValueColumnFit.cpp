/*
 * Starts value columns at the width of their titles and widens them as longer texts are offered,
 * up to a limit measured at construction. Offer, Restart and the sort indicator handler change
 * widths through SetWidth, which records in m_given the width the column really got. If one of
 * them later finds another width, someone else set it; m_given then becomes -1 and the column is
 * left alone from then on.
 */
#include "toolkit/ValueColumnFit.h"

#include "toolkit/NameColumnFit.h"

#include <QHeaderView>
#include <QTreeWidget>

ValueColumnFit::ValueColumnFit(QTreeWidget* ip_tree, const QHash<int, ColumnFit::Column>& i_columns)
    : QObject(ip_tree)
    , mp_tree(ip_tree)
{
    for (auto l_column = i_columns.begin(); l_column != i_columns.end(); ++l_column) {
        Fitted l_fitted;
        // Measured from the full description before that is stripped below: this caps later
        // growth.
        l_fitted.m_widest = ColumnFit::Width(mp_tree, l_column.key(), l_column.value());
        l_fitted.m_fit = l_column.value();
        l_fitted.m_fit.m_pixels = 0;
        l_fitted.m_fit.m_content = ColumnFit::Content::Sample;
        l_fitted.m_fit.m_samples.clear();
        FitTitle(l_column.key(), l_fitted);
        SetWidth(l_column.key(), l_fitted, l_fitted.m_title);
        m_columns.insert(l_column.key(), l_fitted);
    }
    connect(mp_tree->header(), &QHeaderView::sortIndicatorChanged, this, &ValueColumnFit::OnSortIndicatorChanged);
}

// Measures the title with the samples taken out, then puts them back. The sort indicator's place
// goes into the measurement, so the result is out of date once the indicator moves.
void ValueColumnFit::FitTitle(int i_column, Fitted& io_fitted)
{
    io_fitted.m_fit.m_sortIndicator = mp_tree->header()->sortIndicatorSection() == i_column;
    const QList<QString> l_offered = io_fitted.m_fit.m_samples;
    io_fitted.m_fit.m_samples.clear();
    io_fitted.m_title = ColumnFit::Width(mp_tree, i_column, io_fitted.m_fit);
    io_fitted.m_fit.m_samples = l_offered;
}

void ValueColumnFit::OnSortIndicatorChanged()
{
    for (auto l_column = m_columns.begin(); l_column != m_columns.end(); ++l_column) {
        Fitted& l_fitted = *l_column;
        if (l_fitted.m_given < 0 || mp_tree->columnWidth(l_column.key()) != l_fitted.m_given) {
            l_fitted.m_given = -1;
            continue;
        }
        FitTitle(l_column.key(), l_fitted);
        // With a title of 60, an offered text needing 90 and a cap of 80, the column gets 80; with
        // a title of 85 it gets 85, as the title wins over the cap.
        const int l_offered = l_fitted.m_fit.m_samples.isEmpty()
                                  ? l_fitted.m_title
                                  : qMin(l_fitted.m_widest, ColumnFit::Width(mp_tree, l_column.key(), l_fitted.m_fit));
        SetWidth(l_column.key(), l_fitted, qMax(l_fitted.m_title, l_offered));
    }
}

void ValueColumnFit::SetWidth(int i_column, Fitted& io_fitted, int i_width)
{
    QHeaderView* lp_header = mp_tree->header();
    // Not a width the user chose: the size memory leaves it alone.
    const bool l_wasFitting = NameColumnFit::IsFitting(lp_header);
    NameColumnFit::SetFitting(lp_header, true);
    mp_tree->setColumnWidth(i_column, i_width);
    // Restored rather than cleared, so a fitting already in progress stays marked.
    NameColumnFit::SetFitting(lp_header, l_wasFitting);
    // The header may hold a least section size.
    io_fitted.m_given = mp_tree->columnWidth(i_column);
}

void ValueColumnFit::Offer(int i_column, const QString& i_text)
{
    const auto l_found = m_columns.find(i_column);
    // The same text twice in a row returns before anything is measured.
    if (l_found == m_columns.end() || i_text == l_found->m_lastOffered)
        return;
    Fitted& l_fitted = *l_found;
    l_fitted.m_lastOffered = i_text;
    // Compared in pixels: a shorter text of wide letters may need more room than a longer one.
    const int l_advance = mp_tree->fontMetrics().horizontalAdvance(i_text);
    if (l_advance <= l_fitted.m_longest)
        return;
    l_fitted.m_longest = l_advance;
    const int l_width = mp_tree->columnWidth(i_column);
    if (l_fitted.m_given < 0 || l_width != l_fitted.m_given) {
        // Someone else chose this width: it stays.
        l_fitted.m_given = -1;
        return;
    }
    l_fitted.m_fit.m_samples = {i_text};
    const int l_needed = qMin(l_fitted.m_widest, ColumnFit::Width(mp_tree, i_column, l_fitted.m_fit));
    // Offer only widens: a text that needs less room leaves the column as it is.
    if (l_needed > l_width)
        SetWidth(i_column, l_fitted, l_needed);
}

// Forgets the offered texts and returns the columns whose width is still the recorded one to their
// title width. The cap stays as the constructor measured it.
void ValueColumnFit::Restart()
{
    for (auto l_column = m_columns.begin(); l_column != m_columns.end(); ++l_column) {
        Fitted& l_fitted = *l_column;
        l_fitted.m_longest = 0;
        l_fitted.m_lastOffered.clear();
        l_fitted.m_fit.m_samples.clear();
        if (l_fitted.m_given < 0 || mp_tree->columnWidth(l_column.key()) != l_fitted.m_given) {
            l_fitted.m_given = -1;
            continue;
        }
        SetWidth(l_column.key(), l_fitted, l_fitted.m_title);
    }
}
