#include "store/Clock.h"

#include <QLocale>

namespace {

QDateTime s_setTime;

// Qt's text date form, spelled out so that a translated day or month name never enters the store.
const QString kTextFormat = QStringLiteral("ddd MMM d HH:mm:ss yyyy");

}

QDateTime Clock::Now()
{
    return s_setTime.isNull() ? QDateTime::currentDateTime() : s_setTime;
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
    return QLocale::c().toString(i_time, kTextFormat);
}

QDateTime Clock::FromText(const QString& i_text)
{
    return QLocale::c().toDateTime(i_text, kTextFormat);
}
