#pragma once

#include "store/graph/ItemSet.h"

#include <QtGlobal>

#include <memory>
#include <vector>

class Item;
class Type;

// A type's items as they stood at one moment, read out one at a time across turns however the type
// changes meanwhile. Taking one copies nothing: the items are read from the type itself, and a change
// that would alter what is still to be read first keeps the old state of just that part (a few
// thousand slots of the index, or the one item erased), so no single turn copies a whole index,
// however large the type. The items must stay allocated while it is read (an open store operation):
// one removed meanwhile is still given.
class TypeSnapshot final
{
    Q_DISABLE_COPY(TypeSnapshot)

public:
    TypeSnapshot() = default;
    ~TypeSnapshot();

    void Take(Type* ip_type);
    // The next item, or null once every one has been given.
    Item* Next();
    // Forgets the items and gives the memory back.
    void Clear();

    // Told by the type's index before it writes a slot of a table, or frees a table, that the
    // snapshot may still have to read. A table freed with items of the moment in it is kept first.
    void BeforeSlotWrite(const quintptr* ip_table, size_t i_slot);
    void BeforeTableFree(const quintptr* ip_table, bool i_mayHoldItems);
    // Told by a value-less type: an item is joining or leaving its set.
    void BeforeMemberAdded();
    void BeforeMemberErased(Item* ip_item);
    // The type is going: nothing more is read from it.
    void Detach();

private:
    // Slots read per stretch: what a change to an unread stretch copies before it writes.
    static constexpr size_t kStretchSlots = 4096;

    // One table of the index as it was: read in place until a change is about to touch a stretch
    // not yet read, which is then copied.
    struct Table
    {
        const quintptr* mp_live = nullptr;  // null once the index freed it
        size_t m_size = 0;
        size_t m_read = 0;
        std::vector<std::unique_ptr<quintptr[]>> m_kept;
    };

    Item* NextIndexed();
    Item* NextMember();
    void KeepStretch(Table& io_table, size_t i_stretch);
    Table* TableAt(const quintptr* ip_table);
    void StopWatching();

    Type* mp_type = nullptr;  // watched, while items are still to read from it
    bool m_valueLess = false;
    Table m_tables[2];
    size_t m_table = 0;
    // A value-less type's set is in identity order: read from the next member on, up to the last
    // serial of the moment; members erased before being read are kept aside.
    ItemSet::Iterator m_member;
    Item* mp_nextMember = nullptr;
    bool m_memberFound = false;  // m_member is at mp_nextMember: no change since it was found
    quint64 m_momentEnd = 0;
    std::vector<Item*> m_erasedAhead;
    size_t m_nextErased = 0;
};
