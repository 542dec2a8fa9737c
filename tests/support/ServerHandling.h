#pragma once

#include <QByteArray>
#include <QString>

#include "server/Server.h"
#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"
#include "store/Store.h"

// Hands received messages straight to a Server's handler, and reads back what
// the handlers wrote, for the tests of the server's received messages.
namespace ServerHandling {

// One received frame's code and payload, as the frame reader passes them.
inline void Handle(Server& io_server, int i_code, const QByteArray& i_payload)
{
    MemStream l_payload;
    l_payload.WriteBuffer(i_payload.constData(), static_cast<size_t>(i_payload.size()));
    io_server.HandleMessage(i_code, l_payload);
}

inline ItemPtr User(const QString& i_name)
{
    return d.GetType("user")->HasItem(Value(i_name));
}

inline ItemPtr Room(const QString& i_name)
{
    return d.GetType("room")->HasItem(Value(i_name));
}

// The value text of the owner's item of that type; empty when it has none.
inline QString ValueOf(ItemPtr i_owner, const char* ip_type)
{
    return i_owner[ip_type].AsString();
}

// The names (values) of the items of the named type connected to i_item, in text order.
inline QStringList NamesOf(ItemPtr i_item, const char* ip_type)
{
    QStringList l_names;
    for (ItemPtr l_other : i_item.GetItems(ip_type))
        l_names.append(l_other.AsString());
    l_names.sort();
    return l_names;
}

}
