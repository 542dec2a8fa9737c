#include "toolkit/IconCache.h"

#include <QFile>
#include <QHash>

namespace {

QHash<QString, QIcon>& Icons()
{
    static QHash<QString, QIcon> s_icons;
    return s_icons;
}

const QIcon& NullIcon()
{
    static const QIcon s_null;
    return s_null;
}

}

const QIcon& IconCache::Icon(const QString& i_resource)
{
    QHash<QString, QIcon>& l_icons = Icons();
    const auto l_known = l_icons.constFind(i_resource);
    if (l_known != l_icons.constEnd())
        return *l_known;
    return *l_icons.insert(i_resource, QIcon(i_resource));
}

const QIcon& IconCache::Flag(const QString& i_countryCode)
{
    if (i_countryCode.isEmpty())
        return NullIcon();
    const QString l_resource = QStringLiteral(":/resources/flags/%1.png").arg(i_countryCode.toLower());
    // The code comes from the server: only flags that exist are kept.
    if (!Icons().contains(l_resource) && !QFile::exists(l_resource))
        return NullIcon();
    return Icon(l_resource);
}

int IconCache::Size()
{
    return Icons().size();
}
