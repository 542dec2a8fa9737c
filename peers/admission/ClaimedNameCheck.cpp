#include "peers/admission/ClaimedNameCheck.h"

#include <algorithm>
#include <cmath>

ClaimedNameCheck::Verdict ClaimedNameCheck::Check(quint32 i_remoteAddress, std::optional<quint32> i_serverAddress,
                                                  bool i_serverReachable)
{
    if (!i_serverAddress.has_value())
        return i_serverReachable ? Verdict::AskServer : Verdict::Trusted;
    // An offline user is given the address 0, which no connection comes from.
    if (*i_serverAddress == 0 || i_remoteAddress != *i_serverAddress)
        return Verdict::Refused;
    return Verdict::Trusted;
}

QString ClaimedNameCheck::LoggedName(const QString& i_name)
{
    constexpr int kShown = 32;
    if (i_name.size() <= 2 * kShown)
        return i_name;
    return i_name.left(kShown) + QStringLiteral("... (%1 characters)").arg(i_name.size());
}

ClaimedNameCheck::Turn ClaimedNameCheck::TurnOf(quint32 i_address, qint64 i_nameBytes, qint64 i_nowMs,
                                                const QString& i_name)
{
    Refill(i_nowMs);
    if (m_questions < 1 || m_nameBytes < double(i_nameBytes))
        return Turn::Wait;
    // None on its way gives way: at the bounds every claim waits for an answer, and the one below
    // its share is asked first when one comes (Standing).
    const FairShare::Decision l_room =
        m_inFlightShare.RoomFor(i_address, i_name, i_nameBytes, [](FairShare::Holder) { return false; });
    return l_room.m_admit && l_room.m_giveWay.empty() ? Turn::Ask : Turn::Wait;
}

std::pair<qint64, qint64> ClaimedNameCheck::Standing(quint32 i_address, const QString& i_name) const
{
    return {m_inFlightShare.HeldBy(i_address, FairShare::Measure::Count),
            m_inFlightShare.HeldBy(i_address, i_name, FairShare::Measure::Count)};
}

ClaimedNameCheck::Place ClaimedNameCheck::PlaceOf(quint32 i_address, const QString& i_name, qint64 i_sinceMs,
                                                  qint64 i_nowMs) const
{
    // A clock set back leaves how long it waited unknown: it may have waited long already.
    if (i_nowMs - i_sinceMs >= kLongestDeferMs || i_nowMs < i_sinceMs - kReadLateMs)
        return Place{false, {}, 0, 0, 0};
    const std::pair<qint64, qint64> l_standing = Standing(i_address, i_name);
    return Place{true, BlameOf(i_address, i_nowMs), NetworkStanding(i_address), l_standing.first, l_standing.second};
}

ClaimedNameCheck::Blame ClaimedNameCheck::BlameOf(quint32 i_address, qint64 i_nowMs) const
{
    return BlameFrom(AddressFalseClaimsOf(i_address, i_nowMs), NetworkFalseClaimsOf(i_address, i_nowMs));
}

ClaimedNameCheck::Blame ClaimedNameCheck::BlameFrom(qint64 i_addressFalseClaims, qint64 i_networkFalseClaims)
{
    if (i_addressFalseClaims > 0 || i_networkFalseClaims < kLyingNetworkWeight)
        return {i_addressFalseClaims, 0};
    return {0, i_networkFalseClaims};
}

qint64 ClaimedNameCheck::NetworkStanding(quint32 i_address) const
{
    const auto l_found = m_inFlightByNetwork.find(i_address & 0xffffff00u);
    if (l_found == m_inFlightByNetwork.end() || l_found->second.m_addresses < kBusyNetworkAddresses)
        return 0;
    return l_found->second.m_questions - m_inFlightShare.HeldBy(i_address, FairShare::Measure::Count);
}

