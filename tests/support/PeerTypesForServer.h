#pragma once

#include "store/graph/SchemaDeclaration.h"

// The peer messenger's types that the server's message handlers write (users'
// addresses, relayed connection requests, related searches), as the peer
// messenger declares them, for programs that run the server without it. Needs
// the server's schema (user) declared first.
// Header-only, so the fuzz targets can use it too.
namespace PeerTypesForServer {

// The search records the server's requests fill in, as the peer messenger declares them.
inline const TypeDeclaration kSearchTypes[] = {
    {"search_request", PrimacyRoot, false, false},
    {"search_request_text", PrimacyRoot, false, true},
    {"wishlist_search", PrimacyLeaf, true, true},
};

inline const RelationDeclaration kSearchRelations[] = {
    {"search_request", "search_request_text", Many, One},
    {"search_request", "wishlist_search", Many, One},
};

inline const TypeDeclaration kPeerTypes[] = {
    {"peer_connection_request", PrimacyRoot, true, false},
    {"peer_connection_request_id", PrimacyLeaf, false, true},
    {"peer_connection_type", PrimacyLeaf, false, true},
    {"user_address", PrimacyLeaf, false, true},
    {"user_port", PrimacyLeaf, false, true},
    {"user_obfuscated_port", PrimacyLeaf, false, true},
    {"search_correlation", PrimacyPassing, true, true},
    {"correlation_text", PrimacyLeaf, false, true},
    {"correlation_rank", PrimacyLeaf, false, true},
};

inline const RelationDeclaration kPeerRelations[] = {
    {"peer_connection_request", "peer_connection_request_id", Many, One},
    {"peer_connection_request", "user", Many, One},
    {"peer_connection_request", "peer_connection_type", Many, One},
    {"user", "user_address", Many, One},
    {"user", "user_port", Many, One},
    {"user", "user_obfuscated_port", Many, One},
    {"search_request_text", "search_correlation", One, Many},
    {"search_correlation", "correlation_text", Many, One},
    {"search_correlation", "correlation_rank", Many, One},
};

inline void Declare(Data& io_store)
{
    DeclareTypes(io_store, kSearchTypes);
    DeclareRelations(io_store, kSearchRelations);
    DeclareTypes(io_store, kPeerTypes);
    DeclareRelations(io_store, kPeerRelations);
}

}
