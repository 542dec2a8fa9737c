/*
 * Picks uploads for removal by reading the store against the moment passed in. SecondsOffline
 * turns a user's last online change into an age, and Finished and Idle weigh that age against
 * kIdleSeconds to decide about queued entries. Both return a new set and leave the store as it
 * was.
 */
#include "ui/transfers/UploadCleanUp.h"

#include "store/Store.h"
#include "transfers/TransferDateTime.h"
#include "ui/transfers/TransferStatusWords.h"

namespace {

// The server writes online changes in Qt's text form; the transfer queue writes its times in the
// same form under the C locale. Either reads back here.
QDateTime ParseStoreDateTime(const QString& i_text)
{
    if (i_text.isEmpty())
        return QDateTime();
    const QDateTime l_time = QDateTime::fromString(i_text, Qt::TextDate);
    return l_time.isValid() ? l_time : TransferDateTime::FromText(i_text);
}

}

qint64 UploadCleanUp::SecondsOffline(ItemPtr i_user, const QDateTime& i_now)
{
    if (i_user.IsNull() || i_user.IsConnected("is_online"))
        return -1;
    const ItemPtr l_change = i_user["last_online_status_change"];
    if (l_change.IsNull())
        return -1;
    const QDateTime l_since = ParseStoreDateTime(l_change.AsString());
    // A change time that cannot be read counts as 0 seconds, so it never reaches the limit and the
    // user's queued uploads stay.
    return l_since.isValid() ? l_since.secsTo(i_now) : 0;
}

ItemSet UploadCleanUp::Finished(const QDateTime& i_now)
{
    const ItemPtr l_queued = d["upload_entry_status"]->HasItem(Value(TransferStatusWord::kQueued));
    ItemSet l_finished;
    for (const ItemPtr& l_status : d["upload_entry_status"]->GetItems()) {
        if (!l_status.IsConnected("is_active") && l_status != l_queued)
            l_finished.Add(l_status.GetItems("upload_entry"));
    }
    for (const ItemPtr& l_entry : l_queued.GetItems("upload_entry")) {
        if (SecondsOffline(l_entry["user"], i_now) >= kIdleSeconds)
            l_finished.Insert(l_entry);
    }
    return l_finished;
}

ItemSet UploadCleanUp::Idle(const QDateTime& i_now)
{
    ItemSet l_idle;
    for (const ItemPtr& l_entry : d["upload_entry"]->GetItems()) {
        // The -1 of an online user is also below 300, so this one test keeps the queued uploads of
        // users online and of those just gone.
        if (l_entry["upload_entry_status"].AsStdString() == TransferStatusWord::kQueued &&
            SecondsOffline(l_entry["user"], i_now) < kIdleSeconds)
            continue;
        // The later of the two times counts: a status change at 12:00 and a receipt at 12:04 make
        // the entry idle from 12:09. With neither time readable the entry is kept.
        QDateTime l_lastActivity = ParseStoreDateTime(l_entry["last_status_change_time"].AsString());
        const QDateTime* const lp_receipt = l_entry["last_receipt_time"].AsPtr<QDateTime>();
        if (lp_receipt != nullptr && lp_receipt->isValid() &&
            (!l_lastActivity.isValid() || *lp_receipt > l_lastActivity))
            l_lastActivity = *lp_receipt;
        if (l_lastActivity.isValid() && l_lastActivity.secsTo(i_now) >= kIdleSeconds)
            l_idle.Insert(l_entry);
    }
    return l_idle;
}
