#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "shares/SharedFoldersManager.h"
#include "store/Settings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WireBytes.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/UnsentPeerMessages.h"
#include "transfers/TransferQueueManager.h"

constexpr int kUploadQueueSharedFiles = 171;
const QDateTime kUploadQueueStart = QDateTime(QDate(2013, 1, 15), QTime(13, 5, 9));

// The upload queue of the transfer queue manager, with the peer messenger holding back what it would
// send (no peer is connected) and a share of small files on disk; the upload queue tests derive from it.
class UploadQueueTesting : protected TestSupport::TransferManagers
{
protected:
    QTemporaryDir m_share;
    QDateTime m_now = kUploadQueueStart;
    LogRecorder m_log;

    // The file's path as a peer asks for it: the local path with backslashes.
    QString PeerPath(int i_file) const
    {
        return QString(m_share.path() + QStringLiteral("/f%1.bin").arg(i_file))
            .replace(QLatin1Char('/'), QLatin1Char('\\'));
    }

    ItemPtr Request(const QString& i_user, int i_file)
    {
        mp_manager->OnQueueUploadRequested(i_user, PeerPath(i_file));
        return Entry(i_user, i_file);
    }

    ItemPtr Entry(const QString& i_user, int i_file) const
    {
        const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
        const ItemPtr l_name = d["filename_as_requested"]->HasItem(Value(PeerPath(i_file)));
        if (l_user.IsNull() || l_name.IsNull())
            return ItemPtr();
        return l_user.GetItems("upload_entry").Connected(l_name);
    }

    static QString StatusOf(ItemPtr i_upload) { return i_upload["upload_entry_status"].AsString(); }
    static int PlaceOf(ItemPtr i_upload) { return i_upload["effective_upload_order"].AsInt(); }

    QList<QByteArray> Sent(const QString& i_user) const { return TestSupport::UnsentPeerMessages(i_user); }
    QByteArray LastSent(const QString& i_user) const
    {
        const QList<QByteArray> l_sent = Sent(i_user);
        return l_sent.isEmpty() ? QByteArray() : l_sent.last();
    }

    QByteArray Denial(int i_file, const QString& i_reason) const
    {
        return TestSupport::U32(50) + TestSupport::Str(PeerPath(i_file)) + TestSupport::Str(i_reason);
    }

    // What the worker's completion report does, without a worker.
    void Finish(ItemPtr i_upload)
    {
        mp_manager->SetUploadEntryStatus(i_upload, QStringLiteral("complete"));
        mp_manager->StartNewUploads();
    }

    void StartUploadQueue()
    {
        StartManagers();
        mp_manager->SetClock([this] { return m_now; });
        for (int l_file = 0; l_file < kUploadQueueSharedFiles; ++l_file) {
            QFile l_data(m_share.filePath(QStringLiteral("f%1.bin").arg(l_file)));
            QVERIFY(l_data.open(QIODevice::WriteOnly));
            l_data.write(QByteArray(10, 'x'));
        }
        SetLogSink(&m_log);
    }

    void StopUploadQueue()
    {
        SetLogSink(nullptr);
        for (const ItemPtr& l_upload : g("upload_entry"))
            mp_manager->RemoveUpload(l_upload);
        StopManagers();
    }

    // An empty queue, the share shared with everyone, the clock at its start.
    void ResetUploadQueue()
    {
        for (const ItemPtr& l_upload : g("upload_entry"))
            mp_manager->RemoveUpload(l_upload);
        d.RemoveAllItems();
        mp_manager->DataLoaded();
        m_now = kUploadQueueStart;
        sharedFoldersManager->AddSharedFolder(m_share.path()).NewItem("shared_public");
        m_log.m_lines.clear();
    }

    // The bounds a test may have lowered, back at their defaults.
    void RestoreUploadQueueBounds()
    {
        mp_manager->SetQueuedUploadLimit(TransferQueueManager::kMaxQueuedUploads);
        mp_manager->SetWaitingQueueRequestLimits(TransferQueueManager::kMaxWaitingQueueRequests,
                                                 TransferQueueManager::kMaxWaitingQueueRequestBytes);
        mp_manager->SetQueueRequestSlice(TransferQueueManager::kQueueRequestSliceMs);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};
