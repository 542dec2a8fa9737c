// Arbitrary received frames fed to the server connection's message handler,
// connecting or logged in, over the store its own schema declares and the
// peer messenger's types that the handlers write.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/Server.h"
#include "tests/support/FuzzedServer.h"

namespace {

// Every code the handler acts on, the login first, then one it drops, so each
// input reaches a handler through one byte.
const int32_t kCodes[] = {1,   3,   5,   7,   13,  14,  15,  16,  17,  18,  22,  26,   36,  41,
                          64,  66,  69,  83,  84,  92,  93,  102, 104, 113, 114, 128,  130, 133,
                          134, 135, 139, 140, 141, 143, 144, 145, 146, 148, 153, 1001, 2};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Server* s_server = TestSupport::FuzzedServer("fuzz_server_message");
    if (i_size < 2)
        return 0;

    // Every input starts a fresh connection attempt, and the first byte says whether the server
    // has accepted the login already and whether the code is picked from the table or given in full.
    s_server->Connect();
    if (ip_data[0] & 1) {
        MemStream l_accepted;
        l_accepted.Write(quint8(1));
        s_server->HandleMessage(1, l_accepted);
    }

    int32_t l_code = kCodes[ip_data[1] % (sizeof(kCodes) / sizeof(kCodes[0]))];
    size_t l_offset = 2;
    if ((ip_data[0] & 2) && i_size >= 6) {
        std::memcpy(&l_code, ip_data + 2, 4);
        l_offset = 6;
    }
    MemStream l_payload;
    l_payload.WriteBuffer(ip_data + l_offset, i_size - l_offset);
    s_server->HandleMessage(l_code, l_payload);

    // The connection goes, so that nothing of one input lives on into the next.
    s_server->Disconnect();
    s_server->OnSocketError(QAbstractSocket::RemoteHostClosedError);
    TestSupport::ClearFuzzedServerRun();
    return 0;
}
