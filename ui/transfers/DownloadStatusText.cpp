#include "ui/transfers/DownloadStatusText.h"

#include "transfers/TransferQueueManager.h"

namespace {

constexpr char kQueued[] = "queued";
constexpr char kAborted[] = "aborted";
constexpr char kDenied[] = "denied";
constexpr char kLocalError[] = "local error";
constexpr char kWaiting[] = "waiting";
// The uploader's words when it could not read the file it shares; they travel as they are.
constexpr char kFileReadError[] = "file read error.";

// The peer's reason as it came, after what it most likely means where it says too little: an
// uploader that cannot read a file it shares has most often moved or deleted it.
QString Explained(const QString& i_reason)
{
    if (i_reason == QLatin1String(kFileReadError))
        return QStringLiteral("no longer shared (%1)").arg(i_reason);
    return i_reason;
}

}

QString DownloadStatusText::Of(const QString& i_word, const QString& i_denialReason, const QString& i_localErrorReason,
                               bool i_userOnline, bool i_loggedIn)
{
    if (i_word == QLatin1String(kDenied))
        return Explained(i_denialReason.toLower());
    if (i_word == QLatin1String(kLocalError) && !i_localErrorReason.isEmpty())
        return i_localErrorReason.toLower();
    if (i_word != QLatin1String(kQueued) && i_word != QLatin1String(kAborted))
        return i_word;
    // The peer's queue for us was full: the file waits in ours and is offered again as others finish.
    if (i_word == QLatin1String(kQueued) && i_denialReason == QLatin1String(TransferQueueManager::kQueueFullDenial))
        return QStringLiteral("waiting (user's queue is full)");
    // A refusal outweighs being offline: coming online does not change the peer's answer.
    if (!i_denialReason.isEmpty())
        return QStringLiteral("%1 (denied: %2)").arg(i_word, Explained(i_denialReason.toLower()));
    // Cut off by the user or our server leaving, the download is asked for again once both are back.
    const QString l_word =
        IsWaitingForUser(i_word, i_denialReason, i_userOnline, i_loggedIn) ? QString::fromLatin1(kWaiting) : i_word;
    if (!i_loggedIn)
        return QStringLiteral("%1 (not connected)").arg(l_word);
    if (!i_userOnline)
        return QStringLiteral("%1 (user offline)").arg(l_word);
    return l_word;
}

bool DownloadStatusText::IsWaitingForUser(const QString& i_word, const QString& i_denialReason, bool i_userOnline,
                                          bool i_loggedIn)
{
    return i_word == QLatin1String(kAborted) && i_denialReason.isEmpty() && (!i_userOnline || !i_loggedIn);
}
