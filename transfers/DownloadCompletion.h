#pragma once

#include "store/Store.h"
#include "transfers/FinishedFileMove.h"

#include <QDateTime>
#include <QFileInfo>
#include <QObject>
#include <QString>

#include <functional>

// A finished download's last steps: its whole partial file goes to its place in the complete folder
// (renamed, or copied off the window's thread when it lies on another disk), under a numbered name
// when its own is taken, and the download is then marked complete and recorded. What belongs to the
// queue (statuses, the folders written in, the user's queue) stays with the transfer queue, which
// this reaches only through the steps it is given.
class DownloadCompletion final
{
    Q_DISABLE_COPY(DownloadCompletion)

public:
    // How many "name (n).ext" a name already taken tries.
    static constexpr int kMaxNumberedNames = 999;

    struct Steps
    {
        // The download's status, with the words the user reads beside "local error".
        std::function<void(ItemPtr, QString, QString)> m_setStatus;
        // The current download folder now holds a finished file.
        std::function<void()> m_noteFolderInUse;
        // A place in the user's queue came free.
        std::function<void(ItemPtr)> m_offerRoom;
        std::function<QDateTime()> m_now;
        // The download's folder below "complete" (store form), and the part of it that comes from
        // the remote folder.
        std::function<QString(ItemPtr)> m_completeFolder;
        std::function<QString(ItemPtr)> m_relativeFolder;
    };

    // The copies of finished files are children of ip_owner, which also receives their results.
    DownloadCompletion(QObject* ip_owner, Steps i_steps);

    // "name (n).ext", or "name (n)" for a name without an ending.
    static QString NumberedName(const QString& i_fileName, int i_number);

    // Puts the whole partial file at i_destination (whose folder exists) and completes the download,
    // at once or once its copy has finished; a failure leaves the partial file and says why.
    void Place(ItemPtr i_download, const QString& i_partial, const QFileInfo& i_destination);

private:
    // Renames the file to the destination, or to the first free numbered name beside it.
    static FinishedFileMove::Rename PlaceFinishedFile(const QString& i_file, const QFileInfo& i_destination,
                                                      QString& o_finalName);
    // A partial file on another disk than its destination is copied off the window's thread.
    void CopyFinishedFile(ItemPtr i_download, const QString& i_partial, const QFileInfo& i_destination);
    void OnFinishedFileCopied(FinishedFileMove* ip_move, const QString& i_partial, const QFileInfo& i_destination);
    // The partial file stays; i_why, when known, goes to the log.
    void FailFinishedFileMove(ItemPtr i_download, const QString& i_partial, const QString& i_folder,
                              const QString& i_why);
    // The finished file is in place under i_finalName: the download is complete and recorded.
    void FinishCompletion(ItemPtr i_download, const QString& i_partial, const QString& i_ownName,
                          const QString& i_finalName);
    // Removes the download's emptied folders below "downloading", where its partial file was.
    void RemoveDownloadingFoldersIfEmptied(ItemPtr i_download, const QString& i_partialFolder) const;
    void RecordCompleteDownload(ItemPtr i_download, const QString& i_fileName) const;

    QObject* mp_owner;
    Steps m_steps;
};
