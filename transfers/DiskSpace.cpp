#include "transfers/DiskSpace.h"

#include "transfers/DiskSpaceClaim.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>

namespace {

// Download workers ask from their own threads.
QMutex s_probeLock;
DiskSpace::Probe s_probe;

// A partial file and its folders may not exist yet; the file system is the one of the nearest part
// that does.
QString NearestExisting(const QString& i_path)
{
    QString l_path = QDir::cleanPath(QFileInfo(i_path).absoluteFilePath());
    while (!QFileInfo::exists(l_path)) {
        const QString l_parent = QFileInfo(l_path).absolutePath();
        if (l_parent == l_path)
            break;
        l_path = l_parent;
    }
    return l_path;
}

}

qint64 DiskSpace::FreeBytes(const QString& i_path)
{
    {
        const QMutexLocker l_lock(&s_probeLock);
        if (s_probe)
            return s_probe(i_path);
    }
    const QStorageInfo l_storage(NearestExisting(i_path));
    if (!l_storage.isValid() || !l_storage.isReady())
        return -1;
    return l_storage.bytesAvailable();
}

bool DiskSpace::HasRoomFor(const QString& i_path, qint64 i_bytes)
{
    const qint64 l_free = FreeBytes(i_path);
    if (l_free < 0)
        return true;
    // What running downloads have claimed is as good as written.
    return i_bytes <= l_free - kReserveBytes - DiskSpaceClaim::OutstandingBytes();
}

void DiskSpace::SetProbe(Probe i_probe)
{
    const QMutexLocker l_lock(&s_probeLock);
    s_probe = std::move(i_probe);
}
