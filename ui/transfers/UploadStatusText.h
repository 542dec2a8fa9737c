#pragma once

#include <QString>

// What the Status column says of an upload: the status word, or the peer's refusal for a denied one;
// and for one that failed here, in a word or two, what on our disk made it fail: the shared folder or
// file gone, or the file changed since the shares were read. The line above the uploads names them
// and says how to put the shares right.
class UploadStatusText final
{
public:
    UploadStatusText() = delete;

    // i_folder and i_fileName as the share index holds them (local path, forward slashes).
    static QString Of(const QString& i_word, const QString& i_denialReason, const QString& i_folder,
                      const QString& i_fileName);
    // The line above the uploads for those that failed here: which shared folders or files are gone
    // and how to put the shares right; empty when none failed so.
    static QString Notice();
};
