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
    Q_UNUSED(i_placedThere)
    Q_UNUSED(i_nowMs)
    // Whatever the answer, the question's place is free: a failed claim slows nobody behind the
    // address; the claim itself is refused on the answer.
    EndQuestion(i_address, i_name);
}

void ClaimedNameCheck::Abandoned(quint32 i_address, const QString& i_name)
{
    EndQuestion(i_address, i_name);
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
