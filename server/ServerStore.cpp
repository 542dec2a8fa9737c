/*
 * Maps user and room names, flags and values onto the store's graph, with GetItem behind the
 * creating lookups and HasItem behind the others.
 */
#include "server/ServerStore.h"

#include "store/graph/Data.h"
#include "store/graph/Type.h"

namespace ServerStore {

ItemPtr User(const QString& i_name)
{
    return d.GetType("user")->GetItem(Value(i_name));
}

ItemPtr Room(const QString& i_name)
{
    return d.GetType("room")->GetItem(Value(i_name));
}

ItemPtr ExistingUser(const QString& i_name)
{
    return d.GetType("user")->HasItem(Value(i_name));
}

ItemPtr ExistingRoom(const QString& i_name)
{
    return d.GetType("room")->HasItem(Value(i_name));
}

bool IsIgnored(const QString& i_name)
{
    const ItemPtr l_user = ExistingUser(i_name);
    // The null check comes first, so an unknown name answers false.
    return l_user.IsNotNull() && l_user.IsConnected(std::string("is_ignored"));
}

void SetFlag(ItemPtr i_owner, const char* ip_flag)
{
    i_owner.NewItem(ip_flag);
}

void ClearFlag(ItemPtr i_owner, const char* ip_flag)
{
    i_owner.Disconnect(std::string(ip_flag));
}

void GiveValue(ItemPtr i_owner, const char* ip_type, const Value& i_value)
{
    i_owner += d.GetType(ip_type)->GetItem(i_value);
}

void ReplaceUsers(ItemPtr i_record, const std::set<QString>& i_users)
{
    // Old links go first: when {a, b} becomes {b, c}, a must not stay. An empty set leaves no
    // users.
    i_record.Disconnect(std::string("user"));
    for (const QString& l_name : i_users)
        i_record += User(l_name);
}

}
