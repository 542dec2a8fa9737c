/*
 * Divides one bound on unread bytes among connections, grouped by address and then by name. Add
 * and Remove keep a count of connections per name beside the holders and mark the shares as
 * changed. TakeChanges then works out the sizes afresh and hands out those that differ from what
 * each holder was last given. The same max-min division runs twice, first across addresses and
 * then across the names of each.
 */
#include "peers/admission/ReadBufferShares.h"

#include <algorithm>

namespace {

// The water level of a bound shared max-min among holders wanting i_wants each: each has the lesser of
// its want and the level. When everyone's want fits, the largest want.
qint64 WaterLevel(std::vector<qint64> i_wants, qint64 i_bound)
{
    // Smallest want first, so whatever a small want leaves over is there for the larger ones.
    // Wants of 10, 50 and 100 under a bound of 100: 10 is met, 90 is left for two, and the level
    // is 45.
    std::sort(i_wants.begin(), i_wants.end());
    qint64 l_left = std::max<qint64>(i_bound, 0);
    for (size_t l_index = 0; l_index < i_wants.size(); ++l_index) {
        const qint64 l_sharing = qint64(i_wants.size() - l_index);
        // The rest share alike what is left once those wanting less have theirs.
        if (i_wants[l_index] * l_sharing >= l_left)
            return l_left / l_sharing;
        l_left -= i_wants[l_index];
    }
    return i_wants.empty() ? 0 : i_wants.back();
}

}  // namespace

// Every size is at least 1 and the smallest never exceeds the largest, so the extra a connection
// can want is never negative.
ReadBufferShares::ReadBufferShares(qint64 i_inAll, qint64 i_largest, qint64 i_smallest)
    : m_inAll(std::max<qint64>(i_inAll, 1))
    , m_largest(std::max<qint64>(i_largest, 1))
    , m_smallest(std::clamp<qint64>(i_smallest, 1, std::max<qint64>(i_largest, 1)))
{}

void ReadBufferShares::Add(Holder i_holder, quint32 i_address, const QString& i_name)
{
    const auto l_found = m_holders.find(i_holder);
    if (l_found != m_holders.end()) {
        if (l_found->second.m_address == i_address && l_found->second.m_name == i_name)
            return;
        // Tally finds the count by the entry's address and name, so the old place is counted off
        // before they are overwritten.
        Tally(l_found->second, -1);
        l_found->second.m_address = i_address;
        l_found->second.m_name = i_name;
        Tally(l_found->second, 1);
        m_changed = true;
        return;
    }
    Entry& l_entry = m_holders[i_holder];
    l_entry.m_address = i_address;
    l_entry.m_name = i_name;
    Tally(l_entry, 1);
    m_changed = true;
}

void ReadBufferShares::Remove(Holder i_holder)
{
    const auto l_found = m_holders.find(i_holder);
    if (l_found == m_holders.end())
        return;
    Tally(l_found->second, -1);
    m_holders.erase(l_found);
    m_changed = true;
}

void ReadBufferShares::Clear()
{
    m_holders.clear();
    m_addresses.clear();
    m_changed = false;
}

// Names and addresses that reach zero are erased: Sizes divides by a name's count and gives each
// listed address a part.
void ReadBufferShares::Tally(const Entry& i_entry, qint64 i_by)
{
    Names& l_names = m_addresses[i_entry.m_address];
    qint64& l_count = l_names[i_entry.m_name];
    l_count += i_by;
    if (l_count > 0)
        return;
    l_names.erase(i_entry.m_name);
    if (l_names.empty())
        m_addresses.erase(i_entry.m_address);
}

std::vector<ReadBufferShares::Holder> ReadBufferShares::Holders() const
{
    std::vector<Holder> l_holders;
    l_holders.reserve(m_holders.size());
    for (const auto& l_holder : m_holders)
        l_holders.push_back(l_holder.first);
    return l_holders;
}

std::optional<std::pair<quint32, QString>> ReadBufferShares::PlaceOf(Holder i_holder) const
{
    const auto l_found = m_holders.find(i_holder);
    if (l_found == m_holders.end())
        return std::nullopt;
    return std::make_pair(l_found->second.m_address, l_found->second.m_name);
}

// Works out the shares of all holders for one answer, and leaves what TakeChanges will report
// untouched.
qint64 ReadBufferShares::SizeOf(Holder i_holder) const
{
    const auto l_found = m_holders.find(i_holder);
    if (l_found == m_holders.end())
        return 0;
    return Sizes().at({l_found->second.m_address, l_found->second.m_name});
}

std::map<std::pair<quint32, QString>, qint64> ReadBufferShares::Sizes() const
{
    // The addresses' level first, then each address's names'.
    const qint64 l_extra = m_largest - m_smallest;
    // What is left once each connection has the smallest; if that uses up the bound, nobody gets
    // more. With a bound of 100, sizes 10 to 50, and addresses of one and three connections, the
    // pool is 60 and the level 30: the first connection has 40, the other three 20 each.
    const qint64 l_pool = std::max<qint64>(m_inAll - Count() * m_smallest, 0);
    std::vector<qint64> l_wants;
    l_wants.reserve(m_addresses.size());
    std::map<quint32, qint64> l_connections;
    for (const auto& l_address : m_addresses) {
        qint64& l_count = l_connections[l_address.first];
        for (const auto& l_name : l_address.second)
            l_count += l_name.second;
        l_wants.push_back(l_count * l_extra);
    }
    const qint64 l_level = WaterLevel(std::move(l_wants), l_pool);
    std::map<std::pair<quint32, QString>, qint64> l_sizes;
    for (const auto& l_address : m_addresses) {
        const qint64 l_addressExtra = std::min(l_connections[l_address.first] * l_extra, l_level);
        std::vector<qint64> l_nameWants;
        l_nameWants.reserve(l_address.second.size());
        for (const auto& l_name : l_address.second)
            l_nameWants.push_back(l_name.second * l_extra);
        const qint64 l_nameLevel = WaterLevel(std::move(l_nameWants), l_addressExtra);
        // The division rounds down, so a name's connections never take more than its part.
        for (const auto& l_name : l_address.second)
            l_sizes[{l_address.first, l_name.first}] =
                m_smallest + std::min(l_name.second * l_extra, l_nameLevel) / l_name.second;
    }
    return l_sizes;
}

std::vector<ReadBufferShares::Change> ReadBufferShares::TakeChanges()
{
    std::vector<Change> l_changes;
    if (!m_changed)
        return l_changes;
    m_changed = false;
    const std::map<std::pair<quint32, QString>, qint64> l_sizes = Sizes();
    for (auto& l_holder : m_holders) {
        const qint64 l_size = l_sizes.at({l_holder.second.m_address, l_holder.second.m_name});
        // A new holder's given size is 0 and no share is below 1, so it is always reported.
        if (l_size == l_holder.second.m_given)
            continue;
        // Counted as given from here on: a size the caller doesn't apply is not reported again
        // until it changes.
        l_holder.second.m_given = l_size;
        l_changes.emplace_back(l_holder.first, l_size);
    }
    return l_changes;
}
