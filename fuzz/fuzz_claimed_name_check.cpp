// Questions about claimed names asked, answered and given up from the input, with time passing: a
// claim is asked about only while the totals have room (those on their way in count and in name
// bytes), and what is on its way, in all and from an address under a name, is what the input asked
// and did not end. Users asked about again for many names and addresses, past the bound of those
// remembered: the check answers as a plain model of the interval and of the max-min share says. False
// claims weigh on the address, on its network only from an address with none of its own, and the
// blame and the network's standing follow the model.
//
// Input: steps of four bytes. Below 0x80 the first is an operation (0-3 ask if its turn, 4 answer, 5
// give up, 6 time passes, 7 ask regardless), then an address and name (low three bits and the next
// two), and a size of two bytes. From 0x80 the step asks again: with 0x40 clear, for one user (the
// low six bits and the third byte) from one of 256 addresses (the second byte) after the fourth
// byte's milliseconds; with 0x40 set, for 4 * (second byte + 1) users one after another (names from
// the fourth byte), from 1 to 32 addresses of a /24 (the third byte), the low six bits' milliseconds
// apart. An input asks again kAskedAgainPerInput times at most, one by one and in bursts together:
// enough to pass the bound of those remembered and go on past it (where a step costs the check a look
// at everyone remembered), not so many that a run tries only a few inputs a second.
#include "peers/admission/ClaimedNameCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace {

constexpr int kAskedAgainPerInput = ClaimedNameCheck::kMaxAskedAgain + 64;

// What the check remembers of users asked about again: when, and in which order they were noted.
// Time only moves on in an input, so those noted first were noted longest ago; each address keeps
// the order of its own, so that a step at the bound costs the addresses, not everyone noted.
class AskedAgainModel final
{
public:
    // Whether the user may be asked about again from the address now; aborts where the check differs.
    void Check(ClaimedNameCheck& io_check, const QString& i_user, quint32 i_address, qint64 i_nowMs)
    {
        const bool l_expected = MayAskAgain(i_user, i_address, i_nowMs);
        if (io_check.MayAskAgain(i_user, i_address, i_nowMs) != l_expected ||
            io_check.AskedAgainCount() != int(m_noted.size()) ||
            io_check.AskedAgainCount() > ClaimedNameCheck::kMaxAskedAgain)
            std::abort();
    }

private:
    using Key = std::pair<QString, quint32>;
    struct Noted
    {
        qint64 m_atMs = 0;
        quint64 m_order = 0;
    };

    bool MayAskAgain(const QString& i_user, quint32 i_address, qint64 i_nowMs)
    {
        constexpr qint64 kInterval = ClaimedNameCheck::kAskAgainIntervalMs;
        const auto l_found = m_noted.find({i_user, i_address});
        if (l_found != m_noted.end()) {
            if (i_nowMs - l_found->second.m_atMs < kInterval)
                return false;
            Forget(l_found->second.m_order);
        } else if (int(m_noted.size()) >= ClaimedNameCheck::kMaxAskedAgain) {
            while (!m_byOrder.empty() && i_nowMs - m_noted.at(m_byOrder.begin()->second).m_atMs >= kInterval)
                Forget(m_byOrder.begin()->first);
        }
        if (int(m_noted.size()) >= ClaimedNameCheck::kMaxAskedAgain && !MakeRoom(i_address))
            return false;
        const Key l_key{i_user, i_address};
        m_noted[l_key] = Noted{i_nowMs, ++m_order};
        m_byOrder.emplace(m_order, l_key);
        m_ordersOf[i_address].insert(m_order);
        return true;
    }

    void Forget(quint64 i_order)
    {
        const Key l_key = m_byOrder.at(i_order);
        m_byOrder.erase(i_order);
        auto& l_orders = m_ordersOf.at(l_key.second);
        l_orders.erase(i_order);
        if (l_orders.empty())
            m_ordersOf.erase(l_key.second);
        m_noted.erase(l_key);
    }

