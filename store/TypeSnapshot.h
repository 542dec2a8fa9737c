#pragma once

#include <QtGlobal>

#include <vector>

class Item;
class Type;

// A type's items as they stood at one moment, read out one at a time: a walk over a large type in
// slices takes it in one copy of the index's words (a few milliseconds for a million items) instead
// of a step per item, and reads it across turns however the index changes meanwhile. The items must
// stay allocated while it is read (an open store operation): one removed meanwhile is still given.
class TypeSnapshot final
{
    Q_DISABLE_COPY(TypeSnapshot)

public:
    TypeSnapshot() = default;

    void Take(const Type* ip_type);
    // The next item, or null once every one has been given.
    Item* Next();
    // Forgets the items and gives the memory back.
    void Clear();

private:
    std::vector<quintptr> m_slots;
    size_t m_next = 0;
};
