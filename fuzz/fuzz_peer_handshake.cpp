// Arbitrary first messages of an accepted connection, plain or obfuscated, handled as the peer
// handshake over the messenger's own schema, with pending indirect requests of each type for the
// answers to find.
#include <QTcpSocket>

#include <cstddef>
#include <cstdint>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/SettingKeys.h"
#include "store/Store.h"
#include "tests/support/FuzzedMessenger.h"

namespace {

// Tokens 1, 2 and 3 wait for answers of type "P", "F" and "D"; 2 and 3 still have their attempt.
void AddPendingRequests()
{
    const char* const l_types[] = {"P", "F", "D"};
    for (unsigned int l_token = 1; l_token <= 3; ++l_token) {
        const ItemPtr l_user = d["user"]->GetItem(Value("bob"));
        const ItemPtr l_type = d["peer_connection_type"]->GetItem(Value(l_types[l_token - 1]));
        const ItemPtr l_indirect = d["indirect_connect_to_peer_request"]->GetItem(Value(l_token));
        l_indirect.Connect(l_user);
        l_indirect.Connect(l_type);
        if (l_token == 1)
            continue;
        const ItemPtr l_request = d["connect_to_peer_request"]->NewItem();
        l_request.Connect(l_user);
        l_request.Connect(l_type);
        l_request.Connect(l_indirect);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static PeerMessenger* s_messenger = TestSupport::FuzzedMessenger("fuzz_peer_handshake");
    if (i_size < 1)
        return 0;
    AddPendingRequests();
    QTcpSocket l_socket;
    const ItemPtr l_item = d["uninitialized_socket"]->NewItem(Value(static_cast<QTcpSocket*>(&l_socket)));
    if (ip_data[0] & 1)
        l_item.Connect(d["is_obfuscated"]->GetGlobalNullItem());

    MemStream l_message;
    l_message.WriteBuffer(ip_data + 1, i_size - 1);
    s_messenger->HandleMessage(&l_socket, l_message);

    // Whatever the handshake made of the socket goes with it; the deferred deletion goes with the
    // socket object.
    s_messenger->DisposeOfSocket(&l_socket);
    for (const char* lp_type : {"connect_to_peer_request", "indirect_connect_to_peer_request", "user"})
        d[lp_type]->RemoveAllItems();
    return 0;
}
