#pragma once

#include <QString>

#include <functional>

// The chat log files: one per room under "Rooms" and one per user under
// "Users", both in the home path + "/Quillfen Chat Logs". Names come from the
// network, so the file name built from one always stays in its folder.
class ChatLogFile final
{
public:
    enum class Kind
    {
        Room,
        User
    };

    ChatLogFile() = delete;

    // The home path + "/Quillfen Chat Logs/Rooms" or "/Users".
    static QString Folder(Kind i_kind);
    // The name with "%", "/", "\", NUL and a leading "." written as "%" and two
    // hexadecimal digits, then ".log". Any other name is kept as it is.
    static QString FileName(const QString& i_name);
    static QString PathFor(Kind i_kind, const QString& i_name);
    // Whether the path names a ".log" file directly inside one of the two folders.
    static bool IsLogFilePath(const QString& i_path);

    // Appends the line and a line feed in UTF-8 as one record, whole or not at all, making the
    // folders when missing. A line whose file holds lines from earlier failures waits behind them;
    // a line its file does not take now is held and false is returned. Held lines are tried again
    // on a timer, a few files per turn of the loop, less often while their files keep refusing.
    static bool Append(Kind i_kind, const QString& i_name, const QString& i_line);
    // As Append; a file that starts or stops refusing lines is told to the failure reporter.
    static void AppendOrTell(Kind i_kind, const QString& i_name, const QString& i_line);
    // Starts trying the held lines again at the next turn of the loop, the back-off begun anew.
    static void RetryHeldLinesSoon();
    // Tries every held line again now, telling the failure reporter as AppendOrTell does; at exit.
    static void WriteHeldLines();
    static int HeldLines();
    // The wait before held lines are tried again, doubled after each try of them all that wrote
    // none, up to the most; tests make them short.
    static void SetRetryDelays(int i_firstMs, int i_mostMs);
    // The wait that follows the next try of them all that writes none (tests).
    static int RetryDelayMs();

    // As write(2) on the open log file: the bytes written, possibly fewer, or -1 with errno set.
    using DiskWriter = std::function<qint64(int i_descriptor, const char* ip_bytes, qint64 i_size)>;
    // Tests stand a full disk here; an empty function puts write(2) back.
    static void SetDiskWriter(DiskWriter i_writer);

private:
    static bool Write(Kind i_kind, const QString& i_path, const QByteArray& i_record, bool i_tell);
    // Tries the next few files that hold lines, and sets the timer for the next turn.
    static void RetrySome();
    static void ScheduleRetry(int i_delayMs);
    static bool AppendRecord(const QString& i_path, const QByteArray& i_record, QString& o_reason);
};
