#pragma once

#include "shell/FreeMemoryReturn.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// Gives the memory the allocator keeps free back to the system once a crowd of peer connections has
// gone. The allocator keeps what a crowd's buffers emptied (whole segments, and free stretches of
// segments still in use) for reuse, and gives it back only as the thread that freed it allocates
// again; after a crowd the window's thread hardly does, so 20 to 40 MiB could stay resident for as
// long as the client runs. A few connections holding large buffers are a crowd by their bytes: 64
// half-sent handshakes of the longest names left 22 MB resident, far below a crowd's count.
class CrowdMemoryReturn final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CrowdMemoryReturn)

public:
    static constexpr int kCheckEveryMs = 5000;
    // A crowd has gone when the connections fell by at least this many from their high since the
    // last return...
    static constexpr int kCrowdConnections = 100;
    // ...to at most this fraction of that high.
    static constexpr int kGoneDivisor = 4;
    // The checks, from the one that saw the crowd gone, that give memory back: what its last
    // connections held is freed over some seconds as they end, and lands in new empty segments.
    static constexpr int kReturnsAfterCrowd = 3;
    // A crowd has gone, too, when the connections ended since the last return held at least this
    // many bytes between them, however few they were.
    static constexpr qint64 kCrowdBytes = 4 * 1024 * 1024;

    using ConnectionCounter = std::function<int()>;
    // What the connections ended so far held as they ended, in all (it only grows).
    using BytesCounter = std::function<qint64()>;
    using Returner = std::function<void()>;

    // Checks i_connections every kCheckEveryMs and gives memory back through a FreeMemoryReturn, a
    // slice each turn of the event loop.
    CrowdMemoryReturn(ConnectionCounter i_connections, BytesCounter i_endedBytes, QObject* ip_parent = nullptr);
    // Checks only when Check is called, and gives memory back through i_return.
    CrowdMemoryReturn(ConnectionCounter i_connections, BytesCounter i_endedBytes, Returner i_return,
                      QObject* ip_parent = nullptr);
    // The client's: checks the peer messenger's connections and what those ended held (none while there
    // is no messenger), on its own timer, or when Check is called with i_return giving memory back.
    static std::unique_ptr<CrowdMemoryReturn> OfPeers(QObject* ip_parent = nullptr);
    static std::unique_ptr<CrowdMemoryReturn> OfPeers(Returner i_return, QObject* ip_parent = nullptr);

    // One check of the connections; true when it gave memory back.
    bool Check();
    // Whether a return begun by a check is still being given back, slice by slice.
    bool Returning() const { return mp_returning != nullptr; }

private:
    // Begins a return, unless one is under way: the checks come seconds apart, a return's slices
    // a turn apart.
    void BeginReturn();
    void OnSlice();

    ConnectionCounter m_connections;
    BytesCounter m_endedBytes;
    Returner m_return;
    QTimer m_timer;
    QTimer m_sliceTimer;
    std::unique_ptr<FreeMemoryReturn> mp_returning;
    int m_recentHigh = 0;
    // The ended connections' bytes as of the last return (or the start).
    qint64 m_endedBytesReturned = 0;
    int m_returnsLeft = 0;
};
