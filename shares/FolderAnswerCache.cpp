/*
 * Holds folder answers in a list ordered by use, found through a map of its iterators; adding or
 * dropping one updates both and the byte total.
 */
#include "shares/FolderAnswerCache.h"

namespace {

qint64 BytesOf(const FolderAnswerCache::Files& i_files)
{
    return i_files ? qint64(i_files->m_bytes.size()) : 0;
}

}

FolderAnswerCache::Files FolderAnswerCache::Find(Folder i_folder)
{
    const auto l_found = m_byFolder.find(i_folder);
    if (l_found == m_byFolder.end())
        return Files();
    // Splicing keeps the map's iterator valid.
    m_order.splice(m_order.end(), m_order, l_found->second);
    return l_found->second->second;
}

void FolderAnswerCache::Keep(Folder i_folder, Files i_files)
{
    const auto l_found = m_byFolder.find(i_folder);
    // The old entry goes first, so its bytes aren't counted twice; a null or oversized replacement
    // still drops it.
    if (l_found != m_byFolder.end())
        Forget(l_found->second);
    const qint64 l_bytes = BytesOf(i_files);
    if (!i_files || l_bytes > kMaxBytes)
        return;
    while (!m_order.empty() && (m_bytes + l_bytes > kMaxBytes || Folders() >= kMaxFolders))
        Forget(m_order.begin());
    m_bytes += l_bytes;
    m_byFolder[i_folder] = m_order.insert(m_order.end(), {i_folder, std::move(i_files)});
}

void FolderAnswerCache::Clear()
{
    m_order.clear();
    m_byFolder.clear();
    m_bytes = 0;
}

void FolderAnswerCache::Forget(Order::iterator i_entry)
{
    m_bytes -= BytesOf(i_entry->second);
    // The list node goes last, as its key is read here.
    m_byFolder.erase(i_entry->first);
    m_order.erase(i_entry);
}
