// The downloading end of a file connection: the peer's token names the download, the partial file
// gives the resume offset, and a DownloadThread receives the rest.
#include "transfers/TransferQueueManager.h"

#include "store/Log.h"
#include "transfers/DownloadThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QtEndian>

namespace {

// How many other names an overlong partial file may be given.
constexpr int kMaxSetAsideAttempts = 999;

// Dropping the signal connections first keeps close() from calling back into handlers for a
// connection that is already given up. deleteLater() puts the deletion off to the event loop, so a
// caller running inside one of the socket's own signals still returns to a live object.
void CloseAndRelease(QTcpSocket* ip_socket)
{
    ip_socket->disconnect();
    ip_socket->close();
    ip_socket->deleteLater();
}

}

// Workers are matched by serial, not by address: a queued signal can arrive after its worker was
// torn down, and the null result tells the handlers to ignore it.
ItemPtr TransferQueueManager::FindDownloadOfWorker(quint64 i_serial) const
{
    // Only live workers have records, so the addresses read here are sound.
    for (const ItemPtr& l_record : g("download_thread")) {
        const DownloadThread* const lp_thread = l_record.AsPtr<DownloadThread>();
        if (lp_thread && lp_thread->Serial() == i_serial)
            return l_record["download_entry"];
    }
    return ItemPtr();
}

// Returns true once i_path is free again, so that the next open starts an empty file. For "a.mp3"
// it tries "a.mp3.overlong.1", then "a.mp3.overlong.2" if the first is taken. False means that a
// rename failed or every number was in use, and the partial file is still in place.
bool TransferQueueManager::SetAsideOverlongPartial(ItemPtr i_download, const QString& i_path)
{
    for (int l_number = 1; l_number <= kMaxSetAsideAttempts; ++l_number) {
        const QString l_aside = i_path + QStringLiteral(".overlong.%1").arg(l_number);
        if (QFileInfo::exists(l_aside))
            continue;
        if (!QFile::rename(i_path, l_aside))
            return false;
        Log(kLogArea, 1,
            QStringLiteral("The partial file %1 is longer than the download, kept as %2; starting again")
                .arg(i_path, l_aside),
            i_download["user"]);
        return true;
    }
    return false;
}