    // At the bound: refused when the address would hold more than its max-min share with one more (its
    // first never is); else the address holding most gives up its oldest (of as many, the one whose
    // oldest is oldest: those noted longest ago go first).
    bool MakeRoom(quint32 i_address)
    {
        const auto l_ownOrders = m_ordersOf.find(i_address);
        const qint64 l_own = l_ownOrders != m_ordersOf.end() ? qint64(l_ownOrders->second.size()) + 1 : 1;
        qint64 l_sumOfMin = l_own;
        const std::set<quint64>* lp_giving = nullptr;
        for (const auto& l_address : m_ordersOf) {
            if (l_address.first == i_address)
                continue;
            const std::set<quint64>& l_orders = l_address.second;
            l_sumOfMin += std::min(qint64(l_orders.size()), l_own);
            if (lp_giving == nullptr || l_orders.size() > lp_giving->size() ||
                (l_orders.size() == lp_giving->size() && *l_orders.begin() < *lp_giving->begin()))
                lp_giving = &l_orders;
        }
        if (l_own > 1 && l_sumOfMin > ClaimedNameCheck::kMaxAskedAgain)
            return false;
        if (lp_giving == nullptr)
            std::abort();
        Forget(*lp_giving->begin());
        return true;
    }

    std::map<Key, Noted> m_noted;
    std::map<quint64, Key> m_byOrder;
    std::map<quint32, std::set<quint64>> m_ordersOf;
    quint64 m_order = 0;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    ClaimedNameCheck l_check;
    AskedAgainModel l_askedAgain;
    int l_askedAgainLeft = kAskedAgainPerInput;
    std::map<std::pair<quint32, QString>, std::pair<int, qint64>> l_onTheirWay;
    int l_count = 0;
    qint64 l_bytes = 0;
    qint64 l_nowMs = 0;
    // What the other addresses of the network have on their way counts once enough of its addresses ask.
    const auto CheckNetworkStanding = [&](quint32 i_address) {
        std::map<quint32, qint64> l_byAddress;
        for (const auto& l_entry : l_onTheirWay)
            if ((l_entry.first.first & 0xffffff00u) == (i_address & 0xffffff00u) && l_entry.second.first > 0)
                l_byAddress[l_entry.first.first] += l_entry.second.first;
        qint64 l_network = 0;
        for (const auto& l_entry : l_byAddress)
            l_network += l_entry.second;
        const qint64 l_expected =
            int(l_byAddress.size()) >= ClaimedNameCheck::kBusyNetworkAddresses ? l_network - l_byAddress[i_address] : 0;
        if (l_check.NetworkStanding(i_address) != l_expected)
            std::abort();
    };
    for (size_t l_offset = 0; l_offset + 4 <= i_size; l_offset += 4) {
        const uint8_t l_first = ip_data[l_offset];
        if ((l_first & 0x80) != 0 && l_askedAgainLeft == 0)
            continue;
        if ((l_first & 0x80) != 0 && (l_first & 0x40) == 0) {
            --l_askedAgainLeft;
            l_nowMs += ip_data[l_offset + 3];
            l_askedAgain.Check(l_check, QStringLiteral("u%1").arg(((l_first & 0x3f) << 8) | ip_data[l_offset + 2]),
                               0x0a000000u + ip_data[l_offset + 1], l_nowMs);
            continue;
        }
        if ((l_first & 0x80) != 0) {
            const int l_users = std::min(4 * (ip_data[l_offset + 1] + 1), l_askedAgainLeft);
            l_askedAgainLeft -= l_users;
            const quint32 l_addresses = (ip_data[l_offset + 2] & 0x1f) + 1u;
            const quint32 l_network = 0x0b000000u + (quint32(ip_data[l_offset + 2] >> 5) << 8);
            for (int l_user = 0; l_user < l_users; ++l_user) {
                l_nowMs += l_first & 0x3f;
                l_askedAgain.Check(l_check, QStringLiteral("b%1 %2").arg(ip_data[l_offset + 3]).arg(l_user),
                                   l_network + quint32(l_user) % l_addresses, l_nowMs);
            }
            continue;
        }
        const uint8_t l_operation = l_first % 8;
        const uint8_t l_who = ip_data[l_offset + 1];
        const qint64 l_size = (qint64(ip_data[l_offset + 2]) << 9) | ip_data[l_offset + 3];
        // Eight addresses over two networks: a network that keeps lying from new addresses, and one
        // lying again from an address of its own.
        const quint32 l_address = 0x7f000001u + (l_who & 3) + ((l_who & 4) << 6);
        const QString l_name = QString::number((l_who >> 3) & 3);
        auto& l_held = l_onTheirWay[{l_address, l_name}];
        if (l_operation == 6) {
            l_nowMs += l_size;
            continue;
        }
        if (l_operation == 4 || l_operation == 5) {
            if (l_operation == 4) {
                // A false claim of a question on its way weighs on its address at once, and on its
                // network only when the address had none of its own; the blame is the address's first.
                const qint64 l_before = l_check.AddressFalseClaimsOf(l_address, l_nowMs);
                const qint64 l_networkBefore = l_check.NetworkFalseClaimsOf(l_address, l_nowMs);
                const bool l_placedThere = (l_who & 0x80) != 0;
                l_check.Answered(l_address, l_placedThere, l_nowMs, l_name);
                const qint64 l_after = l_check.AddressFalseClaimsOf(l_address, l_nowMs);
                const qint64 l_networkAfter = l_check.NetworkFalseClaimsOf(l_address, l_nowMs);
                const bool l_judged = l_held.first > 0 && !l_placedThere;
                const ClaimedNameCheck::Blame l_blame = l_check.BlameOf(l_address, l_nowMs);
                if (l_after < 0 || l_check.FalseClaimNetworkCount() > ClaimedNameCheck::kMaxFalseClaimNetworks ||
                    l_check.FalseClaimAddressCount() > ClaimedNameCheck::kMaxFalseClaimAddresses ||
                    (l_judged && l_after < l_before + ClaimedNameCheck::kFalseClaimWeight - 1) ||
                    (!l_judged && l_after != l_before) ||
                    ((!l_judged || l_before > 0) && l_networkAfter != l_networkBefore) ||
                    (l_judged && l_before == 0 &&
                     l_networkAfter < l_networkBefore + ClaimedNameCheck::kFalseClaimWeight - 1) ||
                    l_blame.first != l_after || (l_after > 0 && l_blame.second != 0) ||
                    (l_after == 0 &&
                     l_blame.second != (l_networkAfter >= ClaimedNameCheck::kLyingNetworkWeight ? l_networkAfter : 0)))
                    std::abort();
            } else
                l_check.Abandoned(l_address, l_name);
            if (l_held.first > 0) {
                // The oldest of that address and name ended; its bytes are not known here, so the
                // model takes them from the check.
                --l_held.first;
                --l_count;
            }
            l_bytes = l_check.InFlightNameBytes();
            if (l_check.InFlight() != l_count)
                std::abort();
            CheckNetworkStanding(l_address);
            continue;
        }
        const ClaimedNameCheck::Turn l_turn = l_check.TurnOf(l_address, l_size, l_nowMs, l_name);
        const bool l_totalsFull =
            l_count >= ClaimedNameCheck::kMaxInFlight || l_bytes + l_size > ClaimedNameCheck::kMaxInFlightNameBytes;
        if (l_turn == ClaimedNameCheck::Turn::Ask && l_totalsFull)
            std::abort();
        if (l_turn == ClaimedNameCheck::Turn::Ask || l_operation == 7) {
            l_check.Asked(l_address, l_size, l_nowMs, l_name);
            ++l_held.first;
            ++l_count;
            l_bytes += l_size;
        }
        if (l_check.InFlight() != l_count || l_check.InFlightNameBytes() != l_bytes ||
            l_check.Standing(l_address, l_name).second != l_held.first)
            std::abort();
        CheckNetworkStanding(l_address);
    }
    return 0;
}
