#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QVector>

#include "peers/wire/CompressedBody.h"
#include "store/streams/MemStream.h"
#include "tests/support/AddressBook.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/PeerRelay.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/TestPeer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UserPresence.h"

#include <algorithm>
#include <memory>

// The real client logged in as alice to a loopback server, for the tests that set strangers on it
// beside well-behaved peers. The server places users where the test says and names it has not placed
// are offline (AddressBook); or, asked so, it passes connection requests on and knows who is logged
// in (PeerRelay, UserPresence).
class ClientBesideStrangers final
{
    Q_DISABLE_COPY(ClientBesideStrangers)

public:
    enum class Directory
    {
        AddressBook,
        Relay
    };

    explicit ClientBesideStrangers(Directory i_directory = Directory::AddressBook);
    ~ClientBesideStrangers();

    // The server listens and takes logins; the client's home folder is made.
    bool Listen();
    // The client keeps few freed blocks aside for the sanitizer, so that what is measured of it is
    // what it holds. Before Start.
    void KeepFewFreedBlocks();
    // The places the client keeps for connections that have not said who they are, where a test means
    // a room other than the descriptors give (a crowd it can hold in full otherwise). Before Start.
    void SetUnidentifiedPlaces(int i_places);
    // Starts the client on the data file; true once it listens and has told the server where.
    bool Start(const QByteArray& i_data);

    // Files f0000.bin, f0001.bin… of one byte each in a folder "Shared" of the client's home: the
    // folder, or empty when a file could not be written. Before Start.
    QString WriteSharedFiles(int i_count) const;

    // Where the server says the user is (AddressBook only).
    void Place(const QString& i_user, const QHostAddress& i_at);
    // Places the user at the address and connects the peer to the client from there: the link, or -1.
    int ConnectPlaced(TestPeer& io_peer, const QString& i_user, const QHostAddress& i_at);
    qint64 Pid() const;
    // The descriptors the client's process holds open.
    int OpenDescriptors() const;

    QString Log(const QString& i_file) const;
    // The end of the peer messenger's log, for a failure's message.
    QString Tail() const;
    // The lines of the peer messenger's log that name one of the texts (a text with a trailing space also
    // where it ends the line), for a failure's message.
    QString LinesAbout(const QStringList& i_texts) const;

    TestServer m_server;
    std::unique_ptr<AddressBook> mp_addresses;
    std::unique_ptr<PeerRelay> mp_relay;
    std::unique_ptr<UserPresence> mp_presence;
    std::unique_ptr<ClientHarness> mp_client;
    const quint16 m_port = TestSupport::FreePort();
};

// What the well-behaved peers beside the strangers say and hear.
namespace BesideStrangers {

// A messaging connection's handshake, claiming the name.
inline QByteArray Claim(const QByteArray& i_name)
{
    return TestPeer::PlainFrame(TestPeer::PeerInit(i_name, "P"));
}

inline QByteArray Request(quint32 i_code, const QByteArray& i_fields = QByteArray())
{
    return TestPeer::PlainFrame(TestPeer::Message(i_code, i_fields));
}

// A claim that asks at once for a request only the named user may make (a place in the upload queue),
// as a crowd's false claims do. A name that carries nothing is served at once as a stranger's; the request
// waits with its connection for the server's word, among the held claims.
inline QByteArray FalseClaim(const QByteArray& i_name)
{
    return Claim(i_name) + TestPeer::PlainFrame(TestPeer::QueueRequest());
}

inline bool HasMessage(const QList<QByteArray>& i_messages, const QByteArray& i_start)
{
    return std::any_of(i_messages.begin(), i_messages.end(),
                       [&](const QByteArray& i_message) { return i_message.startsWith(i_start); });
}

// The request number of a folder's answer; 0 when the message is none. Inline: only the tests that
// link the peers' library read answers.
inline quint32 FolderAnswerNumber(const QByteArray& i_message)
{
    MemStream l_message;
    l_message.WriteBuffer(i_message.constData(), size_t(i_message.size()));
    quint32 l_code = 0;
    MemStream l_body;
    quint32 l_req = 0;
    if (!l_message.Read(l_code) || l_code != 37 ||
        CompressedBody::Inflate(l_message, l_body) != CompressedBody::InflateResult::Inflated || !l_body.Read(l_req))
        return 0;
    return l_req;
}

// Waits for a message starting so on the link, or its end; whether it came.
bool Receives(TestPeer& io_peer, int i_link, const QByteArray& i_start);

// The peer listens at the address and logs in to the client's server (a Relay directory), which
// then gives no address for him and says he is offline: the client's downloads from him wait.
bool LogInOffline(ClientBesideStrangers& io_client, TestPeer& io_peer, const QHostAddress& i_at);

// Whether the client has taken every one of the names at its word over a messaging connection and
// read a message of the code, one no client knows, from one of them.
bool ReadsEveryone(ClientBesideStrangers& io_client, const QStringList& i_names, quint32 i_code);

// A file connection from the address, named as the uploader, with the token: it waits for the resume
// offset and sends the bytes. False when the client closed it first.
bool FeedFile(const QHostAddress& i_from, quint16 i_port, const QByteArray& i_uploader, quint32 i_token,
              const QByteArray& i_content);

// The address of the i_index-th of a crowd of strangers: 127.0.(20 + i_index / 250).(1 + i_index % 250).
QHostAddress StrangerAddress(int i_index);

// Where a stranger says he is: named "stranger N" in the order they come, N from 0, and placed by the
// server at his address.
struct PlacedStranger
{
    QString m_name;
    QHostAddress m_from;
};

// i_each strangers from each of i_addresses addresses: from i_oneAddress when there is one, else from
// the crowd's, the strangers of one address together.
QVector<PlacedStranger> PlacedStrangers(int i_addresses, int i_each, const QHostAddress& i_oneAddress);

// The address of the i_index-th newcomer: 127.0.8.(1 + i_index).
QHostAddress NewcomerAddress(int i_index);

// Newcomers from addresses of their own, each placed there by the server, say who they are one after
// another and ask for user information: for each one not answered, his name and his address, as the
// log names them.
QStringList UnansweredNewcomers(ClientBesideStrangers& io_client, int i_count);

}
