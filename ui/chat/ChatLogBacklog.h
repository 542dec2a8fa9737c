#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <set>

// Chat log records that could not be written yet (a full disk, a folder that cannot be made), kept
// in the order they were logged until their files take them. Bounded in lines and bytes: past the
// bound the oldest record goes, and is counted against its file.
class ChatLogBacklog final
{
    Q_DISABLE_COPY(ChatLogBacklog)

public:
    static constexpr int kMaxHeldRecords = 2000;
    static constexpr qint64 kMaxHeldBytes = 4 * 1024 * 1024;

    // Appends one whole record to the file or fails, leaving the file as it was; o_reason says why.
    using Writer = std::function<bool(const QString& i_path, const QByteArray& i_record, QString& o_reason)>;

    ChatLogBacklog() = default;

    void Hold(const QString& i_path, const QByteArray& i_record);
    bool IsHolding(const QString& i_path) const { return m_heldPerPath.count(i_path) > 0; }
    int HeldRecords() const { return static_cast<int>(m_held.size()); }
    int HeldRecords(const QString& i_path) const;

    struct Outcome
    {
        // Files whose every held record is written now, with how many records they lost to the bound.
        std::map<QString, int> m_emptied;
        // Files that still refuse, with the reason of the first refusal.
        std::map<QString, QString> m_refused;
    };
    // Writes the held records in order. A file that refuses one keeps it and every later one, so
    // its lines stay in their order; it is tried once per call.
    Outcome WriteHeld(const Writer& i_writer);

private:
    struct HeldRecord
    {
        QString m_path;
        QByteArray m_record;
    };
    void DropOldest();

    std::deque<HeldRecord> m_held;
    qint64 m_heldBytes = 0;
    std::map<QString, int> m_heldPerPath;
    std::map<QString, int> m_droppedPerPath;
};
