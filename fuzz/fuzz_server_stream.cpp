// Arbitrary received byte streams cut into frames as the server connection
// cuts them (lengths, partial frames, several frames in one read) and fed to
// its message handler, in every connection state, over the store its own
// schema declares.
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

// What a run leaves in the store goes before the next, so runs stay alike.
const char* const kRunTypes[] = {"user", "room", "room_ticker", "peer_connection_request", "search_request_text",
                                  "search_correlation"};

Server* Setup()
{
    static int s_argc = 1;
    static char s_name[] = "fuzz_server_stream";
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

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Server* s_server = Setup();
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
    while (l_offset < l_length)
    {
        const size_t l_read = std::min(l_piece, l_length - l_offset);
        size_t l_used = 0;
        while (l_used < l_read)
        {
            l_used += static_cast<size_t>(l_splitter.Feed(lp_stream + l_offset + l_used, static_cast<qint64>(l_read - l_used)));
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
    for (const char* lp_type : kRunTypes)
        d.GetType(lp_type)->GetItems().Remove();
    return 0;
}
