/*
 * Declares to the data store the item types and links used for peer connections, requests to
 * connect, searches with their answers, and messages not yet sent. Two constant tables hold it
 * all, one row for each type and one for each link, and Declare passes them on, types first. The
 * tables are tied together only by the spelling of the type names. A found file hangs at the end
 * of a chain: search_request leads to search_results, that to search_result, and that to its name,
 * folder and size.
 */
#include "peers/connections/PeerSchema.h"

#include "store/graph/SchemaDeclaration.h"

namespace {

constexpr TypeDeclaration kTypes[] = {
    {"uninitialized_socket", PrimacyRoot, false, false},
    {"peer_socket", PrimacyRoot, false, false},
    {"connection_open_time", PrimacyLeaf, false, true},
    {"last_activity_time", PrimacyRoot, false, true},
    {"is_obfuscated", PrimacyLeaf, true, true},
    {"peer_connection_request", PrimacyRoot, true, false},
    {"peer_connection_request_id", PrimacyLeaf, false, true},
    {"peer_connection_type", PrimacyLeaf, false, true},
    {"peer_connection_request_socket", PrimacyRoot, false, false},
    {"user_address", PrimacyLeaf, false, true},
    {"user_port", PrimacyLeaf, false, true},
    {"user_obfuscated_port", PrimacyLeaf, false, true},
    {"socket_creation_time", PrimacyLeaf, false, true},
    {"search_request", PrimacyRoot, false, false},
    {"search_request_text", PrimacyRoot, false, true},
    {"wishlist_search", PrimacyLeaf, true, true},
    {"search_results", PrimacyRoot, true, true},
    {"search_result", PrimacyPassing, true, true},
    {"search_results_user_available", PrimacyLeaf, false, true},
    {"search_results_user_speed", PrimacyLeaf, false, true},
    {"search_results_uploads_in_queue", PrimacyLeaf, false, true},
    {"search_result_file_name", PrimacyLeaf, false, true},
    {"search_result_file_folder", PrimacyLeaf, false, true},
    {"file_size", PrimacyLeaf, false, true},
    {"search_stopped", PrimacyLeaf, true, true},
    {"search_correlation", PrimacyPassing, true, true},
    {"correlation_text", PrimacyLeaf, false, true},
    {"correlation_rank", PrimacyLeaf, false, true},
    {"mpeg_version", PrimacyLeaf, false, true},
    {"channel_mode", PrimacyLeaf, false, true},
    {"audio_frequency", PrimacyLeaf, false, true},
    {"bitrate_mode", PrimacyLeaf, false, true},
    {"bitrate", PrimacyLeaf, false, true},
    {"length_seconds", PrimacyLeaf, false, true},
    {"unsent_message", PrimacyRoot, false, true},
    {"send_order", PrimacyLeaf, false, true},
    {"send_time", PrimacyLeaf, false, true},
    {"connect_to_peer_request", PrimacyRoot, true, true},
    {"connect_to_peer_request_status", PrimacyLeaf, false, true},
    {"connect_to_peer_request_socket", PrimacyRoot, false, true},
    {"indirect_connect_to_peer_request", PrimacyRoot, false, true},
};

// Most links give an item of the first type at most one partner of the second, shared by many.
constexpr RelationDeclaration kRelations[] = {
    {"peer_socket", "user", Many, One, false},
    {"peer_socket", "connection_open_time", Many, One, false},
    {"peer_socket", "last_activity_time", Many, One, false},
    {"peer_socket", "is_obfuscated", Many, One, false},
    {"uninitialized_socket", "is_obfuscated", Many, One, false},
    {"peer_connection_request", "peer_connection_request_id", Many, One, false},
    {"peer_connection_request", "peer_connection_request_socket", One, One, false},
    {"peer_connection_request", "user", Many, One, false},
    {"peer_connection_request", "peer_connection_type", Many, One, false},
    {"peer_connection_request", "is_obfuscated", Many, One, false},
    {"peer_connection_request_socket", "socket_creation_time", Many, One, false},
    {"user", "user_address", Many, One, false},
    {"user", "user_port", Many, One, false},
    {"user", "user_obfuscated_port", Many, One, false},
    {"search_request", "search_request_text", Many, One, false},
    {"search_request", "wishlist_search", Many, One, false},
    // An answer belongs to one search and a result to one answer; the owner takes them along.
    {"search_request", "search_results", One, Many, true},
    {"search_results", "search_result", One, Many, true},
    {"search_results", "user", Many, One, false},
    {"search_results", "search_results_user_available", Many, One, false},
    {"search_results", "search_results_user_speed", Many, One, false},
    {"search_results", "search_results_uploads_in_queue", Many, One, false},
    {"search_result", "search_result_file_name", Many, One, false},
    {"search_result", "search_result_file_folder", Many, One, false},
    {"search_result", "file_size", Many, One, false},
    {"search_request", "search_stopped", Many, One, false},
    {"search_request_text", "search_correlation", One, Many, false},
    {"search_correlation", "correlation_text", Many, One, false},
    {"search_correlation", "correlation_rank", Many, One, false},
    {"search_result", "bitrate_mode", Many, One, false},
    {"search_result", "bitrate", Many, One, false},
    {"search_result", "length_seconds", Many, One, false},
    {"unsent_message", "user", Many, One, false},
    {"unsent_message", "send_order", One, One, false},
    {"unsent_message", "send_time", Many, One, false},
    {"connect_to_peer_request", "connect_to_peer_request_status", Many, One, false},
    {"connect_to_peer_request", "connect_to_peer_request_socket", One, One, false},
    {"connect_to_peer_request", "user", Many, One, false},
    {"connect_to_peer_request", "peer_connection_type", Many, One, false},
    {"connect_to_peer_request", "indirect_connect_to_peer_request", One, One, false},
    {"connect_to_peer_request_socket", "socket_creation_time", Many, One, false},
    {"indirect_connect_to_peer_request", "send_time", Many, One, false},
    {"connect_to_peer_request_socket", "user", Many, One, false},
    {"connect_to_peer_request_socket", "peer_connection_type", Many, One, false},
    {"connect_to_peer_request_socket", "is_obfuscated", Many, One, false},
    {"indirect_connect_to_peer_request", "user", Many, One, false},
    {"indirect_connect_to_peer_request", "peer_connection_type", Many, One, false},
};

}

// The links also name "user", which kTypes does not declare: that type has to come from another
// declaration to the same Data.
void PeerSchema::Declare(Data& io_data)
{
    // Types go first because the links refer to them by name. Neither table states its length, so
    // a new row needs no count changed.
    DeclareTypes(io_data, kTypes);
    // The two counts of a row read from the first type to the second. Many, One lets two unsent
    // messages share one send_time, while One, One gives each a send_order of its own, so no two
    // hold the same place. One, Many turns it round: a search_request has many search_results,
    // each belonging to that request alone. The last value is true only for the two links from a
    // search to its answers and from an answer to its results, so removing a search takes both
    // levels with it.
    DeclareRelations(io_data, kRelations);
}
