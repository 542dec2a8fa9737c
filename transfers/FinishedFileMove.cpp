#include "transfers/FinishedFileMove.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <utility>

namespace {

bool g_copyForced = false;

}

// Shared by the window's thread and the copy's: the stop is the only thing both touch while the copy
// runs; the results are read only after the thread has finished.
struct FinishedFileMove::Work
{
    QString m_source;
    QString m_folder;
    std::atomic<bool> m_stop{false};
    QString m_copy;
    QString m_error;

    void Run();
};

void FinishedFileMove::Work::Run()
{
    QFile l_source(m_source);
    if (!l_source.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("could not read %1: %2").arg(m_source, l_source.errorString());
        return;
    }
    // Hidden and uniquely named, so that nobody takes a half copy for the finished file.
    QTemporaryFile l_copy(m_folder + QStringLiteral("/.XXXXXX.moving"));
    if (!l_copy.open()) {
        m_error = QStringLiteral("could not write in %1: %2").arg(m_folder, l_copy.errorString());
        return;
    }
    QByteArray l_chunk;
    while (!l_source.atEnd()) {
        if (m_stop.load())
            return;
        l_chunk = l_source.read(kChunkBytes);
        if (l_chunk.isEmpty()) {
            m_error = QStringLiteral("could not read %1: %2").arg(m_source, l_source.errorString());
            return;
        }
        if (l_copy.write(l_chunk) != l_chunk.size() || !l_copy.flush()) {
            m_error = QStringLiteral("could not write %1: %2").arg(l_copy.fileName(), l_copy.errorString());
            return;
        }
    }
    if (l_copy.size() != l_source.size()) {
        m_error = QStringLiteral("the copy of %1 came out %2 bytes instead of %3")
                      .arg(m_source)
                      .arg(l_copy.size())
                      .arg(l_source.size());
        return;
    }
    // As a rename would have left it, not the temporary file's owner-only permissions.
    l_copy.setPermissions(l_source.permissions());
    l_copy.setAutoRemove(false);
    m_copy = l_copy.fileName();
}

FinishedFileMove::Rename FinishedFileMove::RenameWithoutReplacing(const QString& i_from, const QString& i_to)
{
    const QByteArray l_from = QFile::encodeName(i_from);
    const QByteArray l_to = QFile::encodeName(i_to);
    int l_result = ::renameat2(AT_FDCWD, l_from.constData(), AT_FDCWD, l_to.constData(), RENAME_NOREPLACE);
    // A file system without the no-replace flag: the look before the rename is all there is.
    if (l_result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        if (QFileInfo::exists(i_to) || QFileInfo(i_to).isSymLink())
            return Rename::NameTaken;
        l_result = ::rename(l_from.constData(), l_to.constData());
    }
    if (l_result == 0)
        return Rename::Done;
    if (errno == EEXIST)
        return Rename::NameTaken;
    return errno == EXDEV ? Rename::OtherFileSystem : Rename::Failed;
}

void FinishedFileMove::ForceCopyForTests(bool i_on)
{
    g_copyForced = i_on;
}

bool FinishedFileMove::IsCopyForced()
{
    return g_copyForced;
}

FinishedFileMove::FinishedFileMove(QString i_source, QString i_folder, QObject* ip_parent)
    : QObject(ip_parent)
    , mp_work(std::make_shared<Work>())
{
    mp_work->m_source = std::move(i_source);
    mp_work->m_folder = std::move(i_folder);
}

FinishedFileMove::~FinishedFileMove()
{
    if (mp_thread) {
        mp_work->m_stop = true;
        mp_thread->wait();
        delete mp_thread;
    }
    if (!m_taken && !mp_work->m_copy.isEmpty())
        QFile::remove(mp_work->m_copy);
}

void FinishedFileMove::Start()
{
    if (mp_thread)
        return;
    std::shared_ptr<Work> lp_work = mp_work;
    mp_thread = QThread::create([lp_work] { lp_work->Run(); });
    // Emitted on the copy's thread; this object lives on ours, so Finished comes here queued.
    connect(mp_thread, &QThread::finished, this, &FinishedFileMove::Finished, Qt::QueuedConnection);
    mp_thread->start();
}

void FinishedFileMove::Cancel()
{
    mp_work->m_stop = true;
}

QString FinishedFileMove::CopyPath() const
{
    return mp_work->m_stop.load() ? QString() : mp_work->m_copy;
}

QString FinishedFileMove::Error() const
{
    return mp_work->m_error;
}

void FinishedFileMove::TakeCopy()
{
    m_taken = true;
}
