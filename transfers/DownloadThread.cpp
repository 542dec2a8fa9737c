#include "transfers/DownloadThread.h"

#include "transfers/DiskSpaceClaim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QTcpSocket>

#include <atomic>

namespace {

std::atomic<quint64> s_nextSerial{1};

}

DownloadThread::DownloadThread(QTcpSocket* ip_socket, QFile* ip_file, qint64 i_total, qint64 i_position)
    : mp_socket(ip_socket)
    , mp_file(ip_file)
    , m_total(i_total)
    , m_position(i_position)
    , m_serial(s_nextSerial++)
{}

DownloadThread::~DownloadThread()
{
    SignalExit();
    wait();
}

void DownloadThread::SignalExit()
{
    const QMutexLocker l_lock(&m_lock);
    m_exit = true;
}

bool DownloadThread::AskedToExit() const
{
    const QMutexLocker l_lock(&m_lock);
    return m_exit || isInterruptionRequested();
}

void DownloadThread::run()
{
    const bool l_succeeded = PerformDownload();
    if (mp_socket)
        mp_socket->moveToThread(thread());
    if (mp_file)
        mp_file->close();
    if (l_succeeded)
        emit DownloadComplete(m_serial);
    else
        emit DownloadError(m_serial, m_error);
}

bool DownloadThread::WaitForData()
{
    QElapsedTimer l_waited;
    l_waited.start();
    while (mp_socket->bytesAvailable() <= 0) {
        if (AskedToExit()) {
            m_error = QStringLiteral("Exit requested.");
            return false;
        }
        if (l_waited.elapsed() >= m_patienceMs)
            break;
        if (!mp_socket->waitForReadyRead(kWaitSliceMs) && mp_socket->state() != QAbstractSocket::ConnectedState)
            break;
    }
    if (mp_socket->bytesAvailable() > 0)
        return true;
    m_error = QStringLiteral("Waiting for data to read failed. Error string: ") + mp_socket->errorString();
    return false;
}

bool DownloadThread::ClaimNextStretch(DiskSpaceClaim& io_claim, qint64& o_stretchEnd)
{
    // Room for the stretch until the next look keeps the reserve free whatever the peer sends.
    const qint64 l_stretch = io_claim.ClaimNextStretch(m_total - m_position);
    o_stretchEnd = m_position + l_stretch;
    if (l_stretch > 0)
        return true;
    m_outOfDiskSpace = true;
    m_error = QStringLiteral("Not enough disk space: stopped at %1 of %2 bytes.").arg(m_position).arg(m_total);
    return false;
}

bool DownloadThread::PerformDownload()
{
    if (!mp_socket || !mp_file) {
        m_error = QStringLiteral("No connection or file to download with.");
        return false;
    }
    char l_buffer[kPieceBytes];
    QElapsedTimer l_timer;
    l_timer.start();
    qint64 l_lastReport = 0;
    qint64 l_received = 0;
    DiskSpaceClaim l_claim(mp_file->fileName());
    qint64 l_nextSpaceCheck = m_position;
    while (m_position < m_total) {
        if (m_position >= l_nextSpaceCheck && !ClaimNextStretch(l_claim, l_nextSpaceCheck))
            return false;
        const qint64 l_piece = qMin<qint64>(kPieceBytes, m_total - m_position);
        qint64 l_filled = 0;
        while (l_filled < l_piece) {
            if (mp_socket->bytesAvailable() <= 0 && !WaitForData())
                return false;
            const qint64 l_read = mp_socket->read(l_buffer + l_filled, l_piece - l_filled);
            if (l_read < 0) {
                m_error = QStringLiteral("Socket read failed. Error string: ") + mp_socket->errorString();
                return false;
            }
            l_filled += l_read;
        }
        if (mp_file->write(l_buffer, l_piece) != l_piece) {
            m_error = QStringLiteral("Writing to file failed. Error string: ") + mp_file->errorString();
            return false;
        }
        l_claim.Written(l_piece);
        m_position += l_piece;
        l_received += l_piece;

        const qint64 l_elapsed = l_timer.elapsed();
        const int l_speed =
            l_elapsed > 0 ? static_cast<int>(qMin<qint64>(l_received * 1000 / l_elapsed, 0x7fffffff)) : 0;
        if (l_elapsed - l_lastReport > 499 || m_position >= m_total) {
            emit DownloadProgress(m_serial, m_position, l_speed);
            l_lastReport = l_elapsed;
        }
    }
    // Every byte is in the file only once it has been handed to the disk.
    if (!mp_file->flush()) {
        m_error = QStringLiteral("Writing to file failed. Error string: ") + mp_file->errorString();
        return false;
    }
    if (l_received == 0)
        emit DownloadProgress(m_serial, m_position, 0);
    mp_socket->close();
    return true;
}
