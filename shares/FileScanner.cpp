#include "shares/FileScanner.h"

#include <QMutexLocker>

void FileScanner::Quit()
{
    QMutexLocker l_lock(&m_quitMutex);
    m_quit = true;
}

bool FileScanner::IsQuitting() const
{
    QMutexLocker l_lock(&m_quitMutex);
    return m_quit;
}

void FileScanner::ScanFolders(QStringList i_folders)
{
    Q_UNUSED(i_folders)
    if (IsQuitting())
        return;
    emit FoldersScanned();
}
