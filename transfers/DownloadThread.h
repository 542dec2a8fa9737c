#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class DiskSpaceClaim;
class QFile;
class QTcpSocket;

// Receives one download on its file connection: appends the bytes after the resume offset to the partial
// file, in whole pieces, until the file holds the expected total. The socket lives in this thread while
// it runs and goes back to the thread that made the worker before the last report. Every report carries
// the worker's serial number, so that a late report of a worker that is gone is told from its successor.
class DownloadThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadThread)

public:
    // The file takes whole pieces only: a transfer cut short leaves no piece half written.
    static constexpr int kPieceBytes = 8192;
    // What one read from the connection may take: all the whole pieces that have arrived, up to this.
    static constexpr qint64 kReadBytes = 1024 * 1024;
    // How long the worker waits for the peer's next byte before it gives up.
    static constexpr int kDefaultPatienceMs = 30000;
    // Waits are cut into slices this long, with the exit flag read between them.
    static constexpr int kWaitSliceMs = 50;

    // Neither the socket nor the file is owned.
    DownloadThread(QTcpSocket* ip_socket, QFile* ip_file, qint64 i_total, qint64 i_position);
    ~DownloadThread() override;

    quint64 Serial() const { return m_serial; }
    // Tests shorten the wait for a silent peer.
    void SetPatience(int i_milliseconds) { m_patienceMs = i_milliseconds; }
    // Asks the worker to stop; it notices within one wait slice.
    void SignalExit();
    // Whether the worker stopped because the disk was all but full; read once it has reported.
    bool RanOutOfDiskSpace() const { return m_outOfDiskSpace; }

    void run() override;

signals:
    void DownloadError(quint64 i_serial, QString i_reason);
    void DownloadProgress(quint64 i_serial, qint64 i_offset, int i_bytesPerSecond);
    void DownloadComplete(quint64 i_serial);

private:
    bool AskedToExit() const;
    bool PerformDownload();
    // Until bytes wait on the socket; false with the reason set when none come.
    bool WaitForData();
    // Reads what has arrived into the buffer, up to i_room bytes in all, without waiting; false with
    // the reason set when the read fails.
    bool ReadArrived(char* ip_buffer, qint64& io_filled, qint64 i_room);
    // Reads, waiting as needed, until the buffer holds at least i_needed bytes.
    bool Fill(char* ip_buffer, qint64& io_filled, qint64 i_needed, qint64 i_room);
    // The reason when the connection stayed open but nothing came within the patience.
    void SetSilenceError();
    // While the connection is quiet: until it has something to read, as WaitForData.
    bool WaitUntilReadable();
    // Claims the room for the next stretch of the download and says where it ends; false with the
    // reason set when it does not fit.
    bool ClaimNextStretch(DiskSpaceClaim& io_claim, qint64& o_stretchEnd);

    QTcpSocket* mp_socket;
    QFile* mp_file;
    qint64 m_total;
    qint64 m_position;
    mutable QMutex m_lock;
    bool m_exit = false;
    QString m_error;
    quint64 m_serial;
    int m_patienceMs = kDefaultPatienceMs;
    std::atomic<bool> m_outOfDiskSpace{false};
    // The last read found the connection open with nothing to read.
    bool m_connectionQuiet = false;
};
