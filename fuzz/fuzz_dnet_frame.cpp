// Arbitrary byte streams on a distributed-network connection, cut into frames as the manager's
// reader cuts them and handled as from the server, a parent candidate or a child (the first byte
// chooses), until a frame is refused or the handler ends the connection.
#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

#include <cstddef>
#include <cstdint>

#include "peers/DNetManager.h"
#include "server/Server.h"
#include "store/DataSaver.h"
#include "store/MemStream.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzApplication.h"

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
    if (i_size < 1)
        return 0;
    const Mode l_mode = static_cast<Mode>(ip_data[0] % 3);
    const char* const lp_stream = reinterpret_cast<const char*>(ip_data + 1);
    const qint64 l_length = static_cast<qint64>(i_size - 1);

    QPointer<QTcpSocket> l_socket(new QTcpSocket);
    if (l_mode == FromCandidate)
        s_manager->OnDNetConnectionAccepted(QStringLiteral("fuzz_parent"), l_socket);
    else if (l_mode == FromChild)
        s_manager->OnDNetConnectionRequested(QStringLiteral("fuzz_child"), l_socket);

    qint64 l_offset = 0;
    for (;;) {
        qint32 l_frameLength = 0;
        const DNetManager::FrameStatus l_status =
            DNetManager::InspectFrame(lp_stream + l_offset, l_length - l_offset, l_frameLength);
        if (l_status != DNetManager::FrameStatus::Whole)
            break;
        MemStream l_frame;
        l_frame.WriteBuffer(lp_stream + l_offset + 4, static_cast<size_t>(l_frameLength));
        l_offset += 4 + l_frameLength;
        if (l_mode == FromServer) {
            s_manager->HandleMessage(nullptr, l_frame);
            continue;
        }
        if (!l_socket || !s_manager->OwnsSocket(l_socket))
            break;
        if (l_mode == FromCandidate)
            s_manager->HandleMessage(l_socket, l_frame);
        else
            s_manager->HandleChildMessage(l_socket, l_frame);
    }

    // The connection ends as a closed one does, and every trace of it goes.
    if (l_socket && s_manager->OwnsSocket(l_socket))
        emit l_socket->disconnected();
    if (l_socket && l_mode == FromServer)
        delete l_socket;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const char* lp_type : {"dnet_global", "dnet_child", "dnet_parent_candidate", "user"})
        d[lp_type]->GetItems().Remove();
    return 0;
}
