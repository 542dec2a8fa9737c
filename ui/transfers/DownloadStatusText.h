#pragma once

#include <QString>

// What the Status column says of a download: the status word, or the peer's refusal for a denied
// one; and for one that waits or has stopped, the one cause that keeps it from coming. The peer's
// last refusal is kept with the download across a restart, so the cause reads the same afterwards.
// While the client is not logged in, every user reads as offline: the cause is then ours, not theirs.
class DownloadStatusText final
{
public:
    DownloadStatusText() = delete;

    static QString Of(const QString& i_word, const QString& i_denialReason, const QString& i_localErrorReason,
                      bool i_userOnline, bool i_loggedIn);
    // Whether the download stopped only because its user (or our server) went away: it is asked for
    // again once both are back, so it reads "waiting" and is coloured as queued, not as failed.
    static bool IsWaitingForUser(const QString& i_word, const QString& i_denialReason, bool i_userOnline,
                                 bool i_loggedIn);
};
