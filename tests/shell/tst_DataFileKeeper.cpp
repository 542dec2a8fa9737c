#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/DataFileKeeper.h"
#include "store/save/DataSaver.h"
#include "store/FailureReporter.h"
#include "store/base/RunState.h"
#include "store/save/SaveScheduler.h"
#include "store/SettingKeys.h"
#include "store/base/SliceBudget.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/TestSupport.h"

// The data file's keeping without a window: what the load finds, which saves collect garbage,
// how a failed save is reported and tried again, and that nothing is written once the run is over.
class TestDataFileKeeper final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    DataSaver* mp_saver = nullptr;
    FailureReporter* mp_reporter = nullptr;
    int m_file = 0;

    // A new data file's path for each case.
    QString NextPath() { return m_folder.filePath(QStringLiteral("data%1").arg(++m_file)); }

    // Read as bytes: a second saver would take the program's place as the one saver.
    static bool FileHolds(const QString& i_path, const QByteArray& i_text)
    {
        QFile l_file(i_path);
        return l_file.open(QIODevice::ReadOnly) && l_file.readAll().contains(i_text);
    }

    static bool WriteFile(const QString& i_path, const QByteArray& i_bytes)
    {
        QFile l_file(i_path);
        return l_file.open(QIODevice::WriteOnly) && l_file.write(i_bytes) == i_bytes.size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // The soon-saves come quickly; the test waits for them, never for a time.
        qputenv(SaveScheduler::kDelayVariable, "20");
        mp_saver = new DataSaver;
        Settings::DeclareSavedTypes(d, *mp_saver);
        mp_reporter = new FailureReporter(this);
    }

    void cleanupTestCase()
    {
        delete mp_saver;
        mp_saver = nullptr;
    }

    void Load_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("told");
        QTest::addColumn<QString>("name");

        QTest::newRow("first run") << "none" << false << "";
        QTest::newRow("saved settings") << "saved" << false << "kept";
        QTest::newRow("unreadable") << "cut" << true << "";
    }

    // The load tells the user only of a file it could not read, and every case ends loaded and
    // saving soon; numbered files a killed save left go first.
    void Load()
    {
        QFETCH(QString, file);
        QFETCH(bool, told);
        QFETCH(QString, name);

        Settings::Clear(SettingKey::Username);
        const QString l_path = NextPath();
        if (file != "none") {
            Settings::Write(SettingKey::Username, Value(file == "saved" ? name : QString("cut off")));
            mp_saver->Save(l_path);
            Settings::Clear(SettingKey::Username);
        }
        if (file == "cut") {
            QFile l_file(l_path);
            QVERIFY(l_file.resize(l_file.size() / 2));
        }
        QVERIFY(WriteFile(l_path + ".1", "half a save"));

        g_dataLoaded = false;
        DataFileKeeper l_keeper(l_path);
        QVERIFY(l_keeper.Scheduler() == nullptr);
        bool l_told = false;
        l_keeper.Load([&l_told] { l_told = true; });
        QCOMPARE(l_told, told);
        QVERIFY(g_dataLoaded);
        QVERIFY(!QFile::exists(l_path + ".1"));
        QCOMPARE(Settings::Read(SettingKey::Username), name);
        QVERIFY(l_keeper.Scheduler() != nullptr);
        Settings::Write(SettingKey::UserDescription, Value(l_path));
        QVERIFY(l_keeper.Scheduler()->IsPending());
    }

    // A change is written soon, without a garbage collection; a save asked for now collects first.
    void SoonSavesLeaveTheCollectionToTheOthers()
    {
        const QString l_path = NextPath();
        DataFileKeeper l_keeper(l_path);
        l_keeper.Load([] {});
        Settings::Write(SettingKey::UserDescription, Value("first"));
        Settings::Write(SettingKey::UserDescription, Value("second"));
        QTRY_VERIFY_WITH_TIMEOUT(FileHolds(l_path, "second"), TestSupport::kSlowMachineWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!l_keeper.Scheduler()->IsSavingInBackground(), TestSupport::kSlowMachineWaitMs);
        QVERIFY(d[Settings::ValueType]->HasItem(Value("first")).IsNotNull());

        Settings::Write(SettingKey::UserDescription, Value("third"));
        l_keeper.SaveNow();
        QVERIFY(!l_keeper.Scheduler()->IsPending());
        QVERIFY(FileHolds(l_path, "third"));
        QVERIFY(d[Settings::ValueType]->HasItem(Value("first")).IsNull());
    }

    // A save now that cuts a background save short is no failure, and the soon-saves go on: the
    // next change is written in the background again.
    void ASaveNowDuringABackgroundSaveLetsTheNextOneRun()
    {
        const QString l_path = NextPath();
        DataFileKeeper l_keeper(l_path);
        l_keeper.Load([] {});
        QSignalSpy l_notices(mp_reporter, &FailureReporter::Notice);
        dataSaver->SetSlice([] { return SliceBudget(0, 1); });
        Settings::Write(SettingKey::UserDescription, Value("cut short"));
        // Event by event, so that the background save has run a slice at most.
        QElapsedTimer l_waited;
        l_waited.start();
        while (!dataSaver->IsSavingInBackground() && l_waited.elapsed() < TestSupport::kSlowMachineWaitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QVERIFY(dataSaver->IsSavingInBackground());
        l_keeper.SaveNow();
        QVERIFY(FileHolds(l_path, "cut short"));
        QVERIFY(!l_keeper.Scheduler()->IsSavingInBackground());
        QVERIFY(!mp_reporter->IsSaveFailing(l_path));

        Settings::Write(SettingKey::UserDescription, Value("saved soon after"));
        QTRY_VERIFY_WITH_TIMEOUT(FileHolds(l_path, "saved soon after"), TestSupport::kSlowMachineWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!l_keeper.Scheduler()->IsSavingInBackground(), TestSupport::kSlowMachineWaitMs);
        dataSaver->SetSlice(nullptr);
        QCOMPARE(l_notices.size(), 0);
    }

    // A save that cannot reach the file is reported with its path and tried again soon; the one
    // that gets through says so and ends the failure.
    void AFailedSaveIsReportedAndTriedAgain()
    {
        const QString l_path = NextPath();
        DataFileKeeper l_keeper(l_path);
        l_keeper.Load([] {});
        QVERIFY(QDir().mkpath(l_path + "/in the way"));
        QSignalSpy l_notices(mp_reporter, &FailureReporter::Notice);
        QSignalSpy l_recovered(mp_reporter, &FailureReporter::Recovered);
        Settings::Write(SettingKey::UserDescription, Value("kept for later"));
        l_keeper.SaveNow();
        QVERIFY(mp_reporter->IsSaveFailing(l_path));
        QCOMPARE(l_notices.size(), 1);
        QVERIFY(l_notices.first().first().toString().contains(l_path));
        QVERIFY(l_keeper.Scheduler()->IsPending());

        QVERIFY(QDir(l_path).removeRecursively());
        QTRY_VERIFY_WITH_TIMEOUT(!mp_reporter->IsSaveFailing(l_path), TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_recovered.size(), 1);
        QVERIFY(FileHolds(l_path, "kept for later"));
    }

    void ExitStatusFollowsTheLastSave_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::newRow("saved") << false;
        QTest::newRow("failing") << true;
    }

    void ExitStatusFollowsTheLastSave()
    {
        QFETCH(bool, blocked);

        const QString l_path = NextPath();
        if (blocked)
            QVERIFY(QDir().mkpath(l_path + "/in the way"));
        DataFileKeeper l_keeper(l_path);
        l_keeper.SaveNow();
        g_exitSaveFailed = !blocked;
        l_keeper.ReportUnwrittenAtExit();
        QCOMPARE(g_exitSaveFailed, blocked);
        g_exitSaveFailed = false;
        if (blocked) {
            QVERIFY(QDir(l_path).removeRecursively());
            l_keeper.SaveNow();
            QVERIFY(!mp_reporter->IsSaveFailing(l_path));
        }
    }

    // Once the run is over no save writes, whoever asks.
    void NothingIsWrittenOnceTheRunIsOver()
    {
        const QString l_path = NextPath();
        DataFileKeeper l_keeper(l_path);
        l_keeper.Load([] {});
        g_showIsOver = true;
        Settings::Write(SettingKey::UserDescription, Value("too late"));
        l_keeper.SaveNow();
        l_keeper.Scheduler()->SaveNow();
        g_showIsOver = false;
        QVERIFY(!QFile::exists(l_path));
    }
};

QTEST_GUILESS_MAIN(TestDataFileKeeper)
#include "tst_DataFileKeeper.moc"
