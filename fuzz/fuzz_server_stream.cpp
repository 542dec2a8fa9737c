// Arbitrary received byte streams cut into frames as the server connection
// cuts them (lengths, partial frames, several frames in one read) and fed to
// its message handler, in every connection state, over the store its own
// schema declares.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>

#include "server/Server.h"
#include "store/FrameSplitter.h"
#include "tests/support/FuzzedServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Server* s_server = TestSupport::FuzzedServer("fuzz_server_stream");
    if (i_size < 2)
        return 0;

    // First byte: whether to start over from a fresh connection attempt.
    if (ip_data[0] & 1)
        s_server->Disconnect();
    if (s_server->State() == Server::StateDisconnected)
        s_server->Connect();

    // Second byte: how many bytes each read brings.
    const size_t l_piece = ip_data[1] % 64 + 1;
    const char* const lp_stream = reinterpret_cast<const char*>(ip_data + 2);
    const size_t l_length = i_size - 2;
    FrameSplitter l_splitter(Server::kMinFrameLength, Server::kMaxFrameLength);
    size_t l_offset = 0;
    while (l_offset < l_length) {
        const size_t l_read = std::min(l_piece, l_length - l_offset);
        size_t l_used = 0;
        while (l_used < l_read) {
            l_used += static_cast<size_t>(
                l_splitter.Feed(lp_stream + l_offset + l_used, static_cast<qint64>(l_read - l_used)));
            if (l_splitter.GetStatus() == FrameSplitter::Status::LengthOutOfRange)
                break;
            if (!l_splitter.HasFrame())
                break;
            MemStream& l_frame = l_splitter.Frame();
            int32_t l_code = 0;
            l_frame.Read(l_code);
            s_server->HandleMessage(l_code, l_frame);
            l_splitter.NextFrame();
        }
        if (l_splitter.GetStatus() == FrameSplitter::Status::LengthOutOfRange)
            break;
        l_offset += l_read;
    }
    TestSupport::ClearFuzzedServerRun();
    return 0;
}
