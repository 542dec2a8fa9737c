#include "peers/ClaimedNameCheck.h"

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

qint64 ClaimedNameCheck::NetworkStanding(quint32 i_address) const
{
    const auto l_found = m_inFlightByNetwork.find(i_address & 0xffffff00u);
    return l_found == m_inFlightByNetwork.end() ? 0 : l_found->second;
}

void ClaimedNameCheck::Asked(quint32 i_address, qint64 i_nameBytes, qint64 i_nowMs, const QString& i_name)
{
    Refill(i_nowMs);
    const FairShare::Holder l_question = m_nextQuestion++;
    m_inFlightShare.Add(l_question, i_address, i_name, i_nameBytes);
    m_inFlight.emplace(std::make_pair(i_address, i_name), l_question);
    ++m_inFlightByNetwork[i_address & 0xffffff00u];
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
    if (l_network != m_inFlightByNetwork.end() && --l_network->second <= 0)
        m_inFlightByNetwork.erase(l_network);
    return true;
}

void ClaimedNameCheck::Answered(quint32 i_address, bool i_placedThere, qint64 i_nowMs, const QString& i_name)
{
    // Whatever the answer, the question's place is free: a failed claim slows nobody behind the
    // address; the claim itself is refused on the answer. Only a question we asked is judged.
    if (EndQuestion(i_address, i_name) && !i_placedThere) {
        NoteFalseClaim(m_falseClaimsByNetwork, i_address & 0xffffff00u, i_nowMs);
        NoteFalseClaim(m_falseClaimsByAddress, i_address, i_nowMs);
    }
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

qint64 ClaimedNameCheck::FalseClaimsOf(quint32 i_address, qint64 i_nowMs) const
{
    return WeightOf(m_falseClaimsByNetwork, i_address & 0xffffff00u, i_nowMs);
}

qint64 ClaimedNameCheck::AddressFalseClaimsOf(quint32 i_address, qint64 i_nowMs) const
{
    return WeightOf(m_falseClaimsByAddress, i_address, i_nowMs);
}

void ClaimedNameCheck::NoteFalseClaim(FalseClaimMemory& io_memory, quint32 i_key, qint64 i_nowMs)
{
    auto l_found = io_memory.find(i_key);
    if (l_found == io_memory.end() && int(io_memory.size()) >= kMaxFalseClaimSources) {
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
        if (int(io_memory.size()) >= kMaxFalseClaimSources)
            io_memory.erase(l_lightest);
    }
    if (l_found == io_memory.end())
        l_found = io_memory.emplace(i_key, FalseClaims()).first;
    FalseClaims& l_claims = l_found->second;
    l_claims.m_weight = l_claims.WeightAt(i_nowMs) + double(kFalseClaimWeight);
    // Its time moves on only: a clock set back leaves the weight to age from the later time.
    l_claims.m_atMs = std::max(l_claims.m_atMs, i_nowMs);
}

void ClaimedNameCheck::Abandoned(quint32 i_address, const QString& i_name)
{
    EndQuestion(i_address, i_name);
}

bool ClaimedNameCheck::MayAskAgain(const QString& i_user, quint32 i_address, qint64 i_nowMs)
{
    const std::pair<QString, quint32> l_key(i_user, i_address);
    const auto Drop = [this](std::map<std::pair<QString, quint32>, qint64>::iterator i_entry) {
        const auto l_by = m_askedAgainBy.find(i_entry->first.second);
        if (l_by != m_askedAgainBy.end() && --l_by->second <= 0)
            m_askedAgainBy.erase(l_by);
        return m_askedAgain.erase(i_entry);
    };
    const auto l_found = m_askedAgain.find(l_key);
    if (l_found != m_askedAgain.end()) {
        if (i_nowMs - l_found->second < kAskAgainIntervalMs && i_nowMs >= l_found->second)
            return false;
        l_found->second = i_nowMs;
        return true;
    }
    if (int(m_askedAgain.size()) >= kMaxAskedAgain) {
        for (auto l_entry = m_askedAgain.begin(); l_entry != m_askedAgain.end();)
            l_entry = i_nowMs - l_entry->second >= kAskAgainIntervalMs ? Drop(l_entry) : std::next(l_entry);
    }
    if (int(m_askedAgain.size()) >= kMaxAskedAgain) {
        // Every one asked about within the interval: the address holding most gives up its oldest,
        // unless the newcomer's holds as many.
        const auto l_most = std::max_element(
            m_askedAgainBy.begin(), m_askedAgainBy.end(),
            [](const auto& i_first, const auto& i_second) { return i_first.second < i_second.second; });
        const auto l_own = m_askedAgainBy.find(i_address);
        if (l_most == m_askedAgainBy.end() || (l_own != m_askedAgainBy.end() && l_own->second >= l_most->second))
            return false;
        const quint32 l_giving = l_most->first;
        auto l_oldest = m_askedAgain.end();
        for (auto l_entry = m_askedAgain.begin(); l_entry != m_askedAgain.end(); ++l_entry)
            if (l_entry->first.second == l_giving &&
                (l_oldest == m_askedAgain.end() || l_entry->second < l_oldest->second))
                l_oldest = l_entry;
        if (l_oldest == m_askedAgain.end())
            return false;
        Drop(l_oldest);
    }
    m_askedAgain.emplace(l_key, i_nowMs);
    ++m_askedAgainBy[i_address];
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
