// Arbitrary byte streams on an accepted peer connection, plain or obfuscated, arriving in pieces on
// a loopback socket that the peer messenger reads with its own read loop: the handshake, every
// later message, and on a file connection the transfer token, until the messenger closes it.
#include <QTcpSocket>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/Store.h"
#include "tests/support/FuzzConnection.h"
#include "tests/support/FuzzedMessenger.h"

namespace {

PeerMessenger* Setup()
{
    PeerMessenger* const lp_messenger = TestSupport::FuzzedMessenger("fuzz_peer_stream");
    // Receivers for the connections the messenger hands over, so that it reads their first bytes; a
    // receiver owns what it is given.
    QObject::connect(lp_messenger, &PeerMessenger::FileConnectionRequested,
                     [](QString, QTcpSocket* ip_socket, uint) { ip_socket->deleteLater(); });
    QObject::connect(lp_messenger, &PeerMessenger::DNetConnectionRequested,
                     [](QString, QTcpSocket* ip_socket) { ip_socket->deleteLater(); });
    return lp_messenger;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static PeerMessenger* s_messenger = Setup();
    if (i_size < 2)
        return 0;
    const bool l_obfuscated = ip_data[0] & 1;
    const size_t l_piece = ip_data[1] % 32 + 1;
    {
        TestSupport::FuzzConnection l_connection;
        if (l_connection.Socket() == nullptr)
            return 0;
        s_messenger->AcceptSocket(l_connection.Socket(), l_obfuscated);
        const char* const lp_stream = reinterpret_cast<const char*>(ip_data + 2);
        const size_t l_length = i_size - 2;
        for (size_t l_offset = 0; l_offset < l_length; l_offset += l_piece) {
            if (!l_connection.Deliver(lp_stream + l_offset, std::min(l_piece, l_length - l_offset)))
                break;
        }
        if (QTcpSocket* const lp_socket = l_connection.Socket())
            s_messenger->DisposeOfSocket(lp_socket);
    }
    d["user"]->RemoveAllItems();
    return 0;
}
