#include "ui/chat/ChatLogFile.h"

#include "store/FailureReporter.h"
#include "ui/chat/ChatLogBacklog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files and records tried per turn of the loop: each record costs making its folder, an open, a
// stat and a write.
constexpr int kFilesRetriedPerTurn = 4;
constexpr int kRecordsRetriedPerTurn = 4;
constexpr int kFirstRetryMs = 1000;
constexpr int kMostRetryMs = 60 * 1000;

ChatLogBacklog g_backlog;
ChatLogFile::DiskWriter g_diskWriter;

struct Retry
{
    QPointer<QTimer> mp_timer;
    int m_firstMs = kFirstRetryMs;
    int m_mostMs = kMostRetryMs;
    int m_delayMs = kFirstRetryMs;
    // Whether the try of every file under way has written anything, and the files it emptied,
    // told together once it ends.
    bool m_wrote = false;
    std::map<QString, int> m_emptied;
};
Retry g_retry;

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
    return Write(i_kind, PathFor(i_kind, i_name), i_line.toUtf8() + '\n', false);
}

void ChatLogFile::AppendOrTell(Kind i_kind, const QString& i_name, const QString& i_line)
{
    Write(i_kind, PathFor(i_kind, i_name), i_line.toUtf8() + '\n', true);
}

void ChatLogFile::WriteHeldLines()
{
    if (g_backlog.HeldRecords() == 0)
        return;
    const ChatLogBacklog::Outcome l_outcome = g_backlog.WriteHeld(&ChatLogFile::AppendRecord);
    if (failureReporter == nullptr)
        return;
    for (const auto& l_refused : l_outcome.m_refused)
        failureReporter->WriteFailed(l_refused.first, l_refused.second);
    failureReporter->WritesRecovered(l_outcome.m_emptied);
}

void ChatLogFile::RetryHeldLinesSoon()
{
    if (g_backlog.HeldRecords() == 0)
        return;
    g_retry.m_delayMs = g_retry.m_firstMs;
    ScheduleRetry(0);
}

int ChatLogFile::HeldLines()
{
    return g_backlog.HeldRecords();
}

void ChatLogFile::SetDiskWriter(DiskWriter i_writer)
{
    g_diskWriter = std::move(i_writer);
}

void ChatLogFile::SetRetryDelays(int i_firstMs, int i_mostMs)
{
    g_retry.m_firstMs = i_firstMs;
    g_retry.m_mostMs = i_mostMs;
    g_retry.m_delayMs = i_firstMs;
    if (g_retry.mp_timer != nullptr && g_retry.mp_timer->isActive())
        g_retry.mp_timer->start(i_firstMs);
}

int ChatLogFile::RetryDelayMs()
{
    return g_retry.m_delayMs;
}

bool ChatLogFile::Write(Kind i_kind, const QString& i_path, const QByteArray& i_record, bool i_tell)
{
    // Behind lines still held for the file, this one waits too, so the file keeps their order.
    // Other files' held lines wait for the timer: trying them all here made every line on a full
    // disk cost as much as the files that hold lines.
    QString l_reason;
    if (!g_backlog.IsHolding(i_path) && AppendRecord(i_path, i_record, l_reason)) {
        // The disk has room again: held lines need not wait out the back-off.
        if (g_backlog.HeldRecords() > 0 && g_retry.m_delayMs > g_retry.m_firstMs) {
            g_retry.m_delayMs = g_retry.m_firstMs;
            ScheduleRetry(g_retry.m_firstMs);
        }
        return true;
    }
    g_backlog.Hold(i_path, i_record, i_kind);
    if (i_tell && failureReporter != nullptr && !l_reason.isEmpty())
        failureReporter->WriteFailed(i_path, l_reason);
    if (g_retry.mp_timer == nullptr || !g_retry.mp_timer->isActive())
        ScheduleRetry(g_retry.m_delayMs);
    return false;
}

