#pragma once

#include "store/graph/Data.h"
#include "store/graph/IdentityOrderRuns.h"
#include "store/graph/TypeSnapshot.h"

#include <QtGlobal>

#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Item;
class SliceBudget;
class Type;

// One garbage collection, run whole in one call or a slice at a time. The items not yet found
// reachable carry their candidate bit, so a collection holds no set of them: only the doomed items,
// the unreached ones once marking is over, and the work list of reached items whose connections are
// still to follow.
//
// Between slices other code changes the store. Items made meanwhile are never candidates; removed
// ones stay allocated (the collection holds a store operation) and are skipped; ownership is judged
// when the sort meets the item, and again before a doomed item goes, so that one given an owner
// meanwhile stays. What keeps a reachable item from going is the barrier: every connection made while
// the collection runs marks both ends reached (or, during the sort, remembers once an end the sort
// may not have met yet), so anything connected meanwhile survives this collection.
class SlicedCollection final
{
    Q_DISABLE_COPY(SlicedCollection)

public:
    explicit SlicedCollection(Data* ip_store);
    ~SlicedCollection();

    // Does the collection's work until the budget is spent; true once it has ended.
    bool Run(SliceBudget& io_budget);
    bool HasEnded() const { return m_phase == Phase::Ended; }
    int RemovedCount() const { return m_removedCount; }
    // Ends of connections made during the sort that wait to be marked once it is over.
    size_t ConnectedDuringSortCount() const { return m_connectedUnsorted.size(); }

    // Those to tell, with the count, when this collection ends.
    void AddWhenDone(std::function<void(int)> i_whenDone) { m_whenDone.push_back(std::move(i_whenDone)); }
    std::vector<std::function<void(int)>> TakeWhenDone();

    // The barrier, told of every connection made while this collection is the store's running one.
    void OnConnected(Item* ip_first, Item* ip_second);

    // The marking step: a candidate loses its mark, and unless its type passes nothing on it is
    // queued so that its connections are followed.
    static void Mark(Item* ip_item, std::vector<Item*>& io_pending);
    // Marks what the reached item passes reachability on to; the walk never enters a root.
    static void FollowConnections(const Item* ip_item, std::vector<Item*>& io_pending);

private:
    enum class Phase
    {
        NotStarted,
        Sort,
        RemoveDoomed,
        MarkFromRoots,
        Sweep,
        RemoveUnreached,
        // What was removed while the collection ran is freed, a slice at a time.
        FreeRemoved,
        Ended
    };

    void Start();
    // The next item of the walk over the types taken at the start (roots only, or every type),
    // or null when the walk is over.
    Item* NextItem(bool i_rootsOnly);
    void BeginWalk();
    bool IsOwnerless(Item* ip_item);
    // False only for an item whose type the sort has walked to the end.
    bool MaySortLater(const Item* ip_item) const;
    void RemoveOne(Item* ip_item);
    // One unit of marking from the work list; false when it was empty.
    bool FollowOnePending();

    Data* mp_store;
    // Keeps what is removed meanwhile allocated until the collection ends.
    Data::Operation m_operation;
    Phase m_phase = Phase::NotStarted;
    // Items of this serial and later were made during the collection.
    quint64 m_firstNewSerial = 0;
    std::vector<Type*> m_types;
    std::unordered_map<const Type*, size_t> m_typePositions;
    size_t m_nextType = 0;
    // The walked type's items, as they stood when the walk reached it.
    TypeSnapshot m_typeItems;
    const Type* mp_ownersOf = nullptr;
    std::set<Type*> m_owners;
    // The doomed items, then the unreached ones: each removed in identity order, with no sort of a
    // million items in one unit of work.
    IdentityOrderRuns m_removals;
    std::vector<Item*> m_pending;
    // Ends of connections made during the sort before the sort met them: marked once it is over.
    std::vector<Item*> m_connectedUnsorted;
    std::unordered_set<const Item*> m_connectedUnsortedKnown;
    size_t m_nextConnectedUnsorted = 0;
    int m_removedCount = 0;
    std::vector<std::function<void(int)>> m_whenDone;
};
