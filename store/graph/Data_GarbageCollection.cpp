// Garbage collection: what no owner holds and no root reaches goes.

#include "store/graph/Data.h"

#include "store/graph/Item.h"
#include "store/base/SliceBudget.h"
#include "store/graph/SlicedCollection.h"
#include "store/graph/Type.h"

#include <QObject>
#include <QScopedValueRollback>

int Data::RemoveDisconnectedItems()
{
    // The candidate marks belong to the running collection; a handler asking for another one
    // meanwhile would spoil them under it.
    if (m_collecting)
        return 0;

    // A save follows: the collection running in slices ends now, and this one starts after it.
    std::unique_ptr<SlicedCollection> l_finished;
    if (mp_slicedCollection) {
        const QScopedValueRollback<bool> l_collecting(m_collecting, true);
        SliceBudget l_rest = SliceBudget::Unlimited();
        mp_slicedCollection->Run(l_rest);
        l_finished = std::move(mp_slicedCollection);
    }
    std::vector<std::function<void(int)>> l_whenThisDone;
    l_whenThisDone.swap(m_whenNextCollectionDone);

    int l_count = 0;
    {
        const QScopedValueRollback<bool> l_collecting(m_collecting, true);
        SlicedCollection l_collection(this);
        SliceBudget l_whole = SliceBudget::Unlimited();
        l_collection.Run(l_whole);
        l_count = l_collection.RemovedCount();
    }

    // Told last, with both collections over, so that whatever they start comes after them.
    if (l_finished) {
        const int l_finishedCount = l_finished->RemovedCount();
        for (const std::function<void(int)>& l_whenDone : l_finished->TakeWhenDone()) {
            if (l_whenDone)
                l_whenDone(l_finishedCount);
        }
        l_finished.reset();
    }
    for (const std::function<void(int)>& l_whenDone : l_whenThisDone) {
        if (l_whenDone)
            l_whenDone(l_count);
    }
    return l_count;
}

void Data::RemoveDisconnectedItemsInSlices(std::function<void(int)> i_whenDone)
{
    // The running one may have passed items this caller has just let go: it waits for the next.
    if (mp_slicedCollection) {
        m_whenNextCollectionDone.push_back(std::move(i_whenDone));
        return;
    }
    mp_slicedCollection.reset(new SlicedCollection(this));
    mp_slicedCollection->AddWhenDone(std::move(i_whenDone));
    ScheduleCollectionSlice();
}

bool Data::IsCollecting() const
{
    return m_collecting || mp_slicedCollection;
}

void Data::SetCollectionSlice(qint64 i_nanoseconds, int i_unitsBeforeTiming)
{
    m_collectionSliceNanoseconds = i_nanoseconds;
    m_collectionSliceUnitsBeforeTiming = i_unitsBeforeTiming;
}

void Data::ScheduleCollectionSlice()
{
    if (m_collectionSliceQueued)
        return;
    if (!mp_sliceContext)
        mp_sliceContext.reset(new QObject);
    m_collectionSliceQueued = true;
    // Queued, so that input and paint events waiting meanwhile are handled first.
    QMetaObject::invokeMethod(
        mp_sliceContext.get(),
        [this] {
            m_collectionSliceQueued = false;
            RunCollectionSlice();
        },
        Qt::QueuedConnection);
}

void Data::RunCollectionSlice()
{
    // Finished at once by a whole collection meanwhile.
    if (!mp_slicedCollection)
        return;
    // A handler inside a collection ran the event loop: the slice waits until that one is over.
    if (m_collecting) {
        ScheduleCollectionSlice();
        return;
    }
    bool l_ended = false;
    {
        const QScopedValueRollback<bool> l_collecting(m_collecting, true);
        SliceBudget l_budget(m_collectionSliceNanoseconds, m_collectionSliceUnitsBeforeTiming);
        l_ended = mp_slicedCollection->Run(l_budget);
    }
    if (l_ended)
        EndSlicedCollection();
    else
        ScheduleCollectionSlice();
}

void Data::EndSlicedCollection()
{
    std::unique_ptr<SlicedCollection> l_ended(std::move(mp_slicedCollection));
    const int l_count = l_ended->RemovedCount();
    const std::vector<std::function<void(int)>> l_whenDone = l_ended->TakeWhenDone();
    // Ends its operation, which frees what it removed.
    l_ended.reset();
    if (!m_whenNextCollectionDone.empty()) {
        mp_slicedCollection.reset(new SlicedCollection(this));
        for (std::function<void(int)>& l_waiting : m_whenNextCollectionDone)
            mp_slicedCollection->AddWhenDone(std::move(l_waiting));
        m_whenNextCollectionDone.clear();
        ScheduleCollectionSlice();
    }
    for (const std::function<void(int)>& l_told : l_whenDone) {
        if (l_told)
            l_told(l_count);
    }
}

void Data::GetTypeOwningTypes(Type* ip_type, std::set<Type*>& io_owners) const
{
    Type::RelationMap l_relations;
    ip_type->GetRelatedTypes(l_relations);
    for (const auto& l_relation : l_relations) {
        if (l_relation.second.m_ownedBy)
            io_owners.insert(l_relation.first);
    }
}

void Data::MarkItemConnections(Item* ip_item)
{
    // A work list rather than recursion: a long chain of items must not run the stack out.
    std::vector<Item*> l_pending;
    SlicedCollection::Mark(ip_item, l_pending);
    while (!l_pending.empty()) {
        Item* const lp_item = l_pending.back();
        l_pending.pop_back();
        SlicedCollection::FollowConnections(lp_item, l_pending);
    }
}
