// Strangers reaching the listening ports on 127.0.0.1: connections opened to the plain or the
// obfuscated port, bytes arriving in pieces the input sizes, ends closed early or half-closed, the
// event loop turned between, and the server answering the questions about claimed names late (the
// name placed at the connection's address, elsewhere, or offline), asking for a connection to
// ourselves, or passing on what the distributed network sends (its messages, possible parents, which
// are ourselves too, delivery reports, resets). The first byte picks the bounds, the usual ones or
// ones small enough for a short input to reach; each step after it is one selector byte and what that
// step reads after it. Strangers come from several loopback addresses; a crowd of up to 96 comes at
// once, each saying a long name nobody has placed, enough to fill a turn's worth of handshakes and the
// names held while the server is asked, or a short one served as a stranger's, perhaps asking then for
// a queue place that waits for the server's word, or silent from as many networks, more than may wait
// unidentified; and the process may run out of descriptors for a while, counted at once or found out
// only when an accept fails. A port may also take connections from the system, and a turn end, with
// the loop reading nothing between, as the listener's own tests do: a crowd taken in so is judged
// before any of it has been read, and one judged when the turn's worth of handshakes is read waits
// for the next turn.
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "peers/dnet/DNetManager.h"
#include "peers/connections/DescriptorCount.h"
#include "peers/connections/PeerListener.h"
#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "store/base/Clock.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/DescriptorFiller.h"
#include "tests/support/FuzzApplication.h"

