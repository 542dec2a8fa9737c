#pragma once

#include <QDateTime>
#include <QString>

// The time every stamp and time-out reads, so that tests can set it instead of waiting. Stamps kept
// as store text use one fixed form with one-second resolution in local time, the same in every locale.
class Clock final
{
public:
    Clock() = delete;

    // The set time while one is set, else the system's time in UTC: reading the local time re-reads the
    // zone's file each time, and a time is compared far more often than it is shown.
    static QDateTime Now();
    // Makes Now return this time; a null date-time goes back to the system clock.
    static void Set(const QDateTime& i_now);
    // Moves a set time on (tests).
    static void Advance(qint64 i_milliseconds);

    // "Sat Dec 12 13:29:09 2026" in local time and the C locale, whatever zone the time is given in and
    // whatever the user's locale.
    static QString ToText(const QDateTime& i_time);
    // The time of a text written by ToText; a null date-time for anything else.
    static QDateTime FromText(const QString& i_text);
};
