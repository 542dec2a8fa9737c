#pragma once

#include "store/graph/ItemPtr.h"

#include <QString>
#include <QStringList>

// One parsed result filter: words a row must hold, words it must not hold, and attribute tokens
// tested against a file record. Callers make a fresh one per filtering pass and test a tree level by
// level, handing the words still missing to the next level.
class FilterParser final
{
public:
    // IsMatching's answers.
    enum Match
    {
        kMatching = 0,
        kIncludeWordMissing = 1,
        kRejected = 2,
    };

    FilterParser() = default;

    // Adds the tokens of the text; it does not clear what an earlier call added.
    void Parse(const QString& i_text);
    // Tests the text and, when i_fileItem is not null, that file record's attributes.
    int IsMatching(const QString& i_text, FilterParser* ip_nextLevel, ItemPtr i_fileItem);
    bool HasAttributes() const { return m_hasAttributes; }
    int MinFilesInFolder() const { return m_minFilesInFolder; }

    const QStringList& IncludeWords() const { return m_includeWords; }
    const QStringList& ExcludeWords() const { return m_excludeWords; }
    qint32 MinBitrate() const { return m_minBitrate; }
    qint64 MinFileSize() const { return m_minFileSize; }
    bool IsVbr() const { return m_isVbr; }
    bool IsCbr() const { return m_isCbr; }

private:
    bool IsFailingAttributes(ItemPtr i_fileItem) const;

    QStringList m_includeWords;
    QStringList m_excludeWords;
    qint32 m_minBitrate = 0;
    bool m_isVbr = false;
    bool m_isCbr = false;
    qint64 m_minFileSize = 0;
    qint32 m_minFilesInFolder = 0;
    bool m_hasAttributes = false;
};
