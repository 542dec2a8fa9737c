/*
 * Takes a finished download from its partial file to its final name and then updates the store.
 * Place tries a rename first; when that cannot cross file systems, a FinishedFileMove copies the
 * file and its signal brings control back later, with a store record linking the move to its
 * download. Both ways choose the name through PlaceFinishedFile and meet in FinishCompletion,
 * while failures end in FailFinishedFileMove. FinishCompletion depends on its order: the status is
 * set before the emptied folders are looked at, and the user's queue is offered room last.
 */
#include "transfers/DownloadCompletion.h"

#include "store/Log.h"
#include "transfers/TransferDateTime.h"
#include "transfers/TransferQueueManager.h"

#include <QDir>
#include <QFile>

#include <utility>

namespace {

// Written as the status and also compared with the siblings' statuses before folders are removed,
// so both uses must keep the same text.
constexpr char kComplete[] = "complete";
constexpr char kLocalError[] = "local error";

QString DiskForm(QString i_storePath)
{
    return i_storePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

}

DownloadCompletion::DownloadCompletion(QObject* ip_owner, Steps i_steps)
    : mp_owner(ip_owner)
    , m_steps(std::move(i_steps))
{}

QString DownloadCompletion::NumberedName(const QString& i_fileName, int i_number)
{
    // Only the last ending is kept apart: "a.tar.gz" with 2 becomes "a.tar (2).gz". A dot in first
    // place does not start an ending, so ".profile" becomes ".profile (2)".
    const int l_dot = i_fileName.lastIndexOf(QLatin1Char('.'));
    const QString l_number = QStringLiteral(" (%1)").arg(i_number);
    if (l_dot <= 0)
        return i_fileName + l_number;
    return i_fileName.left(l_dot) + l_number + i_fileName.mid(l_dot);
}

void DownloadCompletion::Place(ItemPtr i_download, const QString& i_partial, const QFileInfo& i_destination)
{
    QString l_finalName;
    // A forced copy skips the rename altogether and takes the same way as a destination on another
    // disk.
    const FinishedFileMove::Rename l_renamed = FinishedFileMove::IsCopyForced()
                                                   ? FinishedFileMove::Rename::OtherFileSystem
                                                   : PlaceFinishedFile(i_partial, i_destination, l_finalName);
    if (l_renamed == FinishedFileMove::Rename::OtherFileSystem) {
        CopyFinishedFile(i_download, i_partial, i_destination);
        return;
    }
    if (l_renamed != FinishedFileMove::Rename::Done) {
        FailFinishedFileMove(i_download, i_partial, i_destination.absolutePath(), QString());
        return;
    }
    FinishCompletion(i_download, i_partial, i_destination.fileName(), l_finalName);
}

FinishedFileMove::Rename DownloadCompletion::PlaceFinishedFile(const QString& i_file, const QFileInfo& i_destination,
                                                               QString& o_finalName)
{
    // A rename never replaces a file; a name already taken gets a number instead.
    o_finalName = i_destination.fileName();
    FinishedFileMove::Rename l_renamed = FinishedFileMove::RenameWithoutReplacing(i_file, i_destination.filePath());
    // With "a.mp3" and "a (1).mp3" taken, number 1 is skipped and 2 gives "a (2).mp3". The loop
    // goes on only while the result is NameTaken, so another failure ends it at once; when every
    // number is used up, NameTaken is returned and the callers treat it as a failure.
    for (int l_number = 1; l_renamed == FinishedFileMove::Rename::NameTaken && l_number <= kMaxNumberedNames;
         ++l_number) {
        const QString l_candidate = NumberedName(i_destination.fileName(), l_number);
        const QString l_candidatePath = i_destination.absolutePath() + QLatin1Char('/') + l_candidate;
        // Spares a rename attempt that would fail. The rename still decides, since the name can be
        // taken between this look and the move.
        if (QFileInfo::exists(l_candidatePath))
            continue;
        l_renamed = FinishedFileMove::RenameWithoutReplacing(i_file, l_candidatePath);
        o_finalName = l_candidate;
    }
    return l_renamed;
}

void DownloadCompletion::CopyFinishedFile(ItemPtr i_download, const QString& i_partial, const QFileInfo& i_destination)
{
    // The download stays "downloading" meanwhile: nothing starts it again or writes its partial file,
    // and whoever removes it stops the copy (the transfer queue's tear-down).
    auto* const lp_move = new FinishedFileMove(i_partial, i_destination.absolutePath(), mp_owner);
    // The move's address is the key by which OnFinishedFileCopied finds the download again, so the
    // link must exist before the copy starts.
    i_download += d["finished_file_move"]->GetItem(Value(lp_move));
    Log(TransferQueueManager::kLogArea, 1,
        QStringLiteral("Copying the finished download %1 into %2, which lies on another disk")
            .arg(i_partial, i_destination.absolutePath()),
        i_download["user"]);
    // Connected before Start, so that no result goes unheard. The lambda uses this object for as
    // long as mp_owner and the move live, so it must not be destroyed before them while a copy
    // runs.
    QObject::connect(lp_move, &FinishedFileMove::Finished, mp_owner, [this, lp_move, i_partial, i_destination] {
        OnFinishedFileCopied(lp_move, i_partial, i_destination);
    });
    lp_move->Start();
}

void DownloadCompletion::OnFinishedFileCopied(FinishedFileMove* ip_move, const QString& i_partial,
                                              const QFileInfo& i_destination)
{
    // Gone with its copy unless the copy is taken below.
    ip_move->deleteLater();
    const ItemPtr l_record = d["finished_file_move"]->HasItem(Value(ip_move));
    // Read before the record is removed below, because the record is what leads from the move to
    // the download.
    const ItemPtr l_download = l_record.IsNull() ? ItemPtr() : l_record["download_entry"];
    if (l_record.IsNotNull())
        l_record.Remove();
    // Removed or stopped meanwhile: the partial file is as its removal left it.
    if (l_download.IsNull())
        return;
    if (ip_move->CopyPath().isEmpty()) {
        FailFinishedFileMove(l_download, i_partial, i_destination.absolutePath(), ip_move->Error());
        return;
    }
    QString l_finalName;
    // Anything but Done is a failure here, OtherFileSystem included: a copy is not copied a second
    // time. Returning before TakeCopy leaves the copy to be discarded with the move.
    if (PlaceFinishedFile(ip_move->CopyPath(), i_destination, l_finalName) != FinishedFileMove::Rename::Done) {
        FailFinishedFileMove(l_download, i_partial, i_destination.absolutePath(), QString());
        return;
    }
    ip_move->TakeCopy();
    // A partial file that cannot be removed is only logged; the finished file is already in place,
    // so the download still completes.
    if (!QFile::remove(i_partial))
        Log(TransferQueueManager::kLogArea, 1,
            QStringLiteral("Could not remove the partial file %1 after copying it").arg(i_partial), l_download["user"]);
    FinishCompletion(l_download, i_partial, i_destination.fileName(), l_finalName);
}

void DownloadCompletion::FailFinishedFileMove(ItemPtr i_download, const QString& i_partial, const QString& i_folder,
                                              const QString& i_why)
{
    // The paths go into one arg call, which fills all places in a single pass, so a "%2" inside a
    // file name is not mistaken for a place to fill.
    Log(TransferQueueManager::kLogArea, 1,
        QStringLiteral("Could not move the finished download %1 into %2%3")
            .arg(i_partial, i_folder, i_why.isEmpty() ? QString() : QStringLiteral(": ") + i_why),
        i_download["user"]);
    m_steps.m_setStatus(i_download, QString::fromLatin1(kLocalError),
                        QString::fromLatin1(TransferQueueManager::kMoveFailedReason)
                            .arg(QDir::toNativeSeparators(i_partial), QDir::toNativeSeparators(i_folder)));
}

void DownloadCompletion::FinishCompletion(ItemPtr i_download, const QString& i_partial, const QString& i_ownName,
                                          const QString& i_finalName)
{
    const ItemPtr l_user = i_download["user"];
    if (i_finalName != i_ownName)
        Log(TransferQueueManager::kLogArea, 1,
            QStringLiteral("Saved the finished download %1 as %2").arg(i_ownName, i_finalName), l_user);

    // In place before the status, so that the row names the file it wrote.
    i_download.Disconnect(std::string("saved_file_name"));
    // Stored only when the name differs from the download's own; the disconnect before it clears a
    // name left from earlier.
    if (i_finalName != i_ownName)
        i_download += d["saved_file_name"]->GetItem(Value(i_finalName));
    // Must come before the folder clean-up below, which gives up as soon as one entry of the
    // remote folder is not complete.
    m_steps.m_setStatus(i_download, QString::fromLatin1(kComplete), QString());
    m_steps.m_noteFolderInUse();
    // The partial file is gone; its name is free for another download.
    i_download.Disconnect(std::string("download_folder"));
    RemoveDownloadingFoldersIfEmptied(i_download, QFileInfo(i_partial).absolutePath());
    RecordCompleteDownload(i_download, i_finalName);
    // A place in the user's queue came free.
    m_steps.m_offerRoom(l_user);
}

void DownloadCompletion::RemoveDownloadingFoldersIfEmptied(ItemPtr i_download, const QString& i_partialFolder) const
{
    if (i_download.IsConnected("single_download"))
        return;
    // One sibling in any other status, failed ones included, keeps the folders, since it may still
    // need them for its partial file.
    for (const ItemPtr& l_sibling : i_download["remote_folder"].GetItems("download_entry")) {
        if (l_sibling["download_entry_status"].AsString() != QLatin1String(kComplete))
            return;
    }
    // The folders below "downloading" of the download folder the partial file was in.
    const QString l_relative = m_steps.m_relativeFolder(i_download);
    // A relative folder "Music\Live" gives the chain "/Music/Live". For a partial folder
    // "/data/downloading/Music/Live" the root is then "/data/downloading", and the two slashes of
    // the chain allow two removals: "Live", then "Music". An empty relative folder gives an empty
    // chain and removes nothing.
    const QString l_chain = l_relative.isEmpty() ? QString() : QLatin1Char('/') + DiskForm(l_relative);
    // A partial file that lies elsewhere than this layout expects has its folders left alone.
    if (!i_partialFolder.endsWith(QStringLiteral("/downloading") + l_chain))
        return;
    const QString l_root = i_partialFolder.left(i_partialFolder.size() - l_chain.size());
    QString l_folder = i_partialFolder;
    // At most the relative folder's own components, innermost first; "downloading" itself stays.
    const int l_components = l_chain.count(QLatin1Char('/'));
    for (int l_index = 0; l_index < l_components && l_folder.startsWith(l_root + QLatin1Char('/')); ++l_index) {
        // rmdir removes only an empty folder, so one that still holds something stays, and its
        // parents with it; the result needs no check.
        QDir().rmdir(l_folder);
        l_folder = QFileInfo(l_folder).absolutePath();
    }
}

void DownloadCompletion::RecordCompleteDownload(ItemPtr i_download, const QString& i_fileName) const
{
    const ItemPtr l_user = i_download["user"];
    const ItemPtr l_folder = d["complete_download_folder"]->GetItem(Value(m_steps.m_completeFolder(i_download)));
    const ItemPtr l_fileName = d["complete_download_filename"]->GetItem(Value(i_fileName));
    // The same user, folder and file name are recorded once: a repeat returns here, and the
    // earlier record keeps its time and size.
    if (!l_user.GetItems("complete_download").Connected(l_folder).Connected(l_fileName).Empty())
        return;
    const ItemPtr l_record = d["complete_download"]->NewItem();
    l_record += l_user;
    l_record += l_folder;
    l_record += d["complete_download_relative_folder"]->GetItem(Value(m_steps.m_relativeFolder(i_download)));
    l_record += l_fileName;
    l_record += d["complete_download_completion_time"]->GetItem(Value(TransferDateTime::ToText(m_steps.m_now())));
    l_record += d["complete_download_file_size"]->GetItem(Value(i_download["file_size"].AsStdString()));
    // Only a download that came from a search has this text, so the record is linked to it only
    // when it is there.
    const ItemPtr l_search = i_download["search_request_text"];
    if (l_search.IsNotNull())
        l_record += l_search;
}
