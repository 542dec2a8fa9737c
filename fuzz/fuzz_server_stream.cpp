// Arbitrary received byte streams, arriving in pieces, read by the server connection's own frame
// reader (lengths, partial frames, several frames in one read) and handled over the store its own
// schema declares. Every input starts a fresh connection attempt, logged in first when the first
// byte says so, and ends with the connection gone, so that nothing of one input lives on. What the
// views are told of the login follows the connection's state throughout.
#include <QBuffer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/Server.h"
#include "server/ServerReach.h"
#include "tests/support/FuzzedServer.h"

namespace {

// An accepting login reply: its code, then accepted, greeting, address, hint and supporter.
const char kLoginReply[] = "\x12\x00\x00\x00"
                           "\x01\x00\x00\x00"
                           "\x01"
                           "\x00\x00\x00\x00"
                           "\x00\x00\x00\x00"
                           "\x00\x00\x00\x00"
                           "\x00";

// The views ask the server connection itself, no test having set an answer.
void CheckReach(const Server& i_server)
{
    if (ServerReach::IsLoggedIn() != (i_server.State() == Server::StateLoggedIn))
        std::abort();
}

void Arrive(Server& io_server, const char* ip_bytes, size_t i_size)
{
    QBuffer l_arrival;
    l_arrival.setData(ip_bytes, static_cast<int>(i_size));
    l_arrival.open(QIODevice::ReadOnly);
    io_server.ReadFrames(l_arrival);
    CheckReach(io_server);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Server* s_server = TestSupport::FuzzedServer("fuzz_server_stream");
    // No answer set: the views' question goes to the connection.
    ServerReach::SetProbe(nullptr);
    if (i_size < 2)
        return 0;
    s_server->Connect();
    // First byte: whether the server has accepted the login already.
    if (ip_data[0] & 1)
        Arrive(*s_server, kLoginReply, sizeof(kLoginReply) - 1);

    // Second byte: how many bytes each arrival brings.
    const size_t l_piece = ip_data[1] % 64 + 1;
    const char* const lp_stream = reinterpret_cast<const char*>(ip_data + 2);
    const size_t l_length = i_size - 2;
    for (size_t l_offset = 0; l_offset < l_length; l_offset += l_piece)
        Arrive(*s_server, lp_stream + l_offset, std::min(l_piece, l_length - l_offset));

    s_server->Disconnect();
    s_server->OnSocketError(QAbstractSocket::RemoteHostClosedError);
    CheckReach(*s_server);
    TestSupport::ClearFuzzedServerRun();
    return 0;
}
