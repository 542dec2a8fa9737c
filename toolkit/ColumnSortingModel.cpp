/*
 * Keeps a sparse map from column number to sort kind; marking a column adds its entry, while the
 * const questions leave the map as it is.
 */
#include "toolkit/ColumnSortingModel.h"

void ColumnSortingModel::SetColumnSortingNumeric(int i_column)
{
    GetColumnInfoReference(i_column).m_sortKind = ColumnSortingInfo::Numeric;
}

bool ColumnSortingModel::IsSortingNumeric(int i_column) const
{
    return GetColumnInfo(i_column).m_sortKind == ColumnSortingInfo::Numeric;
}

ColumnSortingModel::ColumnSortingInfo ColumnSortingModel::GetColumnInfo(int i_column) const
{
    // Uses find because indexing would insert an entry.
    const auto l_found = m_columns.find(i_column);
    return l_found == m_columns.end() ? ColumnSortingInfo() : l_found->second;
}

ColumnSortingModel::ColumnSortingInfo& ColumnSortingModel::GetColumnInfoReference(int i_column)
{
    return m_columns[i_column];
}
