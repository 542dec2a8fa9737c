/*
 * Tests names against the excluded words and word parts taken from a parsed search; the plain
 * included words are not looked at here. Passes tries the name's bytes first, lowered into a
 * shared buffer, and turns to text when that can't be done. Because names share that buffer, one
 * filter can't test two names at the same time.
 */
#include "shares/SearchNameFilter.h"

#include "shares/SearchParser.h"
#include "store/graph/Value.h"

#include <algorithm>

SearchNameFilter::Word::Word(const QString& i_text)
    : m_text(i_text)
    , m_bytes(i_text.toStdString())
    , m_ascii(std::all_of(i_text.begin(), i_text.end(), [](QChar i_unit) { return i_unit.unicode() < 0x80; }))
{}

SearchNameFilter::SearchNameFilter(const SearchParser& i_parser)
{
    for (const QString& l_word : i_parser.GetExcludedTokenSet())
        m_excluded.emplace_back(l_word);
    for (const QString& l_word : i_parser.GetIncludedPartTokenSet())
        m_parts.emplace_back(l_word);
}

bool SearchNameFilter::Passes(const ItemPtr& i_name)
{
    if (i_name.IsNull() || !LowerAscii(i_name.GetValue().Bytes()))
        return PassesText(i_name.AsString().toLower());
    const std::string_view l_lowered(m_lowered);
    const auto l_holds = [&l_lowered](const Word& i_word) {
        // A word that is not ASCII can't occur in an ASCII name: as an excluded word it lets the
        // name pass, as a part it makes it fail.
        return i_word.m_ascii && l_lowered.find(i_word.m_bytes) != std::string_view::npos;
    };
    return std::none_of(m_excluded.begin(), m_excluded.end(), l_holds) &&
           std::all_of(m_parts.begin(), m_parts.end(), l_holds);
}

bool SearchNameFilter::LowerAscii(std::string_view i_bytes)
{
    m_lowered.clear();
    for (const char l_byte : i_bytes) {
        const unsigned char l_unit = static_cast<unsigned char>(l_byte);
        if (l_unit == 0 || l_unit >= 0x80)
            return false;
        m_lowered.push_back(l_unit >= 'A' && l_unit <= 'Z' ? char(l_unit - 'A' + 'a') : l_byte);
    }
    return true;
}

bool SearchNameFilter::PassesText(const QString& i_lowered) const
{
    const auto l_holds = [&i_lowered](const Word& i_word) { return i_lowered.contains(i_word.m_text); };
    return std::none_of(m_excluded.begin(), m_excluded.end(), l_holds) &&
           std::all_of(m_parts.begin(), m_parts.end(), l_holds);
}
