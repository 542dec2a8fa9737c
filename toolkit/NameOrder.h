#pragma once

#include <QCollatorSortKey>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The order people read names in: by the user's language, capitals and small letters alike, and the
// numbers in a name by their value ("Track 2" before "Track 10"). Views sort tens of thousands of rows,
// so each name's sort key is made once and compared as bytes, never through the collator per
// comparison. Keys are made on any thread (each has a collator of its own); the rest is for the GUI
// thread only.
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
        // The same, the text read only when the key is not made yet: a sort of 100,000 rows compares
        // each row some 17 times, and a cell's text is a copy out of a variant each time.
        template <typename ReadText>
        const QCollatorSortKey& OfRead(int i_column, ReadText i_readText) const
        {
            std::optional<QCollatorSortKey>& l_key = Slot(i_column);
            if (!l_key.has_value())
                l_key.emplace(Key(i_readText()));
            return *l_key;
        }
        // The key made so far, null when none is.
        const QCollatorSortKey* Made(int i_column) const;
        void Keep(int i_column, const QCollatorSortKey& i_key);
        void Forget(int i_column);

        // The row's place among the rows of a sort whose keys were ordered elsewhere (NameTreeSort):
        // rows of equal keys share a rank, so ranks order as the keys do. A rank counts only inside
        // that sort's RankedSort, while no text changes.
        void SetRank(int i_column, quint64 i_sort, int i_rank);
        // Whether the first row goes before the second by their ranks; empty unless both are ranked
        // for the column by the sort running now.
        static std::optional<bool> RankedLess(const RowKeys& i_first, const RowKeys& i_second, int i_column);

    private:
        std::optional<QCollatorSortKey>& Slot(int i_column) const;

        mutable std::vector<std::optional<QCollatorSortKey>> m_keys;
        // Kept in the row itself: a sort of 100,000 rows compares ranks some 1.7 million times.
        quint64 m_rankedSort = 0;
        int m_rankedColumn = -1;
        int m_rank = 0;
    };

    // While it lives, rows ranked by sort i_sort compare by their ranks.
    class RankedSort final
    {
    public:
        explicit RankedSort(quint64 i_sort);
        ~RankedSort();
        RankedSort(const RankedSort&) = delete;
        RankedSort& operator=(const RankedSort&) = delete;

    private:
        quint64 m_outer;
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
