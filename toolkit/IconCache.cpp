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
    // By the code as it came, so that a long list pays one look-up a row and no path text. Only
    // codes with a flag are kept: a few letter-case spellings of each flag at the most.
    static QHash<QString, const QIcon*> s_byCode;
    const auto l_known = s_byCode.constFind(i_countryCode);
    if (l_known != s_byCode.constEnd())
        return **l_known;
    const QString l_resource = QStringLiteral(":/resources/flags/%1.png").arg(i_countryCode.toLower());
    // The code comes from the server: only flags that exist are kept.
    if (!Icons().contains(l_resource) && !QFile::exists(l_resource))
        return NullIcon();
    const QIcon& l_flag = Icon(l_resource);
    s_byCode.insert(i_countryCode, &l_flag);
    return l_flag;
}

int IconCache::Size()
{
    return Icons().size();
}
