#pragma once

#include "store/ItemPtr.h"

#include <QString>
#include <QStringList>

// A result filter parsed from text split at spaces: include words, "-" excluded words, "isvbr",
// "iscbr", "minbitrate:"/"mbr:", "minfilesize:"/"mfs:" and "minfilesinfolder:"/"mfif:".
class FilterParser final
{
public:
    enum MatchResult
    {
        kMatch = 0,
        kIncludeWordMissing = 1,
        kRejected = 2
    };

    void Parse(QString i_text);
    bool HasAttributes() const { return m_hasAttributes; }
    int MinFilesInFolder() const { return m_minFilesInFolder; }

    // With a file item, its attribute conditions first; with a next-level filter, the conditions and
    // excluded words go down to it and the include words missing from the text are handed to it.
    int IsMatching(QString i_text, FilterParser* ip_nextLevel, ItemPtr i_file);

private:
    bool FailsAttributes(ItemPtr i_file) const;

    QStringList m_includeWords;
    QStringList m_excludeWords;
    bool m_isVbr = false;
    bool m_isCbr = false;
    qint64 m_minBitrate = 0;
    qint64 m_minFileSize = 0;
    int m_minFilesInFolder = 0;
    bool m_hasAttributes = false;
};
