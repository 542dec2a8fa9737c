#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/TestSupport.h"
#include "tests/support/WireBytes.h"
#include "transfers/DiskSpace.h"
#include "transfers/DownloadThread.h"
#include "transfers/UploadSpeedLimit.h"
#include "transfers/UploadThread.h"

#include <memory>

namespace {

using TestSupport::I64;

QByteArray Pattern(int i_size)
{
    QByteArray l_bytes(i_size, 0);
    for (int l_index = 0; l_index < i_size; ++l_index)
        l_bytes[l_index] = static_cast<char>((l_index * 7 + l_index / 251) & 0xff);
    return l_bytes;
}

using TestSupport::ReadBytes;

// Longer than a slow machine takes to send what a test sends: a worker that gave up before the bytes
// arrived would look like one that lost them. Tests of the patience itself give their own.
constexpr int kPatientMs = 120000;

// What a worker reported, as the GUI thread receives it.
struct Reports
{
    bool m_done = false;
    bool m_succeeded = false;
    QString m_reason;
    QList<qint64> m_offsets;
};

}

// The upload and download workers on loopback connections, each end driven by the test.
class TestTransferWorkers final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QTcpServer m_listener;
    std::unique_ptr<QTcpSocket> mp_peer;
    QTcpSocket* mp_ours = nullptr;
    Reports m_reports;
    UploadSpeedLimit m_limit;

    bool Connect()
    {
        mp_peer = std::make_unique<QTcpSocket>();
        mp_peer->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
        if (!mp_peer->waitForConnected(5000) || !m_listener.waitForNewConnection(5000))
            return false;
        mp_ours = m_listener.nextPendingConnection();
        return mp_ours != nullptr;
    }

    QFile* SharedFile(const QByteArray& i_bytes)
    {
        const QString l_path = m_folder.filePath(QStringLiteral("shared.bin"));
        QFile l_writer(l_path);
        if (!l_writer.open(QIODevice::WriteOnly) || l_writer.write(i_bytes) != i_bytes.size())
            return nullptr;
        l_writer.close();
        auto* lp_file = new QFile(l_path, this);
        lp_file->open(QIODevice::ReadOnly);
        return lp_file;
    }

    template <typename Worker>
    void Start(Worker* ip_worker)
    {
        mp_ours->setParent(nullptr);
        mp_ours->moveToThread(ip_worker);
        ip_worker->start();
    }

    UploadThread* NewUpload(QFile* ip_file, qint64 i_size, int i_patienceMs = kPatientMs)
    {
        auto* lp_worker = new UploadThread(mp_ours, ip_file, 0xA1B2C3D4u, i_size, &m_limit);
        lp_worker->SetPatience(i_patienceMs);
        connect(lp_worker, &UploadThread::UploadProgress, this,
                [this](quint64, qint64 i_offset, int) { m_reports.m_offsets << i_offset; });
        connect(lp_worker, &UploadThread::UploadComplete, this, [this](quint64) {
            m_reports.m_done = true;
            m_reports.m_succeeded = true;
        });
        connect(lp_worker, &UploadThread::UploadError, this, [this](quint64, QString i_reason) {
            m_reports.m_done = true;
            m_reports.m_reason = i_reason;
        });
        Start(lp_worker);
        return lp_worker;
    }

    DownloadThread* NewDownload(QFile* ip_file, qint64 i_total, qint64 i_position, int i_patienceMs = kPatientMs)
    {
        auto* lp_worker = new DownloadThread(mp_ours, ip_file, i_total, i_position);
        lp_worker->SetPatience(i_patienceMs);
        connect(lp_worker, &DownloadThread::DownloadProgress, this,
                [this](quint64, qint64 i_offset, int) { m_reports.m_offsets << i_offset; });
        connect(lp_worker, &DownloadThread::DownloadComplete, this, [this](quint64) {
            m_reports.m_done = true;
            m_reports.m_succeeded = true;
        });
        connect(lp_worker, &DownloadThread::DownloadError, this, [this](quint64, QString i_reason) {
            m_reports.m_done = true;
            m_reports.m_reason = i_reason;
        });
        Start(lp_worker);
        return lp_worker;
    }

    // Once a worker has ended: its socket is back in this thread, and goes.
    void Finish(QThread* ip_worker)
    {
        QVERIFY(ip_worker->wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(m_reports.m_done, 60000);
        QCOMPARE(mp_ours->thread(), QThread::currentThread());
        delete ip_worker;
        delete mp_ours;
        mp_ours = nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(m_listener.listen(QHostAddress::LocalHost, 0)); }

    void init()
    {
        // The workers weigh each piece against the disk; a nearly full disk of the machine that
        // runs the tests is not what these tests are about.
        DiskSpace::SetProbe([](const QString&) { return qint64(1) << 40; });
        m_reports = Reports();
        m_limit.Clear();
        QVERIFY(Connect());
    }

    void cleanup()
    {
        mp_peer.reset();
        DiskSpace::SetProbe(nullptr);
    }

    // The token goes first; the offset may arrive in pieces; then exactly the rest of the file.
    void UploadSendsTheRestFromTheOffset()
    {
        const QByteArray l_content = Pattern(20000);
        UploadThread* const lp_worker = NewUpload(SharedFile(l_content), l_content.size());

        QCOMPARE(ReadBytes(*mp_peer, 4), QByteArray("\xD4\xC3\xB2\xA1", 4));
        const QByteArray l_offset = I64(5000);
        mp_peer->write(l_offset.left(3));
        mp_peer->flush();
        QThread::msleep(100);
        mp_peer->write(l_offset.mid(3));
        mp_peer->flush();
        QCOMPARE(ReadBytes(*mp_peer, 15000), l_content.mid(5000));
        mp_peer->close();

        Finish(lp_worker);
        QVERIFY(m_reports.m_succeeded);
        QCOMPARE(m_reports.m_offsets.last(), qint64(20000));
    }

    void UploadOffsets_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("reason");  // empty: success without a byte sent

        QTest::newRow("whole file held") << 5 << qint64(5) << QString();
        QTest::newRow("empty file") << 0 << qint64(0) << QString();
        QTest::newRow("past the end") << 5 << qint64(6) << QStringLiteral("Won't seek to offset 6 in file of size 5");
        QTest::newRow("negative") << 5 << qint64(-1) << QStringLiteral("Won't seek to offset -1 in file of size 5");
    }

    // An offset equal to the length leaves nothing to send: the transfer is complete as it stands.
    void UploadOffsets()
    {
        QFETCH(int, size);
        QFETCH(qint64, offset);
        QFETCH(QString, reason);
        UploadThread* const lp_worker = NewUpload(SharedFile(Pattern(size)), size);
        QCOMPARE(ReadBytes(*mp_peer, 4).size(), 4);
        mp_peer->write(I64(offset));
        mp_peer->flush();
        // The close follows the offset, and ends the wait for it when nothing is left to send.
        mp_peer->close();

        Finish(lp_worker);
        QCOMPARE(m_reports.m_succeeded, reason.isEmpty());
        QCOMPARE(m_reports.m_reason, reason);
    }

    // The file must still be the size announced to the peer.
    void ChangedFileIsRefused()
    {
        UploadThread* const lp_worker = NewUpload(SharedFile(Pattern(12)), 10);
        QCOMPARE(ReadBytes(*mp_peer, 4).size(), 4);
        mp_peer->write(I64(0));
        mp_peer->flush();

        Finish(lp_worker);
        QCOMPARE(m_reports.m_reason, QStringLiteral("File read error."));
        QCOMPARE(mp_peer->bytesAvailable() + ReadBytes(*mp_peer, 1, 200).size(), qint64(0));
    }

    // Every byte went out: a peer that keeps the connection open does not make it a failure.
    void PeerThatNeverClosesStillCompletes()
    {
        const QByteArray l_content = Pattern(9000);
        // The offset waits before the worker starts, so that its short patience is spent on the close
        // alone, however slow the machine.
        mp_peer->write(I64(0));
        mp_peer->flush();
        UploadThread* const lp_worker = NewUpload(SharedFile(l_content), l_content.size(), 300);
        QCOMPARE(ReadBytes(*mp_peer, 4).size(), 4);
        QCOMPARE(ReadBytes(*mp_peer, 9000), l_content);

        Finish(lp_worker);
        QVERIFY(m_reports.m_succeeded);
    }

    void SilentDownloaderIsGivenUp()
    {
        UploadThread* const lp_worker = NewUpload(SharedFile(Pattern(10)), 10, 300);

        Finish(lp_worker);
        QVERIFY(m_reports.m_reason.startsWith(
            QStringLiteral("Waiting for initialization data to read failed. Error string: ")));
    }

    // At 1 KiB/s the second piece waits eight seconds; asking the worker to stop ends that at once.
    void ExitDuringTheLimiterSleepIsQuick()
    {
        m_limit.Set(1, 1);
        const QByteArray l_content = Pattern(64 * 1024);
        UploadThread* const lp_worker = NewUpload(SharedFile(l_content), l_content.size());
        QCOMPARE(ReadBytes(*mp_peer, 4).size(), 4);
        mp_peer->write(I64(0));
        mp_peer->flush();
        QCOMPARE(ReadBytes(*mp_peer, 8192).size(), 8192);
        QThread::msleep(300);

        // Well within the eight seconds, however slow the machine.
        QElapsedTimer l_stopping;
        l_stopping.start();
        lp_worker->SignalExit();
        QVERIFY(lp_worker->wait(8000));
        QVERIFY2(l_stopping.elapsed() < 4000, qPrintable(QString::number(l_stopping.elapsed())));

        Finish(lp_worker);
        QCOMPARE(m_reports.m_reason, QStringLiteral("Exit requested."));
    }

    // Cut after 20,000 of 30,000 bytes: the two whole pieces stay in the partial file.
    void CutDownloadKeepsTheWholePieces()
    {
        auto* lp_file = new QFile(m_folder.filePath(QStringLiteral("partial.bin")), this);
        QVERIFY(lp_file->open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray l_content = Pattern(20000);
        DownloadThread* const lp_worker = NewDownload(lp_file, 30000, 0);
        mp_peer->write(l_content);
        QVERIFY(mp_peer->waitForBytesWritten(5000));
        mp_peer->disconnectFromHost();

        Finish(lp_worker);
        QVERIFY(m_reports.m_reason.startsWith(QStringLiteral("Waiting for data to read failed. Error string: ")));
        QCOMPARE(QFileInfo(lp_file->fileName()).size(), qint64(16384));
    }

    // Reads of many pieces at once still write whole pieces only: of 1 MiB and 20,000 bytes that came
    // before the cut, 1 MiB and two pieces stay.
    void CutLongDownloadKeepsTheWholePieces()
    {
        auto* lp_file = new QFile(m_folder.filePath(QStringLiteral("long.bin")), this);
        QVERIFY(lp_file->open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Made before the worker starts: its patience runs from then on.
        const QByteArray l_content = Pattern(1024 * 1024 + 20000);
        DownloadThread* const lp_worker = NewDownload(lp_file, 3 * 1024 * 1024, 0);
        mp_peer->write(l_content);
        QVERIFY(mp_peer->waitForBytesWritten(5000));
        while (mp_peer->bytesToWrite() > 0)
            QVERIFY(mp_peer->waitForBytesWritten(5000));
        mp_peer->disconnectFromHost();

        Finish(lp_worker);
        QVERIFY(m_reports.m_reason.startsWith(QStringLiteral("Waiting for data to read failed. Error string: ")));
        QFile l_result(lp_file->fileName());
        QVERIFY(l_result.open(QIODevice::ReadOnly));
        QCOMPARE(l_result.readAll(), l_content.left(1024 * 1024 + 16384));
    }

    // An upload cut part-way through one of its large writes, then resumed from the whole pieces the
    // downloader kept, delivers the file byte for byte.
    void ResumeAfterACutIsByteExact()
    {
        const QByteArray l_content = Pattern(3 * 1024 * 1024 + 4321);
        constexpr int kCut = 1024 * 1024 + 300000;
        const QByteArray l_kept = l_content.left(kCut - kCut % DownloadThread::kPieceBytes);
        UploadThread* lp_worker = NewUpload(SharedFile(l_content), l_content.size());
        QCOMPARE(ReadBytes(*mp_peer, 4).size(), 4);
        mp_peer->write(I64(0));
        mp_peer->flush();
        QCOMPARE(ReadBytes(*mp_peer, kCut), l_content.left(kCut));
        mp_peer->abort();
        Finish(lp_worker);

        m_reports = Reports();
        QVERIFY(Connect());
        lp_worker = NewUpload(SharedFile(l_content), l_content.size());
        QCOMPARE(ReadBytes(*mp_peer, 4).size(), 4);
        mp_peer->write(I64(l_kept.size()));
        mp_peer->flush();
        const QByteArray l_rest = ReadBytes(*mp_peer, l_content.size() - l_kept.size());
        mp_peer->close();
        Finish(lp_worker);

        QVERIFY(m_reports.m_succeeded);
        QCOMPARE(m_reports.m_offsets.last(), qint64(l_content.size()));
        QVERIFY(l_kept + l_rest == l_content);
    }

    // Bytes beyond the expected total are never read into the file.
    void DownloadStopsAtItsTotal()
    {
        auto* lp_file = new QFile(m_folder.filePath(QStringLiteral("whole.bin")), this);
        QVERIFY(lp_file->open(QIODevice::WriteOnly | QIODevice::Truncate));
        lp_file->write(Pattern(100));
        DownloadThread* const lp_worker = NewDownload(lp_file, 10100, 100);
        mp_peer->write(Pattern(10100).mid(100) + QByteArray(500, 'z'));
        mp_peer->flush();

        Finish(lp_worker);
        QVERIFY(m_reports.m_succeeded);
        QCOMPARE(m_reports.m_offsets.last(), qint64(10100));
        QFile l_result(lp_file->fileName());
        QVERIFY(l_result.open(QIODevice::ReadOnly));
        QCOMPARE(l_result.readAll(), Pattern(10100));
    }

    void DownloadWaitingForDataStopsWhenAsked()
    {
        auto* lp_file = new QFile(m_folder.filePath(QStringLiteral("waiting.bin")), this);
        QVERIFY(lp_file->open(QIODevice::WriteOnly | QIODevice::Truncate));
        DownloadThread* const lp_worker = NewDownload(lp_file, 100, 0);
        QThread::msleep(200);

        // Far sooner than its patience, however slow the machine.
        QElapsedTimer l_stopping;
        l_stopping.start();
        lp_worker->SignalExit();
        QVERIFY(lp_worker->wait(kPatientMs / 2));
        QVERIFY2(l_stopping.elapsed() < kPatientMs / 4, qPrintable(QString::number(l_stopping.elapsed())));

        Finish(lp_worker);
        QCOMPARE(m_reports.m_reason, QStringLiteral("Exit requested."));
    }

    // An uploader that keeps the connection open and sends nothing is named as such: the socket has
    // no error of its own to tell ("Unknown error").
    void SilentUploaderIsGivenUpWithTheReason()
    {
        auto* lp_file = new QFile(m_folder.filePath(QStringLiteral("silent.bin")), this);
        QVERIFY(lp_file->open(QIODevice::WriteOnly | QIODevice::Truncate));
        lp_file->write(Pattern(8192));
        DownloadThread* const lp_worker = NewDownload(lp_file, 20000, 8192, 1500);

        Finish(lp_worker);
        QCOMPARE(m_reports.m_reason, QStringLiteral("The uploader sent nothing for 1.5 seconds."));
        QCOMPARE(QFileInfo(lp_file->fileName()).size(), qint64(8192));
    }
};

QTEST_GUILESS_MAIN(TestTransferWorkers)
#include "tst_TransferWorkers.moc"
