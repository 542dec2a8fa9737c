// Drives the chat-log file names with untrusted room and user names, and the log line forms with
// untrusted names and texts. A file name must stay one component inside its folder: no separator,
// no NUL, no leading dot before ".log"; the same name always gives the same file, and two names
// never share one. A log line must stay one line.

#include "ui/chat/ChatLine.h"
#include "ui/chat/ChatLogFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool i_condition)
{
    if (!i_condition)
        std::abort();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    const QString l_text = QString::fromUtf8(reinterpret_cast<const char*>(ip_data), int(i_size));
    const int l_split = l_text.indexOf(QChar(0x1f));
    const QString l_name = l_split < 0 ? l_text : l_text.left(l_split);
    const QString l_other = l_split < 0 ? QString() : l_text.mid(l_split + 1);

    const QString l_fileName = ChatLogFile::FileName(l_name);
    Require(l_fileName.endsWith(QLatin1String(".log")));
    Require(!l_fileName.contains(QLatin1Char('/')) && !l_fileName.contains(QLatin1Char('\\')));
    Require(!l_fileName.contains(QChar(0)));
    Require(!l_fileName.chopped(4).startsWith(QLatin1Char('.')));
    Require(ChatLogFile::IsLogFilePath(ChatLogFile::PathFor(ChatLogFile::Kind::User, l_name)));
    Require(l_fileName == ChatLogFile::FileName(l_name));
    Require((ChatLogFile::FileName(l_other) == l_fileName) == (l_other == l_name));

    const QString l_path = ChatLogFile::PathFor(ChatLogFile::Kind::Room, l_name);
    Require(QFileInfo(l_path).absolutePath() == QDir::cleanPath(ChatLogFile::Folder(ChatLogFile::Kind::Room)));

    const QDateTime l_time(QDate(2026, 3, 5), QTime(14, 7, 9));
    for (const QString& l_line : {ChatLine::LogLine(l_time, l_name, l_other), ChatLine::ActionLogLine(l_time, l_other)})
        Require(!l_line.contains(QLatin1Char('\n')) && !l_line.contains(QLatin1Char('\r')));
    return 0;
}
