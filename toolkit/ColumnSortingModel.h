#pragma once

#include <QtGlobal>

#include <map>

// Which columns of a tree sort by number rather than by text. A column with
// no entry sorts as text.
class ColumnSortingModel final
{
public:
    struct ColumnSortingInfo
    {
        enum SortKind : quint32
        {
            Text = 0,
            Numeric = 1
        };
        quint32 m_sortKind = Text;
    };

    ColumnSortingModel() = default;

    void SetColumnSortingNumeric(int i_column);
    bool IsSortingNumeric(int i_column) const;

    // A copy of the column's entry; the text kind when it has none.
    ColumnSortingInfo GetColumnInfo(int i_column) const;
    // The column's entry itself, created when missing.
    ColumnSortingInfo& GetColumnInfoReference(int i_column);

private:
    std::map<int, ColumnSortingInfo> m_columns;
};
