#pragma once

#include <QString>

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

    // Appends the line and a line feed in UTF-8, making the folders when missing;
    // false when the file cannot be opened or written.
    static bool Append(Kind i_kind, const QString& i_name, const QString& i_line);
    // As Append; a line that cannot be written is told to the failure reporter, once per file.
    static void AppendOrTell(Kind i_kind, const QString& i_name, const QString& i_line);

private:
    static bool Write(Kind i_kind, const QString& i_name, const QString& i_line, QString& o_reason);
};
