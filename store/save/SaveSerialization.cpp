/*
 * Writes sections of items and then the links between them to a device, in steps that a budget can
 * interrupt. Run lists a section's items, writes its header and gives each item an id as it writes
 * it; once the sections are done, it turns connections into pairs of ids and writes those.
 * Progress is kept in members, so after a false return the next call goes on from the same place.
 * With a journal, items and connections are taken as they were at the start.
 */
#include "store/save/SaveSerialization.h"

#include "store/save/DataSaveFailure.h"
#include "store/graph/Item.h"
#include "store/save/SaveJournal.h"
#include "store/graph/Type.h"
#include "store/graph/TypeItemsMap.h"

#include <algorithm>
#include <limits>

namespace {

// Partners whose ids one unit of work looks up.
const size_t g_partnersPerUnit = 256;

}  // namespace

SaveSerialization::SaveSerialization(std::vector<Section> i_sections, QIODevice& io_device,
                                     const SaveJournal* ip_journal)
    : m_sections(std::move(i_sections))
    , m_writer(io_device)
    , mp_journal(ip_journal)
{}

bool SaveSerialization::QualifiesNow(const Item* ip_item, const TypeSet& i_qualifiers)
{
    return std::any_of(i_qualifiers.begin(), i_qualifiers.end(),
                       [ip_item](const Type* ip_qualifier) { return ip_item->HasLiveConnected(ip_qualifier); });
}

bool SaveSerialization::QualifiedThen(const Item* ip_item, const TypeSet& i_qualifiers, const SaveJournal* ip_journal)
{
    if (ip_journal == nullptr)
        return QualifiesNow(ip_item, i_qualifiers);
    return std::any_of(i_qualifiers.begin(), i_qualifiers.end(), [ip_item, ip_journal](const Type* ip_qualifier) {
        return ip_journal->HadConnected(ip_item, ip_qualifier);
    });
}

