/*
 * Turns status words into kinds, weighs an entry's bytes by its kind, and keeps running sums from
 * which a group row's single word follows. A caller measures a part, adds it with sign 1 and must
 * later take away that very part with sign -1, as nothing here checks that the two match.
 */
#include "ui/transfers/TransferGroupTotals.h"

#include "ui/transfers/TransferStatusWords.h"

using namespace TransferStatusWord;

TransferGroupTotals::StatusKind TransferGroupTotals::KindOf(const QString& i_word, bool i_downloads)
{
    if (i_word == QLatin1String(i_downloads ? kDownloading : kUploading))
        return StatusActive;
    if (i_word == QLatin1String(kQueued))
        return StatusQueued;
    if (i_word == QLatin1String(kComplete))
        return StatusComplete;
    if (i_word == QLatin1String(kDenied))
        return StatusDenied;
    if (i_word == QLatin1String(kAborted))
        return StatusAborted;
    return StatusOther;
}

TransferGroupTotals::Part TransferGroupTotals::Measure(StatusKind i_status, qint64 i_done, qint64 i_size)
{
    Part l_part;
    l_part.m_status = i_status;
    switch (i_status) {
    case StatusComplete:
        l_part.m_transferred = i_size;
        l_part.m_total = i_size;
        break;
    case StatusAborted:
    case StatusActive:
    case StatusQueued:
        l_part.m_transferred = i_done;
        l_part.m_remaining = i_size - i_done;
        l_part.m_total = i_size;
        break;
    // A refused or unlisted kind leaves the byte sums at 0, yet Add still counts the entry.
    default: break;
    }
    return l_part;
}

void TransferGroupTotals::Add(const Part& i_part, int i_sign)
{
    m_transferred += i_sign * i_part.m_transferred;
    m_remaining += i_sign * i_part.m_remaining;
    m_total += i_sign * i_part.m_total;
    m_entries += i_sign;
    m_statusCounts[i_part.m_status] += i_sign;
}

QString TransferGroupTotals::AggregateWord() const
{
    if (m_statusCounts[StatusActive] > 0)
        return QString::fromLatin1(m_downloads ? kDownloading : kUploading);
    if (m_statusCounts[StatusQueued] > 0)
        return QString::fromLatin1(kQueued);
    // Entries of any kind are in m_entries, so one complete and one denied give 1 against 2 and
    // the word falls through to denied. No entries at all, 0 against 0, read complete.
    if (m_statusCounts[StatusComplete] == m_entries)
        return QString::fromLatin1(kComplete);
    if (m_statusCounts[StatusDenied] > 0)
        return QString::fromLatin1(kDenied);
    if (m_statusCounts[StatusAborted] > 0)
        return QString::fromLatin1(kAborted);
    return QString();
}
