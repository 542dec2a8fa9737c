// Arbitrary byte streams on an accepted peer connection, plain or obfuscated, read as the frame
// reader reads them: the first frame under the handshake's limit goes to the handshake, every
// later one to the message handler, until a frame is refused or a handler closes the connection.
#include <QTcpSocket>

#include <cstddef>
#include <cstdint>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/FrameSplitter.h"
#include "store/Store.h"
#include "tests/support/FuzzedMessenger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static PeerMessenger* s_messenger = TestSupport::FuzzedMessenger("fuzz_peer_stream");
    if (i_size < 2)
        return 0;
    const bool l_obfuscated = ip_data[0] & 1;
    const size_t l_piece = ip_data[1] % 32 + 1;
    QTcpSocket l_socket;
    const ItemPtr l_item = d["uninitialized_socket"]->NewItem(Value(static_cast<QTcpSocket*>(&l_socket)));
    if (l_obfuscated)
        l_item.Connect(d["is_obfuscated"]->GetGlobalNullItem());

    FrameSplitter l_splitter(0, PeerMessenger::kMaxHandshakeLength);
    l_splitter.SetObfuscated(l_obfuscated);
    const char* const lp_stream = reinterpret_cast<const char*>(ip_data + 2);
    const size_t l_length = i_size - 2;
    size_t l_offset = 0;
    bool l_open = true;
    while (l_open && l_offset < l_length) {
        l_offset += static_cast<size_t>(
            l_splitter.Feed(lp_stream + l_offset, static_cast<qint64>(std::min(l_piece, l_length - l_offset))));
        if (l_splitter.GetStatus() == FrameSplitter::Status::LengthOutOfRange)
            break;
        if (!l_splitter.HasFrame())
            continue;
        l_open = s_messenger->HandleMessage(&l_socket, l_splitter.TakeFrame());
        l_splitter.SetLengthLimits(0, FrameSplitter::kMaxFrameLength);
    }

    s_messenger->DisposeOfSocket(&l_socket);
    d["user"]->RemoveAllItems();
    return 0;
}
