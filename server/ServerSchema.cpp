// The store types the server connection writes, their relations, and what the
// data file keeps of them.
#include "server/Server.h"
#include "store/save/DataSaver.h"

#include "store/graph/Data.h"
#include "store/graph/SchemaDeclaration.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

namespace {

// The rest of the code names these types by plain strings, so a name changed here must be changed
// there too; the compiler will not notice a mismatch. A flag such as "is_tracked" carries no value
// and is marked true, while "user_count" holds a number and is marked false.
const TypeDeclaration kTypes[] = {
    {"user", PrimacyRoot, false},
    {"is_online", PrimacyLeaf, true},
    {"last_online_status_change", PrimacyLeaf, false},
    {"is_tracked", PrimacyLeaf, true},
    {"is_privileged", PrimacyLeaf, true},
    {"is_away", PrimacyLeaf, true},
    {"room", PrimacyRoot, false},
    {"room_autojoin", PrimacyLeaf, true},
    {"user_count", PrimacyLeaf, false},
    {"is_private", PrimacyLeaf, true},
    {"is_member", PrimacyLeaf, true},
    {"in_room", PrimacyLeaf, true},
    {"room_owner", PrimacyPassing, true},
    {"room_operators", PrimacyPassing, true},
    {"room_members", PrimacyPassing, true},
    {"is_owner", PrimacyLeaf, true},
    {"is_operator", PrimacyLeaf, true},
    {"average_download_speed", PrimacyLeaf, false},
    {"shared_file_count", PrimacyLeaf, false},
    {"country_code", PrimacyLeaf, false},
    {"in_user_list", PrimacyLeaf, true},
    {"user_list_group", PrimacyRoot, false},
    {"group_download_priority", PrimacyLeaf, false},
    {"is_ignored", PrimacyLeaf, true},
    {"accept_uploads", PrimacyLeaf, true},
};

// The two words give how many items of the first and of the second type may be linked. "user" to
// "country_code" is Many, One: many users share a country, each has one. "in_user_list" is One,
// One because groups hang on it: if users shared the item, they would share their groups too. The
// same holds for a room's owner, operator and member records.
const RelationDeclaration kRelations[] = {
    {"user", "is_online", Many, One},
    {"user", "last_online_status_change", Many, One},
    {"user", "is_tracked", Many, One},
    {"user", "is_privileged", Many, One},
    {"user", "average_download_speed", Many, One},
    {"user", "shared_file_count", Many, One},
    {"user", "country_code", Many, One},
    {"user", "in_user_list", One, One},
    {"user", "is_ignored", Many, One},
    {"user", "is_away", Many, One},
    {"in_user_list", "user_list_group", Many, Many},
    {"user_list_group", "group_download_priority", Many, One},
    {"user_list_group", "accept_uploads", Many, One},
    {"room", "user", Many, Many},
    {"room", "user_count", Many, One},
    {"room", "in_room", Many, One},
    {"room", "room_autojoin", Many, One},
    {"room", "room_owner", One, One},
    {"room", "room_operators", One, One},
    {"room", "room_members", One, One},
    {"room_owner", "user", Many, One},
    {"room_operators", "user", Many, Many},
    {"room_members", "user", Many, Many},
    {"room", "is_private", Many, One},
    {"room", "is_owner", Many, One},
    {"room", "is_operator", Many, One},
    {"room", "is_member", Many, One},
};

const TypeDeclaration kAddressRequestType = {"user_address_request", PrimacyLeaf, true};
// One request may cover many users, but a user belongs to one request at a time; GetUserAddress
// sends nothing while such a link exists.
const RelationDeclaration kAddressRequestRelation = {"user_address_request", "user", One, Many};

// A ticker is an item of its own between room and user, since its text belongs to the pair: a user
// with tickers in two rooms has two entries.
const TypeDeclaration kTickerTypes[] = {
    {"room_ticker", PrimacyPassing, true},
    {"room_ticker_text", PrimacyLeaf, false},
    {"room_ticker_order", PrimacyLeaf, false},
    {"ticker_order_counter", PrimacyLeaf, false},
};

const RelationDeclaration kTickerRelations[] = {
    {"room", "room_ticker", One, Many},
    {"room", "ticker_order_counter", Many, One},
    {"room_ticker", "room_ticker_text", Many, One},
    {"room_ticker", "room_ticker_order", Many, One},
    {"room_ticker", "user", Many, One},
};

}

// Each relation is declared after both of its types. The ticker relations also use "room" and
// "user", so kTypes has to come first.
void Server::CreateData()
{
    DeclareTypes(d, kTypes);
    DeclareRelations(d, kRelations);
    DeclareType(d, kAddressRequestType);
    DeclareRelation(d, kAddressRequestRelation);
    DeclareTypes(d, kTickerTypes);
    DeclareRelations(d, kTickerRelations);

    // A schema declared without a data saver (as in tests) simply saves nothing.
    if (dataSaver != nullptr) {
        // Users and rooms are registered through a connection: a room for its "room_autojoin", a
        // user for being listed or ignored. Passing state such as "is_online" or "in_room" is not
        // registered here, as the server reports it afresh.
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

    // Each start begins as available; an "away" written by SetAvailabilityStatus does not carry
    // over. Nothing is sent from here.
    Settings::Write(SettingKey::AvailabilityStatus, Value("available"));
}
