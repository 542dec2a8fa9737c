#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/PeerRelay.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/UserPresence.h"
#include "transfers/TransferQueueManager.h"

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The file's size in MiB; QUILLFEN_E2E_TRANSFER_MB changes it.
int FileMiB()
{
    const int l_size = qEnvironmentVariableIntValue("QUILLFEN_E2E_TRANSFER_MB");
    return l_size > 0 ? l_size : 24;
}

// The uploader's limit in KiB/s: the file takes a few seconds, so that the kill lands mid-transfer
// however fast the machine.
constexpr int kUploadLimitKiB = 6 * 1024;

using TestSupport::FreePort;

QByteArray Sha256(const QString& i_path)
{
    QFile l_file(i_path);
    QCryptographicHash l_hash(QCryptographicHash::Sha256);
    if (!l_file.open(QIODevice::ReadOnly) || !l_hash.addData(&l_file))
        return QByteArray();
    return l_hash.result();
}

bool WriteBigFile(const QString& i_path, qint64 i_size)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::WriteOnly))
        return false;
    QByteArray l_block(1 << 20, 0);
    quint32 l_state = 2463534242u;
    for (qint64 l_written = 0; l_written < i_size; l_written += l_block.size()) {
        for (int l_index = 0; l_index < l_block.size(); l_index += 4) {
            l_state ^= l_state << 13;
            l_state ^= l_state >> 17;
            l_state ^= l_state << 5;
            memcpy(l_block.data() + l_index, &l_state, 4);
        }
        const qint64 l_length = qMin<qint64>(l_block.size(), i_size - l_written);
        if (l_file.write(l_block.constData(), l_length) != l_length)
            return false;
    }
    return true;
}

qint64 FileSize(const QString& i_path)
{
    return QFileInfo(i_path).size();
}

// Bounds of the waits: far more than each step takes on a busy machine under the sanitizers (alone,
// a login and the start of a transfer take about 2 s and the partial file grows at least every
// 0.2 s), yet a stalled transfer fails the test long before its time limit.
constexpr int kLoginMs = TestSupport::kSlowMachineWaitMs;
// Logins, the queue request, the offer and the file connection, before the first byte.
constexpr int kTransferStartMs = TestSupport::kSlowMachineWaitMs;
// Longest time the partial file may stay the same size once bytes flow.
constexpr int kStallMs = 60000;

// The longest a transfer of the whole file may take: at least a fifth of the uploader's limit.
int TransferLimitMs()
{
    return kTransferStartMs + FileMiB() * 1024 * 5000 / kUploadLimitKiB;
}

// Waits until i_done holds; false when the byte count i_bytes does not change for kStallMs (the
// first change may take kTransferStartMs), or when the whole takes longer than TransferLimitMs().
bool WaitWhileMoving(const std::function<bool()>& i_done, const std::function<qint64()>& i_bytes)
{
    QElapsedTimer l_all;
    l_all.start();
    QElapsedTimer l_quiet;
    l_quiet.start();
    qint64 l_last = i_bytes();
    bool l_started = false;
    while (!i_done()) {
        const qint64 l_now = i_bytes();
        if (l_now != l_last) {
            l_last = l_now;
            l_started = true;
            l_quiet.restart();
        } else if (l_quiet.elapsed() > (l_started ? kStallMs : kTransferStartMs)) {
            return false;
        }
        if (l_all.elapsed() > TransferLimitMs())
            return false;
        QTest::qWait(50);
    }
    return true;
}

}

// Two real clients on loopback with the test server: B shares a folder, A's saved queue asks B for a
// big file; B is killed half-way and started again, and A resumes from its partial file.
class TestTransferEndToEnd final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private:
    // The ends of the client's log files.
    static QString Logs(ClientHarness& io_client)
    {
        QString l_text = QString::fromUtf8(io_client.Output().right(2000));
        for (const QString& l_name : QDir(io_client.HomePath()).entryList({QStringLiteral("*.log")}, QDir::Files)) {
            QFile l_file(io_client.HomePath() + QLatin1Char('/') + l_name);
            if (l_file.open(QIODevice::ReadOnly))
                l_text += QStringLiteral("\n--- %1\n").arg(l_name) + QString::fromUtf8(l_file.readAll().right(3000));
        }
        return l_text;
    }

    static QString Diagnose(ClientHarness& io_a, ClientHarness& io_b, const TestServer& i_server)
    {
        QString l_frames;
        for (const TestServer::Frame& l_frame : i_server.Frames())
            l_frames += QStringLiteral(" %1:%2").arg(l_frame.connection).arg(l_frame.code);
        // Too long for a test message: the whole of it goes to the error output.
        const QString l_text = QStringLiteral("server frames:%1\nA:\n%2\nB:\n%3").arg(l_frames, Logs(io_a), Logs(io_b));
        fprintf(stderr, "%s\n", qPrintable(l_text));
        return QStringLiteral("see the client logs above");
    }

