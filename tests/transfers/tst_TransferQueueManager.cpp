/*
 * Tests the transfer queue manager against the application's shared item store: the defaults it
 * writes, the repair of upload limits, saving and loading, the upload counts and the decision to
 * quit once uploads are done. One manager, built in initTestCase, serves the whole run, and the
 * tests talk to it mostly by writing items and settings to the store and reading back what it made
 * of them. Qt Test runs the slots in the order they are declared, and the code relies on that. The
 * construction checks come first, while the store still holds what the constructors wrote; later
 * tests start from an emptied store, and the one that ends the event loop must stay last.
 */
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "shares/SharedFoldersManager.h"
#include "store/base/Clock.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/NeighbourTypes.h"
#include "transfers/TransferDateTime.h"
#include "transfers/TransferQueueManager.h"

#include <memory>

namespace {

constexpr Settings::Scope kRunOnly = Settings::Scope::RunOnly;

// Makes an upload with a status and nothing else, neither user nor file, which is enough for
// counting. The status is an item shared by value: two uploads added as "queued" hang on the same
// status item, so a mark put on that item later applies to both.
ItemPtr AddUpload(const char* ip_status)
{
    const ItemPtr l_entry = d["upload_entry"]->NewItem();
    l_entry += d["upload_entry_status"]->GetItem(Value(ip_status));
    return l_entry;
}

}

class TestTransferQueueManager final : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order of declaration, so the manager goes before the
    // messenger and the saver even when cleanupTestCase returns early at its QCOMPARE.
    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<PeerMessenger> mp_messenger;
    QObject m_mainWindow;
    std::unique_ptr<TransferQueueManager> mp_manager;

