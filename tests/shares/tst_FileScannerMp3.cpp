// The file scanner's analysis of an MP3 file: what its frame headers say (version, channel mode,
// frequency, the bitrate and whether it varies), its end on Quit(), and its word once the last of
// many analyses asked for is answered.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "shares/FileScanner.h"
#include "tests/support/Mp3Frames.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace TestSupport;

}

class TestFileScannerMp3 final : public QObject
{
    Q_OBJECT

private slots:
    // Each group in MP3Stream() gives the header's version bits, the bitrate, the frequency index,
    // the channel mode and the number of frames; one row adds a sixth value. Version bits 3 are
    // expected back as 1 and bits 2 as 2, while the frequency comes back as the index itself.
    void ScanMP3ReadsTheFrameHeaders_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("channelMode");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<bool>("isVBR");
        // Rows where nothing is found expect -1 here, and the test checks that too.
        QTest::addColumn<int>("bitrate");

        // One odd frame in 200 is half a percent, too few to count as varying.
        QTest::newRow("cbr 128 with one odd frame")
            << MP3Stream({{3, kMpeg1Rate128, 0, 1, 199}, {3, kMpeg1Rate160, 0, 1, 1}}) << true << 1 << "joint stereo" << 0
            << false << 128;
        // The mean of equal shares: (128 + 160) / 2 = 144.
        QTest::newRow("equal 128 and 160") << MP3Stream({{3, kMpeg1Rate128, 0, 0, 100}, {3, kMpeg1Rate160, 0, 0, 100}})
                                           << true << 1 << "stereo" << 0 << true << 144;
        // One odd frame in 51 is about two percent, enough to count as varying. The mean, (50 *
        // 128 + 160) / 51 = 128.6, is expected cut down to 128, not rounded up.
        QTest::newRow("few frames, one odd")
            << MP3Stream({{3, kMpeg1Rate128, 0, 0, 50}, {3, kMpeg1Rate160, 0, 0, 1}}) << true << 1 << "stereo" << 0
            << true << 128;
        QTest::newRow("mpeg-2 mono") << MP3Stream({{2, kMpeg2Rate64, 1, 3, 150}}) << true << 2 << "mono" << 1 << false
                                     << 64;
        QTest::newRow("dual mono across blocks") << MP3Stream({{3, kMpeg1Rate320, 2, 2, 700}}) << true << 1
                                                 << "dual mono" << 2 << false << 320;
        // The 50 mono frames lose to the 150 stereo ones and are left out. Counted in, they would
        // raise the mean to (150 * 128 + 50 * 320) / 200 = 176 and make the bitrate vary.
        QTest::newRow("disagreeing frames do not count")
            << MP3Stream({{3, kMpeg1Rate128, 0, 0, 150}, {3, kMpeg1Rate320, 0, 3, 50}}) << true << 1 << "stereo" << 0
            << false << 128;
        // The same numbers with the channel mode equal: here the sixth value, 0, alone sets the 50
        // frames apart.
        QTest::newRow("protected frames outvoted")
            << MP3Stream({{3, kMpeg1Rate128, 0, 0, 150}, {3, kMpeg1Rate320, 0, 0, 50, 0}}) << true << 1 << "stereo" << 0
            << false << 128;
        // At 100 votes each the lower version bits win, and the bitrate is then that of the
        // winning frames, 64, with no share of the 128.
        QTest::newRow("equal mpeg-1 and mpeg-2 votes choose mpeg-2")
            << MP3Stream({{3, kMpeg1Rate128, 0, 0, 100}, {2, kMpeg2Rate64, 0, 0, 100}}) << true << 2 << "stereo" << 0
            << false << 64;
        // Version bits 0 win at 100 frames against 100, and the file then counts as not found,
        // although the other half are valid MPEG-1 frames.
        QTest::newRow("mpeg-2.5 majority") << MP3Stream({{0, 5, 0, 0, 100}, {3, kMpeg1Rate128, 0, 0, 100}}) << false
                                           << 0 << QString() << 0 << false << -1;
        // A lone header with no frame after it is not enough.
        QTest::newRow("four bytes") << MP3Stream({{3, kMpeg1Rate128, 0, 0, 1}}).left(4) << false << 0 << QString() << 0
                                    << false << -1;
        QTest::newRow("empty") << QByteArray() << false << 0 << QString() << 0 << false << -1;
        // A frame header begins with a byte of all ones, which this filler never has.
        QTest::newRow("no header") << QByteArray(100000, '\x55') << false << 0 << QString() << 0 << false << -1;
        QTest::newRow("free format only") << MP3Stream({{3, 0, 0, 0, 100}}) << false << 0 << QString() << 0 << false
                                          << -1;
        // clang-format on
    }

    void ScanMP3ReadsTheFrameHeaders()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, found);
        QTemporaryDir l_dir;
        const QString l_path = l_dir.filePath("stream.mp3");
        QVERIFY(WriteFile(l_path, bytes));
        FileScanner l_scanner;
        int l_version = 0;
        QString l_channelMode;
        int l_frequency = 0;
        bool l_isVBR = false;
        int l_bitrate = 0;

        QCOMPARE(l_scanner.ScanMP3(l_path, l_version, l_channelMode, l_frequency, l_isVBR, l_bitrate), found);

        // Compared before the early return, since a failed scan must set the bitrate as well: it
        // starts at 0 here and has to become -1. The other results are not checked after a
        // failure.
        QTEST(l_bitrate, "bitrate");
        if (!found)
            return;
        QTEST(l_version, "version");
        QTEST(l_channelMode, "channelMode");
        QTEST(l_frequency, "frequency");
        QTEST(l_isVBR, "isVBR");
    }

    void ScanMP3FailsOnQuitAndUnreadableFiles()
    {
        QTemporaryDir l_dir;
        const QString l_path = l_dir.filePath("stream.mp3");
        QVERIFY(WriteFile(l_path, MP3Stream({{3, kMpeg1Rate128, 0, 0, 300}})));
        int l_version = 0;
        QString l_channelMode;
        int l_frequency = 0;
        bool l_isVBR = false;
        int l_bitrate = 0;
        FileScanner l_scanner;

        QVERIFY(!l_scanner.ScanMP3(l_dir.filePath("missing.mp3"), l_version, l_channelMode, l_frequency, l_isVBR,
                                   l_bitrate));
        // A folder's path exists but cannot be read as a file.
        QVERIFY(!l_scanner.ScanMP3(l_dir.path(), l_version, l_channelMode, l_frequency, l_isVBR, l_bitrate));
        // Shows that this file scans well, so the failure after Quit() is due to Quit() alone. The
        // scanner stays ended: a scan begun later fails too.
        QVERIFY(l_scanner.ScanMP3(l_path, l_version, l_channelMode, l_frequency, l_isVBR, l_bitrate));
        l_scanner.Quit();
        QVERIFY(!l_scanner.ScanMP3(l_path, l_version, l_channelMode, l_frequency, l_isVBR, l_bitrate));
    }

    void ScanMP3StopsAtTheNextBlockOnQuit()
    {
        QTemporaryDir l_dir;
        const QString l_path = l_dir.filePath("long.mp3");
        QVERIFY(WriteFile(l_path, MP3Stream({{3, kMpeg1Rate128, 0, 0, 300}})));
        QFile l_file(l_path);
        // Sparse: ten megabytes of silence after the frames, without writing them.
        QVERIFY(l_file.resize(10 * 1024 * 1024));
        FileScanner l_scanner;
        int l_blocks = 0;
        // The hook runs inside ScanMP3(), on this thread, so Quit() falls at a known block and the
        // test needs no timing.
        l_scanner.SetProgressHook([&](const QString&) {
            if (++l_blocks == 3)
                l_scanner.Quit();
        });
        int l_version = 0;
        QString l_channelMode;
        int l_frequency = 0;
        bool l_isVBR = false;
        int l_bitrate = 0;

        QVERIFY(!l_scanner.ScanMP3(l_path, l_version, l_channelMode, l_frequency, l_isVBR, l_bitrate));

        // No fourth block was begun. The file has to be longer than three blocks for this to show
        // anything, hence the ten megabytes.
        QCOMPARE(l_blocks, 3);
    }

    void ScannerTellsWhenItHasAnsweredTheLastOfManyAnalyses()
    {
        FileScanner l_scanner;
        QSignalSpy l_drained(&l_scanner, &FileScanner::MP3ScansDrained);
        // A file that cannot be opened keeps the many analyses cheap; a failed one counts as
        // answered all the same.
        const QString l_missing = QDir::tempPath() + QStringLiteral("/no such folder/song.mp3");
        const int l_many = FileScanner::s_drainedAfter + 10;
        // All requests are counted before the first is answered. Counted and answered in turn,
        // they would never pile up past s_drainedAfter.
        for (int l_request = 0; l_request < l_many; ++l_request)
            l_scanner.CountMP3ScanRequest();
        // Answers all but one, so a request is still open when the signal is checked for absence.
        for (int l_request = 0; l_request + 1 < l_many; ++l_request)
            l_scanner.OnMP3ScanRequired(l_missing);
        QCOMPARE(l_drained.count(), 0);
        l_scanner.OnMP3ScanRequired(l_missing);
        QCOMPARE(l_drained.count(), 1);
        // A few more are not worth telling.
        l_scanner.CountMP3ScanRequest();
        // This request brings the open ones back to none, but only one was answered since the last
        // signal, so the count stays at 1.
        l_scanner.OnMP3ScanRequired(l_missing);
        QCOMPARE(l_drained.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFileScannerMp3)
#include "tst_FileScannerMp3.moc"
