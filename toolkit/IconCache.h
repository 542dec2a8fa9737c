#pragma once

#include <QIcon>
#include <QString>

// The pictures that many rows show alike (online and offline users, notes, flags, transfer marks),
// each made once from its resource and shared by every row that shows it. A QIcon made from a
// resource path opens, decodes and scales the image anew; made per row, that is most of the cost
// of a long list. GUI thread only.
class IconCache final
{
public:
    IconCache() = delete;

    // The icon of one of the program's resource paths, such as ":/icons/online_icon".
    static const QIcon& Icon(const QString& i_resource);
    static const QIcon& Icon(const char* ip_resource) { return Icon(QString::fromLatin1(ip_resource)); }

    // The flag of a country code, in any letter case; a null icon for an empty code or a code that
    // has no flag. Only the flags that exist are kept, so a peer's made-up codes cost nothing.
    static const QIcon& Flag(const QString& i_countryCode);

    // How many pictures are held: one per kind, however many rows show them.
    static int Size();
};
