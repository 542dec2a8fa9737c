#pragma once

#include "store/graph/ItemPtr.h"

#include <QtGlobal>

class SliceBudget;

// Removes a received share list from the store a slice at a time: each slice removes some of its
// files or folders and, in the same turn, what only they held (their names, sizes, attributes and the
// records of the rows that showed them). Nothing else of the store is looked at, and nothing is held
// from one slice to the next but the share itself, which as a root no collection takes meanwhile.
class UserShareRemoval final
{
    Q_DISABLE_COPY(UserShareRemoval)

public:
    explicit UserShareRemoval(ItemPtr i_share);

    // Removes files, then their folders, then the share until the budget is spent; true once all is gone.
    bool Remove(SliceBudget& io_budget);

private:
    static void RemoveWithWhatOnlyItHeld(ItemPtr i_item);

    ItemPtr m_share;
};
