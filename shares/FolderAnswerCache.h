#pragma once

#include "shares/ShareAnswerMessages.h"

#include <QtGlobal>

#include <list>
#include <map>
#include <memory>
#include <utility>

// The folders' files as their answers write them, kept while the shares are unchanged so that a
// folder asked for again (by anyone, under any request number) costs no new walk of the store nor
// a new writing of its records. Bounded in bytes and in folders; the folder asked for least lately
// goes first. The owner clears it at every change of the shares.
class FolderAnswerCache final
{
    Q_DISABLE_COPY(FolderAnswerCache)

public:
    // Any value that tells folders apart; the manager uses their records.
    using Folder = quint64;
    using Files = std::shared_ptr<const ShareAnswerMessages::FolderFiles>;

    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
    static constexpr int kMaxFolders = 256;

    FolderAnswerCache() = default;

    // Null when the folder is not kept; a folder found is the latest asked.
    Files Find(Folder i_folder);
    // A folder larger than the whole bound is not kept; others make room by the least lately asked.
    void Keep(Folder i_folder, Files i_files);
    void Clear();

    qint64 Bytes() const { return m_bytes; }
    int Folders() const { return static_cast<int>(m_byFolder.size()); }

private:
    using Order = std::list<std::pair<Folder, Files>>;
    void Forget(Order::iterator i_entry);

    // The least lately asked first.
    Order m_order;
    std::map<Folder, Order::iterator> m_byFolder;
    qint64 m_bytes = 0;
};
