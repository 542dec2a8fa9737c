// The store types the server connection writes, their relations, and what the
// data file keeps of them.
#include "server/Server.h"
#include "store/DataSaver.h"

#include "server/ServerServices.h"
#include "store/Data.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

namespace {

struct TypeDeclaration
{
    const char* name;
    int primacy;
    bool valueLess;
};

struct RelationDeclaration
{
    const char* type;
    bool typeEndMany;
    const char* otherType;
    bool otherEndMany;
};

const TypeDeclaration c_types[] = {
    {"user", 0, false},
    {"is_online", 2, true},
    {"last_online_status_change", 2, false},
    {"is_tracked", 2, true},
    {"is_privileged", 2, true},
    {"is_away", 2, true},
    {"room", 0, false},
    {"room_autojoin", 2, true},
    {"user_count", 2, false},
    {"is_private", 2, true},
    {"is_member", 2, true},
    {"in_room", 2, true},
    {"room_owner", 1, true},
    {"room_operators", 1, true},
    {"room_members", 1, true},
    {"is_owner", 2, true},
    {"is_operator", 2, true},
    {"average_download_speed", 2, false},
    {"shared_file_count", 2, false},
    {"country_code", 2, false},
    {"in_user_list", 2, true},
    {"user_list_group", 0, false},
    {"group_download_priority", 2, false},
    {"is_ignored", 2, true},
    {"accept_uploads", 2, true},
};

const RelationDeclaration c_relations[] = {
    {"user", true, "is_online", false},
    {"user", true, "last_online_status_change", false},
    {"user", true, "is_tracked", false},
    {"user", true, "is_privileged", false},
    {"user", true, "average_download_speed", false},
    {"user", true, "shared_file_count", false},
    {"user", true, "country_code", false},
    {"user", false, "in_user_list", false},
    {"user", true, "is_ignored", false},
    {"user", true, "is_away", false},
    {"in_user_list", true, "user_list_group", true},
    {"user_list_group", true, "group_download_priority", false},
    {"user_list_group", true, "accept_uploads", false},
    {"room", true, "user", true},
    {"room", true, "user_count", false},
    {"room", true, "in_room", false},
    {"room", true, "room_autojoin", false},
    {"room", false, "room_owner", false},
    {"room", false, "room_operators", false},
    {"room", false, "room_members", false},
    {"room_owner", true, "user", false},
    {"room_operators", true, "user", true},
    {"room_members", true, "user", true},
    {"room", true, "is_private", false},
    {"room", true, "is_owner", false},
    {"room", true, "is_operator", false},
    {"room", true, "is_member", false},
};

const TypeDeclaration c_addressRequestType = {"user_address_request", 2, true};
const RelationDeclaration c_addressRequestRelation = {"user_address_request", false, "user", true};

const TypeDeclaration c_tickerTypes[] = {
    {"room_ticker", 1, true},
    {"room_ticker_text", 2, false},
    {"room_ticker_order", 2, false},
    {"ticker_order_counter", 2, false},
};

const RelationDeclaration c_tickerRelations[] = {
    {"room", false, "room_ticker", true},
    {"room", true, "ticker_order_counter", false},
    {"room_ticker", true, "room_ticker_text", false},
    {"room_ticker", true, "room_ticker_order", false},
    {"room_ticker", true, "user", false},
};

void Declare(const TypeDeclaration& i_type)
{
    d.NewType(i_type.name, static_cast<Primacy>(i_type.primacy), i_type.valueLess, true);
}

void Relate(const RelationDeclaration& i_relation)
{
    d.GetType(i_relation.type)
        ->RelateToType(d.GetType(i_relation.otherType), i_relation.typeEndMany ? Many : One,
                       i_relation.otherEndMany ? Many : One, false);
}

}

void Server::CreateData()
{
    for (const TypeDeclaration& l_type : c_types)
        Declare(l_type);
    for (const RelationDeclaration& l_relation : c_relations)
        Relate(l_relation);
    Declare(c_addressRequestType);
    Relate(c_addressRequestRelation);
    for (const TypeDeclaration& l_type : c_tickerTypes)
        Declare(l_type);
    for (const RelationDeclaration& l_relation : c_tickerRelations)
        Relate(l_relation);

    // A schema declared without a data saver (as in tests) simply saves nothing.
    if (dataSaver != nullptr)
    {
        dataSaver->AddSavedType("room_autojoin");
        dataSaver->AddSavedByConnectionType("room", "room_autojoin");
        dataSaver->AddSavedType("in_user_list");
        dataSaver->AddSavedByConnectionType("user", "in_user_list");
        dataSaver->AddSavedType("user_list_group");
        dataSaver->AddSavedType("is_ignored");
        dataSaver->AddSavedByConnectionType("user", "is_ignored");
        dataSaver->AddSavedType("group_download_priority");
        dataSaver->AddSavedType("accept_uploads");
    }

    Settings::Write(SettingKey::AvailabilityStatus, Value("available"));
}
