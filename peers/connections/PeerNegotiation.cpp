/*
 * Turns calls into coded peer messages and received messages back into signals. Each builder
 * starts with Begin, chains its fields with && and hands the outcome to SendNegotiationMessage, so
 * a message goes to the sender only when the whole of it was built. On the way in,
 * HandleNegotiationMessage picks the parser by code, and a signal goes out only after the fields
 * it needs were read. A builder and its parser must keep the same fields in the same order. The
 * state between calls is the map of open user-info requests and the request counter in the
 * settings.
 */
#include "peers/connections/PeerNegotiation.h"

#include "peers/connections/PeerConnections.h"
#include "store/base/Clock.h"
#include "store/Log.h"
#include "store/Store.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/base/ToQString.h"

#include <iterator>
#include <vector>

namespace {

using Code = PeerNegotiation::Code;

constexpr const char* kLogArea = PeerConnections::kLogArea;

// Every builder starts its message the same way.
bool Begin(MemStream& o_message, Code i_code)
{
    // The cast fixes the code's width on the wire: it goes out as a quint32, the type
    // HandleNegotiationMessage takes it in.
    return o_message.Write(static_cast<quint32>(i_code));
}

}

// The sender must hold a callable: an empty std::function is accepted here and throws only when
// the first message is sent.
PeerNegotiation::PeerNegotiation(Sender i_send)
    : m_send(std::move(i_send))
{}

// An expired entry counts as not awaited but stays in the map until GetUserInfo next runs or a
// reply from that user comes.
bool PeerNegotiation::IsUserInfoAwaited(const QString& i_user) const
{
    const auto l_info = m_awaitedUserInfo.find(i_user);
    return l_info != m_awaitedUserInfo.end() && l_info->second.msecsTo(Clock::Now()) <= kUserInfoWaitMs;
}

// The builders pass on whether each write succeeded. Their callers are not told of a drop:
// RequestUpload, for one, still returns its number.
void PeerNegotiation::SendNegotiationMessage(const QString& i_user, MemStream& i_message, bool i_built)
{
    // A field the encoding refuses (a text above 131,072 bytes) leaves a half-built message that no
    // peer could read: it is dropped rather than sent.
    if (!i_built) {
        Log(kLogArea, 1, QStringLiteral("Dropped a message to user %1 that could not be built").arg(i_user));
        return;
    }
    m_send(i_user, i_message);
}

void PeerNegotiation::GetUserInfo(QString i_user)
{
    const QDateTime l_now = Clock::Now();
    // Clears out requests that were never answered, so the map does not grow with them. An age of
    // 60000 ms stays and 60001 goes; a negative age means the clock was set back, and such an
    // entry would otherwise count as awaited for too long. Erasing returns the next entry, which
    // keeps the loop's iterator valid.
    for (auto l_entry = m_awaitedUserInfo.begin(); l_entry != m_awaitedUserInfo.end();) {
        const qint64 l_age = l_entry->second.msecsTo(l_now);
        l_entry = l_age < 0 || l_age > kUserInfoWaitMs ? m_awaitedUserInfo.erase(l_entry) : std::next(l_entry);
    }
    // Asking the same user again overwrites the time, so the wait starts anew.
    m_awaitedUserInfo[i_user] = l_now;
    MemStream l_message;
    SendNegotiationMessage(i_user, l_message, Begin(l_message, Code::PM_USER_INFO_REQUEST));
}

uint PeerNegotiation::RequestUpload(QString i_user, QString i_file, qint64 i_size)
{
    // A missing counter reads as 0; the counter wraps as an unsigned 32-bit number.
    const uint l_req = Settings::ValueItem(SettingKey::TransferReqCounter).AsUInt();
    // The next number is stored before the message is built, so a number is used up even if the
    // message is then dropped. With the counter at 4294967295 this request carries that number and
    // 0 is stored for the next.
    Settings::Write(SettingKey::TransferReqCounter, Value(static_cast<uint>(l_req + 1u)));

    MemStream l_message;
    // The 1 is the direction that ReadTransferRequest takes as an offer to send the file; the size
    // must follow the path for it.
    const bool l_built = Begin(l_message, Code::PM_TRANSFER_REQUEST) && l_message.Write(qint32(1)) &&
                         l_message.Write(quint32(l_req)) && l_message.Write(i_file) && l_message.Write(i_size);
    SendNegotiationMessage(i_user, l_message, l_built);
    return l_req;
}

void PeerNegotiation::AcceptTransferRequest(QString i_user, uint i_req, bool i_sendSize, qint64 i_size)
{
    MemStream l_message;
    bool l_built =
        Begin(l_message, Code::PM_TRANSFER_RESPONSE) && l_message.Write(quint32(i_req)) && l_message.Write(quint8(1));
    // The size goes last because it is optional: the receiver learns whether it was sent by trying
    // to read it.
    if (l_built && i_sendSize)
        l_built = l_message.Write(i_size);
    SendNegotiationMessage(i_user, l_message, l_built);
}

