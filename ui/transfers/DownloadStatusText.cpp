#include "ui/transfers/DownloadStatusText.h"

namespace {

constexpr char kQueued[] = "queued";
constexpr char kAborted[] = "aborted";
constexpr char kDenied[] = "denied";
constexpr char kLocalError[] = "local error";

}

QString DownloadStatusText::Of(const QString& i_word, const QString& i_denialReason, const QString& i_localErrorReason,
                               bool i_userOnline)
{
    if (i_word == QLatin1String(kDenied))
        return i_denialReason.toLower();
    if (i_word == QLatin1String(kLocalError) && !i_localErrorReason.isEmpty())
        return i_localErrorReason.toLower();
    if (i_word != QLatin1String(kQueued) && i_word != QLatin1String(kAborted))
        return i_word;
    // A refusal outweighs being offline: coming online does not change the peer's answer.
    if (!i_denialReason.isEmpty())
        return QStringLiteral("%1 (denied: %2)").arg(i_word, i_denialReason.toLower());
    if (!i_userOnline)
        return QStringLiteral("%1 (user offline)").arg(i_word);
    return i_word;
}
