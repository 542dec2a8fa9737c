#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

// The room one running download holds on the disk for the stretch it writes next. A look at the free
// space counts what every other running download has claimed and not yet written, so that downloads
// running at once share the room above the reserve instead of each counting it as its own.
class DiskSpaceClaim final
{
    Q_DISABLE_COPY(DiskSpaceClaim)

public:
    // While the room left is this far above the reserve, a download looks again only every
    // kLongStretchBytes; closer to it, every DiskSpace::kCheckIntervalBytes.
    static constexpr qint64 kLongStretchBytes = 16 * 1024 * 1024;
    static constexpr qint64 kFarAboveReserveBytes = 4 * kLongStretchBytes;

    // i_path: the partial file the download writes.
    explicit DiskSpaceClaim(QString i_path);
    // Gives back what was claimed and not written.
    ~DiskSpaceClaim();

    // Claims the next stretch, at most i_rest bytes (what the download still has to write), in place of
    // what is left of the last one. The bytes granted, or 0 when not even the short stretch fits.
    qint64 ClaimNextStretch(qint64 i_rest);
    // Bytes written since the last claim; they no longer count as claimed, the free space shows them.
    void Written(qint64 i_bytes);

    // What every running download has claimed and not yet written.
    static qint64 OutstandingBytes();

private:
    QString m_path;
    std::atomic<qint64> m_outstanding{0};
};
