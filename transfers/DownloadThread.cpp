#include "transfers/DownloadThread.h"

#include "transfers/DiskSpaceClaim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/socket.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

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
    if (mp_socket->state() == QAbstractSocket::ConnectedState)
        SetSilenceError();
    else
        m_error = QStringLiteral("Waiting for data to read failed. Error string: ") + mp_socket->errorString();
    return false;
}

void DownloadThread::SetSilenceError()
{
    // The socket has no error to tell here: the connection is open and the peer just sends nothing.
    m_error = QStringLiteral("The uploader sent nothing for %1 seconds.").arg(QString::number(m_patienceMs / 1000.0));
}

bool DownloadThread::ReadArrived(char* ip_buffer, qint64& io_filled, qint64 i_room)
{
    if (mp_socket->bytesAvailable() > 0) {
        const qint64 l_read = mp_socket->read(ip_buffer + io_filled, i_room - io_filled);
        if (l_read < 0) {
            m_error = QStringLiteral("Socket read failed. Error string: ") + mp_socket->errorString();
            return false;
        }
        io_filled += l_read;
        return true;
    }
#ifdef Q_OS_UNIX
    // Straight from the connection into the worker's buffer: the socket object's own buffer would cost
    // a copy, and fresh memory, for every read. Nothing arrived, a close or a failure are left to the
    // socket object to find, as before.
    const ssize_t l_read = ::recv(static_cast<int>(mp_socket->socketDescriptor()), ip_buffer + io_filled,
                                  static_cast<size_t>(i_room - io_filled), MSG_DONTWAIT);
    if (l_read > 0) {
        io_filled += l_read;
        return true;
    }
    m_connectionQuiet = l_read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
#endif
    return true;
}

bool DownloadThread::Fill(char* ip_buffer, qint64& io_filled, qint64 i_needed, qint64 i_room)
{
    while (io_filled < i_needed) {
        const qint64 l_before = io_filled;
        m_connectionQuiet = false;
        if (!ReadArrived(ip_buffer, io_filled, i_room))
            return false;
        if (io_filled > l_before)
            continue;
        if (!(m_connectionQuiet ? WaitUntilReadable() : WaitForData()))
            return false;
    }
    return true;
}

bool DownloadThread::WaitUntilReadable()
{
#ifdef Q_OS_UNIX
    QElapsedTimer l_waited;
    l_waited.start();
    pollfd l_poll{static_cast<int>(mp_socket->socketDescriptor()), POLLIN, 0};
    for (;;) {
        if (AskedToExit()) {
            m_error = QStringLiteral("Exit requested.");
            return false;
        }
        if (l_waited.elapsed() >= m_patienceMs) {
            SetSilenceError();
            return false;
        }
        // Bytes, or the close that the next read finds.
        const int l_ready = ::poll(&l_poll, 1, kWaitSliceMs);
        if (l_ready > 0)
            return true;
        if (l_ready < 0 && errno != EINTR)
            break;
    }
#endif
    return WaitForData();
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
    // Bytes received from m_position on; whole pieces leave it for the file, a piece still being
    // filled stays behind.
    std::vector<char> l_buffer(static_cast<size_t>(kReadBytes));
    qint64 l_filled = 0;
    QElapsedTimer l_timer;
    l_timer.start();
    qint64 l_lastReport = 0;
    qint64 l_received = 0;
    DiskSpaceClaim l_claim(mp_file->fileName());
    qint64 l_nextSpaceCheck = m_position;
    while (m_position < m_total) {
        if (m_position >= l_nextSpaceCheck && !ClaimNextStretch(l_claim, l_nextSpaceCheck))
            return false;
        // Never past the total, nor past the room claimed.
        const qint64 l_room = qMin<qint64>(kReadBytes, l_nextSpaceCheck - m_position);
        // At least one whole piece, then whatever else has already arrived.
        if (!Fill(l_buffer.data(), l_filled, qMin<qint64>(kPieceBytes, l_room), l_room))
            return false;
        if (l_filled < l_room && !ReadArrived(l_buffer.data(), l_filled, l_room))
            return false;
        const qint64 l_whole = l_filled == m_total - m_position ? l_filled : l_filled - l_filled % kPieceBytes;
        if (mp_file->write(l_buffer.data(), l_whole) != l_whole) {
            m_error = QStringLiteral("Writing to file failed. Error string: ") + mp_file->errorString();
            return false;
        }
        l_filled -= l_whole;
        if (l_filled > 0)
            std::memmove(l_buffer.data(), l_buffer.data() + l_whole, static_cast<size_t>(l_filled));
        l_claim.Written(l_whole);
        m_position += l_whole;
        l_received += l_whole;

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
