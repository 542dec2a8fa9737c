#pragma once

#include "store/streams/MemStream.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <string>

// The small messages by which two clients exchange user information and agree on a transfer: their
// builders, and the parsers that turn a received one into a signal. The decisions belong to the
// transfer queue and the user views.
class PeerNegotiation final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PeerNegotiation)

public:
    // A user-info reply we asked for is waited for this long.
    static constexpr qint64 kUserInfoWaitMs = 60000;

    using Sender = std::function<void(const QString& i_user, MemStream& i_message)>;
    explicit PeerNegotiation(Sender i_send);
    // We asked the user for its information within kUserInfoWaitMs and no reply has come.
    bool IsUserInfoAwaited(const QString& i_user) const;

    enum class Code : quint32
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

    // Each builder sends through the sender it was made with, which queues the message for a user without
    // a connection.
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

    static bool IsNegotiationMessage(quint32 i_code);
    // One received message of this family from the user's messaging connection: i_body holds the
    // bytes after the code. Emits the message's signal and returns true; a message that lacks a
    // required field, or whose lengths overrun it, is logged and gives false (the caller closes the
    // connection). A code outside the family gives false too.
    bool HandleNegotiationMessage(QString i_user, quint32 i_code, MemStream& i_body);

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

private:
    void SendNegotiationMessage(const QString& i_user, MemStream& i_message, bool i_built);
    bool ReadUserInfoReply(const QString& i_user, MemStream& i_body);
    bool ReadTransferRequest(const QString& i_user, MemStream& i_body);
    // False, with a log line, for a size no file has.
    static bool IsOfferedSizeUsable(const QString& i_user, const std::string& i_file, qint64 i_size);
    bool ReadTransferResponse(const QString& i_user, MemStream& i_body);
    Sender m_send;
    // When we asked each user for its information, until the reply comes.
    std::map<QString, QDateTime> m_awaitedUserInfo;
};
