// Arbitrary received byte streams, arriving in pieces, read by the server connection's own frame
// reader (lengths, partial frames, several frames in one read) and handled over the store its own
// schema declares. Every input starts a fresh connection attempt, logged in first when the first
// byte says so, and ends with the connection gone, so that nothing of one input lives on.
#include <QBuffer>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "server/Server.h"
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

void Arrive(Server& io_server, const char* ip_bytes, size_t i_size)
{
    QBuffer l_arrival;
    l_arrival.setData(ip_bytes, static_cast<int>(i_size));
    l_arrival.open(QIODevice::ReadOnly);
    io_server.ReadFrames(l_arrival);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Server* s_server = TestSupport::FuzzedServer("fuzz_server_stream");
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
    TestSupport::ClearFuzzedServerRun();
    return 0;
}
