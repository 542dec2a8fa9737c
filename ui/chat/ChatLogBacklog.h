#pragma once

#include "ui/chat/ChatLogFile.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <map>

// Chat log records that could not be written yet (a full disk, a folder that cannot be made), kept
// per file in the order they were logged until their files take them. Bounded in lines and bytes:
// past the bound, of the rooms' files and the private chats' files, those holding the most give
// way, and of them the file holding the most loses its oldest record, counted against it. So a
// flood of strangers' private messages cannot push out a room's lines, nor one chatty file the rest.
class ChatLogBacklog final
{
    Q_DISABLE_COPY(ChatLogBacklog)

public:
    static constexpr int kMaxHeldRecords = 2000;
    static constexpr qint64 kMaxHeldBytes = 4 * 1024 * 1024;
    // Files whose every held record the bound took, kept with their losses until they can be told.
    static constexpr int kMaxEmptiedByBound = kMaxHeldRecords;

    // Appends one whole record to the file or fails, leaving the file as it was; o_reason says why.
    using Writer = std::function<bool(const QString& i_path, const QByteArray& i_record, QString& o_reason)>;

    ChatLogBacklog() = default;

    void Hold(const QString& i_path, const QByteArray& i_record, ChatLogFile::Kind i_kind = ChatLogFile::Kind::Room);
    bool IsHolding(const QString& i_path) const { return m_files.count(i_path) > 0; }
    int HeldRecords() const { return m_heldRecords; }
    int HeldRecords(const QString& i_path) const;
    // How many files a loss to the bound is noted for, held records or not.
    int FilesWithLosses() const;

    struct Outcome
    {
        // Files whose every held record is written now, with how many records they lost to the bound;
        // once the disk takes records again, also the files whose every held record the bound took.
        std::map<QString, int> m_emptied;
        // Files that still refuse, with the reason of the first refusal.
        std::map<QString, QString> m_refused;
        int m_written = 0;
    };
    // Writes each file's held records in order. A file that refuses one keeps it and every later
    // one, so its lines stay in their order; it is tried once per call.
    Outcome WriteHeld(const Writer& i_writer);
    // As WriteHeld for the next i_files files only, and i_records records in all, going on where the
    // call before stopped; o_roundEnded says whether the last file was done, the next call starting
    // over.
    Outcome WriteSome(const Writer& i_writer, int i_files, int i_records, bool& o_roundEnded);

private:
    struct HeldFile
    {
        std::deque<QByteArray> m_records;
        qint64 m_bytes = 0;
        ChatLogFile::Kind m_kind = ChatLogFile::Kind::Room;
        // Records the bound took from this file since it last held none.
        int m_dropped = 0;
    };
    struct Held
    {
        int m_records = 0;
        qint64 m_bytes = 0;
    };
    using Files = std::map<QString, HeldFile>;

    // Writes the file's records until one is refused or the tries run out; the file after it, or
    // the file itself when it has records left untried.
    Files::iterator WriteFile(Files::iterator i_file, const Writer& i_writer, Outcome& io_outcome, int& io_tries);
    void DropOldest(Files::iterator i_file);
    // Tells the losses of the files the bound emptied, when nothing refused a record in this call.
    void TellEmptiedByBound(Outcome& io_outcome);
    // Removes the file's oldest record and takes it off every count.
    void TakeFront(HeldFile& io_file);
    // Drops the oldest record of the file holding the most records, or bytes, of the kind holding
    // the most.
    void GiveWay(bool i_byBytes);
    Held& HeldOf(ChatLogFile::Kind i_kind) { return i_kind == ChatLogFile::Kind::Room ? m_heldInRooms : m_heldInUsers; }

    Files m_files;
    int m_heldRecords = 0;
    qint64 m_heldBytes = 0;
    Held m_heldInRooms;
    Held m_heldInUsers;
    // Files the bound took every held record from, with how many: told with the next call in which the
    // disk takes records, not when the file is written again much later, and bounded, since a flood
    // of strangers' files may empty each.
    std::map<QString, int> m_emptiedByBound;
    // Where WriteSome goes on.
    QString m_nextPath;
    bool m_inRound = false;
};
