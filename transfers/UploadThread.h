#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

class QFile;
class QTcpSocket;
class UploadSpeedLimit;

// Sends one upload on its file connection: writes the transfer token, reads the downloader's resume
// offset, then sends exactly the announced size from that offset, paced by the shared speed limit. The
// socket lives in this thread while it runs and goes back to the thread that made the worker before the
// last report; neither the socket nor the file is closed here. Every report carries the worker's serial
// number, so that a late report of a worker that is gone is told from its successor.
class UploadThread final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(UploadThread)

public:
    // How long the worker waits for the offset, for a piece to drain or for the peer's close.
    static constexpr int kDefaultPatienceMs = 30000;
    // Waits and limiter sleeps are cut into slices this long, with the exit flag read between them.
    static constexpr int kWaitSliceMs = 50;

    // i_size: the size announced to the peer; the file must still have it.
    UploadThread(QTcpSocket* ip_socket, QFile* ip_file, quint32 i_token, qint64 i_size, UploadSpeedLimit* ip_limit);
    ~UploadThread() override;

    quint64 Serial() const { return m_serial; }
    // Tests shorten the waits for a silent peer.
    void SetPatience(int i_milliseconds) { m_patienceMs = i_milliseconds; }
    // Asks the worker to stop; it notices within one wait slice, also while it sleeps for the limit.
    void SignalExit();

    void run() override;

signals:
    void UploadProgress(quint64 i_serial, qint64 i_offset, int i_bytesPerSecond);
    void UploadComplete(quint64 i_serial);
    void UploadError(quint64 i_serial, QString i_reason);

private:
    bool AskedToExit() const;
    bool PerformUpload();
    bool ReadResumeOffset(qint64& o_offset);
    // Writes the bytes to the socket and waits until no more than i_maxUnsent of what it holds are
    // still unsent.
    bool WriteAll(const char* ip_bytes, qint64 i_length, qint64 i_maxUnsent);
    // Sleeps in slices; false when asked to exit meanwhile.
    bool Sleep(qint64 i_milliseconds);
    void WaitForPeerClose();

    QTcpSocket* mp_socket;
    QFile* mp_file;
    quint32 m_token;
    qint64 m_size;
    UploadSpeedLimit* mp_limit;
    mutable QMutex m_lock;
    bool m_exit = false;
    QString m_error;
    quint64 m_serial;
    int m_patienceMs = kDefaultPatienceMs;
};
