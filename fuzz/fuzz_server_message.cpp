// Arbitrary received frames fed to the server connection's message handler,
// in every connection state, over the store its own schema declares.
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "server/Server.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"

namespace {

Server* Setup()
{
    static int s_argc = 1;
    static char s_name[] = "fuzz_server_message";
    static char* s_argv[] = {s_name, nullptr};
    static QCoreApplication s_application(s_argc, s_argv);
    Settings::DeclareTypes(d);
    Server::CreateData();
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
    if (i_size < 5)
        return 0;

    // First byte: whether to start over from a fresh connection attempt.
    if (ip_data[0] & 1)
        s_server->Disconnect();
    if (s_server->State() == Server::StateDisconnected)
        s_server->Connect();

    int32_t l_code = 0;
    std::memcpy(&l_code, ip_data + 1, 4);
    MemStream l_payload;
    l_payload.WriteBuffer(ip_data + 5, i_size - 5);
    s_server->HandleMessage(l_code, l_payload);
    return 0;
}
