/*
 * Passes the widest texts that each tree's value columns may show to that tree's ValueColumnFit.
 * Attach comes first, because offers and restarts use the fit without a check. OfferValue drops
 * values no larger than one already offered in the same slot, so most reports cost a comparison
 * and format no text.
 */
#include "ui/transfers/TransferValueColumns.h"

#include "toolkit/ValueColumnFit.h"
#include "ui/transfers/TransferText.h"
#include "ui/transfers/TransfersForm.h"

#include <QHash>
#include <QTreeWidget>

void TransferValueColumns::Attach(bool i_downloads, QTreeWidget* ip_tree, const QVector<ColumnFit::Column>& i_fits)
{
    QHash<int, ColumnFit::Column> l_values;
    for (int l_column : {TransfersForm::ColumnStatus, TransfersForm::ColumnProgress, TransfersForm::ColumnTimeLeft,
                         TransfersForm::ColumnSpeed, TransfersForm::ColumnSize, TransfersForm::ColumnPlace}) {
        // The trees may differ in column count; i_fits needs an entry for each listed column the
        // tree has.
        if (l_column < ip_tree->columnCount())
            l_values.insert(l_column, i_fits.at(l_column));
    }
    m_fits[i_downloads ? 0 : 1] = new ValueColumnFit(ip_tree, l_values);
}

void TransferValueColumns::OfferValue(bool i_downloads, int i_column, qint64 i_value)
{
    // The largest is kept per unit because a smaller value can read longer: "1023.9 MB" is wider
    // than "2.9 GB". After a restart, zero is never offered.
    qint64& l_largest = m_largestOffered[i_downloads ? 0 : 1][i_column][UnitOf(i_column, i_value)];
    if (i_value <= l_largest)
        return;
    l_largest = i_value;
    QString l_text;
    switch (i_column) {
    case TransfersForm::ColumnProgress: {
        l_text = TransferText::ProgressText(i_value, 100.0);
        // On its way the count reads in the unit below, with up to four digits before the point
        // ("1023.9 MB" of "2.9 GB"): that text is held whole too.
        const int l_unit = TransferText::SizeUnit(i_value);
        // Multiplying before dividing keeps the tenths: for unit 3, 1048576 * 10239 / 10 is 1023.9
        // times 2^20.
        if (l_unit > 0)
            OfferText(i_downloads, i_column,
                      TransferText::ProgressText((qint64(1) << (10 * (l_unit - 1))) * 10239 / 10, 99.9));
        break;
    }
    case TransfersForm::ColumnTimeLeft: l_text = TransferText::TimeLeftText(i_value); break;
    case TransfersForm::ColumnSpeed: l_text = TransferText::SpeedText(i_value); break;
    case TransfersForm::ColumnSize: l_text = TransferText::SizeText(i_value); break;
    default: l_text = QString::number(i_value); break;
    }
    OfferText(i_downloads, i_column, l_text);
}

int TransferValueColumns::UnitOf(int i_column, qint64 i_value)
{
    if (i_column == TransfersForm::ColumnTimeLeft)
        return i_value >= 86400 ? 1 : 0;
    if (i_column != TransfersForm::ColumnSize && i_column != TransfersForm::ColumnProgress)
        return 0;
    // Units past the last slot share it, which keeps the index in range.
    return qMin(TransferText::SizeUnit(i_value), kUnits - 1);
}

void TransferValueColumns::OfferText(bool i_downloads, int i_column, const QString& i_text)
{
    m_fits[i_downloads ? 0 : 1]->Offer(i_column, i_text);
}

void TransferValueColumns::Restart(bool i_downloads)
{
    const int l_tree = i_downloads ? 0 : 1;
    m_fits[l_tree]->Restart();
    // Left standing, the old maxima would keep equal or smaller values from the restarted fit.
    for (auto& l_column : m_largestOffered[l_tree])
        l_column.fill(0);
}
