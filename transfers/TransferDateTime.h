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

}