private slots:
    void initTestCase()
    {
        mp_dataSaver = std::make_unique<DataSaver>();
        TestSupport::DeclareNeighbourTypes();
        mp_messenger = std::make_unique<PeerMessenger>();
        // The pointer is not kept here: cleanupTestCase deletes the object through the global
        // sharedFoldersManager.
        new SharedFoldersManager(&m_mainWindow);
        mp_manager = std::make_unique<TransferQueueManager>();
    }

    void cleanupTestCase()
    {
        // Teardown runs in the reverse order of initTestCase. The manager goes first, and its
        // destruction must also reset the global pointer, so that nothing reaches a deleted
        // manager through it.
        mp_manager.reset();
        QCOMPARE(transferQueueManager, nullptr);
        delete sharedFoldersManager;
        mp_messenger.reset();
        mp_dataSaver.reset();
    }

    void ConstructionWritesTheDefaults()
    {
        QCOMPARE(transferQueueManager, mp_manager.get());
        QCOMPARE(Settings::Read(SettingKey::DownloadFolder), QDir::homePath() + QStringLiteral("/Quillfen Downloads"));
        QCOMPARE(Settings::Read(SettingKey::UploadSpeedLimit), QStringLiteral("0"));
        QCOMPARE(Settings::Read(SettingKey::TransferOrderCounter), QStringLiteral("1"));
        QCOMPARE(Settings::Read(SettingKey::CheckForEmptyShares), QStringLiteral("no"));
        QCOMPARE(Settings::Read(SettingKey::EmptyShareMessage),
                 QStringLiteral("It looks like you're not sharing any files. Please share something before "
                                "downloading anything from my own shares. Thanks."));
        QCOMPARE(Settings::Read(SettingKey::MaxQueuedUploadsPerUser), QStringLiteral("200"));
        QCOMPARE(Settings::Read(SettingKey::UploadSlots), QStringLiteral("1"));
        QCOMPARE(Settings::Read(SettingKey::UploadSpeedLimitEnabled), QStringLiteral("no"));
        QCOMPARE(Settings::Read(SettingKey::TransferReqCounter), QStringLiteral("1"));
    }

    void ConstructionMarksTheActiveStatuses()
    {
        // HasItem looks a status up without creating it, so this also proves that the constructor
        // made the status item.
        const auto l_isActive = [](const char* ip_type, const char* ip_word) {
            return d[ip_type]->HasItem(Value(ip_word)).IsConnected("is_active");
        };
        QVERIFY(l_isActive("download_entry_status", "downloading"));
        QVERIFY(l_isActive("upload_entry_status", "connecting"));
        QVERIFY(l_isActive("upload_entry_status", "uploading"));
        QVERIFY(l_isActive("upload_entry_status", "requesting"));
        // The active statuses are all connected to one shared is_active item, hence a size of one
        // however many statuses carry the mark.
        QCOMPARE(g("is_active").Size(), size_t(1));
        // The count is of uploads, not of statuses: three upload statuses are marked active here,
        // yet no upload exists.
        QCOMPARE(mp_manager->ActiveUploadCount(), 0);
        // A new status replaces the old one: one entry, one status.
        const RelationInfo l_status = d["download_entry"]->GetRelation(d["download_entry_status"]);
        QCOMPARE(l_status.m_thisEnd, Many);
        QCOMPARE(l_status.m_otherEnd, One);
    }

    // The tests after the construction checks work on a store that holds only what they put in it.
    void init()
    {
        // Runs before each data row too, so no row sees the settings of the one before. The wipe
        // also takes the constructor's is_active marks, which is why UploadCounts and
        // FinishUploadsAndQuit put back those they need. A construction check whose name lost the
        // "Construction" prefix would find its defaults gone.
        if (!QByteArray(QTest::currentTestFunction()).startsWith("Construction"))
            d.RemoveAllItems();
    }

    void DataLoadedKeepsTheUploadLimitsUsable_data()
    {
        // clang-format off
        QTest::addColumn<QString>("uploadSlots");
        QTest::addColumn<QString>("maxQueued");
        QTest::addColumn<QString>("expectedSlots");
        QTest::addColumn<QString>("expectedMaxQueued");

        QTest::newRow("defaults stay") << "1" << "200" << "1" << "200";
        QTest::newRow("zero and three") << "0" << "3" << "1" << "10";
        // Nine is the largest queue limit that still gets raised; the next row shows that ten is
        // kept.
        QTest::newRow("negative slots, nine queued") << "-3" << "9" << "1" << "10";
        QTest::newRow("ten queued stays") << "4" << "10" << "4" << "10";
        QTest::newRow("not numbers") << "many" << "lots" << "1" << "10";
        // With neither setting in the store, loading gives the minimums 1 and 10, not the
        // constructor's default of 200 queued uploads.
        QTest::newRow("no values") << "" << "" << "1" << "10";
        // clang-format on
    }

    void DataLoadedKeepsTheUploadLimitsUsable()
    {
        QFETCH(QString, uploadSlots);
        QFETCH(QString, maxQueued);
        QFETCH(QString, expectedSlots);
        QFETCH(QString, expectedMaxQueued);
        // An empty column means the setting is not written at all, which differs from writing an
        // empty text.
        if (!uploadSlots.isEmpty())
            Settings::Write(SettingKey::UploadSlots, Value(uploadSlots));
        if (!maxQueued.isEmpty())
            Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value(maxQueued));
        // The spy has to exist before DataLoaded runs, as it records only signals emitted after
        // its construction.
        QSignalSpy l_loaded(mp_manager.get(), &TransferQueueManager::TransfersLoaded);

        mp_manager->DataLoaded();

        QCOMPARE(Settings::Read(SettingKey::UploadSlots), expectedSlots);
        QCOMPARE(Settings::Read(SettingKey::MaxQueuedUploadsPerUser), expectedMaxQueued);
        QCOMPARE(l_loaded.count(), 1);
    }

    void NoDataExcludesIniDownloads()
    {
        // Called twice to show that the second call adds no duplicate: the size checked below
        // stays one.
        mp_manager->NoData();
        mp_manager->NoData();

        const ItemSet l_extensions = g("excluded_download_extension");
        QCOMPARE(l_extensions.Size(), size_t(1));
        QCOMPARE(ItemPtr(l_extensions).AsString(), QStringLiteral(".ini"));
    }

    void FirstStartWithoutDataFileExcludesIni()
    {
        QTemporaryDir l_home;

        // The new temporary folder holds no such file, so loading takes the path of a first start.
        // init emptied the store, so both the exclusion and the slot count checked below come from
        // this call.
        mp_dataSaver->Load(l_home.filePath(QStringLiteral(".Quillfen")));

        QVERIFY(d["excluded_download_extension"]->HasItem(Value(".ini")).IsNotNull());
        QCOMPARE(Settings::Read(SettingKey::UploadSlots), QStringLiteral("1"));
    }

    void SavedDownloadComesBackWithoutItsRunOnlyRecordsButWithItsRefusal()
    {
        const ItemPtr l_entry = d["download_entry"]->NewItem();
        l_entry += d["user"]->GetItem(Value("alice"));
        l_entry += d["file_name"]->GetItem(Value("song.mp3"));
        l_entry += d["remote_folder"]->GetItem(Value("music\\rock"));
        l_entry += d["file_size"]->GetItem(Value("1234"));
        l_entry += d["download_entry_status"]->GetItem(Value("aborted"));
        l_entry += d["download_order"]->GetItem(Value("7"));
        l_entry += d["subfolder_save_level"]->GetItem(Value("0"));
        l_entry += d["place_in_line"]->GetItem(Value("3"));
        // Linked from the reason's side, unlike the lines above; the loaded entry still reads it
        // as its own property.
        d["denial_reason"]->GetItem(Value("busy")) += l_entry;
        const ItemPtr l_upload = AddUpload("queued");
        l_upload += d["user"]->GetItem(Value("bob"));
        // Serves two checks after loading: it must survive the save, and ".ini" must not appear
        // beside it.
        d["excluded_download_extension"]->GetItem(Value(".mp4"));
        QTemporaryDir l_home;
        const QString l_path = l_home.filePath(QStringLiteral(".Quillfen"));

        mp_dataSaver->Save(l_path);
        // Empties the store so that whatever the checks find can only have come from the file.
        d.RemoveAllItems();
        mp_dataSaver->Load(l_path);

        const ItemSet l_entries = g("download_entry");
        QCOMPARE(l_entries.Size(), size_t(1));
        const ItemPtr l_loaded = l_entries;
        QCOMPARE(l_loaded["user"].AsString(), QStringLiteral("alice"));
        QCOMPARE(l_loaded["file_name"].AsString(), QStringLiteral("song.mp3"));
        QCOMPARE(l_loaded["remote_folder"].AsString(), QStringLiteral("music\\rock"));
        QCOMPARE(l_loaded["file_size"].AsString(), QStringLiteral("1234"));
        // Nothing runs after a start: an aborted download waits in the queue again.
        QCOMPARE(l_loaded["download_entry_status"].AsString(), QStringLiteral("queued"));
        QCOMPARE(l_loaded["download_order"].AsString(), QStringLiteral("7"));
        QCOMPARE(l_loaded["subfolder_save_level"].AsString(), QStringLiteral("0"));
        QVERIFY(l_loaded["place_in_line"].IsNull());
        // The peer's last refusal stays its cause, so that it reads the same after the restart.
        QCOMPARE(l_loaded["denial_reason"].AsString(), QStringLiteral("busy"));
        QCOMPARE(d["upload_entry"]->ItemCount(), size_t(0));
        QVERIFY(d["excluded_download_extension"]->HasItem(Value(".mp4")).IsNotNull());
        // A loaded file is no first start.
        QVERIFY(d["excluded_download_extension"]->HasItem(Value(".ini")).IsNull());
    }

    void UploadCounts()
    {
        AddUpload("queued");
        AddUpload("queued");
        AddUpload("uploading");
        AddUpload("complete");
        // The mark belongs to the status item, so it counts for the "uploading" entry added before
        // it as well as for the "requesting" one added after it. Those two make the active count
        // 2; the complete upload is in neither count.
        d["upload_entry_status"]->GetItem(Value("uploading")) += d["is_active"]->GetGlobalNullItem();
        d["upload_entry_status"]->GetItem(Value("requesting")) += d["is_active"]->GetGlobalNullItem();
        AddUpload("requesting");

        QCOMPARE(mp_manager->QueuedUploadCount(), 2);
        QCOMPARE(mp_manager->ActiveUploadCount(), 2);
    }

    void FinishUploadsAndQuit_data()
    {
        // clang-format off
        QTest::addColumn<QString>("finish");
        // -1: no change in this run; below it, a change stamped ahead of the clock (set back since)
        QTest::addColumn<int>("secondsSinceLastChange");
        QTest::addColumn<QString>("uploadStatus");        // empty: no upload
        QTest::addColumn<bool>("quits");

        QTest::newRow("off") << "no" << 400 << "" << false;
        QTest::newRow("unset") << "" << 400 << "" << false;
        // The quiet time must exceed 300 seconds: 301 quits, while exactly 300 in the next row
        // does not.
        QTest::newRow("quiet long enough") << "yes" << 301 << "" << true;
        QTest::newRow("quiet only five minutes") << "yes" << 300 << "" << false;
        QTest::newRow("one still queued") << "yes" << 400 << "queued" << false;
        QTest::newRow("one still uploading") << "yes" << 400 << "uploading" << false;
        QTest::newRow("finished ones do not count") << "yes" << 400 << "complete" << true;
        // The switch and the tick stamp the time; until then nothing has been counted.
        QTest::newRow("no upload change this run") << "yes" << -1 << "" << false;
        // The negative value puts the stamp 86400 seconds after the test's time. Such a stamp
        // counts as quiet long enough, as otherwise the quit would wait until the clock caught up.
        QTest::newRow("clock set back a day") << "yes" << -86400 << "" << true;
        QTest::newRow("clock set back a day, one still queued") << "yes" << -86400 << "queued" << false;
        // clang-format on
    }

    void FinishUploadsAndQuit()
    {
        QFETCH(QString, finish);
        QFETCH(int, secondsSinceLastChange);
        QFETCH(QString, uploadStatus);
        QFETCH(bool, quits);
        d["upload_entry_status"]->GetItem(Value("uploading")) += d["is_active"]->GetGlobalNullItem();
        // A fixed time makes the limits exact: 301 seconds before 13:05:09 is 13:00:08, and 300
        // seconds before it is 13:00:09.
        const QDateTime l_now = QDateTime::fromString(QStringLiteral("Tue Jan 15 13:05:09 2013"), Qt::TextDate);
        // The switch stamps the manager's time.
        mp_manager->SetClock([l_now] { return l_now; });
        if (!finish.isEmpty())
            Settings::Write(SettingKey::FinishUploadsAndQuit, Value(finish), kRunOnly);
        // Must follow the switch, whose own stamp this one replaces. In the -1 row the switch's
        // stamp stays, so no time has passed and the manager must not quit.
        if (secondsSinceLastChange != -1)
            Settings::Write(SettingKey::LastUploadStateChange,
                            Value(TransferDateTime::ToText(l_now.addSecs(-secondsSinceLastChange))), kRunOnly);
        if (!uploadStatus.isEmpty())
            AddUpload(uploadStatus.toUtf8().constData());

        // The answer is kept and the real clock restored before comparing, because a failing
        // QCOMPARE returns at once and would leave the fixed time to later tests.
        const bool l_quits = mp_manager->IsReadyToFinishAndQuit(l_now);
        mp_manager->SetClock([] { return Clock::Now(); });
        QCOMPARE(l_quits, quits);
    }

    // Last: once the application is told to exit, no later event loop of this thread runs.
    void HalfMinuteTickEndsTheEventLoop()
    {
        Settings::Write(SettingKey::FinishUploadsAndQuit, Value("yes"), kRunOnly);
        Settings::Write(SettingKey::LastUploadStateChange,
                        Value(TransferDateTime::ToText(QDateTime::currentDateTime().addSecs(-301))), kRunOnly);
        QEventLoop l_loop;
        TransferQueueManager* const lp_manager = mp_manager.get();
        // The zero timer makes the tick run inside l_loop.exec(); an exit requested before the
        // loop starts would not end it. The inner timer is the way out when the tick does nothing:
        // it ends the loop with 1 instead of letting the test hang.
        QTimer::singleShot(0, &l_loop, [&l_loop, lp_manager] {
            lp_manager->EveryHalfMinute();
            // Only reached when the tick did not end the loop.
            QTimer::singleShot(0, &l_loop, [&l_loop] { l_loop.exit(1); });
        });

        // 0 means the tick ended the loop, 1 that the fallback timer had to.
        QCOMPARE(l_loop.exec(), 0);
    }
};

// Supplies a QCoreApplication without a GUI, which the timers and the event loop of the last test
// need.
QTEST_GUILESS_MAIN(TestTransferQueueManager)
#include "tst_TransferQueueManager.moc"
