/*
 * Carries one upload from the token to the peer's close on a thread of its own. PerformUpload
 * writes the token, waits for the resume offset, then repeats pacing, file read and WriteAll until
 * the announced size is out. Waits are cut into slices with AskedToExit read between them, which
 * is how SignalExit from another thread gets through. A failing step leaves its reason in m_error,
 * and run passes it on in the closing signal.
 */
#include "transfers/UploadThread.h"

#include "transfers/UploadPacer.h"
#include "transfers/UploadSpeedLimit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QtEndian>

#include <atomic>
#include <vector>

namespace {

// Atomic, so that workers made in different threads at once still get different serials.
std::atomic<quint64> s_nextSerial{1};

const QString kExitRequested = QStringLiteral("Exit requested.");

}

UploadThread::UploadThread(QTcpSocket* ip_socket, QFile* ip_file, quint32 i_token, qint64 i_size,
                           UploadSpeedLimit* ip_limit)
    : mp_socket(ip_socket)
    , mp_file(ip_file)
    , m_token(i_token)
    , m_size(i_size)
    , mp_limit(ip_limit)
    , m_serial(s_nextSerial++)
{}

UploadThread::~UploadThread()
{
    // Destroying a QThread that still runs aborts the program, so the worker is asked to stop and
    // the destructor blocks until run has returned.
    SignalExit();
    wait();
}

void UploadThread::SignalExit()
{
    const QMutexLocker l_lock(&m_lock);
    m_exit = true;
}

bool UploadThread::AskedToExit() const
{
    const QMutexLocker l_lock(&m_lock);
    // QThread's own requestInterruption stops the worker just as SignalExit does.
    return m_exit || isInterruptionRequested();
}

void UploadThread::run()
{
    const bool l_succeeded = PerformUpload();
    // thread() is the thread the worker object lives in, not the one executing run. Qt lets an
    // object be moved away only by the thread it lives in, so the move has to happen here, and
    // before the signals, whose receivers may then use the socket.
    if (mp_socket)
        mp_socket->moveToThread(thread());
    if (l_succeeded)
        emit UploadComplete(m_serial);
    else
        emit UploadError(m_serial, m_error);
}

bool UploadThread::Sleep(qint64 i_milliseconds)
{
    QElapsedTimer l_slept;
    l_slept.start();
    for (;;) {
        if (AskedToExit())
            return false;
        // What is left is measured from the start each round, so a slice that oversleeps does not
        // add to the total. A sleep of 120 ms takes slices of about 50, 50 and 20.
        const qint64 l_left = i_milliseconds - l_slept.elapsed();
        if (l_left <= 0)
            return true;
        msleep(static_cast<unsigned long>(qMin<qint64>(l_left, kWaitSliceMs)));
    }
}

bool UploadThread::WriteAll(const char* ip_bytes, qint64 i_length, qint64 i_maxUnsent)
{
    if (mp_socket->write(ip_bytes, i_length) != i_length) {
        m_error = QStringLiteral("Writing to socket failed. Error string: ") + mp_socket->errorString();
        return false;
    }
    // Hands the connection what it takes now; the rest waits in the socket while the next piece is
    // read, so that the connection never runs dry between pieces.
    mp_socket->flush();
    QElapsedTimer l_waited;
    l_waited.start();
    // With i_maxUnsent 0 this waits until the socket's buffer is empty; with a piece's length it
    // returns while up to that much is still waiting.
    while (mp_socket->bytesToWrite() > i_maxUnsent) {
        if (AskedToExit()) {
            m_error = kExitRequested;
            return false;
        }
        if (l_waited.elapsed() >= m_patienceMs || mp_socket->state() != QAbstractSocket::ConnectedState)
            break;
        // Restarts the patience whenever bytes leave.
        if (mp_socket->waitForBytesWritten(kWaitSliceMs))
            l_waited.restart();
    }
    // Tells the two ways out of the loop apart: drained far enough, or given up on a silent or
    // closed connection.
    if (mp_socket->bytesToWrite() <= i_maxUnsent)
        return true;
    m_error =
        QStringLiteral("Waiting for bytes to be written to socket failed. Error string: ") + mp_socket->errorString();
    return false;
}

bool UploadThread::ReadResumeOffset(qint64& o_offset)
{
    char l_bytes[8];
    qint64 l_have = 0;
    QElapsedTimer l_waited;
    l_waited.start();
    // The eight bytes may arrive in several parts; each part restarts the patience.
    while (l_have < 8) {
        if (mp_socket->bytesAvailable() <= 0) {
            if (AskedToExit()) {
                m_error = kExitRequested;
                return false;
            }
            const bool l_arrived = mp_socket->waitForReadyRead(kWaitSliceMs);
            // Bytes that came in before a close or a timeout are still read, so the failure needs
            // an empty buffer as well.
            if (!l_arrived && mp_socket->bytesAvailable() <= 0 &&
                (mp_socket->state() != QAbstractSocket::ConnectedState || l_waited.elapsed() >= m_patienceMs)) {
                m_error = QStringLiteral("Waiting for initialization data to read failed. Error string: ") +
                          mp_socket->errorString();
                return false;
            }
            continue;
        }
        const qint64 l_read = mp_socket->read(l_bytes + l_have, 8 - l_have);
        if (l_read < 0) {
            m_error = QStringLiteral("Socket read failed. Error string: ") + mp_socket->errorString();
            return false;
        }
        l_have += l_read;
        l_waited.restart();
    }
    // Read as signed: a value with the top bit set turns negative and fails the range check in
    // PerformUpload.
    o_offset = qFromLittleEndian<qint64>(l_bytes);
    return true;
}

