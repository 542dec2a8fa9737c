#pragma once

#include "store/graph/ItemPtr.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

class SearchParser;

// The excluded words and the parts of words of a search that a file's name is held to, compared as
// lower-case substrings. A name of ASCII bytes alone (most are) is compared on its stored bytes,
// lowered into a buffer kept between names, rather than made into text first: it is the same text,
// and an ASCII text holds no word that is not ASCII.
class SearchNameFilter final
{
public:
    explicit SearchNameFilter(const SearchParser& i_parser);

    bool IsEmpty() const { return m_excluded.empty() && m_parts.empty(); }
    // Whether the name holds none of the excluded words and every part.
    bool Passes(const ItemPtr& i_name);

private:
    struct Word
    {
        explicit Word(const QString& i_text);

        QString m_text;
        std::string m_bytes;
        bool m_ascii = false;
    };

    // False, the buffer then unused, when a byte is zero or not ASCII: such a name is made into text.
    bool LowerAscii(std::string_view i_bytes);
    bool PassesText(const QString& i_lowered) const;

    std::vector<Word> m_excluded;
    std::vector<Word> m_parts;
    std::string m_lowered;
};
