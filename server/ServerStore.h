#pragma once

#include <QString>

#include <set>

#include "store/graph/ItemPtr.h"
#include "store/graph/Value.h"

// The few store writes every server message handler makes, named as the
// handlers think of them. Names are stored as their UTF-8 bytes.
namespace ServerStore {

// The user or room of that name, created when absent.
ItemPtr User(const QString& i_name);
ItemPtr Room(const QString& i_name);
// Looked up without creating: null when absent.
ItemPtr ExistingUser(const QString& i_name);
ItemPtr ExistingRoom(const QString& i_name);

// Whether the named user exists and is ignored; never creates the user.
bool IsIgnored(const QString& i_name);

// Connects i_owner to the flag's one shared item; nothing happens when set.
void SetFlag(ItemPtr i_owner, const char* ip_flag);
// Disconnects i_owner from every item of the flag type.
void ClearFlag(ItemPtr i_owner, const char* ip_flag);
// Connects i_owner to the item of that type and value (created when absent),
// which replaces the owner's earlier value of that type.
void GiveValue(ItemPtr i_owner, const char* ip_type, const Value& i_value);
// A room's owner, operators or members record links exactly these users
// afterwards, connected in text order.
void ReplaceUsers(ItemPtr i_record, const std::set<QString>& i_users);

}
