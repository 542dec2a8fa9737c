#include "peers/ClaimedNameCheck.h"

#include <algorithm>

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

ClaimedNameCheck::Turn ClaimedNameCheck::TurnOf(quint32 i_address, qint64 i_nameBytes, qint64 i_nowMs)
{
    Refill(i_nowMs);
    auto l_found = m_addresses.find(i_address);
    if (l_found == m_addresses.end() && int(m_addresses.size()) >= kMaxAddresses && !MakeRoomForAddress(i_nowMs))
        return Turn::Wait;
    const Address l_address = l_found == m_addresses.end() ? Address() : l_found->second;
    const bool l_failed = l_address.m_failures > 0;
    const bool l_slowed = l_failed && i_nowMs < l_address.m_slowedUntilMs;
    const int l_perAddress = l_slowed ? kMaxInFlightPerSlowedAddress : kMaxInFlightPerAddress;
    const int l_questionsKept = l_failed ? kReservedQuestions : 0;
    const qint64 l_bytesKept = l_failed ? kReservedNameBytes : 0;
    const int l_inFlightKept = l_failed ? kReservedInFlight : 0;
    if (l_address.m_inFlight >= l_perAddress || m_inFlight + l_inFlightKept >= kMaxInFlight ||
        m_questions - l_questionsKept < 1 || m_nameBytes - double(l_bytesKept) < double(i_nameBytes))
        return Turn::Wait;
    return Turn::Ask;
}

void ClaimedNameCheck::Asked(quint32 i_address, qint64 i_nameBytes, qint64 i_nowMs)
{
    Refill(i_nowMs);
    ++m_addresses[i_address].m_inFlight;
    ++m_inFlight;
    m_questions -= 1;
    m_nameBytes -= double(i_nameBytes);
}

void ClaimedNameCheck::Answered(quint32 i_address, bool i_placedThere, qint64 i_nowMs)
{
    const auto l_found = m_addresses.find(i_address);
    if (l_found == m_addresses.end())
        return;
    Address& l_address = l_found->second;
    if (l_address.m_inFlight > 0) {
        --l_address.m_inFlight;
        --m_inFlight;
    }
    if (i_placedThere) {
        l_address.m_failures = 0;
        l_address.m_slowedUntilMs = 0;
        return;
    }
    l_address.m_failures = std::min(l_address.m_failures + 1, 30);
    const qint64 l_pause = std::min(kLongestPauseMs, kFirstPauseMs << std::min(l_address.m_failures - 1, 16));
    l_address.m_slowedUntilMs = std::max(l_address.m_slowedUntilMs, i_nowMs + l_pause);
}

int ClaimedNameCheck::FailuresOf(quint32 i_address) const
{
    const auto l_found = m_addresses.find(i_address);
    return l_found == m_addresses.end() ? 0 : l_found->second.m_failures;
}

void ClaimedNameCheck::Abandoned(quint32 i_address)
{
    const auto l_found = m_addresses.find(i_address);
    if (l_found == m_addresses.end() || l_found->second.m_inFlight == 0)
        return;
    --l_found->second.m_inFlight;
    --m_inFlight;
}

bool ClaimedNameCheck::MayAskAgain(const QString& i_user, qint64 i_nowMs)
{
    const auto l_found = m_askedAgain.find(i_user);
    if (l_found != m_askedAgain.end() && i_nowMs - l_found->second < kAskAgainIntervalMs)
        return false;
    if (l_found == m_askedAgain.end() && int(m_askedAgain.size()) >= kMaxAskedAgain) {
        for (auto l_entry = m_askedAgain.begin(); l_entry != m_askedAgain.end();)
            l_entry =
                i_nowMs - l_entry->second >= kAskAgainIntervalMs ? m_askedAgain.erase(l_entry) : std::next(l_entry);
        // Every one asked about within the interval: the next waits for it to end.
        if (int(m_askedAgain.size()) >= kMaxAskedAgain)
            return false;
    }
    m_askedAgain[i_user] = i_nowMs;
    return true;
}

void ClaimedNameCheck::Refill(qint64 i_nowMs)
{
    if (!m_refilledMs.has_value()) {
        m_refilledMs = i_nowMs;
        return;
    }
    if (i_nowMs <= *m_refilledMs)
        return;
    const double l_seconds = double(i_nowMs - *m_refilledMs) / 1000.0;
    m_questions = std::min(double(kQuestionBurst), m_questions + l_seconds * kQuestionsPerSecond);
    m_nameBytes = std::min(double(kNameByteBurst), m_nameBytes + l_seconds * double(kNameBytesPerSecond));
    m_refilledMs = i_nowMs;
}

bool ClaimedNameCheck::MakeRoomForAddress(qint64 i_nowMs)
{
    const size_t l_before = m_addresses.size();
    for (auto l_entry = m_addresses.begin(); l_entry != m_addresses.end();) {
        const Address& l_address = l_entry->second;
        const bool l_idle = l_address.m_inFlight == 0 && i_nowMs >= l_address.m_slowedUntilMs;
        l_entry = l_idle ? m_addresses.erase(l_entry) : std::next(l_entry);
    }
    return m_addresses.size() < l_before;
}
