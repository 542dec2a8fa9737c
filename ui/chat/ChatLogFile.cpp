#include "ui/chat/ChatLogFile.h"

#include "store/FailureReporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString EncodedChar(QChar i_char)
{
    return QStringLiteral("%%1").arg(i_char.unicode(), 2, 16, QLatin1Char('0')).toUpper();
}

}

QString ChatLogFile::Folder(Kind i_kind)
{
    return QDir::homePath() + (i_kind == Kind::Room ? QStringLiteral("/Quillfen Chat Logs/Rooms")
                                                    : QStringLiteral("/Quillfen Chat Logs/Users"));
}

QString ChatLogFile::FileName(const QString& i_name)
{
    QString l_name;
    l_name.reserve(i_name.size() + 4);
    for (int l_index = 0; l_index < i_name.size(); ++l_index) {
        const QChar l_char = i_name.at(l_index);
        const bool l_encoded = l_char == QLatin1Char('%') || l_char == QLatin1Char('/') ||
                               l_char == QLatin1Char('\\') || l_char.unicode() == 0 ||
                               (l_index == 0 && l_char == QLatin1Char('.'));
        l_name += l_encoded ? EncodedChar(l_char) : QString(l_char);
    }
    return l_name + QStringLiteral(".log");
}

QString ChatLogFile::PathFor(Kind i_kind, const QString& i_name)
{
    return Folder(i_kind) + QLatin1Char('/') + FileName(i_name);
}

bool ChatLogFile::IsLogFilePath(const QString& i_path)
{
    const QFileInfo l_file(i_path);
    const QString l_fileName = l_file.fileName();
    // The name part is what FileName made: it never starts with a dot (an empty name gives ".log").
    if (!l_fileName.endsWith(QLatin1String(".log")) || l_fileName.chopped(4).startsWith(QLatin1Char('.')))
        return false;
    const QString l_folder = QDir::cleanPath(l_file.absolutePath());
    return l_folder == QDir::cleanPath(Folder(Kind::Room)) || l_folder == QDir::cleanPath(Folder(Kind::User));
}

bool ChatLogFile::Append(Kind i_kind, const QString& i_name, const QString& i_line)
{
    QString l_reason;
    return Write(i_kind, i_name, i_line, l_reason);
}

void ChatLogFile::AppendOrTell(Kind i_kind, const QString& i_name, const QString& i_line)
{
    QString l_reason;
    if (!Write(i_kind, i_name, i_line, l_reason) && failureReporter != nullptr)
        failureReporter->WriteFailed(PathFor(i_kind, i_name), l_reason);
}

bool ChatLogFile::Write(Kind i_kind, const QString& i_name, const QString& i_line, QString& o_reason)
{
    if (!QDir().mkpath(Folder(i_kind))) {
        o_reason = QStringLiteral("its folder %1 cannot be made").arg(Folder(i_kind));
        return false;
    }
    QFile l_file(PathFor(i_kind, i_name));
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        o_reason = l_file.errorString();
        return false;
    }
    const QByteArray l_bytes = i_line.toUtf8() + '\n';
    if (l_file.write(l_bytes) != l_bytes.size() || !l_file.flush()) {
        o_reason = l_file.errorString();
        return false;
    }
    return true;
}