void PeerNegotiation::DenyTransferRequest(QString i_user, uint i_req, QString i_reason)
{
    MemStream l_message;
    // Shares its code with the acceptance; the byte after the request number, 0 here and 1 there,
    // tells the receiver whether a reason or a size may follow.
    const bool l_built = Begin(l_message, Code::PM_TRANSFER_RESPONSE) && l_message.Write(quint32(i_req)) &&
                         l_message.Write(quint8(0)) && l_message.Write(i_reason);
    SendNegotiationMessage(i_user, l_message, l_built);
}

void PeerNegotiation::QueueDownload(QString i_user, std::string i_file)
{
    MemStream l_message;
    // Names cross over between the two ends: our download is the peer's upload, so this sends
    // PM_QUEUE_UPLOAD, and QueueUpload sends PM_QUEUE_DOWNLOAD.
    const bool l_built = Begin(l_message, Code::PM_QUEUE_UPLOAD) && l_message.Write(i_file);
    SendNegotiationMessage(i_user, l_message, l_built);
}

void PeerNegotiation::SendUploadPlaceInLine(QString i_user, QString i_file, int i_place)
{
    MemStream l_message;
    const bool l_built =
        Begin(l_message, Code::PM_UPLOAD_PLACE_IN_LINE) && l_message.Write(i_file) && l_message.Write(qint32(i_place));
    SendNegotiationMessage(i_user, l_message, l_built);
}

void PeerNegotiation::DenyUpload(QString i_user, QString i_file, QString i_reason)
{
    MemStream l_message;
    const bool l_built =
        Begin(l_message, Code::PM_UPLOAD_DENIED) && l_message.Write(i_file) && l_message.Write(i_reason);
    SendNegotiationMessage(i_user, l_message, l_built);
}

void PeerNegotiation::QueueUpload(QString i_user, QString i_file, qint64 i_size)
{
    MemStream l_message;
    const bool l_built =
        Begin(l_message, Code::PM_QUEUE_DOWNLOAD) && l_message.Write(i_file) && l_message.Write(i_size);
    SendNegotiationMessage(i_user, l_message, l_built);
}

bool PeerNegotiation::IsNegotiationMessage(quint32 i_code)
{
    // Lists the same codes as the switch in HandleNegotiationMessage; a new code has to go into
    // both. The enum's underlying type is quint32, so casting an unknown code is well defined and
    // ends in false.
    switch (static_cast<Code>(i_code)) {
    case Code::PM_USER_INFO_REQUEST:
    case Code::PM_USER_INFO_REPLY:
    case Code::PM_TRANSFER_REQUEST:
    case Code::PM_TRANSFER_RESPONSE:
    case Code::PM_QUEUE_UPLOAD:
    case Code::PM_UPLOAD_PLACE_IN_LINE:
    case Code::PM_UPLOAD_FAILED:
    case Code::PM_UPLOAD_DENIED:
    case Code::PM_UPLOAD_PLACE_IN_LINE_REQUEST:
    case Code::PM_QUEUE_DOWNLOAD: return true;
    }
    return false;
}

bool PeerNegotiation::HandleNegotiationMessage(QString i_user, quint32 i_code, MemStream& i_body)
{
    bool l_read = false;
    switch (static_cast<Code>(i_code)) {
    // This request has no fields, so the body is not read and the message cannot be malformed.
    case Code::PM_USER_INFO_REQUEST: emit UserInfoRequested(i_user); return true;
    case Code::PM_USER_INFO_REPLY: l_read = ReadUserInfoReply(i_user, i_body); break;
    case Code::PM_TRANSFER_REQUEST: l_read = ReadTransferRequest(i_user, i_body); break;
    case Code::PM_TRANSFER_RESPONSE: l_read = ReadTransferResponse(i_user, i_body); break;
    case Code::PM_QUEUE_UPLOAD: {
        QString l_file;
        l_read = i_body.Read(l_file);
        if (l_read)
            emit QueueUploadRequested(i_user, l_file);
        break;
    }
    case Code::PM_UPLOAD_PLACE_IN_LINE: {
        std::string l_file;
        qint32 l_place = 0;
        l_read = i_body.Read(l_file) && i_body.Read(l_place);
        if (l_read)
            emit DownloadPlaceInLine(i_user, l_file, l_place);
        break;
    }
    case Code::PM_UPLOAD_FAILED: {
        std::string l_file;
        l_read = i_body.Read(l_file);
        if (l_read)
            emit UploadFailed(i_user, l_file);
        break;
    }
    case Code::PM_UPLOAD_DENIED: {
        std::string l_file;
        QString l_reason;
        l_read = i_body.Read(l_file) && i_body.Read(l_reason);
        if (l_read)
            emit UploadDenied(i_user, l_file, l_reason);
        break;
    }
    case Code::PM_UPLOAD_PLACE_IN_LINE_REQUEST: {
        QString l_file;
        l_read = i_body.Read(l_file);
        if (l_read)
            emit UploadPlaceInLineRequested(i_user, l_file);
        break;
    }
    case Code::PM_QUEUE_DOWNLOAD: {
        std::string l_file;
        qint64 l_size = 0;
        l_read = i_body.Read(l_file) && i_body.Read(l_size);
        // The message itself was well formed, so l_read stays true: the offer is dropped without a
        // signal, but the caller has no reason to close the connection.
        if (l_read && !IsOfferedSizeUsable(i_user, l_file, l_size))
            break;
        if (l_read)
            emit QueueDownloadRequested(i_user, l_file, l_size);
        break;
    }
    default:
        Log(kLogArea, 1, QStringLiteral("Message %1 from user %2 is no negotiation message").arg(i_code).arg(i_user));
        return false;
    }
    if (!l_read)
        Log(kLogArea, 1,
            QStringLiteral("Malformed message %1 from user %2: a field is missing or too long")
                .arg(i_code)
                .arg(i_user));
    return l_read;
}

