#include "transfers/TransferDateTime.h"

#include <QLocale>

namespace {

const QString kFormat = QStringLiteral("ddd MMM d HH:mm:ss yyyy");

}

namespace TransferDateTime {

QString ToText(const QDateTime& i_time)
{
    return QLocale::c().toString(i_time, kFormat);
}

QDateTime FromText(const QString& i_text)
{
    return QLocale::c().toDateTime(i_text, kFormat);
}

}
