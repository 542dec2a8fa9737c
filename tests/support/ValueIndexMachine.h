#pragma once

#include "store/graph/Item.h"
#include "store/Store.h"
#include "store/graph/ValueIndex.h"

#include <QString>

#include <algorithm>
#include <memory>
#include <vector>

// A value index changed step by step beside a plain model, the set of items it should hold: each
// step checks what it finds, the size, that no change moved or zeroed more than a few slots once the
// tables are large, and that the table to grow into is held only when the table is nearly full.
// The first fault is kept (Fault), and the later steps do nothing. The items are made once, values
// "value N", in a store of their own.
class ValueIndexMachine final
{
public:
    explicit ValueIndexMachine(int i_items)
        : mp_store(new Data)
    {
        Type* const lp_type = mp_store->NewType("value_index_machine", PrimacyRoot, false, false);
        for (int l_index = 0; l_index < i_items; ++l_index)
            m_items.push_back(lp_type->NewItem(Value(QStringLiteral("value %1").arg(l_index))).GetItem());
        Reset();
    }
    ~ValueIndexMachine() { mp_index->Clear(); }

    // A new, empty index over the same items.
    void Reset()
    {
        if (mp_index)
            mp_index->Clear();
        mp_index.reset(new ValueIndex);
        m_held.assign(m_items.size(), false);
        m_heldCount = 0;
        m_erasedNever = true;
        m_wholeTables = 0;
        m_reservedMoves = 0;
        m_fault.clear();
    }

    size_t ItemCount() const { return m_items.size(); }
    size_t HeldCount() const { return m_heldCount; }

    // Inserts the item unless it is held.
    void Insert(size_t i_item)
    {
        i_item %= m_items.size();
        if (!m_fault.isEmpty() || m_held[i_item])
            return;
        CheckPrepared();
        mp_index->Insert(m_items[i_item], HashOf(i_item));
        m_held[i_item] = true;
        ++m_heldCount;
        CheckStep();
    }
    // Erases the item, held or not.
    void Erase(size_t i_item)
    {
        i_item %= m_items.size();
        if (!m_fault.isEmpty())
            return;
        const size_t l_capacity = mp_index->Capacity();
        mp_index->Erase(m_items[i_item]);
        if (m_held[i_item]) {
            --m_heldCount;
            m_erasedNever = false;
        }
        m_held[i_item] = false;
        // A shrink after mass removals is mapped whole, zeroed by the system as it is touched.
        if (mp_index->Capacity() < l_capacity)
            m_wholeTables = std::max(m_wholeTables, mp_index->Capacity());
        CheckStep();
    }
    void Reserve(size_t i_count)
    {
        if (!m_fault.isEmpty())
            return;
        mp_index->Reserve(i_count);
        // A reservation, made for a load, is made whole at once and takes every item over at once.
        m_wholeTables = std::max(m_wholeTables, mp_index->Capacity());
        m_reservedMoves = std::max(m_reservedMoves, m_heldCount);
        if (mp_index->Capacity() < i_count)
            SetFault(QStringLiteral("reserved %1, room for %2").arg(i_count).arg(mp_index->Capacity()));
        CheckStep();
    }
    // Looks the item up, and a value never inserted.
    void Find(size_t i_item)
    {
        i_item %= m_items.size();
        if (!m_fault.isEmpty())
            return;
        Item* const lp_found = mp_index->Find(m_items[i_item]->GetValue().Bytes(), HashOf(i_item));
        if (lp_found != (m_held[i_item] ? m_items[i_item] : nullptr))
            SetFault(QStringLiteral("value %1 found wrongly").arg(i_item));
        const QByteArray l_absent("absent value");
        if (mp_index->Find(std::string_view(l_absent.constData(), size_t(l_absent.size())),
                           ValueIndex::Hash(std::string_view(l_absent.constData(), size_t(l_absent.size())))))
            SetFault(QStringLiteral("an absent value found"));
    }
    // Every held item listed once and found; nothing else.
    void Finish()
    {
        if (!m_fault.isEmpty())
            return;
        std::vector<Item*> l_all;
        mp_index->GetAll(l_all);
        std::sort(l_all.begin(), l_all.end());
        std::vector<Item*> l_expected;
        for (size_t l_item = 0; l_item < m_items.size(); ++l_item) {
            if (m_held[l_item])
                l_expected.push_back(m_items[l_item]);
        }
        std::sort(l_expected.begin(), l_expected.end());
        if (l_all != l_expected)
            SetFault(QStringLiteral("lists %1 items, holds %2").arg(l_all.size()).arg(l_expected.size()));
        // Each held item, and every sixteenth of the others.
        for (size_t l_item = 0; l_item < m_items.size() && m_fault.isEmpty(); ++l_item) {
            if (m_held[l_item] || l_item % 16 == 0)
                Find(l_item);
        }
    }
    const QString& Fault() const { return m_fault; }

    // Well under the hundreds of thousands a table of a million values would move in one change.
    static constexpr size_t kMostMoved = 64;
    // Tables this small are made whole at once; larger ones are zeroed a few slots a change.
    static constexpr size_t kMostZeroed = 8192;

private:
    quint32 HashOf(size_t i_item) const { return ValueIndex::Hash(m_items[i_item]->GetValue().Bytes()); }
    void SetFault(const QString& i_fault)
    {
        if (m_fault.isEmpty())
            m_fault = i_fault;
    }
    // Before an insert: at 27/32 full or less, nothing is held ahead. Checked until the first erase,
    // whose marks fill the table as only the index sees.
    void CheckPrepared()
    {
        if (m_erasedNever && mp_index->Size() * 32 <= mp_index->Capacity() * 27 && mp_index->ZeroedAhead() > 0)
            SetFault(QStringLiteral("%1 slots zeroed ahead with %2 of %3 filled")
                         .arg(mp_index->ZeroedAhead())
                         .arg(mp_index->Size())
                         .arg(mp_index->Capacity()));
    }
    void CheckStep()
    {
        if (mp_index->Size() != m_heldCount)
            SetFault(QStringLiteral("size %1, holds %2").arg(mp_index->Size()).arg(m_heldCount));
        if (mp_index->MostMovedAtOnce() > std::max(kMostMoved, m_reservedMoves))
            SetFault(QStringLiteral("moved %1 at once").arg(mp_index->MostMovedAtOnce()));
        if (mp_index->MostZeroedAtOnce() > std::max(kMostZeroed, m_wholeTables))
            SetFault(QStringLiteral("zeroed %1 at once").arg(mp_index->MostZeroedAtOnce()));
    }

    std::unique_ptr<Data> mp_store;
    std::vector<Item*> m_items;
    std::vector<bool> m_held;
    size_t m_heldCount = 0;
    bool m_erasedNever = true;
    // The largest table a reservation or a shrink made whole.
    size_t m_wholeTables = 0;
    size_t m_reservedMoves = 0;
    std::unique_ptr<ValueIndex> mp_index;
    QString m_fault;
};
