/*
 * Runs the client process against a loopback server and plays the peers around it. Listen makes
 * the server and the client's home, the settings and files are then written, and Start launches
 * the process; nearly everything else reaches through mp_client, so Listen has to come first. The
 * free functions then act as strangers and newcomers from loopback addresses of their own, and
 * judge the client by the messages it sends back or by the log it leaves in its home.
 */
#include "tests/support/ClientBesideStrangers.h"

#include "peers/connections/PeerListener.h"

#include "tests/support/ServerBytes.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>

// Only the chosen directory's helpers are made and the other pointers stay null: Place and
// ConnectPlaced need AddressBook, LogInOffline needs Relay.
ClientBesideStrangers::ClientBesideStrangers(Directory i_directory)
{
    if (i_directory == Directory::Relay) {
        mp_relay = std::make_unique<PeerRelay>(m_server);
        mp_presence = std::make_unique<UserPresence>(m_server);
    } else {
        mp_addresses = std::make_unique<AddressBook>(m_server);
    }
}

ClientBesideStrangers::~ClientBesideStrangers() = default;

bool ClientBesideStrangers::Listen()
{
    // The server listens before the harness is made, because the harness takes the server's
    // address into the client's environment when it is constructed.
    if (!m_server.Listen())
        return false;
    m_server.AcceptLogins();
    m_server.AnswerSilenceProbes();
    mp_client = std::make_unique<ClientHarness>(m_server.Address());
    return mp_client->IsValid();
}

void ClientBesideStrangers::KeepFewFreedBlocks()
{
    const QString l_asan = qEnvironmentVariable("ASAN_OPTIONS");
    // Options are separated by colons, so a value already set is kept in front: "detect_leaks=1"
    // becomes "detect_leaks=1:quarantine_size_mb=16".
    mp_client->SetEnvironment(QStringLiteral("ASAN_OPTIONS"),
                              (l_asan.isEmpty() ? QString() : l_asan + ':') + QStringLiteral("quarantine_size_mb=16"));
}

void ClientBesideStrangers::SetUnidentifiedPlaces(int i_places)
{
    mp_client->SetEnvironment(QString::fromLatin1(PeerListener::kUnidentifiedPlacesVariable),
                              QString::number(i_places));
}

// m_port is not handed to the client here, so the data has to name it for later connections to
// reach the client. A started process is not yet a listening one, hence the wait for the frame.
bool ClientBesideStrangers::Start(const QByteArray& i_data)
{
    if (!mp_client->WriteHomeFile(QStringLiteral(".Quillfen"), i_data) || !mp_client->Start())
        return false;
    return QTest::qWaitFor([this] { return !m_server.FramesWithCode(2).isEmpty(); }, TestSupport::kSlowMachineWaitMs);
}

QString ClientBesideStrangers::WriteSharedFiles(int i_count) const
{
    const QString l_shared = mp_client->HomePath() + QStringLiteral("/Shared");
    for (int l_index = 0; l_index < i_count; ++l_index) {
        // Four is the least width, not a limit: index 7 gives f0007.bin and index 12345 gives
        // f12345.bin.
        if (!TestSupport::WriteFile(l_shared + QStringLiteral("/f%1.bin").arg(l_index, 4, 10, QLatin1Char('0')), 1))
            return QString();
    }
    return l_shared;
}

void ClientBesideStrangers::Place(const QString& i_user, const QHostAddress& i_at)
{
    mp_addresses->SetAddress(i_user, i_at.toIPv4Address());
}

int ClientBesideStrangers::ConnectPlaced(TestPeer& io_peer, const QString& i_user, const QHostAddress& i_at)
{
    // The server must know the address before the connection opens, since the client may ask for
    // it as soon as the peer names itself.
    Place(i_user, i_at);
    return io_peer.Connect(m_port, false, i_at);
}

qint64 ClientBesideStrangers::Pid() const
{
    return mp_client->Process().processId();
}

