#pragma once

#include <QtGlobal>

#include <unordered_map>
#include <utility>
#include <vector>

class Item;
class Type;

// What a background save needs to write the store as it stood when the save began, while the store
// goes on changing between the save's slices: the items removed since (kept allocated by the save's
// store operation), and for every pair of items whose connection changed since, whether they were
// connected then. Items made since are told by their serials. Items it was never told of are as they
// were when the save began.
class SaveJournal final
{
    Q_DISABLE_COPY(SaveJournal)

public:
    // Items of this serial and later were made after the save began.
    explicit SaveJournal(quint64 i_firstNewSerial);

    bool Existed(const Item* ip_item) const;
    // Told as an item is removed.
    void OnRemoved(Item* ip_item);
    // Told after two items are connected (true) or disconnected (false).
    void OnConnectionChanged(Item* ip_first, Item* ip_second, bool i_connectedNow);

    // The items of the type removed since the save began, in the order of their removals: later
    // ones are added at the end.
    const std::vector<Item*>& RemovedOf(const Type* ip_type) const;
    // Whether any connection of the item changed since the save began: if not, its connections are
    // the ones it had then.
    bool IsTouched(const Item* ip_item) const { return m_partners.count(ip_item) != 0; }
    // The items whose connection to this one changed since the save began, each once.
    const std::vector<Item*>& ChangedPartners(const Item* ip_item) const;
    // Whether the two were connected when the save began.
    bool WereConnected(const Item* ip_first, const Item* ip_second) const;
    // Whether the item had a connection to an item of the type when the save began.
    bool HadConnected(const Item* ip_item, const Type* ip_type) const;

private:
    using Pair = std::pair<const Item*, const Item*>;
    struct PairHash
    {
        size_t operator()(const Pair& i_pair) const;
    };
    static Pair Key(const Item* ip_first, const Item* ip_second);

    quint64 m_firstNewSerial;
    std::unordered_map<const Type*, std::vector<Item*>> m_removed;
    std::unordered_map<Pair, bool, PairHash> m_wereConnected;
    std::unordered_map<const Item*, std::vector<Item*>> m_partners;
};
