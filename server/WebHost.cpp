/*
 * Builds page addresses, reading the environment at each call; a blank or unset host falls back to
 * kDefaultHost.
 */
#include "server/WebHost.h"

#include <QProcessEnvironment>

namespace WebHost {

QUrl PageUrl(const QString& i_pathAndQuery)
{
    QString l_host = QProcessEnvironment::systemEnvironment().value(QStringLiteral("QUILLFEN_WEB_HOST"));
    if (l_host.trimmed().isEmpty())
        l_host = QString::fromLatin1(kDefaultHost);
    return QUrl(QStringLiteral("http://") + l_host.trimmed() + i_pathAndQuery);
}

}
