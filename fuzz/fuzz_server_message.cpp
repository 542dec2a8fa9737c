// Arbitrary received frames fed to the server connection's message handler,
// either one frame with a code picked from the handled ones, or a byte stream
// cut into frames as the connection cuts them (lengths, partial frames,
// several frames in one read), in every connection state, over the store its
// own schema declares and the peer messenger's types that the handlers write.
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>

#include "server/Server.h"
#include "store/FrameSplitter.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/PeerTypesForServer.h"

namespace {

// Every code the handler acts on, the login first, then one it drops, so each
// input reaches a handler through one byte.
const int32_t c_codes[] = {1,  3,  5,  7,  13,  14,  15,  16,  17,  18,  22,  26,  36,  64,
                           66, 69, 83, 84, 92,  93,  102, 104, 113, 114, 128, 130, 133, 134,
                           135, 139, 140, 141, 143, 144, 145, 146, 148, 153, 1001, 2};

// What a run leaves in the store goes before the next, so runs stay alike.
const char* const c_runTypes[] = {"user", "room", "room_ticker", "peer_connection_request", "search_request_text",
                                  "search_correlation"};

Server* Setup()
{
    static int s_argc = 1;
    static char s_name[] = "fuzz_server_message";
    static char* s_argv[] = {s_name, nullptr};
    static QCoreApplication s_application(s_argc, s_argv);
    Settings::DeclareTypes(d);
    Server::CreateData();
    PeerTypesForServer::Declare(d);
    Settings::Write(SettingKey::Username, Value("fuzzer"));
    Settings::Write(SettingKey::Password, Value("fuzzer"));
    // Nothing listens there and the event loop never runs, so the connection
    // stays "connecting" until a login reply moves it on.
    qputenv("QUILLFEN_SERVER", "127.0.0.1:9");
    return new Server;
}

// One frame: the code from the table, or given in full when the first byte asks.
void FeedFrame(Server* ip_server, const uint8_t* ip_data, size_t i_size)
{
    int32_t l_code = c_codes[ip_data[1] % (sizeof(c_codes) / sizeof(c_codes[0]))];
    size_t l_offset = 2;
    if ((ip_data[0] & 2) && i_size >= 6)
    {
        std::memcpy(&l_code, ip_data + 2, 4);
        l_offset = 6;
    }
    MemStream l_payload;
    l_payload.WriteBuffer(ip_data + l_offset, i_size - l_offset);
    ip_server->HandleMessage(l_code, l_payload);
}

// A byte stream; the second byte says how many bytes each read brings.
void FeedStream(Server* ip_server, const uint8_t* ip_data, size_t i_size)
{
    const size_t l_piece = ip_data[1] % 64 + 1;
    const char* const lp_stream = reinterpret_cast<const char*>(ip_data + 2);
    const size_t l_length = i_size - 2;
    FrameSplitter l_splitter(Server::c_minFrameLength, Server::c_maxFrameLength);
    size_t l_offset = 0;
    while (l_offset < l_length)
    {
        const size_t l_read = std::min(l_piece, l_length - l_offset);
        size_t l_used = 0;
        while (l_used < l_read)
        {
            l_used += static_cast<size_t>(l_splitter.Feed(lp_stream + l_offset + l_used, static_cast<qint64>(l_read - l_used)));
            if (l_splitter.GetStatus() == FrameSplitter::Status::LengthOutOfRange)
                return;
            if (!l_splitter.HasFrame())
                break;
            MemStream& l_frame = l_splitter.Frame();
            int32_t l_code = 0;
            l_frame.Read(l_code);
            ip_server->HandleMessage(l_code, l_frame);
            l_splitter.NextFrame();
        }
        l_offset += l_read;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Server* s_server = Setup();
    if (i_size < 2)
        return 0;

    // First byte: whether to start over from a fresh connection attempt,
    // whether the code is picked from the table or given in full, and whether
    // the rest is one frame or a stream.
    if (ip_data[0] & 1)
        s_server->Disconnect();
    if (s_server->State() == Server::StateDisconnected)
        s_server->Connect();

    if (ip_data[0] & 4)
        FeedStream(s_server, ip_data, i_size);
    else
        FeedFrame(s_server, ip_data, i_size);

    for (const char* lp_type : c_runTypes)
        d.GetType(lp_type)->GetItems().Remove();
    return 0;
}
