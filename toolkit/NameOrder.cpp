#include "toolkit/NameOrder.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace {

const QCollator& Collator()
{
    static const QCollator s_collator = [] {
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
    if (l_column >= m_keys.size())
        m_keys.resize(l_column + 1);
    return m_keys[l_column];
}

void NameOrder::RowKeys::Forget(int i_column)
{
    if (i_column >= 0 && static_cast<size_t>(i_column) < m_keys.size())
        m_keys[static_cast<size_t>(i_column)].reset();
}

NameOrder::PathKey::PathKey(const QString& i_path, QChar i_separator)
{
    for (const QStringRef& l_part : i_path.splitRef(i_separator))
        m_parts.push_back(Key(l_part.toString()));
}

bool NameOrder::PathKey::operator<(const PathKey& i_other) const
{
    return std::lexicographical_compare(m_parts.begin(), m_parts.end(), i_other.m_parts.begin(), i_other.m_parts.end(),
                                        [](const QCollatorSortKey& i_first, const QCollatorSortKey& i_second) {
                                            return i_first.compare(i_second) < 0;
                                        });
}