void ClaimedNameCheck::Asked(quint32 i_address, qint64 i_nameBytes, qint64 i_nowMs, const QString& i_name)
{
    Refill(i_nowMs);
    const FairShare::Holder l_question = m_nextQuestion++;
    InFlightOfNetwork& l_network = m_inFlightByNetwork[i_address & 0xffffff00u];
    if (m_inFlightShare.HeldBy(i_address, FairShare::Measure::Count) == 0)
        ++l_network.m_addresses;
    ++l_network.m_questions;
    m_inFlightShare.Add(l_question, i_address, i_name, i_nameBytes);
    m_inFlight.emplace(std::make_pair(i_address, i_name), l_question);
    m_questions -= 1;
    m_nameBytes -= double(i_nameBytes);
}

bool ClaimedNameCheck::EndQuestion(quint32 i_address, const QString& i_name)
{
    const auto l_found = m_inFlight.find({i_address, i_name});
    if (l_found == m_inFlight.end())
        return false;
    m_inFlightShare.Remove(l_found->second);
    m_inFlight.erase(l_found);
    const auto l_network = m_inFlightByNetwork.find(i_address & 0xffffff00u);
    if (l_network == m_inFlightByNetwork.end())
        return true;
    if (m_inFlightShare.HeldBy(i_address, FairShare::Measure::Count) == 0)
        --l_network->second.m_addresses;
    if (--l_network->second.m_questions <= 0)
        m_inFlightByNetwork.erase(l_network);
    return true;
}

void ClaimedNameCheck::Answered(quint32 i_address, bool i_placedThere, qint64 i_nowMs, const QString& i_name)
{
    // Whatever the answer, the question's place is free: a failed claim slows nobody behind the
    // address; the claim itself is refused on the answer. Only a question we asked is judged.
    if (!EndQuestion(i_address, i_name) || i_placedThere)
        return;
    // A stranger lying again from his address is his own: his network is blamed only for its addresses
    // that lie when new, as a crowd cycling through them does.
    if (AddressFalseClaimsOf(i_address, i_nowMs) == 0)
        NoteFalseClaim(m_falseClaimsByNetwork, kMaxFalseClaimNetworks, i_address & 0xffffff00u, i_nowMs);
    NoteFalseClaim(m_falseClaimsByAddress, kMaxFalseClaimAddresses, i_address, i_nowMs);
}

double ClaimedNameCheck::FalseClaims::WeightAt(qint64 i_nowMs) const
{
    // A clock set back ages nothing.
    const qint64 l_elapsedMs = std::max<qint64>(i_nowMs - m_atMs, 0);
    return m_weight * std::exp2(-double(l_elapsedMs) / double(kFalseClaimHalfLifeMs));
}

qint64 ClaimedNameCheck::WeightOf(const FalseClaimMemory& i_memory, quint32 i_key, qint64 i_nowMs)
{
    const auto l_found = i_memory.find(i_key);
    return l_found == i_memory.end() ? 0 : qint64(l_found->second.WeightAt(i_nowMs));
}

qint64 ClaimedNameCheck::NetworkFalseClaimsOf(quint32 i_address, qint64 i_nowMs) const
{
    return WeightOf(m_falseClaimsByNetwork, i_address & 0xffffff00u, i_nowMs);
}

qint64 ClaimedNameCheck::AddressFalseClaimsOf(quint32 i_address, qint64 i_nowMs) const
{
    return WeightOf(m_falseClaimsByAddress, i_address, i_nowMs);
}

void ClaimedNameCheck::NoteFalseClaim(FalseClaimMemory& io_memory, int i_bound, quint32 i_key, qint64 i_nowMs)
{
    auto l_found = io_memory.find(i_key);
    if (l_found == io_memory.end() && int(io_memory.size()) >= i_bound) {
        // Full: the lightest goes, and with it any weighing nothing now. At most one walk per answer,
        // and answers come at the question rate.
        auto l_lightest = io_memory.end();
        double l_least = 0;
        for (auto l_entry = io_memory.begin(); l_entry != io_memory.end();) {
            const double l_weight = l_entry->second.WeightAt(i_nowMs);
            if (l_weight < 1) {
                l_entry = io_memory.erase(l_entry);
                continue;
            }
            if (l_lightest == io_memory.end() || l_weight < l_least) {
                l_lightest = l_entry;
                l_least = l_weight;
            }
            ++l_entry;
        }
        if (int(io_memory.size()) >= i_bound)
            io_memory.erase(l_lightest);
    }
    // A new one ages from its first claim: stamped 0, a time before that (a clock set back far) would
    // age nothing until the clock passed 0, and then from 0.
    if (l_found == io_memory.end())
        l_found = io_memory.emplace(i_key, FalseClaims{0, i_nowMs}).first;
    FalseClaims& l_claims = l_found->second;
    l_claims.m_weight = l_claims.WeightAt(i_nowMs) + double(kFalseClaimWeight);
    // Its time moves on only: a clock set back leaves the weight to age from the later time.
    l_claims.m_atMs = std::max(l_claims.m_atMs, i_nowMs);
}

