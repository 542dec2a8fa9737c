#include "store/base/Clock.h"

#include <QLocale>

#include <limits>

namespace {

QDateTime s_setTime;

// Qt's text date form, spelled out so that a translated day or month name never enters the store.
const QString kTextFormat = QStringLiteral("ddd MMM d HH:mm:ss yyyy");

const qint64 kMinuteMs = 60 * 1000;

// The local zone's offset from UTC at a time. Asking the system re-reads the zone's file, which
// costs more than the rest of a stamp: the offset is kept for the minute it was asked in (zones
// change their offsets on whole minutes), per thread.
int LocalOffsetSeconds(qint64 i_msecsSinceEpoch)
{
    thread_local qint64 t_minute = std::numeric_limits<qint64>::min();
    thread_local int t_offset = 0;
    const qint64 l_minute =
        i_msecsSinceEpoch >= 0 ? i_msecsSinceEpoch / kMinuteMs : (i_msecsSinceEpoch - kMinuteMs + 1) / kMinuteMs;
    if (l_minute != t_minute) {
        t_offset = QDateTime::fromMSecsSinceEpoch(i_msecsSinceEpoch, Qt::LocalTime).offsetFromUtc();
        t_minute = l_minute;
    }
    return t_offset;
}

// The local wall clock's reading at a time, whatever zone the time is given in.
QDateTime LocalWallClock(const QDateTime& i_time)
{
    if (i_time.timeSpec() == Qt::LocalTime || !i_time.isValid())
        return i_time;
    const qint64 l_msecs = i_time.toMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(l_msecs + qint64(LocalOffsetSeconds(l_msecs)) * 1000, Qt::UTC);
}

}

QDateTime Clock::Now()
{
    return s_setTime.isNull() ? QDateTime::currentDateTimeUtc() : s_setTime;
}

void Clock::Set(const QDateTime& i_now)
{
    s_setTime = i_now;
}

void Clock::Advance(qint64 i_milliseconds)
{
    if (!s_setTime.isNull())
        s_setTime = s_setTime.addMSecs(i_milliseconds);
}

QString Clock::ToText(const QDateTime& i_time)
{
    return QLocale::c().toString(LocalWallClock(i_time), kTextFormat);
}

QDateTime Clock::FromText(const QString& i_text)
{
    return QLocale::c().toDateTime(i_text, kTextFormat);
}
