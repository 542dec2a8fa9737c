#pragma once

#include <QString>

// What the Status column says of an upload: the status word, or the peer's refusal for a denied one;
// and for one that failed here, what on our disk made it fail (the shared folder or file gone, or the
// file changed since the shares were read) and how to put the shares right.
class UploadStatusText final
{
public:
    UploadStatusText() = delete;

    // i_folder and i_fileName as the share index holds them (local path, forward slashes).
    static QString Of(const QString& i_word, const QString& i_denialReason, const QString& i_folder,
                      const QString& i_fileName);
    // Whether the words of Of point at a rescan.
    static bool AsksForRescan(const QString& i_word, const QString& i_folder, const QString& i_fileName);
};
