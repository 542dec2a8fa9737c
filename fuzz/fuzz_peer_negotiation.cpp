// Arbitrary bodies of the user-information and transfer-negotiation messages fed to the peer
// messenger's parsers, with a receiver that copies every picture it is handed.
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzStore.h"

namespace {

// The family's codes, chosen by the first byte.
constexpr quint32 kCodes[] = {15, 16, 40, 41, 43, 44, 46, 50, 51, 60};

PeerMessenger* Setup()
{
    TestSupport::StartFuzzStore("fuzz_peer_negotiation");
    auto* lp_messenger = new PeerMessenger;
    static std::vector<char> s_picture;
    QObject::connect(lp_messenger, &PeerMessenger::UserInfoReceived,
                     [](QString, QString, bool, char* ip_picture, int i_length, int, int, bool) {
                         if (ip_picture)
                             s_picture.assign(ip_picture, ip_picture + i_length);
                     });
    return lp_messenger;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static PeerMessenger* s_messenger = Setup();
    if (i_size < 1)
        return 0;
    const quint32 l_code = kCodes[ip_data[0] % (sizeof(kCodes) / sizeof(kCodes[0]))];
    MemStream l_body;
    l_body.WriteBuffer(ip_data + 1, i_size - 1);
    s_messenger->HandleNegotiationMessage(QStringLiteral("fuzzer"), l_code, l_body);
    return 0;
}