void ClaimedNameCheck::Abandoned(quint32 i_address, const QString& i_name)
{
    EndQuestion(i_address, i_name);
}

ClaimedNameCheck::AskedAgainMap::iterator ClaimedNameCheck::ForgetAskedAgain(AskedAgainMap::iterator i_entry)
{
    m_askedAgainShare.Remove(i_entry->second.m_holder);
    m_askedAgainByHolder.erase(i_entry->second.m_holder);
    return m_askedAgain.erase(i_entry);
}

bool ClaimedNameCheck::MayAskAgain(const QString& i_user, quint32 i_address, qint64 i_nowMs)
{
    const auto l_found = m_askedAgain.find({i_user, i_address});
    if (l_found != m_askedAgain.end()) {
        // A clock set back allows the question: the interval cannot be told any more.
        if (i_nowMs - l_found->second.m_atMs < kAskAgainIntervalMs && i_nowMs >= l_found->second.m_atMs)
            return false;
        // Noted again below as the newest of its address.
        ForgetAskedAgain(l_found);
    } else if (int(m_askedAgain.size()) >= kMaxAskedAgain) {
        for (auto l_entry = m_askedAgain.begin(); l_entry != m_askedAgain.end();)
            l_entry = i_nowMs - l_entry->second.m_atMs >= kAskAgainIntervalMs ? ForgetAskedAgain(l_entry)
                                                                              : std::next(l_entry);
    }
    // Every one asked about within the interval: the address furthest above its share gives up its
    // oldest. One that would be above its own share is refused, though its own oldest could go: its
    // names would take turns at the cost of the others' room.
    const FairShare::Decision l_room = m_askedAgainShare.RoomFor(i_address, i_user, 0);
    if (!l_room.m_admit || l_room.m_aboveShare)
        return false;
    for (const FairShare::Holder l_holder : l_room.m_giveWay) {
        const auto l_giving = m_askedAgainByHolder.find(l_holder);
        if (l_giving != m_askedAgainByHolder.end())
            ForgetAskedAgain(l_giving->second);
    }
    const FairShare::Holder l_holder = m_nextAskedAgain++;
    const auto l_noted = m_askedAgain.emplace(std::make_pair(i_user, i_address), AskedAgain{i_nowMs, l_holder}).first;
    m_askedAgainByHolder.emplace(l_holder, l_noted);
    m_askedAgainShare.Add(l_holder, i_address, i_user, 0);
    return true;
}

void ClaimedNameCheck::Refill(qint64 i_nowMs)
{
    if (!m_refilledMs.has_value()) {
        m_refilledMs = i_nowMs;
        return;
    }
    // A time a little before the last one was read before it and handed on: the stretch between them
    // has filled the budgets already, and starting again from it would fill them twice over. Well
    // before, the clock was set back: the budgets fill again from now, not from when it reads as late
    // again.
    if (i_nowMs < *m_refilledMs - kReadLateMs)
        m_refilledMs = i_nowMs;
    if (i_nowMs <= *m_refilledMs)
        return;
    const double l_seconds = double(i_nowMs - *m_refilledMs) / 1000.0;
    m_questions = std::min(double(kQuestionBurst), m_questions + l_seconds * kQuestionsPerSecond);
    m_nameBytes = std::min(double(kNameByteBurst), m_nameBytes + l_seconds * double(kNameBytesPerSecond));
    m_refilledMs = i_nowMs;
}
