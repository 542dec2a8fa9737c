#pragma once

#include "store/graph/ItemPtr.h"
#include "store/graph/ItemSet.h"

#include <QDateTime>

// Which uploads the Transfers tab clears: the rules of "Clear Complete and Aborted" and of the
// clean-up every half minute, read from the upload entries, their users' online state and the
// times the store keeps. It only chooses; the form has the queue remove them.
class UploadCleanUp final
{
public:
    UploadCleanUp() = delete;

    // Seconds a finished or idle upload, or an offline user's queued one, waits before the clean-up.
    static constexpr qint64 kIdleSeconds = 300;

    // Whole seconds since the user went offline; -1 when online or never reported.
    static qint64 SecondsOffline(ItemPtr i_user, const QDateTime& i_now);
    // Every upload neither running nor waiting, and every one waiting for a user away for the idle
    // time.
    static ItemSet Finished(const QDateTime& i_now);
    // Every upload without news for the idle time, but those waiting for a user who is online or
    // went away lately.
    static ItemSet Idle(const QDateTime& i_now);
};
