#pragma once

#include <QDateTime>
#include <QString>

// Date-times in the transfer records: local time as "Tue Jan 15 13:05:09 2013", always with English
// day and month names whatever the desktop's language, so that a text written under one locale reads
// back under any other.
namespace TransferDateTime {

QString ToText(const QDateTime& i_time);
// An invalid date-time for a text that does not parse.
QDateTime FromText(const QString& i_text);

// Whether i_intervalMs have passed from i_since to i_now. The stamps follow the wall clock, which the
// user or the system may set back: a stamp that lies ahead of now, or one that does not read, counts
// as long past, so that a clock set back never holds anything up until it catches up again.
bool HasElapsed(const QDateTime& i_since, const QDateTime& i_now, qint64 i_intervalMs);
// Whether a time scheduled at most i_longestDelayMs ahead has come; one further ahead than that was
// scheduled before the clock was set back, and has come too.
bool IsDue(const QDateTime& i_scheduled, const QDateTime& i_now, qint64 i_longestDelayMs);

}
