#include "ui/transfers/UploadStatusText.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr char kDenied[] = "denied";
constexpr char kLocalError[] = "local error";
constexpr char kRescanHint[] = "Put it back, or choose Rescan Shares (right-click the upload) so that others no "
                               "longer ask for it";

// The outermost folder of the path that is missing, below one that exists; empty when the folder is there.
QString GoneFolder(const QString& i_folder)
{
    QString l_gone;
    QString l_folder = QDir::cleanPath(i_folder);
    while (!l_folder.isEmpty() && !QFileInfo(l_folder).isDir()) {
        l_gone = l_folder;
        const QString l_parent = QFileInfo(l_folder).path();
        if (l_parent == l_folder)
            break;
        l_folder = l_parent;
    }
    return l_gone;
}

}

QString UploadStatusText::Of(const QString& i_word, const QString& i_denialReason, const QString& i_folder,
                             const QString& i_fileName)
{
    if (i_word == QLatin1String(kDenied))
        return i_denialReason.toLower();
    if (i_word != QLatin1String(kLocalError) || i_folder.isEmpty())
        return i_word;
    const QString l_gone = GoneFolder(i_folder);
    if (!l_gone.isEmpty())
        return QStringLiteral("%1: the shared folder %2 is gone (moved or deleted). %3")
            .arg(i_word, l_gone, QString::fromLatin1(kRescanHint));
    const QString l_path = QDir::cleanPath(i_folder + QLatin1Char('/') + i_fileName);
    if (!QFileInfo(l_path).isFile())
        return QStringLiteral("%1: the shared file %2 is gone (moved or deleted). %3")
            .arg(i_word, l_path, QString::fromLatin1(kRescanHint));
    return QStringLiteral("%1: %2 could not be read, or changed since your shares were read; Rescan Shares "
                          "(right-click the upload) reads them again")
        .arg(i_word, l_path);
}

bool UploadStatusText::AsksForRescan(const QString& i_word, const QString& i_folder, const QString&)
{
    return i_word == QLatin1String(kLocalError) && !i_folder.isEmpty();
}
