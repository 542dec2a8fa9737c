#pragma once

#include "store/base/Clock.h"
#include "store/Store.h"

#include <QDateTime>
#include <QString>

#include <limits>

class QTcpSocket;

// The store items by which the parts that speak to other clients name users, connections and the
// times of attempts.
namespace PeerItems {

inline ItemPtr UserItem(const QString& i_name)
{
    return d["user"]->GetItem(Value(i_name));
}

inline ItemPtr SocketItem(const char* ip_type, QTcpSocket* ip_socket)
{
    return d[ip_type]->HasItem(Value(ip_socket));
}

inline ItemPtr ObfuscatedFlag()
{
    return d["is_obfuscated"]->GetGlobalNullItem();
}

inline QString ObfuscatedPrefix(bool i_obfuscated)
{
    return i_obfuscated ? QStringLiteral("obfuscated ") : QString();
}

inline ItemPtr TimeItem(const char* ip_type, const QDateTime& i_time)
{
    return d[ip_type]->GetItem(Value(Clock::ToText(i_time)));
}

// Milliseconds from a stamp written by Clock::ToText to i_now; a stamp that cannot be read counts
// as expired, so that nothing waits for ever on it.
inline qint64 AgeOf(ItemPtr i_stamp, const QDateTime& i_now)
{
    const QDateTime l_stamp = Clock::FromText(i_stamp.AsString());
    if (!l_stamp.isValid())
        return std::numeric_limits<qint64>::max();
    return l_stamp.msecsTo(i_now);
}

}
