/*
 * Makes collation keys for names and compares names by key, through the collator itself, or by
 * ranks given beforehand. A row's keys sit in slots by column, filled on first use and emptied by
 * Forget, so a cell whose text changes must be forgotten or its old key goes on deciding its
 * place. Ranks count only once SetRank has marked both rows and a RankedSort of the same number is
 * alive, which RankedLess learns from g_rankedSort.
 */
#include "toolkit/NameOrder.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace {

// The sort of ranked rows running now, 0 for none.
quint64 g_rankedSort = 0;

// One collator a thread: a collator is not to be shared between threads.
const QCollator& Collator()
{
    // Built at a thread's first call and kept, so a default locale changed later does not reach a
    // thread that already has its collator.
    static thread_local const QCollator s_collator = [] {
        // Qt's collator compares code points in the C locale, capitals first: a desktop without a
        // language set still reads names as English does.
        QLocale l_locale;
        if (l_locale.language() == QLocale::C)
            l_locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator l_collator{l_locale};
        l_collator.setCaseSensitivity(Qt::CaseInsensitive);
        l_collator.setNumericMode(true);
        return l_collator;
    }();
    return s_collator;
}

}

QCollatorSortKey NameOrder::Key(const QString& i_name)
{
    return Collator().sortKey(i_name);
}

bool NameOrder::Less(const QString& i_first, const QString& i_second)
{
    return Collator().compare(i_first, i_second) < 0;
}

const QCollatorSortKey& NameOrder::RowKeys::Of(int i_column, const QString& i_text) const
{
    return OfRead(i_column, [&i_text]() { return i_text; });
}

std::optional<QCollatorSortKey>& NameOrder::RowKeys::Slot(int i_column) const
{
    const size_t l_column = static_cast<size_t>(qMax(0, i_column));
    // Growing may move the keys, so a reference from Of or a pointer from Made must not be held
    // while a higher column of the same row is asked for.
    if (l_column >= m_keys.size())
        m_keys.resize(l_column + 1);
    return m_keys[l_column];
}

const QCollatorSortKey* NameOrder::RowKeys::Made(int i_column) const
{
    const std::optional<QCollatorSortKey>& l_key = Slot(i_column);
    return l_key.has_value() ? &*l_key : nullptr;
}

void NameOrder::RowKeys::Keep(int i_column, const QCollatorSortKey& i_key)
{
    Slot(i_column).emplace(i_key);
}

void NameOrder::RowKeys::Forget(int i_column)
{
    if (i_column >= 0 && static_cast<size_t>(i_column) < m_keys.size())
        m_keys[static_cast<size_t>(i_column)].reset();
}

void NameOrder::RowKeys::SetRank(int i_column, quint64 i_sort, int i_rank)
{
    m_rankedSort = i_sort;
    m_rankedColumn = i_column;
    m_rank = i_rank;
}

std::optional<bool> NameOrder::RowKeys::RankedLess(const RowKeys& i_first, const RowKeys& i_second, int i_column)
{
    // A row that this sort did not rank carries another number, and the caller must then compare
    // the pair by other means.
    if (g_rankedSort == 0 || i_first.m_rankedSort != g_rankedSort || i_second.m_rankedSort != g_rankedSort ||
        i_first.m_rankedColumn != i_column || i_second.m_rankedColumn != i_column)
        return std::nullopt;
    return i_first.m_rank < i_second.m_rank;
}

NameOrder::RankedSort::RankedSort(quint64 i_sort)
    : m_outer(g_rankedSort)
{
    // The number in force before comes back in the destructor: with sort 4 run inside sort 3,
    // ranks of sort 3 count again once 4 ends.
    g_rankedSort = i_sort;
}

NameOrder::RankedSort::~RankedSort()
{
    g_rankedSort = m_outer;
}

NameOrder::PathKey::PathKey(const QString& i_path, QChar i_separator)
{
    for (const QStringRef& l_part : i_path.splitRef(i_separator))
        m_parts.push_back(Key(l_part.toString()));
}

bool NameOrder::PathKey::operator<(const PathKey& i_other) const
{
    // A path that begins another goes first, and parts are weighed whole: split at '/', "A/Z"
    // comes before "A B", since "A" sorts before "A B".
    return std::lexicographical_compare(m_parts.begin(), m_parts.end(), i_other.m_parts.begin(), i_other.m_parts.end(),
                                        [](const QCollatorSortKey& i_first, const QCollatorSortKey& i_second) {
                                            return i_first.compare(i_second) < 0;
                                        });
}