void ChatLogFile::ScheduleRetry(int i_delayMs)
{
    if (g_retry.mp_timer == nullptr) {
        // Lines are held on the window's thread, in a running application only.
        if (QCoreApplication::instance() == nullptr)
            return;
        g_retry.mp_timer = new QTimer(QCoreApplication::instance());
        g_retry.mp_timer->setSingleShot(true);
        QObject::connect(g_retry.mp_timer, &QTimer::timeout, &ChatLogFile::RetrySome);
    }
    g_retry.mp_timer->start(i_delayMs);
}

void ChatLogFile::RetrySome()
{
    bool l_roundEnded = false;
    const ChatLogBacklog::Outcome l_outcome =
        g_backlog.WriteSome(&ChatLogFile::AppendRecord, kFilesRetriedPerTurn, kRecordsRetriedPerTurn, l_roundEnded);
    g_retry.m_wrote = g_retry.m_wrote || l_outcome.m_written > 0;
    g_retry.m_emptied.insert(l_outcome.m_emptied.begin(), l_outcome.m_emptied.end());
    if (failureReporter != nullptr)
        for (const auto& l_refused : l_outcome.m_refused)
            failureReporter->WriteFailed(l_refused.first, l_refused.second);
    const bool l_empty = g_backlog.HeldRecords() == 0;
    if (l_roundEnded || l_empty) {
        // One notice for the files a try of them all brought back, so that none hides another.
        if (failureReporter != nullptr && !g_retry.m_emptied.empty())
            failureReporter->WritesRecovered(g_retry.m_emptied);
        g_retry.m_emptied.clear();
        g_retry.m_delayMs =
            g_retry.m_wrote || l_empty ? g_retry.m_firstMs : std::min(g_retry.m_mostMs, 2 * g_retry.m_delayMs);
        g_retry.m_wrote = false;
    }
    if (l_empty)
        return;
    ScheduleRetry(l_roundEnded ? g_retry.m_delayMs : 0);
}

bool ChatLogFile::AppendRecord(const QString& i_path, const QByteArray& i_record, QString& o_reason)
{
    const QString l_folder = QFileInfo(i_path).absolutePath();
    if (!QDir().mkpath(l_folder)) {
        o_reason = QStringLiteral("its folder %1 cannot be made").arg(l_folder);
        return false;
    }
    const int l_descriptor =
        ::open(QFile::encodeName(i_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (l_descriptor < 0) {
        o_reason = qt_error_string(errno);
        return false;
    }
    struct stat l_status = {};
    if (::fstat(l_descriptor, &l_status) != 0) {
        o_reason = qt_error_string(errno);
        ::close(l_descriptor);
        return false;
    }
    // One write puts the record down; a short one (a disk filling up) is followed by another for
    // the rest, which then says why it failed.
    qint64 l_written = 0;
    int l_error = 0;
    while (l_written < i_record.size()) {
        const char* lp_rest = i_record.constData() + l_written;
        const qint64 l_size = i_record.size() - l_written;
        const qint64 l_count = g_diskWriter ? g_diskWriter(l_descriptor, lp_rest, l_size)
                                            : ::write(l_descriptor, lp_rest, static_cast<size_t>(l_size));
        if (l_count < 0 && errno == EINTR)
            continue;
        if (l_count <= 0) {
            l_error = l_count < 0 ? errno : ENOSPC;
            break;
        }
        l_written += l_count;
    }
    if (l_error != 0) {
        // A record is whole or absent: the part that fitted is cut off again, so that the next
        // record starts on a line of its own.
        if (l_written > 0 && ::ftruncate(l_descriptor, l_status.st_size) != 0)
            qWarning("Cannot cut %s back to its last whole line", qPrintable(i_path));
        ::close(l_descriptor);
        o_reason = qt_error_string(l_error);
        return false;
    }
    // A local disk says it is full at the write; what close says could not be undone by a cut.
    ::close(l_descriptor);
    return true;
}
