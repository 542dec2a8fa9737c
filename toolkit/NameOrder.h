#pragma once

#include <QCollatorSortKey>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The order people read names in: by the user's language, capitals and small letters alike, and the
// numbers in a name by their value ("Track 2" before "Track 10"). Views sort tens of thousands of rows,
// so each name's sort key is made once and compared as bytes, never through the collator per
// comparison. GUI thread only.
class NameOrder final
{
public:
    NameOrder() = delete;

    static QCollatorSortKey Key(const QString& i_name);
    static bool Less(const QString& i_first, const QString& i_second);

    // The sort keys of a row's cells, each made when first compared and forgotten when its text changes.
    class RowKeys final
    {
    public:
        const QCollatorSortKey& Of(int i_column, const QString& i_text) const;
        void Forget(int i_column);

    private:
        mutable std::vector<std::optional<QCollatorSortKey>> m_keys;
    };

    // The keys of a path's parts, for sorting paths part by part: a folder's children follow it, and
    // "Box 2" comes before "Box 10" at every level.
    class PathKey final
    {
    public:
        PathKey(const QString& i_path, QChar i_separator);
        bool operator<(const PathKey& i_other) const;

    private:
        std::vector<QCollatorSortKey> m_parts;
    };
};