// Each step moves its cursor or state on before it spends from the budget. A refused Spend returns
// at once, and a step not yet marked as done would be repeated by the next call, writing an item
// or a link twice.
bool SaveSerialization::Run(SliceBudget& io_budget)
{
    const qint32 l_maximumCount = std::numeric_limits<qint32>::max();
    DataFileWriter& l_writer = m_writer;
    if (!m_started) {
        if (m_sections.size() > size_t(l_maximumCount))
            throw DataSaveFailure();
        size_t l_total = 0;
        for (const Section& l_section : m_sections)
            l_total += l_section.mp_type->ItemCount();
        m_written.reserve(l_total);
        l_writer.WriteInt(qint32(m_sections.size()));
        m_started = true;
    }

    while (m_section < m_sections.size()) {
        const Section& l_section = m_sections[m_section];
        Type* const lp_type = l_section.mp_type;
        if (!m_inSection) {
            const SaveJournal* const lp_journal = mp_journal;
            if (m_listing == Listing::NotTaken) {
                m_snapshot.Take(lp_type);
                m_removedTaken = 0;
                // Counted in the same unit as the copy is taken, so a removed item comes from one
                // source only. With 3 removals by now and 2 more during the gathering, entries 0
                // to 2 are read from the journal and the other two items come from the snapshot.
                // Without this mark those two would be listed twice and given two ids.
                m_removedAtSnapshot = lp_journal ? lp_journal->RemovedOf(lp_type).size() : 0;
                m_items.clear();
                m_listing = Listing::Gathering;
                if (!io_budget.Spend())
                    return false;
            }
            if (m_listing == Listing::Gathering) {
                // Those removed after the copy are in it; those made after the save began are not
                // the save's.
                while (Item* const lp_item = m_snapshot.Next()) {
                    if (!lp_journal || lp_journal->Existed(lp_item))
                        m_candidates.Add(lp_item);
                    if (!io_budget.Spend())
                        return false;
                }
                while (m_removedTaken < m_removedAtSnapshot) {
                    // Looked up by index each time: a removal between two calls adds to this
                    // vector and may move its elements, which a kept iterator would not survive.
                    m_candidates.Add(lp_journal->RemovedOf(lp_type)[m_removedTaken++]);
                    if (!io_budget.Spend())
                        return false;
                }
                m_candidates.Close();
                m_items.reserve(m_candidates.Size());
                m_listing = Listing::Checking;
            }
            while (Item* const lp_item = m_candidates.Next()) {
                // A null set takes every item, while an empty one takes none.
                if (!l_section.mp_qualifiers || QualifiedThen(lp_item, *l_section.mp_qualifiers, lp_journal))
                    m_items.push_back(lp_item);
                if (!io_budget.Spend())
                    return false;
            }
            const std::vector<Item*>& l_items = m_items;
            // Checked before the header goes out, as both the section's count and the running ids
            // have to fit a qint32.
            if (m_written.size() + l_items.size() > size_t(l_maximumCount))
                throw DataSaveFailure();
            l_writer.WriteString(lp_type->Name());
            l_writer.WriteBool(lp_type->IsNull());
            // The count comes before the items, which is why the whole section is checked before
            // its first item is written.
            l_writer.WriteInt(qint32(l_items.size()));
            m_inSection = true;
            m_listing = Listing::NotTaken;
            m_candidates.Clear();
            m_item = 0;
        }
        const bool l_valueLess = lp_type->IsNull();
        while (m_item < m_items.size()) {
            Item* const lp_item = m_items[m_item++];
            // Ids run on over the sections: after a first section of 5 items, the next begins at
            // 6. The item with id n is m_written[n - 1], which the link stage relies on, and 0
            // stays free to mean not written.
            const qint32 l_id = qint32(m_written.size() + 1);
            m_ids.Insert(lp_item, l_id);
            m_written.push_back(lp_item);
            l_writer.WriteInt(l_id);
            if (!l_valueLess)
                l_writer.WriteString(lp_item->GetValue().Bytes());
            if (!io_budget.Spend())
                return false;
        }
        m_inSection = false;
        m_items.clear();
        ++m_section;
    }
    m_snapshot.Clear();

    // Each connection between two written items once, from the item with the smaller id, sorted:
    // the items come in id order, and each one's links are sorted as they are gathered.
    std::deque<std::pair<qint32, qint32>>& l_links = m_links;
    while (m_linkItem < m_written.size()) {
        const qint32 l_id = qint32(m_linkItem + 1);
        if (!m_partnersGathered) {
            const Item* const lp_item = m_written[m_linkItem];
            const SaveJournal* const lp_journal = mp_journal;
            // Its connections now, or, when they changed since the save began, those it had then.
            const bool l_asThen = lp_journal != nullptr && lp_journal->IsTouched(lp_item);
            m_partners.clear();
            m_partner = 0;
            m_itemLinksFirst = l_links.size();
            const TypeItemsMap& l_connections = lp_item->Connections();
            // Room for them all at once: a million partners grown into would copy themselves over.
            size_t l_count = 0;
            for (TypeItemsMap::Iterator l_entry = l_connections.Begin(); l_entry != l_connections.End(); ++l_entry)
                l_count += l_entry.Set()->Size();
            m_partners.reserve(l_count);
            // Gathered without a pause, since the connections could change between two calls while
            // the iterators still point into them.
            for (TypeItemsMap::Iterator l_entry = l_connections.Begin(); l_entry != l_connections.End(); ++l_entry) {
                for (const ItemPtr& l_other : *l_entry.Set()) {
                    if (!l_asThen || lp_journal->WereConnected(lp_item, l_other.GetItem()))
                        m_partners.push_back(l_other.GetItem());
                }
            }
            if (l_asThen) {
                for (const Item* const lp_other : lp_journal->ChangedPartners(lp_item)) {
                    // A pair cut and joined again is among both the live connections and the
                    // changed partners. The loop above has already taken it, and without the first
                    // test its link would be written twice.
                    if (!lp_item->IsConnectedTo(lp_other) && lp_journal->WereConnected(lp_item, lp_other))
                        m_partners.push_back(lp_other);
                }
            }
            m_partnersGathered = true;
        }
        // An item may have a million partners (a folder everything shares, a common value): their
        // ids are looked up a few hundred a unit, over as many slices as it takes. Only the numbers
        // of the partners gathered are read, so a partner removed meanwhile is looked up safely.
        while (m_partner < m_partners.size()) {
            const size_t l_end = std::min(m_partners.size(), m_partner + g_partnersPerUnit);
            for (; m_partner < l_end; ++m_partner) {
                const qint32 l_otherId = m_ids.Find(m_partners[m_partner]);
                // A link is met from both ends and kept from one: for ids 3 and 7, item 3 finds 7
                // and keeps it, item 7 finds 3 and does not. Partners that were not written have
                // id 0 and drop out here too.
                if (l_otherId > l_id)
                    l_links.emplace_back(l_id, l_otherId);
            }
            // The last batch is paid for with the item below: 600 partners go as 256, 256 and 88,
            // with two units spent here and the third after the sort.
            if (m_partner < m_partners.size() && !io_budget.Spend())
                return false;
        }
        // Only this item's links are sorted. Those before them start with smaller ids, so the
        // whole list stays in order.
        std::sort(l_links.begin() + std::ptrdiff_t(m_itemLinksFirst), l_links.end());
        m_partnersGathered = false;
        ++m_linkItem;
        if (!io_budget.Spend())
            return false;
    }
    if (!m_linksCounted) {
        if (l_links.size() > size_t(l_maximumCount))
            throw DataSaveFailure();
        // The number of links precedes them, so all are gathered first; the flag keeps a resumed
        // call from writing it again.
        l_writer.WriteInt(qint32(l_links.size()));
        m_linksCounted = true;
    }
    while (m_link < l_links.size()) {
        const std::pair<qint32, qint32>& l_link = l_links[m_link++];
        l_writer.WriteInt(l_link.first);
        l_writer.WriteInt(l_link.second);
        if (!io_budget.Spend())
            return false;
    }
    l_writer.Flush();
    return true;
}
