/*
 * Reads a search text from left to right into three sets of lower-case tokens, chosen by a leading
 * '-' or '*', and matches texts against them by substring. The scan works on UTF-8 bytes, where
 * the blanks, quotes and prefixes it looks for can't occur inside a longer character.
 */
#include "shares/SearchParser.h"

#include <QByteArray>

namespace {

bool IsWhitespace(char i_byte)
{
    return i_byte == ' ' || i_byte == '\t';
}

}

bool SearchParser::SetSearchText(const QString& i_text)
{
    return Tokenize(i_text);
}

bool SearchParser::Tokenize(const QString& i_text)
{
    const QByteArray l_bytes = i_text.toLower().toUtf8();
    const int l_end = l_bytes.size();
    int l_position = 0;
    for (;;) {
        while (l_position < l_end && IsWhitespace(l_bytes[l_position]))
            ++l_position;
        // Excluded words alone make no usable search: "-live" ends here with false.
        if (l_position == l_end)
            return !m_includedTokens.empty() || !m_includedPartTokens.empty();

        TokenSet* lp_set = &m_includedTokens;
        int l_start = l_position;
        if (l_bytes[l_position] == '-' || l_bytes[l_position] == '*') {
            lp_set = l_bytes[l_position] == '-' ? &m_excludedTokens : &m_includedPartTokens;
            l_start = l_position + 1;
            if (l_start == l_end)
                return false;
        }

        int l_tokenEnd = l_start;
        // For -"a b" the start moves from 1 to 2 and the closing quote is found at 5, giving the
        // token a b. The scan goes on right after the quote, with no blank needed.
        if (l_bytes[l_start] == '"') {
            ++l_start;
            l_tokenEnd = l_bytes.indexOf('"', l_start);
            // A phrase without a closing quote runs to the end of the text.
            if (l_tokenEnd < 0) {
                l_tokenEnd = l_end;
                l_position = l_end;
            } else {
                l_position = l_tokenEnd + 1;
            }
        } else {
            while (l_tokenEnd < l_end && !IsWhitespace(l_bytes[l_tokenEnd]))
                ++l_tokenEnd;
            l_position = l_tokenEnd;
        }

        const QString l_token = QString::fromUtf8(l_bytes.constData() + l_start, l_tokenEnd - l_start);
        // Empty after a prefix followed by a blank, as in "- a", or between two adjacent quotes. A
        // quote inside an unquoted word, as in ab"c, is refused too.
        if (l_token.isEmpty() || l_token.contains(QLatin1Char('"')))
            return false;
        lp_set->insert(l_token);
    }
}

bool SearchParser::IsMatch(const QString& i_text) const
{
    const QString l_text = i_text.toLower();
    for (const QString& l_token : m_includedTokens) {
        if (!l_text.contains(l_token))
            return false;
    }
    for (const QString& l_token : m_includedPartTokens) {
        if (!l_text.contains(l_token))
            return false;
    }
    for (const QString& l_token : m_excludedTokens) {
        if (l_text.contains(l_token))
            return false;
    }
    return true;
}
