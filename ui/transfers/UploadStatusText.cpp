/*
 * Words the status of an upload and the notice above the uploads, looking at the disk at the time
 * of the call to find why a local failure happened. Of describes one upload from the values passed
 * in, while Notice gathers the failed uploads from the store. Both look for a missing folder first
 * and test the file only when its folder is there.
 */
#include "ui/transfers/UploadStatusText.h"

#include "store/Store.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

constexpr char kDenied[] = "denied";
constexpr char kLocalError[] = "local error";

// The outermost folder of the path that is missing, below one that exists; empty when the folder is there.
QString GoneFolder(const QString& i_folder)
{
    QString l_gone;
    QString l_folder = QDir::cleanPath(i_folder);
    // Climbs until a folder exists, remembering the last one that did not. For /a/b/c with only /a
    // on disk it notes /a/b/c, then /a/b, and returns /a/b. A plain file in a folder's place
    // counts as missing too.
    while (!l_folder.isEmpty() && !QFileInfo(l_folder).isDir()) {
        l_gone = l_folder;
        const QString l_parent = QFileInfo(l_folder).path();
        // The root is its own parent, so without this stop a missing root would loop forever.
        if (l_parent == l_folder)
            break;
        l_folder = l_parent;
    }
    return l_gone;
}

QString FilePath(const QString& i_folder, const QString& i_fileName)
{
    return QDir::cleanPath(i_folder + QLatin1Char('/') + i_fileName);
}

}

QString UploadStatusText::Of(const QString& i_word, const QString& i_denialReason, const QString& i_folder,
                             const QString& i_fileName)
{
    if (i_word == QLatin1String(kDenied))
        return i_denialReason.toLower();
    if (i_word != QLatin1String(kLocalError) || i_folder.isEmpty())
        return i_word;
    if (!GoneFolder(i_folder).isEmpty())
        return QStringLiteral("%1: folder gone").arg(i_word);
    if (!QFileInfo(FilePath(i_folder, i_fileName)).isFile())
        return QStringLiteral("%1: file gone").arg(i_word);
    return QStringLiteral("%1: file changed").arg(i_word);
}

QString UploadStatusText::Notice()
{
    const ItemPtr l_status = d["upload_entry_status"]->HasItem(Value(kLocalError));
    if (l_status.IsNull())
        return QString();
    QStringList l_gone;
    int l_failed = 0;
    for (const ItemPtr& l_upload : l_status.GetItems("upload_entry")) {
        const ItemPtr l_sharedFile = l_upload["shared_file"];
        const QString l_folder = l_sharedFile["shared_file_folder"].AsString();
        // An upload with no folder on record cannot be checked on disk, so it is left out of the
        // count as well.
        if (l_folder.isEmpty())
            continue;
        ++l_failed;
        QString l_what = GoneFolder(l_folder);
        if (l_what.isEmpty()) {
            const QString l_path = FilePath(l_folder, l_sharedFile["shared_file_name"].AsString());
            l_what = QFileInfo(l_path).isFile() ? QString() : l_path;
        }
        // Uploads from the same missing folder name it once: three failures under /a/b count as 3
        // uploads but list one path.
        if (!l_what.isEmpty() && !l_gone.contains(l_what))
            l_gone << l_what;
    }
    if (l_failed == 0)
        return QString();
    const QString l_uploads = l_failed == 1 ? QStringLiteral("1 upload") : QStringLiteral("%1 uploads").arg(l_failed);
    if (l_gone.isEmpty())
        return QStringLiteral("%1 failed here: the file could not be read, or changed since your shares were read. "
                              "Rescan Shares (right-click the upload) reads them again.")
            .arg(l_uploads);
    // Sorting keeps the text the same whatever order the store hands the uploads over in.
    l_gone.sort();
    // A rescan takes a gone folder's files out of the shares; a shared folder gone as a whole stays
    // listed, marked missing, until the user unshares it.
    return QStringLiteral("%1 failed here: %2 %3 gone (moved or deleted). Put it back, or Rescan Shares "
                          "(right-click the upload) so that its files are no longer offered; a folder you shared "
                          "stays listed as missing under Options > File Sharing until you unshare it.")
        .arg(l_uploads, l_gone.join(QStringLiteral(", ")),
             l_gone.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
}
