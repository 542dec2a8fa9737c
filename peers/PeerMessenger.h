#pragma once

#include "peers/FileInfoMap.h"
#include "store/Store.h"

#include <QObject>
#include <QTcpServer>

#include <string>

class MemStream;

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

    // ---- User information and transfer negotiation: PeerMessenger_Negotiation.cpp ----------------
    // Builders and parsers of the small messages by which two clients exchange user information and
    // agree on a transfer. The decisions belong to the transfer queue and the user views.
public:
    enum class NegotiationCode : quint32
    {
        PM_USER_INFO_REQUEST = 15,
        PM_USER_INFO_REPLY = 16,
        PM_TRANSFER_REQUEST = 40,
        PM_TRANSFER_RESPONSE = 41,
        PM_QUEUE_UPLOAD = 43,
        PM_UPLOAD_PLACE_IN_LINE = 44,
        PM_UPLOAD_FAILED = 46,
        PM_UPLOAD_DENIED = 50,
        PM_UPLOAD_PLACE_IN_LINE_REQUEST = 51,
        PM_QUEUE_DOWNLOAD = 60  // the network gives this one no name
    };

    // Each builder sends through SendMessage, which queues the message for a user without a connection.
    void GetUserInfo(QString i_user);
    // Takes the request number from "transfer_req_counter" and returns it.
    uint RequestUpload(QString i_user, QString i_file, qint64 i_size);
    void AcceptTransferRequest(QString i_user, uint i_req, bool i_sendSize, qint64 i_size);
    void DenyTransferRequest(QString i_user, uint i_req, QString i_reason);
    // The path's bytes go out unchanged.
    void QueueDownload(QString i_user, std::string i_file);
    void SendUploadPlaceInLine(QString i_user, QString i_file, int i_place);
    void DenyUpload(QString i_user, QString i_file, QString i_reason);
    void QueueUpload(QString i_user, QString i_file, qint64 i_size);
    // Asks the user for the shared-file list (no body).
    void GetUserSharedFiles(QString i_user);

    static bool IsNegotiationMessage(quint32 i_code);
    // One received message of this family from the user's messaging connection: i_body holds the
    // bytes after the code. Emits the message's signal and returns true; a message that lacks a
    // required field, or whose lengths overrun it, is logged and gives false (the caller closes the
    // connection). A code outside the family gives false too.
    bool HandleNegotiationMessage(QString i_user, quint32 i_code, MemStream& i_body);

    // Sends a built message (code and fields) to the user. Defined in PeerMessenger_Send.cpp until the
    // messenger's own sending lands.
    void SendMessage(QString i_user, MemStream& i_message);

signals:
    void UserInfoRequested(QString i_user);
    // The picture bytes are ours and valid only during the emission; receivers copy what they keep.
    void UserInfoReceived(QString i_user, QString i_description, bool i_hasPicture, char* ip_picture,
                          int i_pictureLength, int i_uploadSlots, int i_queuedUploads, bool i_freeUploadSlot);
    void FileTransferRequested(QString i_user, int i_direction, uint i_req, std::string i_file, qint64 i_fileSize);
    void FileTransferResponse(QString i_user, uint i_req, bool i_accepted, bool i_receivedFileSize, qint64 i_fileSize,
                              QString i_denialReason);
    void QueueUploadRequested(QString i_user, QString i_file);
    void DownloadPlaceInLine(QString i_user, std::string i_file, int i_place);
    void UploadFailed(QString i_user, std::string i_file);
    void UploadDenied(QString i_user, std::string i_file, QString i_reason);
    void UploadPlaceInLineRequested(QString i_user, QString i_file);
    void QueueDownloadRequested(QString i_user, std::string i_file, qint64 i_fileSize);
    // A shared-file list received from the user, read whole.
    void UserShare(QString i_userName, FileInfoMap& i_share, AttributeTranslationTable& i_translationTable);
    // Every attempt of that type ("P", "F" or "D") to reach the user failed, direct and relayed.
    void ConnectionToUserFailed(QString i_user, QString i_type);

private:
    void SendNegotiationMessage(const QString& i_user, MemStream& i_message, bool i_built);
    bool ReadUserInfoReply(const QString& i_user, MemStream& i_body);
    bool ReadTransferRequest(const QString& i_user, MemStream& i_body);
    bool ReadTransferResponse(const QString& i_user, MemStream& i_body);
    // ---- end of user information and transfer negotiation ----------------------------------------
};

// The one PeerMessenger, null while none exists.
extern PeerMessenger* peerMessenger;
