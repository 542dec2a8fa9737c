#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// The free space a download may use on the file system that holds its partial file. A peer names the
// size of what it sends, so every download is weighed against the disk before bytes are taken, and a
// running one stops before the disk is all but full.
class DiskSpace final
{
public:
    // Left free on the disk by every download: the rest of the system needs room too.
    static constexpr qint64 kReserveBytes = 64 * 1024 * 1024;
    // What a running download writes between two looks at the free space near the reserve.
    static constexpr qint64 kCheckIntervalBytes = 1024 * 1024;

    using Probe = std::function<qint64(const QString& i_path)>;

    // The bytes this program may still write on the file system of the path, or of its nearest
    // existing folder; -1 when the file system does not say.
    static qint64 FreeBytes(const QString& i_path);
    // Whether i_bytes more can be written there, beside what running downloads have claimed, and leave
    // the reserve free; true when the free space is unknown.
    static bool HasRoomFor(const QString& i_path, qint64 i_bytes);
    // Tests: free space told by the probe instead of the file system; an empty probe restores it.
    static void SetProbe(Probe i_probe);

    DiskSpace() = delete;
};