namespace {

constexpr size_t kMaxConnections = 8;
// A crowd's size, its names' length in units, and the loopback addresses a stranger may come from.
constexpr size_t kMaxCrowd = 96;
constexpr int kNameUnit = 512;
constexpr int kAddresses = 16;
// Turns of the event loop an input may ask for, and those that settle what it left.
constexpr int kMaxTurnsPerInput = 64;
constexpr int kSettlingTurns = 64;
constexpr qint64 kHalfMinuteMs = 30 * 1000;
constexpr qint64 kHourMs = 3600 * 1000;
constexpr quint32 kLoopback = 0x7f000001;
// Another address of this machine: a claim placed there is refused, and a dial there stays here.
constexpr quint32 kElsewhere = 0x7f000002;

Server* sp_server = nullptr;
PeerMessenger* sp_messenger = nullptr;
// The server's side of its connection: it never speaks on the wire, its answers are handed to the
// server object by the input; what the client sends it is read and dropped.
int s_serverListener = -1;
int s_serverFar = -1;

void DrainServer()
{
    char l_buffer[4096];
    while (s_serverFar >= 0) {
        const ssize_t l_read = recv(s_serverFar, l_buffer, sizeof(l_buffer), MSG_DONTWAIT);
        if (l_read > 0)
            continue;
        if (l_read == 0) {
            close(s_serverFar);
            s_serverFar = -1;
        }
        return;
    }
}

// Logs the server object in to the silent double again when it has lost the connection.
void LogInServer()
{
    if (sp_server->State() != Server::StateDisconnected)
        return;
    if (s_serverFar >= 0) {
        close(s_serverFar);
        s_serverFar = -1;
    }
    sp_server->Connect();
    for (int l_turn = 0; l_turn < 100 && s_serverFar < 0; ++l_turn) {
        QCoreApplication::processEvents();
        s_serverFar = accept4(s_serverListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    MemStream l_accepted;
    l_accepted.Write(quint8(1));
    sp_server->HandleMessage(1, l_accepted);
}

int ServerListener()
{
    const int l_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in l_address{};
    l_address.sin_family = AF_INET;
    l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l_length = sizeof(l_address);
    if (l_socket < 0 || bind(l_socket, reinterpret_cast<sockaddr*>(&l_address), sizeof(l_address)) != 0 ||
        listen(l_socket, 4) != 0 || getsockname(l_socket, reinterpret_cast<sockaddr*>(&l_address), &l_length) != 0)
        qFatal("fuzz_peer_listener: no port for the server");
    qputenv("QUILLFEN_SERVER", "127.0.0.1:" + QByteArray::number(ntohs(l_address.sin_port)));
    return l_socket;
}

void CheckDescriptors();

void Setup()
{
    TestSupport::StartFuzzApplication("fuzz_peer_listener");
    Clock::Set(QDateTime(QDate(2026, 1, 15), QTime(12, 0, 0), Qt::UTC));
    static DataSaver s_dataSaver;
    Settings::DeclareTypes(d);
    Server::CreateData();
    Settings::Write(SettingKey::Username, Value("fuzzer"));
    Settings::Write(SettingKey::Password, Value("fuzzer"));
    s_serverListener = ServerListener();
    sp_server = new Server;
    sp_messenger = new PeerMessenger;
    QObject::connect(sp_messenger, &PeerMessenger::FileConnectionRequested,
                     [](QString, QTcpSocket* ip_socket, uint) { ip_socket->deleteLater(); });
    new DNetManager;
    // Ports below the kernel's own range, from a place of this process's, so that programs running
    // side by side rarely meet.
    int l_port = 20000 + static_cast<int>(QCoreApplication::applicationPid() % 10000) * 2;
    for (int l_try = 0; l_try < 200; ++l_try, l_port += 2) {
        if (l_port > 39998)
            l_port = 20000;
        Settings::Write(SettingKey::ListeningPort, Value(l_port));
        Settings::Write(SettingKey::ObfuscatedListeningPort, Value(l_port + 1));
        sp_messenger->DataLoaded();
        if (sp_messenger->ListeningPort() != 0 && sp_messenger->ObfuscatedListeningPort() != 0)
            break;
    }
    if (sp_messenger->ListeningPort() == 0 || sp_messenger->ObfuscatedListeningPort() == 0)
        qFatal("fuzz_peer_listener: no listening ports");
    LogInServer();
    // The sanitizers' first look at a type takes descriptors of their own: the count is run once
    // before the process may run out of them.
    CheckDescriptors();
}

// A stranger's end of a connection to one of our ports from 127.0.0.(1 + i_from); -1 when it cannot be
// made.
int Open(quint16 i_port, int i_from = 0)
{
    // Never waits: while accepting is paused or the system's queue is full, the connection stays
    // under way and what is sent on it meanwhile is lost, as a stranger's would be.
    const int l_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (l_socket < 0)
        return -1;
    sockaddr_in l_address{};
    l_address.sin_family = AF_INET;
    l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    l_address.sin_port = htons(i_port);
    // Closed by a reset, so thousands of runs a second leave no ports waiting.
    const linger l_reset{1, 0};
    setsockopt(l_socket, SOL_SOCKET, SO_LINGER, &l_reset, sizeof(l_reset));
    if (i_from != 0) {
        sockaddr_in l_from{};
        l_from.sin_family = AF_INET;
        l_from.sin_addr.s_addr = htonl(kLoopback + quint32(i_from));
        if (bind(l_socket, reinterpret_cast<sockaddr*>(&l_from), sizeof(l_from)) != 0) {
            close(l_socket);
            return -1;
        }
    }
    if (connect(l_socket, reinterpret_cast<sockaddr*>(&l_address), sizeof(l_address)) != 0 && errno != EINPROGRESS) {
        close(l_socket);
        return -1;
    }
    return l_socket;
}

void Turn()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One of the listener's ports takes the connections waiting in the system's queue now, without the
// loop reading any of them.
void TakeConnections(bool i_obfuscated)
{
    auto* const lp_listener = sp_messenger->findChild<PeerListener*>();
    if (lp_listener == nullptr)
        return;
    const quint16 l_port = i_obfuscated ? sp_messenger->ObfuscatedListeningPort() : sp_messenger->ListeningPort();
    for (QTcpServer* lp_server : lp_listener->findChildren<QTcpServer*>()) {
        if (lp_server->serverPort() == l_port)
            lp_server->waitForNewConnection(0);
    }
}

// A turn ends with the calls queued during it, and nothing more: no connection is read.
void EndTurnUnread()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void WriteText(MemStream& io_message, const QByteArray& i_text)
{
    io_message.Write(static_cast<quint32>(i_text.size()));
    io_message.WriteBuffer(i_text.constData(), static_cast<size_t>(i_text.size()));
}

// The names the server has been asked about and not answered yet, in the store's order.
std::vector<ItemPtr> AskedNames()
{
    std::vector<ItemPtr> l_asked;
    for (ItemPtr l_user : d["user"]->GetItems()) {
        if (l_user.IsConnected("user_address_request"))
            l_asked.push_back(l_user);
    }
    return l_asked;
}

void AnswerAddress(const ItemPtr& i_user, quint32 i_address, qint32 i_port)
{
    MemStream l_answer;
    WriteText(l_answer, i_user.AsString().toUtf8());
    l_answer.Write(i_address);
    l_answer.Write(i_port);
    l_answer.Write(qint32(0));
    // The obfuscated port's two bytes.
    l_answer.Write(quint8(0));
    l_answer.Write(quint8(0));
    sp_server->HandleMessage(3, l_answer);
}

// Reads the input a byte at a time; 0 once it is used up.
class Input final
{
public:
    Input(const uint8_t* ip_data, size_t i_size)
        : mp_data(ip_data)
        , m_size(i_size)
    {}
    bool AtEnd() const { return m_offset >= m_size; }
    uint8_t Byte() { return AtEnd() ? 0 : mp_data[m_offset++]; }
    const char* Take(size_t& io_length)
    {
        io_length = std::min(io_length, m_size - m_offset);
        const char* const lp_bytes = reinterpret_cast<const char*>(mp_data + m_offset);
        m_offset += io_length;
        return lp_bytes;
    }

private:
    const uint8_t* mp_data;
    size_t m_size;
    size_t m_offset = 0;
};

// The usual bounds on connections and the bytes they hold, or small ones, by the bits of the profile;
// a cap of 24 connections lets a crowd's newcomers read a turn's worth of handshakes to make room. The
// places for connections that have not said who they are: as the listener sized them from this
// process's descriptors, or the fewest, which a crowd fills.
void SetBounds(uint8_t i_profile)
{
    static const int s_cap = sp_messenger->PeerConnectionCap();
    static const int s_places = sp_messenger->UnidentifiedPlaces();
    sp_messenger->SetUnidentifiedPlaces(i_profile & 16 ? s_places : PeerMessenger::kLeastUnidentifiedSockets);
    if (i_profile & 1)
        sp_messenger->SetUnsentByteLimits(64, 1024);
    else
        sp_messenger->SetUnsentByteLimits(PeerMessenger::kMaxUnsentBytesPerConnection, PeerMessenger::kMaxUnsentBytes);
    if (i_profile & 2)
        sp_messenger->SetUnfinishedByteLimits(32 * 1024, 8 * 1024);
    else
        sp_messenger->SetUnfinishedByteLimits(PeerMessenger::kMaxUnfinishedBytes,
                                              PeerMessenger::kMaxUnfinishedBytesPerUser);
    sp_messenger->SetConnectionCap(i_profile & 4 ? 4 : i_profile & 8 ? 24 : s_cap);
}

// A crowd of strangers at once, from i_addresses addresses, each saying a name of i_nameBytes nobody
// has placed: sent whole before the loop turns, so that they are taken in and read together, from
// two networks (127.0.0.x and 127.0.1.x), so that the names held are shared among networks and the
// strangers' own network is one of them. With no name they say nothing, and come from as many
// networks (127.0.n.x) as addresses, so that those not yet identified fill their bound and are shared
// among networks.
// A short name carries nothing here and is served as a stranger's at once; i_asking, each then asks for
// a place in the upload queue, which only the named user may, and waits with it for the server's word.
void AddCrowd(std::vector<int>& io_crowd, size_t i_count, int i_addresses, int i_nameBytes, bool i_asking = false)
{
    for (size_t l_index = 0; l_index < i_count && io_crowd.size() < kMaxCrowd; ++l_index) {
        const int l_address = int(io_crowd.size()) % i_addresses;
        const int l_far =
            Open(sp_messenger->ListeningPort(), 1 + l_address + 256 * (i_nameBytes == 0 ? l_address : l_address % 2));
        if (l_far < 0)
            return;
        io_crowd.push_back(l_far);
        if (i_nameBytes == 0)
            continue;
        QByteArray l_name = "crowd" + QByteArray::number(int(io_crowd.size()));
        l_name += QByteArray(std::max(0, i_nameBytes - l_name.size()), 'n');
        MemStream l_handshake;
        l_handshake.Write(quint8(1));
        WriteText(l_handshake, l_name);
        WriteText(l_handshake, "P");
        l_handshake.Write(quint32(0));
        MemStream l_frame;
        l_frame.Write(quint32(l_handshake.GetWriteIndex()));
        l_frame.WriteBuffer(l_handshake.GetBuffer(), size_t(l_handshake.GetWriteIndex()));
        if (i_asking) {
            MemStream l_request;
            l_request.Write(quint32(43));
            WriteText(l_request, "music\\wanted.mp3");
            l_frame.Write(quint32(l_request.GetWriteIndex()));
            l_frame.WriteBuffer(l_request.GetBuffer(), size_t(l_request.GetWriteIndex()));
        }
        send(l_far, l_frame.GetBuffer(), size_t(l_frame.GetWriteIndex()), MSG_NOSIGNAL);
    }
}

// The listener's periodic count of descriptors, as its timer would run it.
void CheckDescriptors()
{
    auto* const lp_listener = sp_messenger->findChild<PeerListener*>();
    QTimer* const lp_check =
        lp_listener == nullptr ? nullptr : lp_listener->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    if (lp_check != nullptr)
        QMetaObject::invokeMethod(lp_check, "timeout");
}

// What the server passes on from the distributed network: a message of the input's bytes, possible
// parents (all at our own listening port), a delivery report or a reset.
void PassOnDNet(int i_kind, Input& io_input)
{
    MemStream l_payload;
    switch (i_kind) {
    case 0: {
        size_t l_length = io_input.Byte();
        const char* const lp_bytes = io_input.Take(l_length);
        l_payload.WriteBuffer(lp_bytes, l_length);
        sp_server->HandleMessage(93, l_payload);
        return;
    }
    case 1: {
        const quint32 l_count = io_input.Byte() % 4;
        l_payload.Write(l_count);
        for (quint32 l_index = 0; l_index < l_count; ++l_index) {
            WriteText(l_payload, QByteArray("parent") + char('0' + io_input.Byte() % 4));
            l_payload.Write(kLoopback);
            l_payload.Write(qint32(sp_messenger->ListeningPort()));
        }
        sp_server->HandleMessage(102, l_payload);
        return;
    }
    case 2:
        l_payload.Write(qint32(io_input.Byte()));
        sp_server->HandleMessage(128, l_payload);
        return;
    default: sp_server->HandleMessage(130, l_payload); return;
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const bool s_ready = (Setup(), true);
    (void)s_ready;
    // The program's own clock moves only when the input says, and an hour between inputs, so that
    // what one input spent of the paces of claims and questions is back for the next.
    Clock::Advance(kHourMs);
    LogInServer();
    Input l_input(ip_data, i_size);
    SetBounds(l_input.Byte());
    std::array<int, kMaxConnections> l_far;
    l_far.fill(-1);
    std::vector<int> l_crowd;
    std::optional<TestSupport::DescriptorFiller> l_filler;
    int l_turns = 0;

    while (!l_input.AtEnd()) {
        const uint8_t l_step = l_input.Byte();
        switch (l_step % 8) {
        case 0: {
            // A new stranger, on the obfuscated port when the bit says so.
            const size_t l_slot = l_input.Byte() % kMaxConnections;
            if (l_far[l_slot] >= 0)
                close(l_far[l_slot]);
            l_far[l_slot] =
                Open(l_step & 0x80 ? sp_messenger->ObfuscatedListeningPort() : sp_messenger->ListeningPort(),
                     l_step / 8 % kAddresses);
            break;
        }
        case 1: {
            // A piece of up to 255 bytes, or a multiple of 256 bytes up to 16 KiB of what follows.
            const int l_descriptor = l_far[l_input.Byte() % kMaxConnections];
            const uint8_t l_size = l_input.Byte();
            size_t l_length = l_step & 0x80 ? (size_t(l_size % 64) + 1) * 256 : l_size;
            const char* const lp_bytes = l_input.Take(l_length);
            if (l_descriptor >= 0)
                send(l_descriptor, lp_bytes, l_length, MSG_NOSIGNAL);
            break;
        }
        case 2: {
            if (l_step / 8 % 16 != 0) {
                // The process runs out of descriptors, or has them back, and the listener counts them
                // (a few times: far from running out, it asks the system only now and then); or, when
                // the bit says so, a few are left, and the listener finds out when an accept fails.
                if (l_filler)
                    l_filler.reset();
                else
                    l_filler.emplace();
                if (l_step & 0x80) {
                    if (l_filler)
                        l_filler->Release(l_step / 8 % 16 - 1);
                    break;
                }
                for (int l_check = 0; l_check < DescriptorCount::kChecksWhenFar + l_step / 8 % 16; ++l_check)
                    CheckDescriptors();
                break;
            }
            // The stranger says no more, or goes at once.
            const size_t l_slot = l_input.Byte() % kMaxConnections;
            if (l_far[l_slot] < 0)
                break;
            if (l_step & 0x80) {
                shutdown(l_far[l_slot], SHUT_WR);
            } else {
                close(l_far[l_slot]);
                l_far[l_slot] = -1;
            }
            break;
        }
        case 3: {
            if (l_step / 8 % 16 != 0) {
                // A port takes connections in, or a turn ends, with the loop reading nothing.
                if (l_turns < kMaxTurnsPerInput) {
                    ++l_turns;
                    if (l_step / 8 % 2)
                        TakeConnections(l_step & 0x80);
                    else
                        EndTurnUnread();
                }
                break;
            }
            const int l_count = l_input.Byte() % 4 + 1;
            for (int l_index = 0; l_index < l_count && l_turns < kMaxTurnsPerInput; ++l_index, ++l_turns)
                Turn();
            break;
        }
        case 4: {
            // The server answers one open question: the name is at 127.0.0.1, elsewhere, or offline.
            const uint8_t l_which = l_input.Byte();
            const std::vector<ItemPtr> l_asked = AskedNames();
            if (l_asked.empty())
                break;
            const ItemPtr& l_user = l_asked[l_which % l_asked.size()];
            switch (l_step / 8 % 3) {
            case 0: AnswerAddress(l_user, kLoopback, sp_messenger->ListeningPort()); break;
            case 1: AnswerAddress(l_user, kElsewhere, sp_messenger->ListeningPort()); break;
            default: AnswerAddress(l_user, 0, 0); break;
            }
            break;
        }
        case 5: {
            // The server passes on a request to connect: to our own listening port, so that the dial
            // stays on this machine and the listener takes its pierce-firewall token.
            const uint8_t l_kind = l_input.Byte();
            const char* const l_types[] = {"P", "F", "D"};
            MemStream l_request;
            WriteText(l_request, QByteArray("dialler") + char('0' + l_kind % 4));
            WriteText(l_request, l_types[l_kind / 4 % 3]);
            l_request.Write(kLoopback);
            l_request.Write(qint32(sp_messenger->ListeningPort()));
            l_request.Write(quint32(l_input.Byte()));
            l_request.Write(quint8(0));
            l_request.Write(qint32(0));
            sp_server->HandleMessage(18, l_request);
            break;
        }
        case 6:
            if (l_step / 8 % 16 != 0) {
                // A crowd: how many, then how long their names are (none: silent), from as many
                // addresses as the selector says.
                // With the top bit, names around the longest served as a stranger's (6 to 261 bytes),
                // every other crowd asking for a queue place after its handshake.
                const size_t l_count = l_input.Byte();
                const int l_units = l_input.Byte();
                const bool l_short = (l_step & 0x80) != 0;
                const int l_nameBytes = l_short ? (l_units == 0 ? 0 : l_units + 5) : l_units * kNameUnit;
                AddCrowd(l_crowd, l_count, l_step / 8 % 16, std::min(l_nameBytes, 131072), l_short && l_units % 2 == 1);
                break;
            }
            // Half a minute passes: what waits too long is given up.
            if (l_step & 0x80) {
                Clock::Advance(kHalfMinuteMs);
                sp_messenger->EveryHalfMinute();
            }
            if (l_turns < kMaxTurnsPerInput) {
                ++l_turns;
                Turn();
            }
            break;
        case 7: PassOnDNet(l_step / 8 % 4, l_input); break;
        }
    }

    // Every stranger goes, every question is answered, and the loop turns until the messenger has
    // let go of all, so that nothing of one input lives on into the next.
    l_filler.reset();
    for (int l_check = 0; l_check < 2 * DescriptorCount::kChecksWhenFar && sp_messenger->IsAcceptingPaused(); ++l_check)
        CheckDescriptors();
    for (int& l_descriptor : l_far) {
        if (l_descriptor >= 0)
            close(l_descriptor);
    }
    for (int l_descriptor : l_crowd)
        close(l_descriptor);
    for (const ItemPtr& l_user : AskedNames())
        AnswerAddress(l_user, 0, 0);
    // Connections made to ourselves have no stranger to close them: an hour with nothing heard ends
    // them as idle, and a reset of the distributed network ends its links.
    Clock::Advance(kHourMs);
    sp_messenger->EveryHalfMinute();
    MemStream l_reset;
    sp_server->HandleMessage(130, l_reset);
    for (int l_turn = 0; l_turn < kSettlingTurns && (sp_messenger->ConnectionCount() > 0 || l_turn < 2); ++l_turn)
        Turn();
    for (const ItemPtr& l_user : AskedNames())
        AnswerAddress(l_user, 0, 0);
    DrainServer();
    return 0;
}
