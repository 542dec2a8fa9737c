#pragma once

#include "shares/ShareTokenIndex.h"

#include <QChar>
#include <QString>

// The search tokens of a shared file's path, as the search-token index holds them: the words (runs
// of ASCII letters and digits and the Latin-1 range 0x80 to 0xFF) and the chunks (runs between
// spaces and slashes), UTF-8, sorted, each once.
class ShareTokens final
{
public:
    ShareTokens() = delete;

    // Whether the character ends a word.
    static bool IsSeparator(QChar i_character);
    // The tokens of a lower-case text.
    static ShareTokenIndex::Tokens Of(const QString& i_lowered);
};
