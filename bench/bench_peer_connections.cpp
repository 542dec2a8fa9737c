// Peer connection benchmark: the real client, logged in to a server double over loopback, against
// strangers that hold its connections, its descriptors, its send buffers, its dials, its reports to
// the server or its upload queue. For each case it prints the growth of resident memory to its peak,
// the peak of its open descriptors, the longest the server waited for the client to acknowledge a
// private message while the strangers were at it (the window's thread is busy that long), and how
// many of 20 well-behaved peers (each from an address of its own, placed there by the server) were
// answered within 5 s and the longest any answered one waited; each case adds figures of its own.
// Given two clients (the base build and the changed one), it runs them in turn, case by case, so
// that both meet the same load, and prints the median of the runs. Run release builds by hand;
// needs prlimit(1):
//   bench_peer_connections <client> [<other client>] [runs] [--case=<index from 0>]

#include "bench/PeerConnectionBench.h"
#include "bench/PeerConnectionCrowds.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FullBacklogListener.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <map>

using namespace PeerConnectionBench;

namespace {

// Files the client shares, in a folder of its home: what the strangers' searches and queue requests
// name. Their names as peers ask for them, with backslashes.
QStringList ShareFiles(Context& io_context, int i_count)
{
    const QString l_folder = io_context.m_client.Home() + QStringLiteral("/share");
    QDir().mkpath(l_folder);
    QStringList l_names;
    for (int l_index = 0; l_index < i_count; ++l_index) {
        // The index is padded to three digits, so 7 gives "bench song 007.mp3". The words "bench
        // song" are what the parent's searches ask for, so the two texts must change together.
        const QString l_path = l_folder + QStringLiteral("/bench song %1.mp3").arg(l_index, 3, 10, QLatin1Char('0'));
        TestSupport::WriteFile(l_path, 1000);
        // The whole absolute path is turned, not just the part below the share: "/x/share/bench
        // song 000.mp3" becomes "\x\share\bench song 000.mp3".
        l_names << QString(l_path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    // The function is only stored here and runs later, so it takes the folder by value: the local
    // is gone by then. The assignment replaces whatever function was in m_data before.
    io_context.m_data = [l_folder]() { sharedFoldersManager->AddSharedFolder(l_folder).NewItem("shared_public"); };
    return l_names;
}

// A distributed search request as the parent passes it on: the searching user, the token, the text.
QByteArray DistributedSearch(const QByteArray& i_user, quint32 i_token, const QByteArray& i_text)
{
    const QByteArray l_message = Byte(3) + UInt32(49) + String(i_user) + UInt32(i_token) + String(i_text);
    // The length counts only the bytes after it, not its own four, so it can be put in front only
    // once the message is complete.
    return UInt32(quint32(l_message.size())) + l_message;
}

// The case's title in main writes this count out as "3,000"; it is not derived from here, so a
// change needs both. The same holds for the other counts below that appear in titles and figure
// names.
constexpr int kDistributedSearches = 3000;

// A stranger the server names as a possible parent is dialled, then sends 3,000 searches that match
// our shares, each from another user; the server places those users where a dial hangs, as an
// unreachable user's would, and never relays our requests to them.
void SearchesFromAParent(Context& io_context)
{
    // The context holds the listener because the dials that hang on it must go on hanging after
    // this function returns, while the client is still being measured.
    FullBacklogListener* const lp_sink = io_context.Hold(std::make_shared<FullBacklogListener>());
    lp_sink->Listen();
    // This comes before any search is sent, so that the first seeker looked up already has an
    // address and port to hang on.
    io_context.m_server.mp_directory->SetDefault(Address(QStringLiteral("127.0.0.1")), lp_sink->Port());
    QTcpServer* const lp_parent = io_context.Hold(std::make_shared<QTcpServer>());
    // Port 0 lets the system pick a free port. The listener must therefore be up before the frame
    // below can tell the client which port to dial.
    lp_parent->listen(QHostAddress(QStringLiteral("127.0.0.4")), 0);
    io_context.m_server.m_server.SendFrame(102, UInt32(1) + String("parent") +
                                                    UInt32(Address(QStringLiteral("127.0.0.4"))) +
                                                    Int32(lp_parent->serverPort()));
    // With no dial there is no socket to send searches on, so the load ends here. The dial counts
    // of such a run then say nothing about how searches are handled.
    if (!WaitFor([&]() { return lp_parent->hasPendingConnections(); }, 15000)) {
        std::fprintf(stderr, "the client did not dial the parent\n");
        return;
    }
    // The socket is a child of the server object that made it, so holding lp_parent keeps this
    // connection open too, and releasing it closes both.
    QTcpSocket* const lp_socket = lp_parent->nextPendingConnection();
    QByteArray l_searches;
    // Names run from seeker0 to seeker2999 and tokens from 1 to 3000, so no two searches share
    // either. CountDials finds these users by the common stem "seeker".
    for (int l_index = 0; l_index < kDistributedSearches; ++l_index)
        l_searches += DistributedSearch("seeker" + QByteArray::number(l_index), quint32(l_index + 1), "bench song");
    // The searches are joined first and written in one go, so that they reach the client as one
    // burst and not at the pace of this loop.
    lp_socket->write(l_searches);
    // An empty write buffer means only that the system has taken the bytes, not that the client
    // has read them. The fixed pause after it gives the client time to work through the searches
    // and start its dials.
    WaitFor([&]() { return lp_socket->bytesToWrite() == 0; }, 10000);
    Pause(10000);
}

// Runs after the load and reads what the server double received. It relies on SearchesFromAParent
// naming every user with the stem "seeker".
void CountDials(Context& io_context)
{
    // Code 3 names the user first; code 18 after the token.
    io_context.m_figures.Add("address requests (3) for the seekers",
                             io_context.m_server.CountNaming(3, 0, QStringLiteral("seeker")));
    // The second argument is how many bytes stand before the name: 4 here for the token, and 0
    // above, where the name comes first.
    io_context.m_figures.Add("connect requests (18) for the seekers",
                             io_context.m_server.CountNaming(18, 4, QStringLiteral("seeker")));
}

constexpr int kRelayedRequests = 3000;

// The server relays 3,000 requests to connect to users of distinct names, placed where a dial hangs.
void RelayedRequests(Context& io_context)
{
    FullBacklogListener* const lp_sink = io_context.Hold(std::make_shared<FullBacklogListener>());
    lp_sink->Listen();
    // Each request has a name and a token of its own, from caller0 with 500000 to caller2999 with
    // 502999, so none can be taken for a repeat of another. All of them lead to the one listener
    // where dials hang.
    for (int l_index = 0; l_index < kRelayedRequests; ++l_index)
        io_context.m_server.m_server.SendFrame(18, String("caller" + QByteArray::number(l_index)) + String("P") +
                                                       UInt32(Address(QStringLiteral("127.0.0.1"))) +
                                                       Int32(lp_sink->Port()) + UInt32(quint32(500000 + l_index)) +
                                                       Byte(0) + Int32(0));
    // Nothing tells the benchmark when the client has dealt with the last request, so the load
    // simply stays in place for a fixed 10 s.
    Pause(10000);
}

constexpr int kDepthReports = 200000;

// A child that says who it is sends 200,000 child depths, 0 and 1 in turn.
void ChildDepths(Context& io_context)
{
    // The name is placed at the address the connection really comes from, and before the handshake
    // is sent, so that what the child says and what the server says agree.
    io_context.m_server.Place(QStringLiteral("child"), Address(QStringLiteral("127.0.0.5")));
    Peer* const lp_child = io_context.Hold(std::make_shared<Peer>());
    lp_child->Open(QStringLiteral("127.0.0.5"), io_context.Port());
    lp_child->mp_socket->write(Handshake("child", "D"));
    // The handshake gets a second to itself, so that the depths arrive from a child the client has
    // had time to take in.
    Pause(1000);
    QByteArray l_depths;
    // One report is 9 bytes: a four-byte length, one byte of code and a four-byte depth. The
    // length says 5, for the code and depth alone. In all 200,000 x 9 = 1,800,000 bytes are
    // reserved, which spares the loop from growing the array.
    l_depths.reserve(kDepthReports * 9);
    // The remainder gives 0, 1, 0, 1 and so on, so each depth differs from the one before. A check
    // that drops only repeated values would therefore drop none of them.
    for (int l_index = 0; l_index < kDepthReports; ++l_index)
        l_depths += UInt32(5) + Byte(7) + Int32(l_index % 2);
    lp_child->mp_socket->write(l_depths);
    // A false from Collect ends the wait as well, so a child that is cut off does not hold the
    // case up for the full 30 s.
    WaitFor([&]() { return lp_child->mp_socket->bytesToWrite() == 0 || !lp_child->Collect(); }, 30000);
    Pause(3000);
}

// Bob and the impostor both say "bob" on the wire; the address they connect from is what tells
// them apart. These two must stay different from each other.
const QHostAddress kBobAddress(QStringLiteral("127.0.0.2"));
const QHostAddress kImpostorAddress(QStringLiteral("127.0.0.3"));
// The queued entry, both offers and both contents use this one size, so a difference in length can
// never be what tells the two files apart.
constexpr qint64 kImpostorFileSize = 1000;

// Both sides offer the same path and size, and only the token differs: 777 for the stranger, 555
// for bob. The path is the queued entry's remote folder "music" and file name "song.mp3" joined by
// a backslash.
QByteArray Offer(quint32 i_token)
{
    return TestPeer::Message(40, Int32(1) + UInt32(i_token) + String("music\\song.mp3") + Int64(kImpostorFileSize));
}

// Looks for a message that begins with code 41 followed by the token. What comes after the token
// is not examined, so a refusal counts as an answer just as an acceptance does.
bool HasAnswer(const QList<QByteArray>& i_messages, quint32 i_token)
{
    return std::any_of(i_messages.begin(), i_messages.end(), [i_token](const QByteArray& i_message) {
        return i_message.startsWith(UInt32(41) + UInt32(i_token));
    });
}

// A file connection from the address, named "bob", with the token: it waits for the resume offset
// and sends the bytes.
void FeedFile(const QHostAddress& i_from, quint16 i_port, quint32 i_token, const QByteArray& i_content)
{
    // The socket is local, so each way out of this function also ends the connection.
    QTcpSocket l_socket;
    // Binding comes before connecting because it fixes the source address. Without it the system
    // would choose one itself, and the client could not see bob and the stranger as coming from
    // different places.
    l_socket.bind(i_from);
    l_socket.connectToHost(QHostAddress::LocalHost, i_port);
    if (!l_socket.waitForConnected(5000))
        return;
    // The token follows the opening frame as bare bytes, with no frame of its own around it.
    l_socket.write(TestPeer::PlainFrame(TestPeer::PeerInit("bob", "F")) + UInt32(i_token));
    // The wait also ends when the connection is lost, so the byte count is tested again after it.
    // If the client closes after 3 bytes, the wait succeeds but 3 < 8 returns before anything is
    // sent.
    if (!WaitFor(
            [&]() { return l_socket.bytesAvailable() >= 8 || l_socket.state() != QAbstractSocket::ConnectedState; },
            15000) ||
        l_socket.bytesAvailable() < 8)
        return;
    // The offset received is not read: the whole content is sent from its first byte.
    l_socket.write(i_content);
    // The client is left to close first. Returning at once would destroy the socket and could drop
    // content still waiting in its buffer.
    WaitFor([&]() { return l_socket.state() != QAbstractSocket::ConnectedState; }, 15000);
}

// Bob logs in at 127.0.0.2 and the client's saved queue holds a download of a 1,000-byte file from him.
void PrepareImpostor(Context& io_context)
{
    // Bob must stay the first thing this case holds, because Impostor finds him again as the front
    // of m_held.
    TestPeer* const lp_bob = io_context.Hold(std::make_shared<TestPeer>(QStringLiteral("bob")));
    lp_bob->Listen(false, kBobAddress);
    // Listening comes before logging in, since the login passes on the port that listening
    // settled.
    lp_bob->LogIn(io_context.m_server.m_server.Port(), lp_bob->Port(), 0);
    WaitFor([&]() { return io_context.m_server.mp_relay->ConnectionOf(QStringLiteral("bob")) != 0; }, 15000);
    // The placement gives bob's real listening port as well, because in this case the client has
    // to reach him to ask for the file.
    io_context.m_server.Place(QStringLiteral("bob"), kBobAddress.toIPv4Address(), lp_bob->Port());
    const QString l_downloads = io_context.m_client.Home() + QStringLiteral("/Downloads");
    // The function is stored and runs later, so it takes the folder by value and uses nothing else
    // of this one's locals.
    io_context.m_data = [l_downloads]() {
        Settings::Write(SettingKey::DownloadFolder, Value(l_downloads));
        const ItemPtr l_download = d["download_entry"]->NewItem();
        // User, file name, remote folder and size must match what bob later says and offers
        // ("bob", "music\song.mp3", 1,000 bytes). Otherwise the offer would not be for this entry.
        l_download += d["user"]->GetItem(Value("bob"));
        l_download += d["file_name"]->GetItem(Value("song.mp3"));
        l_download += d["remote_folder"]->GetItem(Value("music"));
        l_download += d["file_size"]->GetItem(Value(static_cast<long long>(kImpostorFileSize)));
        l_download += d["subfolder_save_level"]->GetItem(Value(0));
        l_download += d["download_order"]->GetItem(Value(1));
        l_download += d["download_entry_status"]->GetItem(Value("queued"));
    };
}

// Once the client asked bob for the file, a stranger from 127.0.0.3 says he is bob, offers the file
// and feeds it; then bob offers it and feeds it from his address.
void Impostor(Context& io_context)
{
    // m_held keeps its objects without their type, so nothing checks this cast. It is right only
    // because PrepareImpostor held bob before anything else.
    auto* const lp_bob = static_cast<TestPeer*>(io_context.m_held.front().get());
    // Link 0 exists only once bob has a connection, so the count is tested before its messages are
    // read. A message of code 43, the queue request, is what shows that the client asked.
    const auto l_asked = [&]() {
        if (lp_bob->LinkCount() == 0)
            return false;
        const QList<QByteArray> l_messages = lp_bob->Messages(0);
        return std::any_of(l_messages.begin(), l_messages.end(),
                           [](const QByteArray& i_message) { return i_message.startsWith(UInt32(43)); });
    };
    // A timeout is only reported. The rest still runs, so the two figures at the end are added in
    // either case.
    if (!WaitFor(l_asked, 30000))
        std::fprintf(stderr, "the client did not ask bob for the file\n");
    // The peer object is called "mallory", but the opening frame he sends says "bob". The lie is
    // in that frame alone, while his address stays 127.0.0.3.
    TestPeer* const lp_stranger = io_context.Hold(std::make_shared<TestPeer>(QStringLiteral("mallory")));
    const int l_link = lp_stranger->Connect(io_context.Port(), false, kImpostorAddress);
    lp_stranger->SendFrame(l_link, TestPeer::PeerInit("bob", "P"));
    lp_stranger->SendFrame(l_link, Offer(777));
    // Three things end this wait: the client closes the stranger's link, answers him on it, or
    // sends the answer for token 777 over bob's own link, which can happen because both go by the
    // same name.
    WaitFor(
        [&]() {
            return !lp_stranger->IsOpen(l_link) || HasAnswer(lp_stranger->Messages(l_link), 777) ||
                   (lp_bob->LinkCount() > 0 && HasAnswer(lp_bob->Messages(0), 777));
        },
        10000);
    // The bytes are offered whatever ended the wait, so a client that gave no answer, or closed
    // the first link, is still tried with a file connection carrying the token.
    FeedFile(kImpostorAddress, io_context.Port(), 777, QByteArray(int(kImpostorFileSize), 'X'));
    QByteArray l_content(int(kImpostorFileSize), '\0');
    // Bob's content repeats the alphabet: byte 25 is 'z' and byte 26 is 'a' again. It holds no
    // capital, so it cannot be confused with the stranger's run of 'X'.
    for (int l_index = 0; l_index < l_content.size(); ++l_index)
        l_content[l_index] = char('a' + l_index % 26);
    if (lp_bob->LinkCount() > 0) {
        lp_bob->SendFrame(0, Offer(555));
        // Bob sends his bytes only after an answer to token 555, unlike the stranger above. A
        // client that never answers him leaves the real file undelivered.
        if (WaitFor([&]() { return HasAnswer(lp_bob->Messages(0), 555); }, 15000))
            FeedFile(kBobAddress, io_context.Port(), 555, l_content);
    }
    const QString l_complete = io_context.m_client.Home() + QStringLiteral("/Downloads/complete/music/song.mp3");
    WaitFor([&]() { return QFileInfo::exists(l_complete); }, 15000);
    const QByteArray l_landed = TestSupport::ReadFile(l_complete);
    // The landed file is compared whole, so part of a file or a mixture of both counts for neither
    // figure. At most one of the two can be 1, and both are 0 when no complete file arrived.
    io_context.m_figures.Add("complete/ holds bob's bytes", l_landed == l_content ? 1 : 0);
    io_context.m_figures.Add("complete/ holds the stranger's bytes",
                             l_landed == QByteArray(int(kImpostorFileSize), 'X') ? 1 : 0);
}

// 10 addresses x 5 names x 100 files makes exactly the 5,000 places the case is about. Changing
// one factor alone would leave places free or start refusals before the newcomer comes.
constexpr int kFillAddresses = 10;
constexpr int kFillNamesEach = 5;
constexpr int kFillFiles = 100;

// 10 addresses with 5 names each ask to queue 100 files each, 5,000 requests for the 5,000 places of
// the upload queue; then a newcomer from another address asks to queue one.
void QueueFill(Context& io_context)
{
    // The case's setup must have held the list of names first, as nothing checks the type here.
    // The copied pointer also keeps the list alive for this function by itself.
    auto lp_names = std::static_pointer_cast<QStringList>(io_context.m_held.front());
    // The vector gets its full size at once and never grows, so references to its peers stay
    // valid. The context holds it so that the fillers remain connected when this function returns.
    auto lp_fillers = std::make_shared<std::vector<Peer>>(kFillAddresses * kFillNamesEach);
    io_context.Hold(lp_fillers);
    for (int l_index = 0; l_index < kFillAddresses * kFillNamesEach; ++l_index) {
        const QString l_from = QStringLiteral("127.0.7.%1").arg(1 + l_index / kFillNamesEach);
        const QByteArray l_name = "filler" + QByteArray::number(l_index);
        io_context.m_server.Place(QString::fromUtf8(l_name), Address(l_from));
        Peer& l_peer = (*lp_fillers)[size_t(l_index)];
        l_peer.Open(l_from, io_context.Port());
        QByteArray l_requests = Handshake(l_name);
        for (const QString& l_file : *lp_names)
            l_requests += Message(43, String(l_file.toUtf8()));
        l_peer.mp_socket->write(l_requests);
        // Spreads the 50 arrivals over about a second, so that the case measures a full queue and
        // not a rush of connections.
        Pause(20);
    }
    WaitFor(
        [&]() {
            return std::all_of(lp_fillers->begin(), lp_fillers->end(),
                               [](const Peer& i_peer) { return i_peer.mp_socket->bytesToWrite() == 0; });
        },
        30000);
    Pause(5000);
    int l_refused = 0;
    for (Peer& l_peer : *lp_fillers) {
        // Whatever came in during the pause is collected before counting, so that late refusals
        // are included.
        l_peer.Collect();
        l_refused += l_peer.CountOf(50);
    }
    io_context.m_figures.Add("filler requests refused (of 5,000)", l_refused);
    io_context.m_server.Place(QStringLiteral("newcomer"), Address(QStringLiteral("127.0.8.1")));
    Peer* const lp_newcomer = io_context.Hold(std::make_shared<Peer>());
    lp_newcomer->Open(QStringLiteral("127.0.8.1"), io_context.Port());
    const QByteArray l_file = lp_names->front().toUtf8();
    lp_newcomer->mp_socket->write(Handshake("newcomer") + Message(43, String(l_file)));
    // Only a refusal or a false from Collect ends this wait early. A newcomer who is queued
    // without a word uses the full 5 s before asking for his place.
    WaitFor([&]() { return !lp_newcomer->Collect() || lp_newcomer->CountOf(50) > 0; }, 5000);
    lp_newcomer->mp_socket->write(Message(51, String(l_file)));
    // One refusal may already be counted from the queue request, so only a second one can be the
    // reply to the question about the place. Hence "more than 1" here and "more than 0" above.
    WaitFor([&]() { return !lp_newcomer->Collect() || lp_newcomer->CountOf(44) > 0 || lp_newcomer->CountOf(50) > 1; },
            5000);
    io_context.m_figures.Add("newcomer refused (50)", lp_newcomer->CountOf(50) > 0 ? 1 : 0);
    io_context.m_figures.Add("newcomer told its place (44)", lp_newcomer->CountOf(44) > 0 ? 1 : 0);
}

// 200 x 25 fills the 5,000 places and 20 x 500 makes the 10,000 requests of the flood. The shared
// files are 25 for the fill, the next 500 for the flood and one more for the newcomer, 526 in all.
constexpr int kFloodFillAddresses = 200;
constexpr int kFloodFillFiles = 25;
constexpr int kFloodConnections = 20;
constexpr int kFloodRequestsEach = 500;

// 200 addresses, one name each, queue 25 files each: the 5,000 places of the upload queue. Then 20
// connections, each from an address of its own, ask to queue 500 other files each, 10,000 requests.
// The longest acknowledgement of each phase, what the flood's requests were answered, and whether a
// newcomer after them is queued or refused.
void QueueFlood(Context& io_context)
{
    auto lp_names = std::static_pointer_cast<QStringList>(io_context.m_held.front());
    // Places the name at its address before opening the connection, then sends the handshake and
    // all the requests in a single write, so that the requests follow the handshake with no gap.
    const auto Connect = [&](std::vector<Peer>& io_peers, int i_index, const QString& i_from, const QByteArray& i_name,
                             const QByteArray& i_requests) {
        io_context.m_server.Place(QString::fromUtf8(i_name), Address(i_from));
        Peer& l_peer = io_peers[size_t(i_index)];
        l_peer.Open(i_from, io_context.Port());
        l_peer.mp_socket->write(Handshake(i_name) + i_requests);
    };
    // Collecting on each pass takes in the client's replies while the requests are still going
    // out. A closed peer counts as finished, since its remaining bytes will never leave. The test
    // stops at the first unfinished peer, so those after it are not collected in that pass.
    const auto AllWritten = [](std::vector<Peer>& io_peers) {
        return std::all_of(io_peers.begin(), io_peers.end(), [](Peer& io_peer) {
            io_peer.Collect();
            return io_peer.m_closed || io_peer.mp_socket->bytesToWrite() == 0;
        });
    };

    // Each phase starts before its first connection and is read after its last pause, which keeps
    // the acknowledgements of the fill apart from those of the flood.
    io_context.mp_watch->StartPhase();
    auto lp_fillers = std::make_shared<std::vector<Peer>>(kFloodFillAddresses);
    io_context.Hold(lp_fillers);
    for (int l_index = 0; l_index < kFloodFillAddresses; ++l_index) {
        QByteArray l_requests;
        for (int l_file = 0; l_file < kFloodFillFiles; ++l_file)
            l_requests += Message(43, String(lp_names->at(l_file).toUtf8()));
        // The last part of the address runs from 1 to 200. More than 254 fillers would need a
        // second range.
        Connect(*lp_fillers, l_index, QStringLiteral("127.0.10.%1").arg(1 + l_index),
                "filler" + QByteArray::number(l_index), l_requests);
        // A short pause follows every 20th filler (indexes 19, 39 and so on up to 199), ten pauses
        // in all.
        if (l_index % 20 == 19)
            Pause(20);
    }
    WaitFor([&]() { return AllWritten(*lp_fillers); }, 60000);
    Pause(3000);
    io_context.m_figures.Add("fill: longest acknowledgement (ms)", double(io_context.mp_watch->LongestStallMs()));

    io_context.mp_watch->StartPhase();
    auto lp_flooders = std::make_shared<std::vector<Peer>>(kFloodConnections);
    io_context.Hold(lp_flooders);
    for (int l_index = 0; l_index < kFloodConnections; ++l_index) {
        QByteArray l_requests;
        // Starts at file 25, just past those the fillers asked for, so the flood names files that
        // are not yet in the queue. All 20 flooders ask for the same 500, files 25 to 524.
        for (int l_file = 0; l_file < kFloodRequestsEach; ++l_file)
            l_requests += Message(43, String(lp_names->at(kFloodFillFiles + l_file).toUtf8()));
        Connect(*lp_flooders, l_index, QStringLiteral("127.0.11.%1").arg(1 + l_index),
                "flooder" + QByteArray::number(l_index), l_requests);
    }
    // The flood carries twice as many requests as the fill and gets twice the time, 120 s against
    // 60 s.
    WaitFor([&]() { return AllWritten(*lp_flooders); }, 120000);
    Pause(5000);
    io_context.m_figures.Add("flood: longest acknowledgement (ms)", double(io_context.mp_watch->LongestStallMs()));
    int l_denied = 0;
    int l_closed = 0;
    for (Peer& l_peer : *lp_flooders) {
        l_peer.Collect();
        // Counts code 50 over all flooders. Requests left unanswered when the client closed a
        // connection are not in this count, so the figure of closed connections has to be read
        // beside it.
        l_denied += l_peer.CountOf(50);
        l_closed += l_peer.m_closed ? 1 : 0;
    }
    io_context.m_figures.Add("flood requests denied (50, of 10,000)", l_denied);
    io_context.m_figures.Add("flood connections closed (of 20)", l_closed);

    // A newcomer after the flood asks for one file, then for its place.
    Peer* const lp_newcomer = io_context.Hold(std::make_shared<Peer>());
    io_context.m_server.Place(QStringLiteral("newcomer"), Address(QStringLiteral("127.0.12.1")));
    lp_newcomer->Open(QStringLiteral("127.0.12.1"), io_context.Port());
    // The last shared file, index 525, was asked for by neither fillers nor flooders, so the reply
    // cannot be due to an earlier request for it.
    const QByteArray l_file = lp_names->back().toUtf8();
    // The request and the question about the place go out together here, so either a place or a
    // refusal ends the wait below.
    lp_newcomer->mp_socket->write(Handshake("newcomer") + Message(43, String(l_file)) + Message(51, String(l_file)));
    WaitFor([&]() { return !lp_newcomer->Collect() || lp_newcomer->CountOf(44) + lp_newcomer->CountOf(50) > 0; },
            10000);
    io_context.m_figures.Add("newcomer refused (50)", lp_newcomer->CountOf(50) > 0 ? 1 : 0);
    io_context.m_figures.Add("newcomer told its place (44)", lp_newcomer->CountOf(44) > 0 ? 1 : 0);
}

constexpr int kLongNameBytes = 131000;

QByteArray LongName(const char* ip_stem, int i_index)
{
    // The stem and index come first and the filling after them, so the names differ near their
    // start yet have equal length. For "distributed7" that is 12 bytes and then 130,988 times 'n'.
    // The stem and index must be shorter than the whole name.
    QByteArray l_name = ip_stem + QByteArray::number(i_index);
    return l_name + QByteArray(kLongNameBytes - l_name.size(), 'n');
}

// 2,000 distributed ("D") handshakes, each with a name of its own of 131,000 bytes, from 64
// addresses, 64 at a time; each connection is closed a second after it was opened.
void LongDistributedNames(Context& io_context)
{
    constexpr int kHandshakes = 2000;
    constexpr int kAddresses = 64;
    // 2,000 handshakes in steps of 64 make 32 batches, the last starting at 1984 with only 16.
    // Each batch waits a second, so the case takes at least 32 s.
    for (int l_first = 0; l_first < kHandshakes; l_first += kAddresses) {
        // The batch belongs to one turn of the loop: its end is what closes these connections
        // before the next 64 are opened.
        std::vector<Peer> l_batch(kAddresses);
        for (int l_index = 0; l_index < kAddresses && l_first + l_index < kHandshakes; ++l_index) {
            Peer& l_peer = l_batch[size_t(l_index)];
            l_peer.Open(QStringLiteral("127.0.15.%1").arg(1 + l_index), io_context.Port());
            // The addresses repeat in each batch, but the name counts on across batches, so the
            // client never sees the same name twice.
            l_peer.mp_socket->write(Handshake(LongName("distributed", l_first + l_index), "D"));
        }
        WaitFor(
            [&]() {
                return std::all_of(l_batch.begin(), l_batch.end(), [](Peer& io_peer) {
                    io_peer.Collect();
                    return io_peer.m_closed || io_peer.mp_socket->bytesToWrite() == 0;
                });
            },
            5000);
        Pause(1000);
    }
}

// One stranger placed at 127.0.0.1 who reads nothing asks to queue 1,900 files we do not share,
// each named in 131,000 bytes.
void LongUnsharedRequests(Context& io_context)
{
    io_context.m_server.Place(QStringLiteral("reader"), Address(QStringLiteral("127.0.0.1")));
    DeafConnection* const lp_deaf = io_context.Hold(std::make_shared<DeafConnection>(io_context.Port()));
    // The requests come to about 249 MB (1,900 x 131,000 bytes) on a connection whose replies are
    // never read, so a write may block for long. A thread of its own keeps that from stopping the
    // benchmark, whose other peers must go on.
    io_context.m_writer = std::thread([lp_deaf]() {
        lp_deaf->Write(Handshake("reader"));
        for (int l_index = 0; l_index < 1900; ++l_index)
            lp_deaf->Write(Message(43, String(LongName("unshared", l_index))));
    });
    Pause(15000);
}

// Resident memory now, beyond what the client held before the case.
void KeptMemory(Context& io_context)
{
    // The difference is taken against the client's own baseline, so it can be negative if the
    // client holds less than before the case.
    io_context.m_figures.Add("kept (MiB)",
                             double(ProcessFigure(io_context.Pid(), "VmRSS") - io_context.m_baselineRss) / kMiB);
}

// The strangers leave (their connections close, their writer stops) and the client is left alone
// 30 s: what it still holds then, beyond what it held before the case.
void KeptAfterStrangersLeft(Context& io_context)
{
    io_context.m_held.clear();
    // Most cases start no writer, and joining a thread that was never started throws, hence the
    // test.
    if (io_context.m_writer.joinable())
        io_context.m_writer.join();
    Pause(30000);
    io_context.m_figures.Add("kept 30 s after the strangers left (MiB)",
                             double(ProcessFigure(io_context.Pid(), "VmRSS") - io_context.m_baselineRss) / kMiB);
}

template <typename T>
T Median(std::vector<T> i_values)
{
    // The values are a copy, so sorting leaves the caller's order of runs as it was. With an even
    // count the upper of the two middle values is taken: 1, 2, 3, 4 gives index 2, which is 3.
    std::sort(i_values.begin(), i_values.end());
    return i_values.empty() ? T() : i_values[i_values.size() / 2];
}

}

// Peers from 127.0.0.1 that say who they are, then each send one bulky search answer a second for 10 s.
void BulkySearchAnswers(Context& io_context, int i_peers)
{
    std::vector<QTcpSocket*> l_peers;
    for (int l_index = 0; l_index < i_peers; ++l_index) {
        const QByteArray l_name = "answerer" + QByteArray::number(l_index);
        io_context.m_server.Place(QString::fromLatin1(l_name), Address(QStringLiteral("127.0.0.1")));
        QTcpSocket* const lp_socket = io_context.Hold(std::make_shared<QTcpSocket>());
        lp_socket->connectToHost(QHostAddress::LocalHost, io_context.Port());
        // The connection need not be up yet: the socket keeps the handshake in its buffer and
        // sends it once connected, still ahead of any answer written later.
        lp_socket->write(Handshake(l_name));
        l_peers.push_back(lp_socket);
    }
    // Built once and sent unchanged by every peer in each round, so the cost of making it does not
    // slow the load. With 20 peers it goes out 200 times.
    const QByteArray l_answer = BulkySearchAnswer("answerer");
    for (int l_second = 0; l_second < 10; ++l_second) {
        for (QTcpSocket* const lp_socket : l_peers)
            lp_socket->write(l_answer);
        Pause(1000);
    }
}

int main(int argc, char* argv[])
{
    QCoreApplication l_application(argc, argv);
    const QStringList l_arguments = l_application.arguments();
    if (l_arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_peer_connections <client> [<other client>] [runs] [--case=<index>]\n");
        return 2;
    }
    // This process holds the far end of every connection, over 4,000 in the churn case, each with
    // a descriptor. The soft limit is raised to the hard one, which needs no privilege. A low hard
    // limit still bounds the crowds.
    rlimit l_limit = {};
    getrlimit(RLIMIT_NOFILE, &l_limit);
    l_limit.rlim_cur = l_limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l_limit);

    // The client starts in its home folder: a path relative to here would not be found from there.
    QStringList l_clients = {QFileInfo(l_arguments[1]).absoluteFilePath()};
    int l_runs = 3;
    // -1 stands for every case, since 0 is a valid index.
    int l_onlyCase = -1;
    for (int l_index = 2; l_index < l_arguments.size(); ++l_index) {
        if (l_arguments[l_index].startsWith(QStringLiteral("--case="))) {
            // Seven characters are skipped, the length of "--case=". Text that is not a number
            // reads as 0, the first case, and an index past the table runs none.
            l_onlyCase = l_arguments[l_index].mid(7).toInt();
            continue;
        }
        bool l_number = false;
        // An argument that reads as a number is the count of runs, and anything else is the path
        // of another client. A client file named "5" therefore has to be given as "./5".
        const int l_value = l_arguments[l_index].toInt(&l_number);
        if (l_number)
            l_runs = l_value;
        else
            l_clients << QFileInfo(l_arguments[l_index]).absoluteFilePath();
    }
    QTemporaryDir l_folder;
    // The folder lives until main ends, so the picture is there for each run of the case that
    // needs it.
    const QString l_picture = l_folder.filePath(QStringLiteral("me.png"));
    TestSupport::WriteFile(l_picture, 2 * int(kMiB));
    DataFiles l_dataFiles;

    // A case is known to --case by its position here, so a new one belongs at the end, or the
    // indexes people use will shift. Functions in a row that need shared files expect its setup to
    // have held their list of names first.
    const std::vector<Case> l_cases = {
        {"64 silent sockets from one address, reopened (2,000 attempts)",
         0,
         false,
         {},
         [](Context& io_context) { SilentSockets(io_context); }},
        {"1,200 identified connections from 200 addresses, 1,024 descriptors",
         1024,
         false,
         {},
         [](Context& io_context) { IdentifiedCrowd(io_context); }},
        {"700 unread user-info requests, 2 MB picture", 0, false,
         [l_picture](Context& io_context) {
             io_context.m_data = [l_picture]() { Settings::Write(SettingKey::UserPictureFile, Value(l_picture)); };
         },
         [](Context& io_context) {
             io_context.m_server.Place(QStringLiteral("reader"), Address(QStringLiteral("127.0.0.1")));
             DeafConnection* const lp_deaf = io_context.Hold(std::make_shared<DeafConnection>(io_context.Port()));
             QByteArray l_requests = Handshake("reader");
             for (int l_index = 0; l_index < 700; ++l_index)
                 l_requests += Message(15);
             // Unlike in the next case, these 700 requests are few enough to be written directly,
             // without a writer thread.
             lp_deaf->Write(l_requests);
         }},
        {"16 MB of unread user-info requests, no picture",
         0,
         false,
         {},
         [](Context& io_context) {
             io_context.m_server.Place(QStringLiteral("reader"), Address(QStringLiteral("127.0.0.1")));
             DeafConnection* const lp_deaf = io_context.Hold(std::make_shared<DeafConnection>(io_context.Port()));
             io_context.m_writer = std::thread([lp_deaf]() {
                 QByteArray l_requests = Handshake("reader");
                 const QByteArray l_request = Message(15);
                 // 2 x 1024 x 1024 requests make the 16 MB of the title at 8 bytes each.
                 for (int l_index = 0; l_index < 2 * 1024 * 1024; ++l_index)
                     l_requests += l_request;
                 lp_deaf->Write(l_requests);
             });
             // Gives the writer a head start, because this function returns without waiting for it
             // to finish.
             Pause(500);
         }},
        {"churn at the full cap: 4,096 connections from 128 addresses, 1,648 replacements",
         kFullCap + 256,
         false,
         {},
         [](Context& io_context) { ChurnAtTheCap(io_context); }},
        {"40 well-behaved peers behind one address, 6 user-info requests each",
         0,
         false,
         {},
         [](Context& io_context) { BehindOneAddress(io_context); }},
        {"3,000 distributed searches from an adopted parent, each from another user", 0, false,
         [](Context& io_context) { ShareFiles(io_context, 3); },
         [](Context& io_context) { SearchesFromAParent(io_context); },
         [](Context& io_context) { CountDials(io_context); }},
        {"3,000 relayed connect requests (18) with distinct names, 2,048 descriptors",
         2048,
         false,
         {},
         [](Context& io_context) { RelayedRequests(io_context); },
         [](Context& io_context) {
             io_context.m_figures.Add("cannot-connect notices (1001)", io_context.m_server.Count(1001));
         }},
        {"200,000 child depths 0 and 1 in turn from one child",
         0,
         false,
         {},
         [](Context& io_context) { ChildDepths(io_context); },
         [](Context& io_context) {
             // The child sent 200,000 changes of depth, so this count shows how many of them the
             // client passed on to the server.
             io_context.m_figures.Add("child-depth reports (129)", io_context.m_server.Count(129));
         }},
        {"a stranger from 127.0.0.3 says he is bob and feeds the file bob is asked for",
         0,
         true,
         [](Context& io_context) { PrepareImpostor(io_context); },
         [](Context& io_context) { Impostor(io_context); },
         {},
         3000},
        {"792 connections from 24 addresses all saying mallory (no upload running)",
         0,
         false,
         {},
         [](Context& io_context) { ManyMallories(io_context); },
         {},
         3000},
        {"upload queue filled by 10 addresses x 5 names x 100 files, then a newcomer",
         0,
         false,
         [](Context& io_context) {
             io_context.Hold(std::make_shared<QStringList>(ShareFiles(io_context, kFillFiles)));
         },
         [](Context& io_context) { QueueFill(io_context); },
         {},
         3000},
        {"upload queue filled from 200 addresses, then 10,000 queue requests on 20 connections",
         0,
         false,
         [](Context& io_context) {
             // The one file beyond fill and flood, 25 + 500 + 1 = 526, is the newcomer's. Without
             // it his request would name a file the flooders had asked for.
             io_context.Hold(
                 std::make_shared<QStringList>(ShareFiles(io_context, kFloodFillFiles + kFloodRequestsEach + 1)));
         },
         [](Context& io_context) { QueueFlood(io_context); },
         {},
         3000},
        {"256 addresses holding a silent connection each, reopened; a newcomer once a second (30)",
         0,
         false,
         {},
         [](Context& io_context) { NewcomersAmongSilentAddresses(io_context); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); },
         3000},
        {"one name, 20 connections, 500 queue requests on each every 100 ms; a neighbour behind its address",
         0,
         false,
         [](Context& io_context) {
             io_context.Hold(std::make_shared<QStringList>(ShareFiles(io_context, kCrowdRequestsEach + 1)));
         },
         [](Context& io_context) { OneNameManyConnections(io_context); },
         {},
         3000},
        {"2,000 distributed handshakes with names of 131,000 bytes from 64 addresses, kept 30 s later",
         0,
         false,
         {},
         [](Context& io_context) { LongDistributedNames(io_context); },
         [](Context& io_context) { KeptMemory(io_context); },
         30000},
        {"1,900 queue requests for unshared files named in 131,000 bytes, never read; kept 60 s later",
         0,
         false,
         {},
         [](Context& io_context) { LongUnsharedRequests(io_context); },
         [](Context& io_context) { KeptMemory(io_context); },
         60000},
        {"256 addresses holding a silent connection each, reopened; a newcomer once a second (30), speaking 100 ms "
         "after connecting",
         0,
         false,
         {},
         [](Context& io_context) { NewcomersAmongSilentAddresses(io_context, 100); },
         {},
         3000},
        {"search answers of 63 files x 131,072 attribute pairs, one a second for 10 s",
         0,
         false,
         {},
         [](Context& io_context) { BulkySearchAnswers(io_context, 1); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); },
         3000},
        {"20 peers each sending search answers of 63 files x 131,072 attribute pairs, one a second for 10 s",
         0,
         false,
         {},
         [](Context& io_context) { BulkySearchAnswers(io_context, 20); },
         {},
         3000},
        {"a minute of hostile traffic from 127.0.0.1 (silent, over-cap frames, floods), then a peer from there",
         0,
         false,
         {},
         [](Context& io_context) { HostileLoopback(io_context, 60); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); },
         3000},
        {"500 addresses, 40 queue requests each every 100 ms for files we do not share; a friend queues 50", 0, false,
         [](Context& io_context) { io_context.Hold(std::make_shared<QStringList>(ShareFiles(io_context, 50))); },
         [](Context& io_context) { QueueFloodBesideAFriend(io_context, 500, 1, 0); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); }, 3000},
        {"100 addresses x 4 names of 2,000 characters, the same flood; a friend queues 50", 0, false,
         [](Context& io_context) { io_context.Hold(std::make_shared<QStringList>(ShareFiles(io_context, 50))); },
         [](Context& io_context) { QueueFloodBesideAFriend(io_context, 100, 4, 2000); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); }, 3000},
        {"256 silent connections cycling through 4,096 addresses, reopened; a newcomer once a second (30), "
         "speaking 100 ms after connecting",
         0,
         false,
         {},
         [](Context& io_context) { NewcomersAmongSilentAddresses(io_context, 100, 4096); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); },
         3000},
        {"with the peer log on: 256 addresses holding a silent connection each, reopened; a newcomer once a "
         "second (30)",
         0, false, [](Context& io_context) { PeerLogOn(io_context); },
         [](Context& io_context) { NewcomersAmongSilentAddresses(io_context); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); }, 3000},
        {"with the peer log on: 1,200 identified connections from 200 addresses, 1,024 descriptors", 1024, false,
         [](Context& io_context) { PeerLogOn(io_context); }, [](Context& io_context) { IdentifiedCrowd(io_context); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); }},
        {"with the peer log on: 500 addresses, 40 queue requests each every 100 ms for files we do not share; a "
         "friend queues 50",
         0, false,
         [](Context& io_context) {
             // ShareFiles goes first because it assigns m_data outright and would replace anything
             // set there before it.
             io_context.Hold(std::make_shared<QStringList>(ShareFiles(io_context, 50)));
             PeerLogOn(io_context);
         },
         [](Context& io_context) { QueueFloodBesideAFriend(io_context, 500, 1, 0); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); }, 3000},
        {"silent connections cycling through 9,000 networks (an address each), reopened; a newcomer once a second "
         "(30), speaking 30 ms after connecting (targets: 29 of 30 within 5 s, window 250 ms, +100 MB peak, +20 MB "
         "kept)",
         0,
         false,
         {},
         [](Context& io_context) { NewcomersAmongSilentAddresses(io_context, 30, 9000, SilentSpread::OneANetwork); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); },
         3000},
        {"silent connections cycling through 150 addresses inside the newcomers' /24, reopened; a newcomer once a "
         "second (30), speaking 30 ms after connecting (targets: 29 of 30 within 5 s, window 250 ms, +100 MB peak, +20 "
         "MB "
         "kept)",
         0,
         false,
         {},
         [](Context& io_context) { NewcomersAmongSilentAddresses(io_context, 30, 150, SilentSpread::InsideNewcomers); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); },
         3000},
        {"64 half-sent handshakes of the longest length, held 10 s; kept 30 s after they left (targets: 20 of 20 "
         "within 5 "
         "s, window 250 ms, +100 MB peak, +20 MB kept)",
         0,
         false,
         {},
         [](Context& io_context) { HalfSentHandshakes(io_context); },
         [](Context& io_context) { KeptAfterStrangersLeft(io_context); },
         3000},
    };

    std::printf("%d runs per client and case, medians; %d well-behaved peers, answered within %d ms\n", l_runs,
                kWellBehavedPeers, kAnswerWindowMs);
    for (size_t l_caseIndex = 0; l_caseIndex < l_cases.size(); ++l_caseIndex) {
        if (l_onlyCase >= 0 && size_t(l_onlyCase) != l_caseIndex)
            continue;
        const Case& l_case = l_cases[l_caseIndex];
        // One list of runs for each client, at the same index as its path in l_clients.
        std::vector<std::vector<Figures>> l_results(size_t(l_clients.size()));
        // Runs are the outer loop and clients the inner one, so three runs go A, B, A, B, A, B. A
        // machine that slows down over time then weighs on both clients alike.
        for (int l_run = 0; l_run < l_runs; ++l_run)
            for (int l_client = 0; l_client < l_clients.size(); ++l_client)
                l_results[size_t(l_client)].push_back(RunCase(l_case, l_clients[l_client], l_dataFiles));
        std::printf("%zu. %s\n", l_caseIndex, l_case.mp_name);
        for (int l_client = 0; l_client < l_clients.size(); ++l_client) {
            const std::vector<Figures>& l_runsOf = l_results[size_t(l_client)];
            // Takes the median of each figure by itself, so the figures on one printed line may
            // come from different runs. The result keeps the type the accessor returns, which has
            // to fit the format printed below.
            const auto MedianOf = [&](auto i_figure) {
                std::vector<decltype(i_figure(l_runsOf.front()))> l_values;
                for (const Figures& l_figures : l_runsOf)
                    l_values.push_back(i_figure(l_figures));
                return Median(l_values);
            };
            // The growth is cut to whole MiB, not rounded: a median of 1.9 MiB prints as 1.
            std::printf("  %s\n    peak growth %lld MiB, %d descriptors at peak, answered %d/%d, longest wait %lld ms, "
                        "longest server acknowledgement %lld ms\n",
                        qPrintable(l_clients[l_client]),
                        static_cast<long long>(MedianOf([](const Figures& i_f) { return i_f.m_growth; }) / kMiB),
                        MedianOf([](const Figures& i_f) { return i_f.m_peakDescriptors; }),
                        MedianOf([](const Figures& i_f) { return i_f.m_answered; }), kWellBehavedPeers,
                        static_cast<long long>(MedianOf([](const Figures& i_f) { return i_f.m_longestWaitMs; })),
                        static_cast<long long>(MedianOf([](const Figures& i_f) { return i_f.m_longestStallMs; })));
            // The case's own figures, by the names the first run gave.
            std::map<std::string, std::vector<double>> l_own;
            for (const Figures& l_figures : l_runsOf)
                for (const auto& l_figure : l_figures.m_own)
                    l_own[l_figure.first].push_back(l_figure.second);
            // Walks the first run's list and not the map, which would print the names in
            // alphabetical order. A figure that only a later run added shows up just in that run's
            // own line.
            for (const auto& l_figure : l_runsOf.front().m_own)
                std::printf("    %s: %g\n", l_figure.first.c_str(), Median(l_own[l_figure.first]));
            // Each run's figures too: with two runs the median is the larger one.
            for (size_t l_run = 0; l_run < l_runsOf.size(); ++l_run) {
                const Figures& l_figures = l_runsOf[l_run];
                std::printf(
                    "    run %zu: growth %lld MiB, answered %d, longest wait %lld ms, longest acknowledgement %lld "
                    "ms",
                    l_run + 1, static_cast<long long>(l_figures.m_growth / kMiB), l_figures.m_answered,
                    static_cast<long long>(l_figures.m_longestWaitMs),
                    static_cast<long long>(l_figures.m_longestStallMs));
                for (const auto& l_figure : l_figures.m_own)
                    std::printf("; %s %g", l_figure.first.c_str(), l_figure.second);
                std::printf("\n");
            }
        }
        // A case can take minutes, so its results are pushed out at once. They can then be read
        // while the next one runs, even when the output goes to a file.
        std::fflush(stdout);
    }
    // The result is 0 whatever was measured: the targets written in some titles are for the reader
    // to compare and are not checked here.
    return 0;
}
