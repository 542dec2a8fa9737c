/*
 * Exercises the shares manager as a whole: the tables it declares, the numbering of shared roots,
 * what a save and load keep of them, and rescans, including two that are interrupted. To interrupt
 * one, a helper blocks the walk's thread in its progress hook, while a timer on the test's own
 * thread runs a quit or a deletion from inside the rescan's wait. The tables are emptied before
 * each test but the manager lives on between them, so the test that deletes it has to stay last.
 */
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/ShareAccess.h"
#include "tests/support/ShareManagers.h"

#include <atomic>
#include <functional>
#include <memory>

namespace {

using Access = TestSupport::ShareAccess;
using TestSupport::AccessOf;

// Holds the rescan's walk at its first folder until the window's thread, turning in the rescan's
// wait, has run the action.
class HoldRescanWalk final
{
public:
    // The hook runs on the walk's thread, the ticker on the thread that builds this object, so the
    // object must exist before the rescan starts.
    HoldRescanWalk(SharedFoldersManager& i_manager, std::function<void()> i_action)
        : m_manager(i_manager)
    {
        m_manager.RescanScanner().SetProgressHook([this](const QString&) {
            if (++m_folders == 1) {
                // The arrival is told before the wait begins; in the other order both threads
                // would wait for each other. Later calls count 2, 3 and so on and pass straight
                // through, so a second rescan under the same hook is not held.
                m_reached.release();
                m_go.acquire();
            }
        });
        QObject::connect(&m_ticker, &QTimer::timeout, [this, i_action] {
            // A blocking acquire would stop the very event loop the rescan waits in, so an early
            // tick just returns and the next one looks again.
            if (m_done || !m_reached.tryAcquire())
                return;
            // Set ahead of the action, so that a tick from a loop turned inside the action cannot
            // run it twice.
            m_done = true;
            // Let the walk go first: the manager's end waits for its thread.
            m_go.release();
            i_action();
        });
        m_ticker.start(0);
    }
    ~HoldRescanWalk()
    {
        // If the action never ran, the walk may still be blocked, or may yet reach the hook; the
        // permit lets it through in both cases.
        if (!m_done)
            m_go.release();
        // Only addresses are compared, as the action may have deleted the manager. A living one
        // must drop the hook, which captures this object.
        if (sharedFoldersManager == &m_manager)
            m_manager.RescanScanner().SetProgressHook(nullptr);
    }

    bool m_done = false;

private:
    SharedFoldersManager& m_manager;
    QTimer m_ticker;
    QSemaphore m_reached;
    QSemaphore m_go;
    std::atomic<int> m_folders{0};
};

}

class TestSharedFolders final : public QObject, private TestSupport::ShareManagers
{
    Q_OBJECT

private slots:
    void initTestCase() { StartShareManagers(); }

    void cleanupTestCase()
    {
        StopShareManagers();
        QCOMPARE(sharedFoldersManager, nullptr);
    }

    void init()
    {
        d.RemoveAllItems();
        // The counter holds the next root's number, so each test numbers its roots from 1.
        Settings::Write(SettingKey::SharedFolderCounter, Value("1"));
    }

    void ConstructorDeclaresTheShareSchema()
    {
        QCOMPARE(sharedFoldersManager, mp_manager);
        for (const char* lp_type : {"shared_folder", "shared_public", "shared_userlist", "unshared", "search_token",
                                    "user_share_file_name", "shared_folder_id"})
            QVERIFY2(d.HasType(lp_type), lp_type);
        // A root has one id and an id one root; folders and roots are many to many.
        const RelationInfo l_id = d["shared_folder"]->GetRelation(d["shared_folder_id"]);
        QCOMPARE(l_id.m_thisEnd, One);
        QCOMPARE(l_id.m_otherEnd, One);
        const RelationInfo l_folders = d["shared_file_folder"]->GetRelation(d["shared_folder"]);
        QCOMPARE(l_folders.m_thisEnd, Many);
        QCOMPARE(l_folders.m_otherEnd, Many);
        QVERIFY(d["shared_file"]->IsRelated(d["mpeg_version"]));
        QVERIFY(d["user"]->IsRelated(d["unshared"]));
    }