bool PeerNegotiation::IsOfferedSizeUsable(const QString& i_user, const std::string& i_file, qint64 i_size)
{
    // Zero passes, since a file may be empty; -1 is refused.
    if (i_size >= 0)
        return true;
    // A download entry with a negative size could only fail later, with a misleading reason.
    Log(kLogArea, 1,
        QStringLiteral("File %1 offered by user %2 has the negative size %3, refused")
            .arg(ToQString(i_file), i_user)
            .arg(i_size),
        d["user"]->GetItem(Value(i_user)));
    return false;
}

bool PeerNegotiation::ReadUserInfoReply(const QString& i_user, MemStream& i_body)
{
    // Done before parsing, so that even a malformed reply ends the wait. Without an open request
    // it does nothing.
    m_awaitedUserInfo.erase(i_user);
    QString l_description;
    quint8 l_hasPicture = 0;
    if (!i_body.Read(l_description) || !i_body.Read(l_hasPicture))
        return false;

    std::vector<char> l_picture;
    if (l_hasPicture != 0) {
        quint32 l_length = 0;
        if (!i_body.Read(l_length))
            return false;
        // The length is checked against what arrived before anything is allocated for it.
        if (l_length > static_cast<quint64>(i_body.GetPendingReadLength()))
            return false;
        l_picture.resize(l_length);
        if (l_length != 0 && !i_body.ReadBuffer(l_picture.data(), l_length))
            return false;
    }

    qint32 l_uploadSlots = 0;
    qint32 l_queuedUploads = 0;
    quint8 l_freeSlot = 0;
    if (!i_body.Read(l_uploadSlots) || !i_body.Read(l_queuedUploads) || !i_body.Read(l_freeSlot))
        return false;

    // A reply may claim a picture and give it the length 0: receivers then get i_hasPicture true
    // with a null pointer and length 0, so they must go by the length before touching the bytes.
    char* const lp_picture = l_hasPicture != 0 && !l_picture.empty() ? l_picture.data() : nullptr;
    emit UserInfoReceived(i_user, l_description, l_hasPicture != 0, lp_picture, static_cast<int>(l_picture.size()),
                          l_uploadSlots, l_queuedUploads, l_freeSlot != 0);
    return true;
}

bool PeerNegotiation::ReadTransferRequest(const QString& i_user, MemStream& i_body)
{
    qint32 l_direction = 0;
    quint32 l_req = 0;
    std::string l_file;
    if (!i_body.Read(l_direction) || !i_body.Read(l_req) || !i_body.Read(l_file))
        return false;
    // The size comes only with an offer to send us the file, and is required there.
    qint64 l_size = 0;
    if (l_direction == 1 && !i_body.Read(l_size))
        return false;
    // Returns true for the same reason as a refused PM_QUEUE_DOWNLOAD: the message was readable,
    // only its offer is not taken up.
    if (l_direction == 1 && !IsOfferedSizeUsable(i_user, l_file, l_size))
        return true;
    // For a direction other than 1 no size was read, and the signal carries 0.
    emit FileTransferRequested(i_user, l_direction, l_req, l_file, l_size);
    return true;
}

bool PeerNegotiation::ReadTransferResponse(const QString& i_user, MemStream& i_body)
{
    quint32 l_req = 0;
    quint8 l_allowed = 0;
    if (!i_body.Read(l_req) || !i_body.Read(l_allowed))
        return false;
    if (l_allowed != 0) {
        // The size of an acceptance is optional; a read that falls short consumes nothing.
        qint64 l_size = 0;
        const bool l_receivedSize = i_body.Read(l_size);
        emit FileTransferResponse(i_user, l_req, true, l_receivedSize, l_receivedSize ? l_size : 0, QString());
        return true;
    }
    QString l_reason;
    // Unlike the size of an acceptance, the reason is required: a denial without one counts as
    // malformed and gives no signal.
    if (!i_body.Read(l_reason))
        return false;
    emit FileTransferResponse(i_user, l_req, false, false, 0, l_reason);
    return true;
}
