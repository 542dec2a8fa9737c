/*
 * Turns a typed filter into words and limits, and tests texts and file items against them. Parse
 * sorts each token into an excluded word, an attribute or a word to include. IsMatching checks one
 * level and can fill a second parser with what the level below must still satisfy, so the words of
 * one filter may be found spread over several levels.
 */
#include "ui/search/FilterParser.h"

#include <limits>

namespace {

constexpr char kVbrToken[] = "isvbr";
constexpr char kCbrToken[] = "iscbr";
constexpr char kVbrMode[] = "vbr";
constexpr char kCbrMode[] = "cbr";
// Sizes are typed in decimal megabytes.
constexpr qint64 kBytesPerMegabyte = 1000000;

struct NumberToken
{
    const char* mp_prefix;
    enum Kind
    {
        kBitrate,
        kFileSize,
        kFilesInFolder
    } m_kind;
};

// Matched from the start of a token and with case, so "MBR:320" is an ordinary word. No prefix
// begins another, so their order does not matter.
constexpr NumberToken kNumberTokens[] = {
    {"minbitrate:", NumberToken::kBitrate},
    {"mbr:", NumberToken::kBitrate},
    {"minfilesize:", NumberToken::kFileSize},
    {"mfs:", NumberToken::kFileSize},
    {"minfilesinfolder:", NumberToken::kFilesInFolder},
    {"mfif:", NumberToken::kFilesInFolder},
};

qint32 ReadInt32(const QString& i_text)
{
    // Text that is no number, or one too large for 32 bits, gives 0: "mbr:abc" sets a minimum of
    // 0.
    bool l_ok = false;
    const qint32 l_number = i_text.toInt(&l_ok, 10);
    return l_ok ? l_number : 0;
}

// A size beyond what bytes can count holds the largest (or smallest) count instead of overflowing.
qint64 MegabytesToBytes(const QString& i_text)
{
    bool l_ok = false;
    const qint64 l_megabytes = i_text.toLongLong(&l_ok, 10);
    if (!l_ok)
        return 0;
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    constexpr qint64 kSmallest = std::numeric_limits<qint64>::min();
    // Tested by division, because the product itself could overflow. 5 gives 5000000, and
    // 9223372036854 is the largest value still multiplied.
    if (l_megabytes > kLargest / kBytesPerMegabyte)
        return kLargest;
    if (l_megabytes < kSmallest / kBytesPerMegabyte)
        return kSmallest;
    return l_megabytes * kBytesPerMegabyte;
}

}

void FilterParser::Parse(const QString& i_text)
{
    const QStringList l_tokens = i_text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& l_token : l_tokens) {
        if (l_token.startsWith(QLatin1Char('-'))) {
            // A lone "-" is dropped; as an empty word it would be found in every text and reject
            // everything.
            if (l_token.size() > 1)
                m_excludeWords.append(l_token.mid(1));
            continue;
        }
        if (l_token == QLatin1String(kVbrToken)) {
            m_isVbr = true;
            m_hasAttributes = true;
            continue;
        }
        if (l_token == QLatin1String(kCbrToken)) {
            m_isCbr = true;
            m_hasAttributes = true;
            continue;
        }
        bool l_isNumberToken = false;
        for (const NumberToken& l_kind : kNumberTokens) {
            const QLatin1String l_prefix(l_kind.mp_prefix);
            if (!l_token.startsWith(l_prefix))
                continue;
            const QString l_number = l_token.mid(l_prefix.size());
            switch (l_kind.m_kind) {
            case NumberToken::kBitrate:
                m_minBitrate = ReadInt32(l_number);
                m_hasAttributes = true;
                break;
            case NumberToken::kFileSize:
                m_minFileSize = MegabytesToBytes(l_number);
                m_hasAttributes = true;
                break;
            // Leaves m_hasAttributes alone, as this limit is not among those IsFailingAttributes
            // tests.
            case NumberToken::kFilesInFolder: m_minFilesInFolder = ReadInt32(l_number); break;
            }
            l_isNumberToken = true;
            break;
        }
        if (!l_isNumberToken)
            m_includeWords.append(l_token);
    }
}

bool FilterParser::IsFailingAttributes(ItemPtr i_fileItem) const
{
    // With both isvbr and iscbr set every file fails, since one mode cannot equal both. The
    // minimums below let an equal value pass.
    if (m_isVbr && i_fileItem["bitrate_mode"].AsStdString() != kVbrMode)
        return true;
    if (m_isCbr && i_fileItem["bitrate_mode"].AsStdString() != kCbrMode)
        return true;
    if (i_fileItem["bitrate"].AsInt() < m_minBitrate)
        return true;
    return i_fileItem["file_size"].AsInt64() < m_minFileSize;
}

int FilterParser::IsMatching(const QString& i_text, FilterParser* ip_nextLevel, ItemPtr i_fileItem)
{
    // Emptied before any return, so a rejected level leaves no words from an earlier call in the
    // next parser.
    if (ip_nextLevel != nullptr) {
        ip_nextLevel->m_includeWords.clear();
        ip_nextLevel->m_excludeWords.clear();
    }
    // A null item means there are no file attributes to test, and the words alone decide.
    if (i_fileItem.IsNotNull() && IsFailingAttributes(i_fileItem))
        return kRejected;
    if (ip_nextLevel != nullptr) {
        ip_nextLevel->m_isVbr = m_isVbr;
        ip_nextLevel->m_isCbr = m_isCbr;
        ip_nextLevel->m_minBitrate = m_minBitrate;
        ip_nextLevel->m_minFileSize = m_minFileSize;
        ip_nextLevel->m_minFilesInFolder = m_minFilesInFolder;
        ip_nextLevel->m_hasAttributes = m_hasAttributes;
    }
    for (const QString& l_word : qAsConst(m_excludeWords)) {
        if (i_text.contains(l_word, Qt::CaseInsensitive))
            return kRejected;
    }
    // Exclusions hold at every level below as well.
    if (ip_nextLevel != nullptr)
        ip_nextLevel->m_excludeWords = m_excludeWords;
    // With a next level, the missing words are gathered for it. For "live jazz" and the text "Jazz
    // 1999", the next parser gets only "live" and the result is kIncludeWordMissing; a text below
    // containing "live" then matches.
    for (const QString& l_word : qAsConst(m_includeWords)) {
        if (i_text.contains(l_word, Qt::CaseInsensitive))
            continue;
        if (ip_nextLevel == nullptr)
            return kIncludeWordMissing;
        ip_nextLevel->m_includeWords.append(l_word);
    }
    if (ip_nextLevel != nullptr && !ip_nextLevel->m_includeWords.isEmpty())
        return kIncludeWordMissing;
    return kMatching;
}
