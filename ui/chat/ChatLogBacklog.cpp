/*
 * Keeps log records in one queue per file and hands them to a writer later, oldest first. Hold
 * adds a record, then has GiveWay and DropOldest bring the backlog back to its bounds; WriteHeld
 * and WriteSome empty the queues through WriteFile. The totals, the counts per kind and each
 * file's bytes must agree, so every removal goes through TakeFront. Between calls a file is in
 * m_files only while it has records, which IsHolding relies on.
 */
#include "ui/chat/ChatLogBacklog.h"

void ChatLogBacklog::Hold(const QString& i_path, const QByteArray& i_record, ChatLogFile::Kind i_kind)
{
    HeldFile& l_file = m_files[i_path];
    if (l_file.m_records.empty()) {
        // Fixed by the first record held: TakeFront finds the counts to lower by it, so a change
        // with records queued would set them wrong.
        l_file.m_kind = i_kind;
        // Lost in the same spell of refusals: told with the rest of the file's losses.
        const auto l_emptied = m_emptiedByBound.find(i_path);
        if (l_emptied != m_emptiedByBound.end()) {
            l_file.m_dropped = l_emptied->second;
            m_emptiedByBound.erase(l_emptied);
        }
    }
    l_file.m_records.push_back(i_record);
    l_file.m_bytes += i_record.size();
    Held& l_held = HeldOf(l_file.m_kind);
    ++l_held.m_records;
    l_held.m_bytes += i_record.size();
    ++m_heldRecords;
    m_heldBytes += i_record.size();
    // GiveWay may erase the entry behind l_file, which must not be used from here on. The byte
    // bound spares the last record left, even one larger than the bound.
    while (m_heldRecords > kMaxHeldRecords)
        GiveWay(false);
    while (m_heldBytes > kMaxHeldBytes && m_heldRecords > 1)
        GiveWay(true);
}

int ChatLogBacklog::HeldRecords(const QString& i_path) const
{
    const auto l_file = m_files.find(i_path);
    return l_file == m_files.end() ? 0 : static_cast<int>(l_file->second.m_records.size());
}

int ChatLogBacklog::FilesWithLosses() const
{
    int l_files = static_cast<int>(m_emptiedByBound.size());
    for (const auto& l_file : m_files)
        l_files += l_file.second.m_dropped > 0 ? 1 : 0;
    return l_files;
}

ChatLogBacklog::Files::iterator ChatLogBacklog::WriteFile(Files::iterator i_file, const Writer& i_writer,
                                                          Outcome& io_outcome, int& io_tries)
{
    const QString& l_path = i_file->first;
    HeldFile& l_file = i_file->second;
    while (!l_file.m_records.empty()) {
        if (io_tries == 0)
            return i_file;
        --io_tries;
        QString l_reason;
        // The rest of the file's records wait behind the refused one, so that its lines keep their order.
        if (!i_writer(l_path, l_file.m_records.front(), l_reason)) {
            io_outcome.m_refused.emplace(l_path, l_reason);
            return std::next(i_file);
        }
        TakeFront(l_file);
        ++io_outcome.m_written;
    }
    io_outcome.m_emptied[l_path] = l_file.m_dropped;
    return m_files.erase(i_file);
}

ChatLogBacklog::Outcome ChatLogBacklog::WriteHeld(const Writer& i_writer)
{
    Outcome l_outcome;
    int l_tries = m_heldRecords;
    for (auto l_file = m_files.begin(); l_file != m_files.end();)
        l_file = WriteFile(l_file, i_writer, l_outcome, l_tries);
    TellEmptiedByBound(l_outcome);
    return l_outcome;
}

ChatLogBacklog::Outcome ChatLogBacklog::WriteSome(const Writer& i_writer, int i_files, int i_records,
                                                  bool& o_roundEnded)
{
    Outcome l_outcome;
    // The noted file may be gone by now; lower_bound then goes on with the next path in order.
    // With 4 tries a call, a file of 10 records takes 4, 4 and 2, and the third call has 2 tries
    // left for the files after it.
    auto l_file = m_inRound ? m_files.lower_bound(m_nextPath) : m_files.begin();
    for (int l_tried = 0; l_tried < i_files && l_file != m_files.end() && i_records > 0; ++l_tried)
        l_file = WriteFile(l_file, i_writer, l_outcome, i_records);
    o_roundEnded = l_file == m_files.end();
    m_inRound = !o_roundEnded;
    // A file whose records outlast the tries of this call goes on first in the next.
    if (m_inRound)
        m_nextPath = l_file->first;
    TellEmptiedByBound(l_outcome);
    return l_outcome;
}

void ChatLogBacklog::GiveWay(bool i_byBytes)
{
    const auto l_measure = [i_byBytes](qint64 i_records, qint64 i_bytes) { return i_byBytes ? i_bytes : i_records; };
    // A tie goes to the rooms. With 1200 room records and 801 private ones, 2001 in all, a room
    // file loses one even if the new record was private.
    const ChatLogFile::Kind l_kind = l_measure(m_heldInRooms.m_records, m_heldInRooms.m_bytes) >=
                                             l_measure(m_heldInUsers.m_records, m_heldInUsers.m_bytes)
                                         ? ChatLogFile::Kind::Room
                                         : ChatLogFile::Kind::User;
    auto l_most = m_files.end();
    qint64 l_mostHeld = 0;
    for (auto l_file = m_files.begin(); l_file != m_files.end(); ++l_file) {
        const qint64 l_held = l_measure(qint64(l_file->second.m_records.size()), l_file->second.m_bytes);
        if (l_file->second.m_kind == l_kind && l_held > l_mostHeld) {
            l_most = l_file;
            l_mostHeld = l_held;
        }
    }
    // The kind holding the most holds at least one record.
    DropOldest(l_most == m_files.end() ? m_files.begin() : l_most);
}

void ChatLogBacklog::DropOldest(Files::iterator i_file)
{
    HeldFile& l_file = i_file->second;
    TakeFront(l_file);
    ++l_file.m_dropped;
    // An emptied file leaves m_files, its losses noted apart: after 3 earlier ones the last record
    // makes 4, and Hold goes on from 4 if the file returns before they are told.
    if (!l_file.m_records.empty())
        return;
    // Past the bound of these too, a loss goes untold rather than grow the backlog without end.
    if (m_emptiedByBound.size() < size_t(kMaxEmptiedByBound))
        m_emptiedByBound[i_file->first] += l_file.m_dropped;
    m_files.erase(i_file);
}

void ChatLogBacklog::TellEmptiedByBound(Outcome& io_outcome)
{
    if (!io_outcome.m_refused.empty())
        return;
    for (const auto& l_emptied : m_emptiedByBound)
        io_outcome.m_emptied[l_emptied.first] += l_emptied.second;
    m_emptiedByBound.clear();
}

void ChatLogBacklog::TakeFront(HeldFile& io_file)
{
    // The file must hold a record. Its size is read first, since pop_front destroys it.
    const qint64 l_size = io_file.m_records.front().size();
    io_file.m_bytes -= l_size;
    Held& l_held = HeldOf(io_file.m_kind);
    --l_held.m_records;
    l_held.m_bytes -= l_size;
    --m_heldRecords;
    m_heldBytes -= l_size;
    io_file.m_records.pop_front();
}
