#include "shares/SharedFolderUnsharing.h"

#include "store/base/SliceBudget.h"

#include <QPointer>

SharedFolderUnsharing::SharedFolderUnsharing(std::function<SliceBudget()> i_budget, std::function<void()> i_ended)
    : m_budget(std::move(i_budget))
    , m_ended(std::move(i_ended))
{}

void SharedFolderUnsharing::Unshare(ItemPtr i_root, std::function<void()> i_whenDone)
{
    if (i_root.IsNull())
        return;
    ++m_running;
    m_whenDone.push_back(std::move(i_whenDone));
    // Answers and share lists offer only files under a root the asker may see: with the root gone,
    // its files are hidden from here on. Their records go in slices, then what only they held.
    m_removingRoot = true;
    i_root.Remove();
    m_removingRoot = false;
    ScheduleSlice();
}

bool SharedFolderUnsharing::TakeFolder(ItemPtr i_folder)
{
    if (!m_removingRoot)
        return false;
    m_folders.push_back(i_folder.AsStdString());
    return true;
}

void SharedFolderUnsharing::ScheduleSlice()
{
    if (m_sliceQueued)
        return;
    m_sliceQueued = true;
    // Queued, so that input and paint events waiting meanwhile are handled first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_sliceQueued = false;
            RunSlice();
        },
        Qt::QueuedConnection);
}

void SharedFolderUnsharing::RunSlice()
{
    Type* const lp_rootType = d["shared_folder"];
    Type* const lp_folderType = d["shared_file_folder"];
    Type* const lp_fileType = d["shared_file"];
    SliceBudget l_budget = m_budget();
    while (!m_folders.empty()) {
        // Looked up anew each slice: a record may have gone, or come under a root again, meanwhile.
        const ItemPtr l_folder = lp_folderType->HasItem(Value(m_folders.back()));
        if (l_folder.IsNull() || l_folder.GetItem()->ConnectedCount(lp_rootType) != 0) {
            m_folders.pop_back();
            continue;
        }
        Item* const lp_file = l_folder.GetItem()->FirstConnected(lp_fileType);
        if (lp_file == nullptr) {
            l_folder.Remove();
            m_folders.pop_back();
        } else {
            lp_file->Remove();
        }
        if (!l_budget.Spend()) {
            ScheduleSlice();
            return;
        }
    }
    // Only the unshares this slice ended: one begun while an earlier collection runs is counted by
    // its own collection's end, not by both.
    std::vector<std::function<void()>> l_whenDone;
    l_whenDone.swap(m_whenDone);
    const int l_unshares = static_cast<int>(l_whenDone.size());
    const QPointer<SharedFolderUnsharing> l_alive(this);
    d.RemoveDisconnectedItemsInSlices([this, l_alive, l_unshares, l_whenDone](int) {
        if (l_alive) {
            m_running -= l_unshares;
            m_ended();
        }
        for (const std::function<void()>& l_told : l_whenDone) {
            if (l_told)
                l_told();
        }
    });
}