    void AddSharedFolderNumbersANewRootOnce()
    {
        const ItemPtr l_music = mp_manager->AddSharedFolder(QStringLiteral("/home/me/Music"));
        const ItemPtr l_again = mp_manager->AddSharedFolder(QStringLiteral("/home/me/Music"));
        const ItemPtr l_books = mp_manager->AddSharedFolder(QStringLiteral("/home/me/Books"));

        QCOMPARE(l_again, l_music);
        QCOMPARE(l_music["shared_folder_id"].AsString(), QStringLiteral("[1]Music"));
        QCOMPARE(l_books["shared_folder_id"].AsString(), QStringLiteral("[2]Books"));
        // Music took 1 and Books 2, which leaves 3; asking for Music again used no number.
        QCOMPARE(Settings::Read(SettingKey::SharedFolderCounter), QStringLiteral("3"));
    }

    void RootsAndTheirAccessAreSaved()
    {
        const ItemPtr l_root = mp_manager->AddSharedFolder(QStringLiteral("/home/me/Music"));
        l_root += d["shared_public"]->GetGlobalNullItem();
        l_root += d["user_list_group"]->GetItem(Value("friends"));
        d["user"]->GetItem(Value("bob")) += d["unshared"]->GetGlobalNullItem();
        QTemporaryDir l_home;
        const QString l_path = l_home.filePath(QStringLiteral(".Quillfen"));

        mp_dataSaver->Save(l_path);
        // Emptying the tables means that the records found below came from the file.
        d.RemoveAllItems();
        mp_dataSaver->Load(l_path);

        const ItemPtr l_loaded = d["shared_folder"]->HasItem(Value("/home/me/Music"));
        QVERIFY(l_loaded.IsNotNull());
        QCOMPARE(l_loaded["shared_folder_id"].AsString(), QStringLiteral("[1]Music"));
        const Access l_access = AccessOf(l_loaded);
        QVERIFY(l_access.m_public);
        QCOMPARE(l_access.m_groups, QStringList({"friends"}));
        QVERIFY(d["user"]->HasItem(Value("bob")).IsConnected("unshared"));
        QCOMPARE(Settings::Read(SettingKey::SharedFolderCounter), QStringLiteral("2"));
    }

    void RescanSharesReports()
    {
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);

        mp_manager->RescanShares();

        // The signal is counted with no wait in between, so the report has to come before
        // RescanShares returns.
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(l_spy.first(), QVariantList({0, 0}));
    }

    // A quit cuts the rescan's wait short: no report, and the next rescan, asked while the first may
    // still be merging, reports alone and in full.
    void QuitDuringARescanLeavesItUnreported()
    {
        QTemporaryDir l_tree;
        QFile l_file(l_tree.filePath("a.txt"));
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        l_file.close();
        d["shared_folder"]->NewItem(Value(l_tree.path()));
        HoldRescanWalk l_hold(*mp_manager, [] { QCoreApplication::exit(); });
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);

        mp_manager->RescanShares();

        // Shows that the quit really came during the walk; otherwise the missing report would
        // prove nothing about it.
        QVERIFY(l_hold.m_done);
        QCOMPARE(l_spy.count(), 0);
        // Only the application's own loop clears the quit for the loops that follow.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
        mp_manager->RescanShares();
        QCOMPARE(l_spy.count(), 1);
        QCOMPARE(l_spy.first(), QVariantList({0, 0}));
        QVERIFY(!mp_manager->IsMerging());
        // Two rescans went over the same file, yet it has a single record.
        QCOMPARE(d["shared_file"]->ItemCount(), size_t(1));
    }

    // Last: it deletes the manager.
    void DeletingTheManagerDuringARescan()
    {
        QTemporaryDir l_tree;
        QFile l_file(l_tree.filePath("a.txt"));
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        l_file.close();
        d["shared_folder"]->NewItem(Value(l_tree.path()));
        HoldRescanWalk l_hold(*mp_manager, [this] {
            // This runs while the manager's own RescanShares is still on the stack, so that call
            // must return without touching its members.
            delete mp_manager;
            mp_manager = nullptr;
        });
        QSignalSpy l_spy(mp_manager, &SharedFoldersManager::SharedFilesRescanned);

        mp_manager->RescanShares();

        QVERIFY(l_hold.m_done);
        // The helper's destructor relies on this null to leave the deleted manager alone.
        QCOMPARE(sharedFoldersManager, nullptr);
        QCOMPARE(l_spy.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSharedFolders)
#include "tst_SharedFolders.moc"
