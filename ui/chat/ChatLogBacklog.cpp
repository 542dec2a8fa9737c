#include "ui/chat/ChatLogBacklog.h"

void ChatLogBacklog::Hold(const QString& i_path, const QByteArray& i_record)
{
    m_held.push_back(HeldRecord{i_path, i_record});
    m_heldBytes += i_record.size();
    ++m_heldPerPath[i_path];
    while (HeldRecords() > kMaxHeldRecords || (m_heldBytes > kMaxHeldBytes && HeldRecords() > 1))
        DropOldest();
}

int ChatLogBacklog::HeldRecords(const QString& i_path) const
{
    const auto l_held = m_heldPerPath.find(i_path);
    return l_held == m_heldPerPath.end() ? 0 : l_held->second;
}

ChatLogBacklog::Outcome ChatLogBacklog::WriteHeld(const Writer& i_writer)
{
    Outcome l_outcome;
    std::set<QString> l_written;
    for (auto l_record = m_held.begin(); l_record != m_held.end();) {
        if (l_outcome.m_refused.count(l_record->m_path) > 0) {
            ++l_record;
            continue;
        }
        QString l_reason;
        if (!i_writer(l_record->m_path, l_record->m_record, l_reason)) {
            l_outcome.m_refused.emplace(l_record->m_path, l_reason);
            ++l_record;
            continue;
        }
        l_written.insert(l_record->m_path);
        m_heldBytes -= l_record->m_record.size();
        if (--m_heldPerPath[l_record->m_path] == 0)
            m_heldPerPath.erase(l_record->m_path);
        l_record = m_held.erase(l_record);
    }
    for (const QString& l_path : l_written) {
        if (IsHolding(l_path))
            continue;
        const auto l_dropped = m_droppedPerPath.find(l_path);
        l_outcome.m_emptied[l_path] = l_dropped == m_droppedPerPath.end() ? 0 : l_dropped->second;
        if (l_dropped != m_droppedPerPath.end())
            m_droppedPerPath.erase(l_dropped);
    }
    return l_outcome;
}

void ChatLogBacklog::DropOldest()
{
    const HeldRecord& l_oldest = m_held.front();
    m_heldBytes -= l_oldest.m_record.size();
    if (--m_heldPerPath[l_oldest.m_path] == 0)
        m_heldPerPath.erase(l_oldest.m_path);
    ++m_droppedPerPath[l_oldest.m_path];
    m_held.pop_front();
}