int ClientBesideStrangers::OpenDescriptors() const
{
    // Each entry is a link named after a descriptor. A socket's link leads to no file on disk, and
    // Qt lists such links only with QDir::System.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(Pid())).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

QString ClientBesideStrangers::Log(const QString& i_file) const
{
    // Backslashes do not separate folders on Linux, so everything after the slash is one file name
    // directly in the home folder. A log that cannot be opened reads as empty.
    QFile l_file(mp_client->HomePath() + QStringLiteral("/c:\\qlfn-client-logs\\%1.log").arg(i_file));
    return l_file.open(QIODevice::ReadOnly) ? QString::fromUtf8(l_file.readAll()) : QString();
}

QString ClientBesideStrangers::Tail() const
{
    return Log(QStringLiteral("Peer Messenger")).right(3000);
}

QString ClientBesideStrangers::LinesAbout(const QStringList& i_texts) const
{
    // A text names the line wherever it stands, or at the line's end once its trailing space is taken
    // off: the connection table's closing line ends with the address, and an address must not pick
    // out another it begins (127.0.8.2 and 127.0.8.250).
    QStringList l_lines;
    for (const QString& l_line : Log(QStringLiteral("Peer Messenger")).split(QLatin1Char('\n')))
        if (std::any_of(i_texts.begin(), i_texts.end(), [&](const QString& i_text) {
                return l_line.contains(i_text) || l_line.trimmed().endsWith(i_text.trimmed());
            }))
            l_lines << l_line;
    // The cut comes after the joining, so the latest lines are kept and the first one shown may
    // begin in its middle.
    return l_lines.join(QLatin1Char('\n')).right(3000);
}

bool BesideStrangers::Receives(TestPeer& io_peer, int i_link, const QByteArray& i_start)
{
    (void)QTest::qWaitFor([&] { return HasMessage(io_peer.Messages(i_link), i_start) || !io_peer.IsOpen(i_link); },
                          TestSupport::kSlowMachineWaitMs);
    // The wait also ends when the link closes, so its result says nothing; looking again counts a
    // message that came just before the end.
    return HasMessage(io_peer.Messages(i_link), i_start);
}

bool BesideStrangers::LogInOffline(ClientBesideStrangers& io_client, TestPeer& io_peer, const QHostAddress& i_at)
{
    // The peer listens first because its port goes into the login. The address is blanked only
    // once the relay knows the peer's connection.
    if (!io_peer.Listen(false, i_at) || !io_peer.LogIn(io_client.m_server.Port(), io_peer.Port(), 0) ||
        !QTest::qWaitFor([&] { return io_client.mp_relay->ConnectionOf(io_peer.Name()) != 0; },
                         TestSupport::kSlowMachineWaitMs))
        return false;
    io_client.mp_relay->SetUserAddress(io_peer.Name(), 0, 0, 0);
    io_client.mp_presence->SetOffline(io_peer.Name());
    return true;
}

// Judges one reading of the log without waiting, so a caller has to repeat it until it holds. An
// empty list of names gives false, as any_of finds nothing.
bool BesideStrangers::ReadsEveryone(ClientBesideStrangers& io_client, const QStringList& i_names, quint32 i_code)
{
    const QString l_log = io_client.Log(QStringLiteral("Peer Messenger"));
    return std::any_of(i_names.begin(), i_names.end(),
                       [&](const QString& i_name) {
                           return l_log.contains(
                               QStringLiteral("Received %1 (unknown) message from user %2").arg(i_code).arg(i_name));
                       }) &&
           std::all_of(i_names.begin(), i_names.end(), [&](const QString& i_name) {
               return l_log.contains(QStringLiteral("Accepted messaging connection to user %1").arg(i_name));
           });
}

bool BesideStrangers::FeedFile(const QHostAddress& i_from, quint16 i_port, const QByteArray& i_uploader,
                               quint32 i_token, const QByteArray& i_content)
{
    QTcpSocket l_socket;
    // Binding before connecting sets the source address the client sees.
    if (!l_socket.bind(i_from))
        return false;
    l_socket.connectToHost(QHostAddress::LocalHost, i_port);
    if (!l_socket.waitForConnected(TestSupport::kSlowMachineWaitMs))
        return false;
    // The token follows the handshake as bare bytes, without a frame of its own.
    l_socket.write(TestPeer::PlainFrame(TestPeer::PeerInit(i_uploader, "F")) + ServerBytes::UInt32(i_token));
    l_socket.flush();
    const bool l_offset = QTest::qWaitFor(
        [&] { return l_socket.bytesAvailable() >= 8 || l_socket.state() != QAbstractSocket::ConnectedState; },
        TestSupport::kSlowMachineWaitMs);
    // The wait ends on a closed socket too, so the eight bytes of the offset are counted again.
    // Their value is not read: the content is sent from its first byte whatever the client asks
    // for.
    if (!l_offset || l_socket.bytesAvailable() < 8)
        return false;
    l_socket.write(i_content);
    l_socket.flush();
    // The downloader closes once it holds every byte; what it kept is the caller's to judge.
    static_cast<void>(QTest::qWaitFor([&] { return l_socket.state() != QAbstractSocket::ConnectedState; },
                                      TestSupport::kSlowMachineWaitMs));
    return true;
}

QHostAddress BesideStrangers::StrangerAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(20 + i_index / 250).arg(1 + i_index % 250));
}

QVector<BesideStrangers::PlacedStranger> BesideStrangers::PlacedStrangers(int i_addresses, int i_each,
                                                                          const QHostAddress& i_oneAddress)
{
    QVector<PlacedStranger> l_strangers;
    for (int l_address = 0; l_address < i_addresses; ++l_address) {
        const QHostAddress l_from = i_addresses == 1 ? i_oneAddress : StrangerAddress(l_address);
        for (int l_connection = 0; l_connection < i_each; ++l_connection)
            l_strangers.append({QStringLiteral("stranger %1").arg(l_strangers.size()), l_from});
    }
    return l_strangers;
}

QHostAddress BesideStrangers::NewcomerAddress(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.8.%1").arg(1 + i_index));
}

QStringList BesideStrangers::UnansweredNewcomers(ClientBesideStrangers& io_client, int i_count)
{
    QStringList l_unanswered;
    for (int l_index = 0; l_index < i_count; ++l_index) {
        const QString l_name = QStringLiteral("newcomer%1").arg(l_index);
        io_client.Place(l_name, NewcomerAddress(l_index));
        TestPeer l_newcomer(l_name);
        const int l_link = l_newcomer.Connect(io_client.m_port, false, NewcomerAddress(l_index));
        if (l_link < 0 ||
            !l_newcomer.Write(l_link, Claim(l_name.toUtf8()) + TestPeer::PlainFrame(TestPeer::Message(15))) ||
            !Receives(l_newcomer, l_link, ServerBytes::UInt32(16)))
            l_unanswered << QStringLiteral(" user %1").arg(l_name)
                         << QStringLiteral(" from %1 ").arg(NewcomerAddress(l_index).toString());
    }
    return l_unanswered;
}
