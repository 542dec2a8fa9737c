#include "transfers/TransferDateTime.h"

#include "store/base/Clock.h"

#include <QLocale>

namespace {

const QString kFormat = QStringLiteral("ddd MMM d HH:mm:ss yyyy");

}

namespace TransferDateTime {

QString ToText(const QDateTime& i_time)
{
    // The program's clock gives UTC; the text is the local wall clock, as the store has always held.
    return Clock::ToText(i_time);
}

QDateTime FromText(const QString& i_text)
{
    return QLocale::c().toDateTime(i_text, kFormat);
}

bool HasElapsed(const QDateTime& i_since, const QDateTime& i_now, qint64 i_intervalMs)
{
    if (!i_since.isValid())
        return true;
    const qint64 l_passed = i_since.msecsTo(i_now);
    return l_passed < 0 || l_passed >= i_intervalMs;
}

bool IsDue(const QDateTime& i_scheduled, const QDateTime& i_now, qint64 i_longestDelayMs)
{
    if (!i_scheduled.isValid())
        return true;
    const qint64 l_ahead = i_now.msecsTo(i_scheduled);
    return l_ahead <= 0 || l_ahead > i_longestDelayMs;
}

}
