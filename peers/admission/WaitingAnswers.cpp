#include "peers/admission/WaitingAnswers.h"

#include <limits>
#include <utility>

WaitingAnswers::WaitingAnswers(qint64 i_maxCount)
{
    SetMaxCount(i_maxCount);
}

void WaitingAnswers::SetMaxCount(qint64 i_maxCount)
{
    m_shares.SetBounds(i_maxCount, FairShare::kUnbounded);
}

quint32 WaitingAnswers::AddressKey(const QHostAddress& i_address)
{
    bool l_isIPv4 = false;
    const quint32 l_number = i_address.toIPv4Address(&l_isIPv4);
    return l_isIPv4 ? l_number : 0;
}

bool WaitingAnswers::Add(const Asker& i_asker, const QString& i_what, Answer i_answer)
{
    Key l_key(i_asker.m_address, i_asker.m_name, i_what);
    const auto l_found = m_waiting.find(l_key);
    if (l_found != m_waiting.end()) {
        l_found->second.m_asker = i_asker;
        l_found->second.m_answer = std::move(i_answer);
        return true;
    }
    // Read before his connection's hold began: it waits all the same, beyond the bound.
    const bool l_withinShare = !m_shares.StandsAboveShare(i_asker.m_address, i_asker.m_name, 0);
    if (!l_withinShare)
        ++m_beyondBound;
    const FairShare::Holder l_holder = ++m_next;
    m_shares.Add(l_holder, i_asker.m_address, i_asker.m_name, 0);
    m_order.emplace(l_holder, l_key);
    m_waiting.emplace(std::move(l_key), Waiting{i_asker, std::move(i_answer), l_holder});
    return l_withinShare;
}

qint64 WaitingAnswers::LeastCount() const
{
    // The keys are in order of address: each address's entries stand together.
    qint64 l_least = 0;
    for (auto l_entry = m_waiting.begin(); l_entry != m_waiting.end();) {
        const quint32 l_address = std::get<0>(l_entry->first);
        const qint64 l_count = CountFrom(l_address);
        if (l_least == 0 || l_count < l_least)
            l_least = l_count;
        l_entry = m_waiting.lower_bound(Key(l_address + 1, QString(), QString()));
        if (l_address == std::numeric_limits<quint32>::max())
            break;
    }
    return l_least;
}

int WaitingAnswers::AnswerThoseWithRoom(const std::function<bool(const Asker&)>& i_hasRoom)
{
    return AnswerThoseWithRoom([&i_hasRoom](const Asker& i_asker, const QString&) { return i_hasRoom(i_asker); });
}

int WaitingAnswers::AnswerThoseWithRoom(const std::function<bool(const Asker&, const QString&)>& i_hasRoom)
{
    // What waits again while these are answered waits for the next room made.
    const FairShare::Holder l_last = m_next;
    int l_answered = 0;
    for (auto l_next = m_order.begin(); l_next != m_order.end() && l_next->first <= l_last;) {
        const auto l_found = m_waiting.find(l_next->second);
        if (!i_hasRoom(l_found->second.m_asker, std::get<2>(l_found->first))) {
            ++l_next;
            continue;
        }
        const Answer l_answer = std::move(l_found->second.m_answer);
        m_shares.Remove(l_next->first);
        m_waiting.erase(l_found);
        l_next = m_order.erase(l_next);
        ++l_answered;
        // It may add to the line: later keys, left alone by this pass.
        l_answer();
    }
    return l_answered;
}

bool WaitingAnswers::HoldsReading(const QHostAddress& i_address, const QString& i_user) const
{
    // Asked for every message read: with nothing waiting it costs nothing.
    if (m_waiting.empty())
        return false;
    return HoldsReading(AddressKey(i_address), i_user);
}

bool WaitingAnswers::HoldsReading(quint32 i_address, const QString& i_user) const
{
    return m_shares.HeldBy(i_address, FairShare::Measure::Count) > 0 && m_shares.StandsAboveShare(i_address, i_user, 0);
}

bool WaitingAnswers::HasWaiting(const QHostAddress& i_address, const QString& i_user) const
{
    // A search the server passed on from him waits under no address: his connection, wherever it comes
    // from, is where its answer goes, and must not be closed as idle meanwhile.
    return !m_waiting.empty() && (m_shares.HeldBy(AddressKey(i_address), i_user, FairShare::Measure::Count) > 0 ||
                                  m_shares.HeldBy(0, i_user, FairShare::Measure::Count) > 0);
}