// Each early return must release the socket, since no record holds it yet. Refusals before the
// disk is touched leave the download's status alone; later failures set "local error" with a
// reason.
void TransferQueueManager::OnFileConnection(QString i_user, QTcpSocket* ip_socket, uint i_requestID)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
    Log(kLogArea, 1, QStringLiteral("File connection created by user %1 for req %2").arg(i_user).arg(i_requestID),
        l_user);
    const ItemPtr l_token = d["remote_transfer_req"]->HasItem(Value(i_requestID));
    // The entry must belong to both the user and the token, because two peers may pick the same
    // request number.
    const ItemPtr l_download =
        l_user.IsNull() || l_token.IsNull() ? ItemPtr() : l_user.GetItems("download_entry").Connected(l_token);
    if (l_download.IsNull()) {
        CloseAndRelease(ip_socket);
        Log(kLogArea, 2, QStringLiteral("Download not found, aborting"), l_user);
        return;
    }
    // A finished download is not fetched again by an old token.
    if (l_download["download_entry_status"].AsStdString() == "complete") {
        CloseAndRelease(ip_socket);
        Log(kLogArea, 2, QStringLiteral("Download already complete, closing the connection"), l_user);
        return;
    }
    // One connection writes one partial file at a time, and only the one written for this download.
    QString l_partial;
    // The claim comes first because it can change download_folder, from which the other two checks
    // derive the path. Passing false means an unclaimed file already at the usual path is not
    // taken over.
    if (!ClaimPartialFile(l_download, false) || !CanStartDownload(l_download) ||
        !GetConfinedDownloadPath(l_download, false, l_partial)) {
        CloseAndRelease(ip_socket);
        Log(kLogArea, 2, QStringLiteral("Download already running or not possible, closing the new connection"),
            l_user);
        return;
    }

    const qint64 l_total = l_download["file_size"].AsInt64();
    QDir().mkpath(QFileInfo(l_partial).absolutePath());
    // A missing file has size 0 and passes. With 1200 bytes on disk for a download of 1000,
    // appending would resume beyond the end, so the file is renamed and the offset becomes 0.
    if (QFileInfo(l_partial).size() > l_total && !SetAsideOverlongPartial(l_download, l_partial)) {
        SetDownloadEntryStatus(l_download, QStringLiteral("local error"),
                               QString::fromLatin1(kCannotWriteReason).arg(QDir::toNativeSeparators(l_partial)));
        CloseAndRelease(ip_socket);
        Log(kLogArea, 2, QStringLiteral("Could not set the overlong partial file aside, aborting"), l_user);
        return;
    }
    // Only the remainder needs room: 400 bytes on disk of 1000 leave 600 to come.
    if (!HasDiskRoomFor(l_download, l_partial)) {
        SetDownloadEntryStatus(l_download, QStringLiteral("local error"), QString::fromLatin1(kNoDiskSpaceReason));
        CloseAndRelease(ip_socket);
        Log(kLogArea, 2, QStringLiteral("Not enough disk space, aborting"), l_user);
        return;
    }
    auto* lp_file = new QFile(l_partial);
    // Append keeps the bytes already received, where WriteOnly alone would truncate them. It also
    // creates a missing file.
    if (!lp_file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        SetDownloadEntryStatus(l_download, QStringLiteral("local error"),
                               QString::fromLatin1(kCannotWriteReason).arg(QDir::toNativeSeparators(l_partial)));
        delete lp_file;
        CloseAndRelease(ip_socket);
        Log(kLogArea, 2, QStringLiteral("Could not open file, aborting"), l_user);
        return;
    }
    const qint64 l_offset = lp_file->size();
    char l_offsetBytes[8];
    // The peer gets the offset as 8 bytes, lowest first, whatever the host's byte order: 258 goes
    // out as 02 01 and six zero bytes.
    qToLittleEndian<qint64>(l_offset, l_offsetBytes);
    ip_socket->write(l_offsetBytes, 8);
    ip_socket->flush();

    l_download += d["download_socket"]->GetItem(Value(ip_socket));
    l_download += d["download_file"]->GetItem(Value(lp_file));
    // While this record exists, DownloadedBytesOf reads the position from it instead of the file's
    // size.
    l_download += d["write_position"]->GetItem(Value(new qint64(l_offset)));
    // From here CanStartDownload refuses a second connection for this download. The call also
    // clears an earlier denial or local error reason.
    SetDownloadEntryStatus(l_download, QStringLiteral("downloading"));
    const QDateTime l_now = Now();
    l_download += d["last_receipt_time"]->GetItem(Value(new QDateTime(l_now)));
    l_download += d["last_speed_measurement_time"]->GetItem(Value(new QDateTime(l_now)));
    l_download += d["bytes_per_second"]->GetItem(Value(new qint32(0)));
    l_download += d["bytes_since_last_receipt"]->GetItem(Value(new qint64(0)));

    // The partial file already holds every byte (a file of 0 bytes always does): the uploader sees the
    // offset and has nothing to send, and the download is complete as it stands.
    if (l_offset == l_total) {
        // Closed before completion, which checks the size on disk and then places the file.
        lp_file->close();
        Log(kLogArea, 2, QStringLiteral("Partial file already complete"), l_user);
        CompleteDownload(l_download);
        return;
    }

    // Handlers connected in this thread must not touch the socket once the worker uses it.
    ip_socket->disconnect();
    auto* lp_thread = new DownloadThread(ip_socket, lp_file, l_total, l_offset);
    lp_thread->SetPatience(m_workerPatienceMs);
    // A socket with a parent cannot change threads.
    ip_socket->setParent(nullptr);
    // Only the thread an object lives in may move it away, so this happens here, before the worker
    // starts.
    ip_socket->moveToThread(lp_thread);
    l_download += d["download_thread"]->GetItem(Value(lp_thread));
    // The worker emits from its own thread; queued delivery runs the handlers in the manager's
    // thread, where the records are changed.
    connect(lp_thread, &DownloadThread::DownloadError, this, &TransferQueueManager::OnDownloadError,
            Qt::QueuedConnection);
    connect(lp_thread, &DownloadThread::DownloadProgress, this, &TransferQueueManager::OnDownloadProgress,
            Qt::QueuedConnection);
    connect(lp_thread, &DownloadThread::DownloadComplete, this, &TransferQueueManager::OnDownloadComplete,
            Qt::QueuedConnection);
    lp_thread->start();
    Log(kLogArea, 2, QStringLiteral("Downloading"), l_user);
}

void TransferQueueManager::OnDownloadProgress(quint64 i_serial, qint64 i_offset, int i_bytesPerSecond)
{
    const ItemPtr l_download = FindDownloadOfWorker(i_serial);
    if (l_download.IsNull())
        return;
    // The offset is absolute, counted from the start of the file, so it replaces the stored
    // position and is not added to it.
    if (qint64* const lp_position = l_download["write_position"].AsPtr<qint64>())
        *lp_position = i_offset;
    if (qint32* const lp_speed = l_download["bytes_per_second"].AsPtr<qint32>())
        *lp_speed = i_bytesPerSecond;
    if (QDateTime* const lp_time = l_download["last_receipt_time"].AsPtr<QDateTime>())
        *lp_time = Now();
    emit DownloadProgressed(l_download);
}

void TransferQueueManager::OnDownloadError(quint64 i_serial, QString i_reason)
{
    const ItemPtr l_download = FindDownloadOfWorker(i_serial);
    if (l_download.IsNull())
        return;
    const ItemPtr l_user = l_download["user"];
    Log(kLogArea, 1,
        QStringLiteral("Error downloading %1 from %2. %3")
            .arg(l_download["file_name"].AsString(), l_user.AsString(), i_reason),
        l_user);
    // A full disk is not the peer's fault: asking again would only fail the same way until the user
    // makes room.
    const DownloadThread* const lp_thread = l_download["download_thread"].AsPtr<DownloadThread>();
    // Read before the status changes, because leaving an active status tears the worker down.
    if (lp_thread && lp_thread->RanOutOfDiskSpace()) {
        SetDownloadEntryStatus(l_download, QStringLiteral("local error"), QString::fromLatin1(kNoDiskSpaceReason));
        return;
    }
    // Unlike "local error", this status lets QueueDownloadIfUserOnline ask the peer for the file
    // again.
    SetDownloadEntryStatus(l_download, QStringLiteral("aborted"));
}
