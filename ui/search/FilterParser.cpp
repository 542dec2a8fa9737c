#include "ui/search/FilterParser.h"

namespace {

bool TakeNumber(const QString& i_word, const QStringList& i_prefixes, qint64& o_number)
{
    for (const QString& l_prefix : i_prefixes)
    {
        if (i_word.startsWith(l_prefix, Qt::CaseInsensitive))
        {
            o_number = i_word.mid(l_prefix.size()).toLongLong();
            return true;
        }
    }
    return false;
}

}

void FilterParser::Parse(QString i_text)
{
    *this = FilterParser();
    const QStringList l_words = i_text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& l_word : l_words)
    {
        qint64 l_number = 0;
        if (l_word.compare(QLatin1String("isvbr"), Qt::CaseInsensitive) == 0)
        {
            m_isVbr = true;
            m_hasAttributes = true;
        }
        else if (l_word.compare(QLatin1String("iscbr"), Qt::CaseInsensitive) == 0)
        {
            m_isCbr = true;
            m_hasAttributes = true;
        }
        else if (TakeNumber(l_word, {QStringLiteral("minbitrate:"), QStringLiteral("mbr:")}, l_number))
        {
            m_minBitrate = l_number;
            m_hasAttributes = true;
        }
        else if (TakeNumber(l_word, {QStringLiteral("minfilesize:"), QStringLiteral("mfs:")}, l_number))
        {
            m_minFileSize = l_number;
            m_hasAttributes = true;
        }
        else if (TakeNumber(l_word, {QStringLiteral("minfilesinfolder:"), QStringLiteral("mfif:")}, l_number))
            m_minFilesInFolder = static_cast<int>(qBound<qint64>(0, l_number, 1 << 30));
        else if (l_word.startsWith(QLatin1Char('-')))
        {
            if (l_word.size() > 1)
                m_excludeWords << l_word.mid(1);
        }
        else
            m_includeWords << l_word;
    }
}

bool FilterParser::FailsAttributes(ItemPtr i_file) const
{
    const QString l_mode = i_file["bitrate_mode"].AsString();
    if (m_isVbr && l_mode != QLatin1String("vbr"))
        return true;
    if (m_isCbr && l_mode != QLatin1String("cbr"))
        return true;
    if (m_minBitrate > 0 && i_file["bitrate"].AsInt64() < m_minBitrate)
        return true;
    return m_minFileSize > 0 && i_file["file_size"].AsInt64() < m_minFileSize;
}

int FilterParser::IsMatching(QString i_text, FilterParser* ip_nextLevel, ItemPtr i_file)
{
    if (i_file.IsNotNull() && FailsAttributes(i_file))
        return kRejected;
    if (ip_nextLevel != nullptr)
    {
        *ip_nextLevel = *this;
        ip_nextLevel->m_includeWords.clear();
    }
    for (const QString& l_word : qAsConst(m_excludeWords))
    {
        if (i_text.contains(l_word, Qt::CaseInsensitive))
            return kRejected;
    }
    bool l_allFound = true;
    for (const QString& l_word : qAsConst(m_includeWords))
    {
        if (i_text.contains(l_word, Qt::CaseInsensitive))
            continue;
        if (ip_nextLevel == nullptr)
            return kIncludeWordMissing;
        ip_nextLevel->m_includeWords << l_word;
        l_allFound = false;
    }
    return l_allFound ? kMatch : kIncludeWordMissing;
}
