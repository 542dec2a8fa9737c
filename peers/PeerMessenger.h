#pragma once

#include "store/Store.h"

#include <QObject>
#include <QTcpServer>

// Owns the client's connections to other clients: listens on the plain and the obfuscated port and
// keeps what it knows of every connection and attempt in the store. One instance, peerMessenger.
class PeerMessenger final : public QObject, public DataHandler, public DataLoadedEventHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(PeerMessenger)

public:
    static constexpr int kDefaultListeningPort = 2235;
    static constexpr char kLogArea[] = "Peer Messenger";

    // Needs the configuration types and the server schema (user) declared; registers with dataSaver and
    // listens to gp_server when there is one.
    PeerMessenger();
    ~PeerMessenger() override;

    // Applies a pending port change, fills unset ports, then listens on both.
    void DataLoaded() override;

    // The port settings as DataLoaded leaves them: a pending "new_listening_port" becomes the
    // "listening_port" (its very value item) and is removed; an unusable plain port gives 2235 and
    // 2236; an unusable obfuscated port becomes the plain one plus 1.
    static void FixListeningPorts();

    // The ports the two servers listen on; 0 while not listening.
    quint16 ListeningPort() const;
    quint16 ObfuscatedListeningPort() const;

public slots:
    // Connections from other clients. The peer handshake is not spoken yet:
    // each one is closed at once, so no stranger can hold sockets open.
    void OnNewConnection();
    void OnNewObfuscatedConnection();
    // Tells the server where other clients reach us, at every login.
    void OnConnectedToServer();

private:
    void CreateData();
    void StartListening();
    static bool Listen(QTcpServer& io_server, int i_port, const char* ip_what);
    static void CloseIncoming(QTcpServer& io_server);

    QTcpServer m_listeningServer;
    QTcpServer m_obfuscatedListeningServer;
};

// The one PeerMessenger, null while none exists.
extern PeerMessenger* peerMessenger;
