// The half-minute tick of TransferQueueManager: upload set-ups that hang, downloads to ask for again,
// places in line, and finishing the uploads before quitting.
#include "transfers/TransferQueueManager.h"

#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "transfers/DiskSpace.h"
#include "transfers/TransferDateTime.h"

#include <QCoreApplication>

#include <vector>

void TransferQueueManager::EveryHalfMinute()
{
    const QDateTime l_now = Now();
    AbortStuckUploadSetUps(l_now);
    RequeueDownloadsThatNowFit();
    AskOnlineUsersForQueuedDownloads();

    if (!Settings::IsYes(SettingKey::FinishUploadsAndQuit, Settings::Scope::RunOnly))
        return;
    // Switched on without any upload change in this run: the quiet time counts from now.
    if (!TransferDateTime::FromText(Settings::Read(SettingKey::LastUploadStateChange, Settings::Scope::RunOnly))
             .isValid())
        Settings::Write(SettingKey::LastUploadStateChange, Value(TransferDateTime::ToText(l_now)),
                        Settings::Scope::RunOnly);
    if (!IsReadyToFinishAndQuit(l_now))
        return;
    Log(kLogArea, 1, QStringLiteral("Uploads finished, quitting"));
    QCoreApplication::exit(0);
}

void TransferQueueManager::AbortStuckUploadSetUps(const QDateTime& i_now)
{
    std::vector<ItemPtr> l_stuck;
    for (const char* lp_word : {"requesting", "connecting"}) {
        for (const ItemPtr& l_upload : d["upload_entry_status"]->HasItem(Value(lp_word)).GetItems("upload_entry")) {
            const QDateTime l_since = TransferDateTime::FromText(l_upload["last_status_change_time"].AsString());
            if (TransferDateTime::HasElapsed(l_since, i_now, kUploadSetUpTimeoutMs))
                l_stuck.push_back(l_upload);
        }
    }
    for (const ItemPtr& l_upload : l_stuck) {
        const QString l_status = l_upload["upload_entry_status"].AsString();
        Log(kLogArea, 1,
            QStringLiteral("Upload of %1 to %2 timed out in %3 phase, aborting")
                .arg(l_upload["shared_file"]["shared_file_name"].AsString(), l_upload["user"].AsString(), l_status));
        SetUploadEntryStatus(l_upload, QStringLiteral("aborted"));
    }
    if (!l_stuck.empty())
        StartNewUploads();
}

void TransferQueueManager::RequeueDownloadsThatNowFit()
{
    const ItemPtr l_reason = d["local_error_reason"]->HasItem(Value(kNoDiskSpaceReason));
    if (l_reason.IsNull())
        return;
    std::vector<ItemPtr> l_fitting;
    for (const ItemPtr& l_download : l_reason.GetItems("download_entry")) {
        QString l_partial;
        if (l_download["download_entry_status"].AsStdString() != "local error" ||
            !GetConfinedDownloadPath(l_download, false, l_partial))
            continue;
        if (DiskSpace::HasRoomFor(l_partial, BytesToCome(l_download, l_partial)))
            l_fitting.push_back(l_download);
    }
    // Queued like any other, they are asked for with the rest of their user's queue.
    for (const ItemPtr& l_download : l_fitting) {
        Log(kLogArea, 1,
            QStringLiteral("Room on disk again for %1 from %2, queueing it")
                .arg(l_download["file_name"].AsString(), l_download["user"].AsString()),
            l_download["user"]);
        SetDownloadEntryStatus(l_download, QStringLiteral("queued"));
    }
}

void TransferQueueManager::AskOnlineUsersForQueuedDownloads()
{
    const ItemSet l_users = d["download_entry_status"]
                                ->HasItem(Value("queued"))
                                .GetItems("download_entry")
                                .GetItems("user")
                                .Connected("is_online");
    for (const ItemPtr& l_user : l_users) {
        if (IsActivelyDownloadingFromUser(l_user.AsString()))
            continue;
        const ItemPtr l_last = l_user["last_queue_request_time"];
        if (l_last.IsNotNull() && !TransferDateTime::HasElapsed(TransferDateTime::FromText(l_last.AsString()), Now(),
                                                                kQueueRequestIntervalMs))
            continue;
        RequeueUserDownloads(l_user);
    }
    // A user with one upload slot is always sending us something while our other files wait: their
    // places are asked all the same, or the Place column would stay empty for as long as that lasts.
    for (const ItemPtr& l_user : l_users) {
        const QDateTime l_next = TransferDateTime::FromText(l_user["next_place_in_line_request_time"].AsString());
        if (!TransferDateTime::IsDue(l_next, Now(), kPlaceInLineIntervalSeconds * 1000))
            continue;
        const ItemSet l_queued = l_user.GetItems("download_entry").Connected("download_entry_status", Value("queued"));
        for (const ItemPtr& l_download : l_queued.SortNumericBy("download_order", true))
            RequestDownloadPlaceInLine(l_download);
        SetUserTime(l_user, "next_place_in_line_request_time", Now().addSecs(kPlaceInLineIntervalSeconds));
    }
}

bool TransferQueueManager::IsReadyToFinishAndQuit(const QDateTime& i_now) const
{
    if (!Settings::IsYes(SettingKey::FinishUploadsAndQuit, Settings::Scope::RunOnly))
        return false;
    if (ActiveUploadCount() != 0 || QueuedUploadCount() != 0)
        return false;
    // The switch stamps the time, so a time that does not read is one nobody has counted from yet.
    const QDateTime l_lastChange =
        TransferDateTime::FromText(Settings::Read(SettingKey::LastUploadStateChange, Settings::Scope::RunOnly));
    // Stamps are whole seconds: more than the quiet seconds is at least one more. A stamp ahead of
    // the clock (the clock was set back) does not hold the quit back for as long as it was set back.
    return l_lastChange.isValid() &&
           TransferDateTime::HasElapsed(l_lastChange, i_now, (kQuietSecondsBeforeQuit + 1) * 1000);
}

void TransferQueueManager::SetFinishUploadsAndQuit(bool i_on)
{
    // Switching on stamps the last upload change (OnRunOnlySettingConnected).
    Settings::WriteYesNo(SettingKey::FinishUploadsAndQuit, i_on, Settings::Scope::RunOnly);
}
