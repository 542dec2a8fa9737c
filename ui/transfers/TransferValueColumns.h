#pragma once

#include "toolkit/ColumnFit.h"

#include <QString>
#include <QVector>

#include <array>

class QTreeWidget;
class ValueColumnFit;

// The columns of values of the downloads and the uploads tree (status, progress, time left, speed,
// size, place in queue), each kept as wide as the widest value its rows show (ValueColumnFit). The
// form offers each value as it shows it; only a number larger than any before it in the same unit
// is formatted, since a larger number in a larger unit ("1.0 GB") may read narrower.
class TransferValueColumns final
{
    Q_DISABLE_COPY(TransferValueColumns)

public:
    TransferValueColumns() = default;

    // The tree's columns of values, each fitted to its widest kind of value (i_fits, by column).
    void Attach(bool i_downloads, QTreeWidget* ip_tree, const QVector<ColumnFit::Column>& i_fits);
    void OfferValue(bool i_downloads, int i_column, qint64 i_value);
    void OfferText(bool i_downloads, int i_column, const QString& i_text);
    // Forgets what was offered to the tree's columns and narrows them, before the tree offers what
    // its rows now show.
    void Restart(bool i_downloads);

private:
    std::array<ValueColumnFit*, 2> m_fits{};
    // The unit a value of the column is shown in: the power of 1,024 of a size, whether a time left
    // reads in days.
    static int UnitOf(int i_column, qint64 i_value);

    static constexpr int kUnits = 7;
    // The largest number offered to each column of each tree, per unit.
    std::array<std::array<std::array<qint64, kUnits>, 9>, 2> m_largestOffered{};
};