void UploadThread::WaitForPeerClose()
{
    // Every byte has left; the peer's close only confirms it, so neither an exit request nor a peer that
    // keeps the connection open turns the finished transfer into a failure.
    QElapsedTimer l_waited;
    l_waited.start();
    while (mp_socket->state() == QAbstractSocket::ConnectedState && l_waited.elapsed() < m_patienceMs &&
           !AskedToExit()) {
        if (!mp_socket->waitForReadyRead(kWaitSliceMs))
            continue;
        // The downloader has nothing to say after the offset; whatever it sends is dropped.
        mp_socket->readAll();
    }
}

bool UploadThread::PerformUpload()
{
    if (!mp_socket || !mp_file || !mp_limit) {
        m_error = QStringLiteral("No connection or file to upload from.");
        return false;
    }
    char l_token[4];
    qToLittleEndian(m_token, l_token);
    if (!WriteAll(l_token, 4, 0))
        return false;

    qint64 l_offset = 0;
    if (!ReadResumeOffset(l_offset))
        return false;
    // An offset equal to the size passes: nothing is left to send, the loop below is skipped and
    // the upload still completes.
    if (l_offset < 0 || l_offset > m_size) {
        m_error = QStringLiteral("Won't seek to offset %1 in file of size %2").arg(l_offset).arg(m_size);
        return false;
    }
    // Exactly the announced size goes out, or nothing: a file that changed since it was announced would
    // arrive short or long.
    if (mp_file->size() != m_size) {
        m_error = QStringLiteral("File read error.");
        return false;
    }
    if (!mp_file->seek(l_offset)) {
        m_error = QStringLiteral("Seeking to starting offset %1 failed. Error string: ").arg(l_offset) +
                  mp_file->errorString();
        return false;
    }

    QElapsedTimer l_clock;
    l_clock.start();
    // The callbacks refer to l_clock and this, so the pacer must not outlive this call; as a local
    // declared after l_clock it does not.
    UploadPacer l_pacer(
        *mp_limit, [&l_clock] { return l_clock.elapsed(); },
        [this](qint64 i_milliseconds) { return Sleep(i_milliseconds); });
    qint64 l_lastReport = 0;
    qint64 l_position = l_offset;
    std::vector<char> l_buffer(static_cast<size_t>(UploadPacer::kMaxPieceBytes));
    while (l_position < m_size) {
        if (AskedToExit() || !l_pacer.BeforePiece()) {
            m_error = kExitRequested;
            return false;
        }
        // The last piece is cut to what remains, so a file that grows during the transfer does not
        // send more than the announced size.
        const qint64 l_piece = qMin<qint64>(l_pacer.PieceBytes(), m_size - l_position);
        qint64 l_filled = 0;
        // A read may return less than asked, so the piece is filled up before it goes out. A file
        // that shrank meanwhile gives 0 and ends the upload as an error.
        while (l_filled < l_piece) {
            const qint64 l_read = mp_file->read(l_buffer.data() + l_filled, l_piece - l_filled);
            if (l_read <= 0) {
                m_error = QStringLiteral("Reading from file failed. Error string: ") + mp_file->errorString();
                return false;
            }
            l_filled += l_read;
        }
        // At most one piece waits in the socket while the next is read; the last one leaves before
        // the wait for the close.
        const bool l_last = l_position + l_piece >= m_size;
        if (!WriteAll(l_buffer.data(), l_piece, l_last ? 0 : l_piece))
            return false;
        l_position += l_piece;
        // Counted before the report below, so Speed already includes this piece; the next
        // BeforePiece charges it to the limit.
        l_pacer.Sent(l_piece);

        const qint64 l_elapsed = l_clock.elapsed();
        // At 499 ms since the last report nothing goes out, at 500 ms it does. The other branch
        // makes sure that the final position is reported however recent the last report was.
        if (l_elapsed - l_lastReport > 499) {
            emit UploadProgress(m_serial, l_position, l_pacer.Speed());
            l_lastReport = l_elapsed;
        } else if (l_position >= m_size) {
            emit UploadProgress(m_serial, l_position, l_pacer.Speed());
        }
    }
    // The loop did not run, so this is the only progress report.
    if (l_position == l_offset)
        emit UploadProgress(m_serial, l_position, 0);
    WaitForPeerClose();
    return true;
}
