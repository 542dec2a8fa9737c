/*
 * On destruction, removes the store items of four types whose value is this socket's address,
 * taken as QTcpSocket*, and passes over types that the store lacks.
 */
#include "peers/connections/PeerSocket.h"

#include "store/graph/Data.h"
#include "store/Store.h"

PeerSocket::~PeerSocket()
{
    const Value l_address(static_cast<QTcpSocket*>(this));
    for (const char* lp_type :
         {"peer_connection_request_socket", "uninitialized_socket", "peer_socket", "connect_to_peer_request_socket"}) {
        Type* const lp_socketType = d.HasType(lp_type);
        if (!lp_socketType)
            continue;
        const ItemPtr l_item = lp_socketType->HasItem(l_address);
        if (l_item.IsNotNull())
            l_item.Remove();
    }
}
