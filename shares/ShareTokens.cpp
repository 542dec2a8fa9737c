/*
 * Cuts a lower-case path into words and into wider chunks, and merges both into one sorted list in
 * which a token occurs once.
 */
#include "shares/ShareTokens.h"

#include <algorithm>

namespace {

bool IsChunkSeparator(QChar i_character)
{
    return i_character == QLatin1Char(' ') || i_character == QLatin1Char('/') || i_character == QLatin1Char('\\');
}

// The maximal runs of the text's units that the separator test does not stop.
template <typename IsSeparator>
void AppendRuns(const QString& i_text, IsSeparator i_isSeparator, std::vector<std::string>& io_tokens)
{
    int l_start = -1;
    const int l_size = i_text.size();
    // Runs one step past the last unit, so that a run reaching the end of the text is closed too.
    for (int l_index = 0; l_index <= l_size; ++l_index) {
        const bool l_ends = l_index == l_size || i_isSeparator(i_text.at(l_index));
        if (!l_ends) {
            if (l_start < 0)
                l_start = l_index;
            continue;
        }
        if (l_start >= 0) {
            const QByteArray l_bytes = i_text.midRef(l_start, l_index - l_start).toUtf8();
            io_tokens.emplace_back(l_bytes.constData(), size_t(l_bytes.size()));
            l_start = -1;
        }
    }
}

}

bool ShareTokens::IsSeparator(QChar i_character)
{
    const ushort l_unit = i_character.unicode();
    // Units above 0xFF end a word, so Cyrillic text gives no words and appears only in the chunks.
    if (l_unit >= 0x80)
        return l_unit > 0xFF;
    return !((l_unit >= '0' && l_unit <= '9') || (l_unit >= 'A' && l_unit <= 'Z') || (l_unit >= 'a' && l_unit <= 'z'));
}

ShareTokenIndex::Tokens ShareTokens::Of(const QString& i_lowered)
{
    ShareTokenIndex::Tokens l_tokens;
    // For "a/b-c.mp3" the words are a, b, c, mp3 and the chunks a, b-c.mp3; the repeated a is kept
    // once.
    AppendRuns(i_lowered, &ShareTokens::IsSeparator, l_tokens);
    AppendRuns(i_lowered, &IsChunkSeparator, l_tokens);
    std::sort(l_tokens.begin(), l_tokens.end());
    l_tokens.erase(std::unique(l_tokens.begin(), l_tokens.end()), l_tokens.end());
    return l_tokens;
}
