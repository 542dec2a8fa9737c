#pragma once

#include <QString>

#include <set>

// Splits one search text into the words it must hold, the parts of words it must hold ("*part") and
// the words it must not hold ("-word"); a token between double quotes is a phrase and may hold
// blanks. Serves one search text and is then discarded: a second text adds to the same sets.
class SearchParser final
{
public:
    using TokenSet = std::set<QString>;

    // False when the text is not a usable search; the sets may then hold the tokens read before the
    // fault.
    bool SetSearchText(const QString& i_text);
    bool Tokenize(const QString& i_text);
    // Whether the text holds every included and part token and none of the excluded ones, compared
    // as lower-case substrings.
    bool IsMatch(const QString& i_text) const;

    const TokenSet& GetIncludedTokenSet() const { return m_includedTokens; }
    const TokenSet& GetIncludedPartTokenSet() const { return m_includedPartTokens; }
    const TokenSet& GetExcludedTokenSet() const { return m_excludedTokens; }

    // The two bytes that separate the tokens of a search text: blank and tab.
    static const char* Whitespace() { return " \t"; }

private:
    TokenSet m_includedTokens;
    TokenSet m_includedPartTokens;
    TokenSet m_excludedTokens;
};