private slots:
    void initTestCase() { StartManagers(); }

    void cleanupTestCase() { StopManagers(); }

    void DownloadSurvivesTheUploaderRestart()
    {
        TestServer l_server;
        QVERIFY(l_server.Listen());
        l_server.AcceptLogins();
        l_server.AnswerSilenceProbes();
        PeerRelay l_relay(l_server);
        UserPresence l_presence(l_server);
        ClientHarness l_a(l_server.Address());
        ClientHarness l_b(l_server.Address());
        QVERIFY(l_a.IsValid() && l_b.IsValid());

        // B shares one big file.
        const QString l_share = l_b.HomePath() + QStringLiteral("/share");
        QVERIFY(QDir().mkpath(l_share));
        const qint64 l_size = qint64(FileMiB()) * 1024 * 1024;
        QVERIFY(WriteBigFile(l_share + QStringLiteral("/big.bin"), l_size));
        d.RemoveAllItems();
        WriteClientSettings("bob", FreePort());
        Settings::Write(SettingKey::UploadSpeedLimit, Value(kUploadLimitKiB));
        Settings::Write(SettingKey::UploadSpeedLimitEnabled, Value("yes"));
        sharedFoldersManager->AddSharedFolder(l_share).NewItem("shared_public");
        QVERIFY(l_b.WriteHomeFile(QStringLiteral(".Quillfen"), SaveData()));

        // A's saved queue holds the download.
        d.RemoveAllItems();
        WriteClientSettings("alice", FreePort());
        const QString l_downloads = l_a.HomePath() + QStringLiteral("/Downloads");
        Settings::Write(SettingKey::DownloadFolder, Value(l_downloads));
        AddQueuedDownload("bob", "big.bin", Value(QString(l_share).replace('/', '\\')), l_size);
        QVERIFY(l_a.WriteHomeFile(QStringLiteral(".Quillfen"), SaveData()));
        d.RemoveAllItems();

        const QString l_partial = l_downloads + QStringLiteral("/downloading/share/big.bin");
        const QString l_complete = l_downloads + QStringLiteral("/complete/share/big.bin");

        QVERIFY(l_b.Start());
        QTRY_VERIFY_WITH_TIMEOUT(l_relay.ConnectionOf(QStringLiteral("bob")) != 0, kLoginMs);
        QVERIFY(l_a.Start());
        if (!WaitWhileMoving([&]() { return FileSize(l_partial) > l_size * 2 / 5; },
                             [&]() { return FileSize(l_partial); }))
            QFAIL(qPrintable(Diagnose(l_a, l_b, l_server)));

        l_b.Process().kill();
        QVERIFY(l_b.Process().waitForFinished(TestSupport::kSlowMachineWaitMs));
        l_presence.SetOffline(QStringLiteral("bob"));
        // A's worker writes whole pieces only, so the partial file only grows: what it holds now is
        // no more than where A resumes, whenever A notices the closed connection.
        const qint64 l_resumeFrom = FileSize(l_partial);
        QVERIFY(l_resumeFrom > 0 && l_resumeFrom < l_size);

        QVERIFY(l_b.Start());
        bool l_shrank = false;
        const bool l_completed = WaitWhileMoving(
            [&]() {
                // Resumed, never started again: the partial file only grows.
                l_shrank = l_shrank || (QFileInfo::exists(l_partial) && FileSize(l_partial) < l_resumeFrom);
                return l_shrank || QFileInfo::exists(l_complete);
            },
            [&]() { return QFileInfo::exists(l_partial) ? FileSize(l_partial) : l_size; });
        QVERIFY(!l_shrank);
        if (!l_completed)
            QFAIL(qPrintable(Diagnose(l_a, l_b, l_server)));
        QCOMPARE(FileSize(l_complete), l_size);
        QCOMPARE(Sha256(l_complete), Sha256(l_share + QStringLiteral("/big.bin")));

        QVERIFY(l_a.Stop());
        QVERIFY(l_b.Stop());
        QCOMPARE(l_a.ExitCode(), 0);
        QCOMPARE(l_b.ExitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTransferEndToEnd)
#include "tst_TransferEndToEnd.moc"
