#include "transfers/UploadQueueFairness.h"

#include <QHash>

namespace {

// How many entries a holder (an address or a user) has, and the position of its newest one.
struct Holding
{
    int m_count = 0;
    int m_newest = -1;
};

using Holdings = QHash<QString, Holding>;

void Add(Holdings& io_holdings, const QString& i_key, const std::vector<UploadQueueFairness::Entry>& i_queued,
         int i_index)
{
    Holding& l_holding = io_holdings[i_key];
    ++l_holding.m_count;
    if (l_holding.m_newest < 0 || i_queued[i_index].m_order > i_queued[l_holding.m_newest].m_order)
        l_holding.m_newest = i_index;
}

// The holder with the most entries; at equal counts the one whose newest entry came last, so that the
// latest flood gives way first. An empty key when there is none.
QString Largest(const Holdings& i_holdings, const std::vector<UploadQueueFairness::Entry>& i_queued)
{
    QString l_largest;
    const Holding* lp_largest = nullptr;
    for (auto l_it = i_holdings.cbegin(); l_it != i_holdings.cend(); ++l_it) {
        const Holding& l_holding = l_it.value();
        if (lp_largest && (l_holding.m_count < lp_largest->m_count ||
                           (l_holding.m_count == lp_largest->m_count &&
                            i_queued[l_holding.m_newest].m_order <= i_queued[lp_largest->m_newest].m_order)))
            continue;
        l_largest = l_it.key();
        lp_largest = &l_holding;
    }
    return l_largest;
}

}

int UploadQueueFairness::EntryToGiveWay(const std::vector<Entry>& i_queued, const QString& i_address)
{
    if (i_address.isEmpty())
        return -1;
    Holdings l_addresses;
    int l_requesterCount = 0;
    for (int l_index = 0; l_index < static_cast<int>(i_queued.size()); ++l_index) {
        const QString& l_address = i_queued[l_index].m_address;
        if (l_address == i_address)
            ++l_requesterCount;
        else if (!l_address.isEmpty())
            Add(l_addresses, l_address, i_queued, l_index);
    }
    const QString l_address = Largest(l_addresses, i_queued);
    // The requester's address, with the entry it asks for, would hold at least as many.
    if (l_address.isEmpty() || l_addresses.value(l_address).m_count <= l_requesterCount + 1)
        return -1;
    Holdings l_users;
    for (int l_index = 0; l_index < static_cast<int>(i_queued.size()); ++l_index) {
        if (i_queued[l_index].m_address == l_address)
            Add(l_users, i_queued[l_index].m_user, i_queued, l_index);
    }
    return l_users.value(Largest(l_users, i_queued)).m_newest;
}
