// Arbitrary byte streams on a distributed-network connection, handled as from the server, a parent
// candidate or a child (the first byte chooses). A candidate's or child's bytes arrive in pieces on a
// loopback socket that the manager reads with its own reader, until it refuses a frame or the
// handler ends the connection.
#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "peers/dnet/DNetManager.h"
#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzApplication.h"
#include "tests/support/FuzzConnection.h"

namespace {

// Writes to the unconnected test socket warn on every frame.
void Quiet(QtMsgType, const QMessageLogContext&, const QString&)
{}

DNetManager* Setup()
{
    TestSupport::StartFuzzApplication("fuzz_dnet_frame");
    static DataSaver s_dataSaver;
    qInstallMessageHandler(Quiet);
    Settings::DeclareTypes(d);
    Server::CreateData();
    // The address types the possible-parents list writes, as the peer messenger declares them.
    for (const char* lp_type : {"user_address", "user_port", "user_obfuscated_port"}) {
        d.NewType(lp_type, PrimacyLeaf, false, true);
        d["user"]->RelateToType(d[lp_type], Many, One);
    }
    return new DNetManager;
}

enum Mode
{
    FromServer = 0,
    FromCandidate = 1,
    FromChild = 2
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static DNetManager* s_manager = Setup();
    if (i_size < 2)
        return 0;
    const Mode l_mode = static_cast<Mode>(ip_data[0] % 3);
    const size_t l_piece = static_cast<size_t>(ip_data[1]) * 64 + 1;
    const char* const lp_stream = reinterpret_cast<const char*>(ip_data + 2);
    const size_t l_length = i_size - 2;

    if (l_mode == FromServer) {
        // The server relays whole frames, cut as the manager's reader cuts them.
        size_t l_offset = 0;
        for (;;) {
            qint32 l_frameLength = 0;
            const DNetManager::FrameStatus l_status = DNetManager::InspectFrame(
                lp_stream + l_offset, static_cast<qint64>(l_length - l_offset), l_frameLength);
            if (l_status != DNetManager::FrameStatus::Whole)
                break;
            MemStream l_frame;
            l_frame.WriteBuffer(lp_stream + l_offset + 4, static_cast<size_t>(l_frameLength));
            l_offset += 4 + static_cast<size_t>(l_frameLength);
            s_manager->HandleMessage(nullptr, l_frame);
        }
    } else {
        // A parent candidate or a child sends on a connection the manager reads itself.
        TestSupport::FuzzConnection l_connection;
        if (QTcpSocket* const lp_socket = l_connection.Socket()) {
            if (l_mode == FromCandidate)
                s_manager->OnDNetConnectionAccepted(QStringLiteral("fuzz_parent"), lp_socket);
            else
                s_manager->OnDNetConnectionRequested(QStringLiteral("fuzz_child"), lp_socket);
            for (size_t l_offset = 0; l_offset < l_length; l_offset += l_piece) {
                if (!l_connection.Socket() || !s_manager->OwnsSocket(l_connection.Socket()))
                    break;
                if (!l_connection.Deliver(lp_stream + l_offset, std::min(l_piece, l_length - l_offset)))
                    break;
            }
            // The connection ends as a closed one does, and every trace of it goes.
            if (l_connection.Socket() && s_manager->OwnsSocket(l_connection.Socket()))
                l_connection.Socket()->abort();
        }
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const char* lp_type : {"dnet_global", "dnet_child", "dnet_parent_candidate", "user"})
        d[lp_type]->GetItems().Remove();
    return 0;
}
