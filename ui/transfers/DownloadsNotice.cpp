/*
 * Builds a notice of at most two lines, one about the login and one about disk space, from what
 * the store holds at the time of the call. Nothing is kept between calls, so the text follows the
 * current state.
 */
#include "ui/transfers/DownloadsNotice.h"

#include "store/Store.h"
#include "transfers/DiskSpace.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/TransferText.h"

#include <QStringList>

namespace {

QString SizeOrNothing(qint64 i_bytes)
{
    return i_bytes > 0 ? TransferText::SizeText(i_bytes) : QStringLiteral("0 B");
}

QString NoDiskSpaceText()
{
    // Starting from the reason item limits the walk to the downloads connected to it, instead of
    // going through every download.
    const ItemPtr l_reason = d["local_error_reason"]->HasItem(Value(TransferQueueManager::kNoDiskSpaceReason));
    if (l_reason.IsNull() || transferQueueManager == nullptr)
        return QString();
    int l_count = 0;
    qint64 l_toCome = 0;
    // Negative stands for an unknown amount and is worded so below, since SizeOrNothing would turn
    // it into "0 B".
    qint64 l_free = -1;
    QString l_folder;
    for (const ItemPtr& l_download : l_reason.GetItems("download_entry")) {
        qint64 l_needs = 0;
        qint64 l_freeThere = 0;
        QString l_there;
        if (l_download["download_entry_status"].AsStdString() != "local error" ||
            !transferQueueManager->DiskRoomOf(l_download, l_needs, l_freeThere, l_there))
            continue;
        ++l_count;
        l_toCome += l_needs;
        // Needs are summed, but folder and free space come from the first counted download that
        // names a folder. Needs of 300 MB and 200 MB read as 500 MB, beside the first one's free
        // space.
        if (l_folder.isEmpty()) {
            l_folder = l_there;
            l_free = l_freeThere;
        }
    }
    if (l_count == 0)
        return QString();
    // The five values go into one arg call, so a folder name containing "%3" is not itself filled
    // in.
    return QStringLiteral("%1 stopped: not enough disk space in %2. %3 more needed, %4 free, and %5 is always "
                          "kept free for the rest of the system. Free some space or choose another download folder "
                          "(Options > File Sharing); they are queued again by themselves once there is room.")
        .arg(l_count == 1 ? QStringLiteral("1 download") : QStringLiteral("%1 downloads").arg(l_count), l_folder,
             SizeOrNothing(l_toCome), l_free >= 0 ? SizeOrNothing(l_free) : QStringLiteral("an unknown amount"),
             SizeOrNothing(DiskSpace::kReserveBytes));
}

}

QString DownloadsNotice::Text(bool i_loggedIn)
{
    QStringList l_lines;
    // Counted, not listed: this runs after every turn in which a transfer's status changed.
    if (!i_loggedIn && d["download_entry"]->ItemCount() > 0)
        l_lines << QStringLiteral("Not connected to the server: queued downloads wait until the client is logged in "
                                  "again. It connects again by itself; Options > Login has Connect.");
    const QString l_disk = NoDiskSpaceText();
    if (!l_disk.isEmpty())
        l_lines << l_disk;
    return l_lines.join(QLatin1Char('\n'));
}
