#pragma once

#include "store/Store.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class SliceBudget;

// Stops sharing roots without making the window wait: a root goes at once, so its files leave the
// answers and share lists before Unshare returns; the records of its folders and files then go a
// slice at a time between turns of the event loop, and what only they held is collected in slices
// after them.
class SharedFolderUnsharing final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SharedFolderUnsharing)

public:
    // i_budget makes the budget of one slice; i_ended is told once a run of unshares has ended, before
    // those who wait for them.
    SharedFolderUnsharing(std::function<SliceBudget()> i_budget, std::function<void()> i_ended);

    void Unshare(ItemPtr i_root, std::function<void()> i_whenDone);
    bool IsRunning() const { return m_running > 0; }
    // A folder record the root being unshared was the last to hold: true when it is left to the
    // slices, false when its owner removes it now (no unshare is removing its root).
    bool TakeFolder(ItemPtr i_folder);

private:
    void ScheduleSlice();
    void RunSlice();

    std::function<SliceBudget()> m_budget;
    std::function<void()> m_ended;
    // Unshares whose records or collection are still going, whether a root is being removed now,
    // the folders whose records are left to remove, and who waits for the end.
    int m_running = 0;
    bool m_removingRoot = false;
    bool m_sliceQueued = false;
    std::vector<std::string> m_folders;
    std::vector<std::function<void()>> m_whenDone;
};
