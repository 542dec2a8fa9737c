#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/UnsentPeerMessages.h"
#include "tests/support/WireBytes.h"
#include "transfers/TransferDateTime.h"
#include "transfers/TransferQueueManager.h"
#include "transfers/UploadThread.h"
#include "tests/support/TestSeeds.h"

#include <algorithm>
#include <map>
#include <random>
#include <memory>

namespace {

constexpr int kSharedFiles = 171;
const QDateTime kStart = QDateTime(QDate(2013, 1, 15), QTime(13, 5, 9));

using TestSupport::Str;
using TestSupport::U32;

void SetOnline(const QString& i_user)
{
    d["user"]->GetItem(Value(i_user)).NewItem("is_online");
}

}

// The upload queue of the transfer queue manager, with the peer messenger holding back what it would
// send (no peer is connected) and a share of small files on disk.
class TestUploadQueue final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

private:
    QTemporaryDir m_share;
    QDateTime m_now = kStart;
    LogRecorder m_log;

    // The file's path as a peer asks for it: the local path with backslashes.
    QString PeerPath(int i_file) const
    {
        return QString(m_share.path() + QStringLiteral("/f%1.bin").arg(i_file))
            .replace(QLatin1Char('/'), QLatin1Char('\\'));
    }

    ItemPtr Request(const QString& i_user, int i_file)
    {
        mp_manager->OnQueueUploadRequested(i_user, PeerPath(i_file));
        return Entry(i_user, i_file);
    }

    ItemPtr Entry(const QString& i_user, int i_file) const
    {
        const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
        const ItemPtr l_name = d["filename_as_requested"]->HasItem(Value(PeerPath(i_file)));
        if (l_user.IsNull() || l_name.IsNull())
            return ItemPtr();
        return l_user.GetItems("upload_entry").Connected(l_name);
    }

    static QString StatusOf(ItemPtr i_upload) { return i_upload["upload_entry_status"].AsString(); }
    static int PlaceOf(ItemPtr i_upload) { return i_upload["effective_upload_order"].AsInt(); }

    QList<QByteArray> Sent(const QString& i_user) const { return TestSupport::UnsentPeerMessages(i_user); }
    QByteArray LastSent(const QString& i_user) const
    {
        const QList<QByteArray> l_sent = Sent(i_user);
        return l_sent.isEmpty() ? QByteArray() : l_sent.last();
    }

    QByteArray Denial(int i_file, const QString& i_reason) const
    {
        return U32(50) + Str(PeerPath(i_file)) + Str(i_reason);
    }

    // What the worker's completion report does, without a worker.
    void Finish(ItemPtr i_upload)
    {
        mp_manager->SetUploadEntryStatus(i_upload, QStringLiteral("complete"));
        mp_manager->StartNewUploads();
    }

private slots:
    void initTestCase()
    {
        StartManagers();
        mp_manager->SetClock([this] { return m_now; });
        for (int l_file = 0; l_file < kSharedFiles; ++l_file) {
            QFile l_data(m_share.filePath(QStringLiteral("f%1.bin").arg(l_file)));
            QVERIFY(l_data.open(QIODevice::WriteOnly));
            l_data.write(QByteArray(10, 'x'));
        }
        SetLogSink(&m_log);
    }

    void cleanupTestCase()
    {
        SetLogSink(nullptr);
        for (const ItemPtr& l_upload : g("upload_entry"))
            mp_manager->RemoveUpload(l_upload);
        StopManagers();
    }

    void init()
    {
        for (const ItemPtr& l_upload : g("upload_entry"))
            mp_manager->RemoveUpload(l_upload);
        d.RemoveAllItems();
        mp_manager->DataLoaded();
        m_now = kStart;
        sharedFoldersManager->AddSharedFolder(m_share.path()).NewItem("shared_public");
        m_log.m_lines.clear();
    }

    void cleanup()
    {
        mp_manager->SetQueuedUploadLimit(TransferQueueManager::kMaxQueuedUploads);
        mp_manager->SetWaitingQueueRequestLimits(TransferQueueManager::kMaxWaitingQueueRequests,
                                                 TransferQueueManager::kMaxWaitingQueueRequestBytes);
        mp_manager->SetQueueRequestSlice(TransferQueueManager::kQueueRequestSliceMs);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // One slot, A uploading, B1 and C1 waiting: when A finishes, B1 starts as number 0, C1 is 1, and
    // a new entry of D is 2, which D is told when it asks.
    void QueueOrderExample()
    {
        for (const char* lp_user : {"A", "B", "C", "D"})
            SetOnline(QString::fromLatin1(lp_user));
        const ItemPtr l_a = Request(QStringLiteral("A"), 0);
        QCOMPARE(StatusOf(l_a), QStringLiteral("requesting"));
        QCOMPARE(PlaceOf(l_a), 0);
        const ItemPtr l_b1 = Request(QStringLiteral("B"), 1);
        const ItemPtr l_c1 = Request(QStringLiteral("C"), 2);
        QCOMPARE(StatusOf(l_b1), QStringLiteral("queued"));
        QCOMPARE(StatusOf(l_c1), QStringLiteral("queued"));

        Finish(l_a);

        QCOMPARE(StatusOf(l_b1), QStringLiteral("requesting"));
        QCOMPARE(PlaceOf(l_b1), 0);
        QCOMPARE(StatusOf(l_c1), QStringLiteral("queued"));
        QCOMPARE(PlaceOf(l_c1), 1);
        const ItemPtr l_d = Request(QStringLiteral("D"), 3);
        QCOMPARE(PlaceOf(l_d), 2);
        mp_manager->OnUploadPlaceInLineRequested(QStringLiteral("D"), PeerPath(3));
        QCOMPARE(LastSent(QStringLiteral("D")), U32(44) + Str(PeerPath(3)) + U32(2));
        // B was asked to take its file: the transfer request names the file and its size.
        QVERIFY(LastSent(QStringLiteral("B")).startsWith(U32(40) + U32(1)));
        QVERIFY(LastSent(QStringLiteral("B")).contains(Str(PeerPath(1))));
    }

    void HigherPriorityGoesFirst()
    {
        const ItemPtr l_plain = Request(QStringLiteral("plain"), 0);
        const ItemPtr l_other = Request(QStringLiteral("other"), 1);
        const ItemPtr l_group = d["user_list_group"]->GetItem(Value("friends"));
        l_group += d["group_download_priority"]->GetItem(Value("5"));
        d["user"]->GetItem(Value("friend")).NewItem("in_user_list") += l_group;
        const ItemPtr l_friend = Request(QStringLiteral("friend"), 2);

        QCOMPARE(PlaceOf(l_friend), 1);
        QCOMPARE(PlaceOf(l_plain), 2);
        QCOMPARE(PlaceOf(l_other), 3);
        QVERIFY(mp_manager->UploadEntrySortCompare(l_friend, l_plain));
        QVERIFY(!mp_manager->UploadEntrySortCompare(l_plain, l_friend));

        // At equal priority a privileged user goes before earlier arrivals; a negative priority is 0.
        d["user"]->GetItem(Value("vip")).NewItem("is_privileged");
        const ItemPtr l_vip = Request(QStringLiteral("vip"), 3);
        QCOMPARE(PlaceOf(l_friend), 1);
        QCOMPARE(PlaceOf(l_vip), 2);
        QCOMPARE(PlaceOf(l_plain), 3);
        const ItemPtr l_sulky = d["user_list_group"]->GetItem(Value("sulky"));
        l_sulky += d["group_download_priority"]->GetItem(Value("-3"));
        d["user"]->GetItem(Value("grump")).NewItem("in_user_list") += l_sulky;
        QCOMPARE(mp_manager->GetUserGroupDownloadPriority(d["user"]->HasItem(Value("grump"))), 0);
    }

    void TenQueuedFilesMakeTheEleventhTooMany()
    {
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("10"));
        const QString l_user = QStringLiteral("greedy");
        for (int l_file = 0; l_file < 10; ++l_file)
            QCOMPARE(StatusOf(Request(l_user, l_file)), QStringLiteral("queued"));

        QVERIFY(Request(l_user, 10).IsNull());
        QCOMPARE(LastSent(l_user), Denial(10, QStringLiteral("Too many files")));
        QVERIFY(
            m_log.m_lines.contains(QStringLiteral("Transfer Queue: Denied, too many files already queued by user")));
    }

    // Names cost nothing: a stranger giving a new one for every request is bounded by the queue's
    // size, and at a full queue by his address's share. Each refused name is told why, and no more
    // users are watched than uploads were queued; addresses cost, and a new one is let in at the cost
    // of one above its share.
    void MadeUpNamesAreBounded_data()
    {
        QTest::addColumn<bool>("oneAddress");
        QTest::newRow("one address") << true;
        QTest::newRow("many addresses") << false;
    }

    void MadeUpNamesAreBounded()
    {
        QFETCH(bool, oneAddress);
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("3"));
        mp_manager->SetQueuedUploadLimit(5);
        constexpr int kNames = 8;
        for (int l_name = 0; l_name < kNames; ++l_name) {
            const QString l_user = QStringLiteral("made-up %1").arg(l_name);
            const QString l_address = oneAddress ? QStringLiteral("10.0.0.9") : QStringLiteral("10.0.1.%1").arg(l_name);
            mp_manager->OnQueueUploadRequestedFrom(l_user, PeerPath(l_name), l_address);
            if (l_name < 5 || !oneAddress) {
                QCOMPARE(StatusOf(Entry(l_user, l_name)), QStringLiteral("queued"));
            } else {
                QVERIFY(Entry(l_user, l_name).IsNull());
                QCOMPARE(LastSent(l_user), Denial(l_name, QStringLiteral("Too many files")));
            }
            QCOMPARE(mp_manager->QueuedUploadCount(), std::min(l_name + 1, 5));
        }
        // Each name left out was told once: refused at one address; at many, a newcomer address's
        // share is never zero, and one above its share gave way for each.
        int l_leftOut = 0;
        for (int l_name = 0; l_name < kNames; ++l_name) {
            const QString l_user = QStringLiteral("made-up %1").arg(l_name);
            if (Entry(l_user, l_name).IsNull()) {
                QCOMPARE(Sent(l_user), QList<QByteArray>{Denial(l_name, QStringLiteral("Too many files"))});
                ++l_leftOut;
            }
        }
        QCOMPARE(l_leftOut, kNames - 5);
        // Watched: one name an address, or those queued.
        QCOMPARE(d["is_tracked"]->GetItems().GetItems("user").Size(), size_t(oneAddress ? 5 : kNames));
        if (!oneAddress)
            return;

        // A finished entry of the stranger asked for again counts as well.
        const ItemPtr l_first = Entry(QStringLiteral("made-up 0"), 0);
        mp_manager->SetUploadEntryStatus(l_first, QStringLiteral("aborted"));
        mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("made-up 9"), PeerPath(9),
                                               oneAddress ? QStringLiteral("10.0.0.9") : QStringLiteral("10.0.1.9"));
        mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("made-up 0"), PeerPath(0),
                                               oneAddress ? QStringLiteral("10.0.0.9") : QStringLiteral("10.0.1.0"));
        QCOMPARE(StatusOf(l_first), QStringLiteral("aborted"));
        QCOMPARE(LastSent(QStringLiteral("made-up 0")), Denial(0, QStringLiteral("Too many files")));
        if (!oneAddress)
            return;
        // Another address still gets in while the first one is full.
        const QString l_other = QStringLiteral("neighbour");
        mp_manager->OnQueueUploadRequestedFrom(l_other, PeerPath(0), QStringLiteral("10.0.0.10"));
        QCOMPARE(StatusOf(Entry(l_other, 0)), QStringLiteral("queued"));
    }

    // Three accounts behind one address queue 170 files each; a neighbour behind that address queues
    // his one file all the same while the queue has room.
    void NeighbourQueuesWhileTheTotalHasRoom()
    {
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("200"));
        const QString l_address = QStringLiteral("10.0.0.9");
        for (const char* lp_user : {"first", "second", "third"}) {
            for (int l_file = 0; l_file < 170; ++l_file)
                mp_manager->OnQueueUploadRequestedFrom(QString::fromLatin1(lp_user), PeerPath(l_file), l_address);
        }
        QCOMPARE(mp_manager->QueuedUploadCount(), 510);
        mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("neighbour"), PeerPath(170), l_address);
        QCOMPARE(StatusOf(Entry(QStringLiteral("neighbour"), 170)), QStringLiteral("queued"));
        QVERIFY(Sent(QStringLiteral("neighbour")).isEmpty());
    }

    // Requests that came faster than a turn takes them wait in line, bounded all together. At a full
    // line the one furthest above its share gives way: the flooder's newest requests, never the
    // neighbour's, behind his address or elsewhere, and a requester above his share is refused. Each refused
    // request is told so in the words the peer knows. Run twice: what was taken in is counted off.
    void WaitingRequestsGiveWayToTheNeighbour_data()
    {
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QList<int>>("denied");
        QStringList l_flood;
        for (int l_index = 0; l_index < 6; ++l_index)
            l_flood << QStringLiteral("flooder@10.0.0.9");
        QTest::newRow("a neighbour behind the flooder's address")
            << (l_flood + QStringList{"neighbour@10.0.0.9"}) << QList<int>{3, 4, 5};
        QTest::newRow("a newcomer at another address")
            << (l_flood + QStringList{"newcomer@10.0.0.8"}) << QList<int>{3, 4, 5};
        // A newcomer's share is never zero: of those as far above their share, the newest gives way.
        QTest::newRow("a fifth address") << QStringList{"a@10.0.0.1", "b@10.0.0.2", "c@10.0.0.3", "d@10.0.0.4",
                                                        "e@10.0.0.5"}
                                         << QList<int>{3};
        QTest::newRow("as many as anyone else")
            << QStringList{"a@10.0.0.1", "b@10.0.0.2", "c@10.0.0.3", "d@10.0.0.4", "a@10.0.0.1"} << QList<int>{4};
    }

    void WaitingRequestsGiveWayToTheNeighbour()
    {
        QFETCH(QStringList, requests);
        QFETCH(QList<int>, denied);
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("50"));
        mp_manager->SetQueueRequestSlice(0);
        mp_manager->SetWaitingQueueRequestLimits(4, TransferQueueManager::kMaxWaitingQueueRequestBytes);
        for (int l_pass = 0; l_pass < 2; ++l_pass) {
            const int l_first = 10 * l_pass;
            for (int l_index = 0; l_index < requests.size(); ++l_index) {
                const QStringList l_parts = requests[l_index].split(QLatin1Char('@'));
                mp_manager->OnQueueUploadRequestedOver(l_parts[0], PeerPath(l_first + l_index), l_parts[1]);
            }
            QCOMPARE(mp_manager->WaitingQueueRequestCount(), 4);
            QTRY_COMPARE(mp_manager->WaitingQueueRequestCount(), 0);
            for (int l_index = 0; l_index < requests.size(); ++l_index) {
                const QString l_user = requests[l_index].section(QLatin1Char('@'), 0, 0);
                const QByteArray l_denial = Denial(l_first + l_index, QStringLiteral("Too many files"));
                const QString l_row = QStringLiteral("pass %1, request %2").arg(l_pass).arg(l_index);
                if (denied.contains(l_index)) {
                    QVERIFY2(Entry(l_user, l_first + l_index).IsNull(), qPrintable(l_row));
                    QVERIFY2(Sent(l_user).contains(l_denial), qPrintable(l_row));
                } else {
                    QCOMPARE(StatusOf(Entry(l_user, l_first + l_index)), QStringLiteral("queued"));
                    QVERIFY2(!Sent(l_user).contains(l_denial), qPrintable(l_row));
                }
            }
        }
    }

    // A place in line asked for while the file's queue request still waits is answered once the
    // request is taken in.
    void PlaceAskedWhileTheRequestWaits()
    {
        mp_manager->SetQueueRequestSlice(0);
        const QString l_user = QStringLiteral("asker");
        mp_manager->OnQueueUploadRequestedOver(l_user, PeerPath(1), QStringLiteral("10.0.0.9"));
        mp_manager->OnUploadPlaceInLineRequestedOver(l_user, PeerPath(1), QStringLiteral("10.0.0.9"));
        QVERIFY(Entry(l_user, 1).IsNull());
        QTRY_VERIFY(!Sent(l_user).isEmpty());
        QCOMPARE(Sent(l_user), QList<QByteArray>{U32(44) + Str(PeerPath(1)) + U32(quint32(PlaceOf(Entry(l_user, 1))))});
    }

    // A place-in-line request that gives way at a full line is answered at once, never dropped: with
    // the place when the file is queued, else with the refusal. Whatever stays in line is answered
    // when taken, and nothing twice.
    void PlaceInLineGivingWayIsAnswered_data()
    {
        QTest::addColumn<bool>("queuedGivesWay");
        QTest::newRow("the queued file's") << true;
        QTest::newRow("a file not queued") << false;
    }

    void PlaceInLineGivingWayIsAnswered()
    {
        QFETCH(bool, queuedGivesWay);
        mp_manager->SetQueueRequestSlice(0);
        mp_manager->SetWaitingQueueRequestLimits(3, TransferQueueManager::kMaxWaitingQueueRequestBytes);
        const QString l_asker = QStringLiteral("asker");
        const ItemPtr l_queued = Request(l_asker, 1);
        QCOMPARE(StatusOf(l_queued), QStringLiteral("queued"));
        const QByteArray l_place = U32(44) + Str(PeerPath(1)) + U32(quint32(PlaceOf(l_queued)));
        const QByteArray l_denial = Denial(2, QStringLiteral("Too many files"));
        // A request in line first, so that the places asked for wait too; then the newest of the
        // greedier address gives way to the newcomer's request.
        mp_manager->OnQueueUploadRequestedOver(QStringLiteral("first"), PeerPath(4), QStringLiteral("10.0.0.7"));
        const QList<int> l_files = queuedGivesWay ? QList<int>{2, 1} : QList<int>{1, 2};
        for (int l_file : l_files)
            mp_manager->OnUploadPlaceInLineRequestedOver(l_asker, PeerPath(l_file), QStringLiteral("10.0.0.9"));
        mp_manager->OnQueueUploadRequestedOver(QStringLiteral("newcomer"), PeerPath(5), QStringLiteral("10.0.0.8"));
        QCOMPARE(Sent(l_asker), QList<QByteArray>{queuedGivesWay ? l_place : l_denial});

        QTRY_COMPARE(mp_manager->WaitingQueueRequestCount(), 0);
        QCOMPARE(StatusOf(Entry(QStringLiteral("newcomer"), 5)), QStringLiteral("queued"));
        QCOMPARE(StatusOf(Entry(QStringLiteral("first"), 4)), QStringLiteral("queued"));
        const QList<QByteArray> l_sent = Sent(l_asker);
        QCOMPARE(l_sent.count(l_place), 1);
        QCOMPARE(l_sent.count(l_denial), queuedGivesWay ? 0 : 1);
        QCOMPARE(l_sent.size(), queuedGivesWay ? 1 : 2);
    }

    // Strangers that fill the whole queue from a few addresses do not lock everyone else out: a newcomer
    // from another address queues up to the per-user limit, each time at the cost of the newest entry
    // of the address holding the most, whose peer is told.
    void FullQueueMakesRoomForANewcomer()
    {
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("3"));
        mp_manager->SetQueuedUploadLimit(10);
        int l_file = 0;
        for (const char* lp_address : {"10.0.0.1", "10.0.0.2"}) {
            for (int l_name = 0; l_name < 5; ++l_name, ++l_file)
                mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("made-up %1").arg(l_file), PeerPath(l_file),
                                                       QString::fromLatin1(lp_address));
        }
        QCOMPARE(mp_manager->QueuedUploadCount(), 10);

        const QString l_newcomer = QStringLiteral("newcomer");
        for (int l_request = 0; l_request < 3; ++l_request)
            mp_manager->OnQueueUploadRequestedFrom(l_newcomer, PeerPath(20 + l_request), QStringLiteral("10.0.0.3"));

        for (int l_request = 0; l_request < 3; ++l_request)
            QCOMPARE(StatusOf(Entry(l_newcomer, 20 + l_request)), QStringLiteral("queued"));
        QCOMPARE(mp_manager->QueuedUploadCount(), 10);
        // The two addresses took turns, each giving up its newest name's entry.
        for (int l_dropped : {9, 4, 8}) {
            const QString l_user = QStringLiteral("made-up %1").arg(l_dropped);
            QVERIFY2(Entry(l_user, l_dropped).IsNull(), qPrintable(l_user));
            QCOMPARE(LastSent(l_user), Denial(l_dropped, QStringLiteral("Too many files")));
        }
        QCOMPARE(StatusOf(Entry(QStringLiteral("made-up 3"), 3)), QStringLiteral("queued"));
        // Past the per-user limit the newcomer is refused like anyone else, and nobody gives way.
        mp_manager->OnQueueUploadRequestedFrom(l_newcomer, PeerPath(23), QStringLiteral("10.0.0.3"));
        QVERIFY(Entry(l_newcomer, 23).IsNull());
        QCOMPARE(StatusOf(Entry(QStringLiteral("made-up 7"), 7)), QStringLiteral("queued"));
    }

    // A user at the per-user limit is refused whether the queue is full or not, and nobody gives way
    // to him, even from an address holding far more than his.
    void TheUsersLimitHoldsAtAFullQueue_data()
    {
        QTest::addColumn<int>("others");
        QTest::newRow("queue full") << 7;
        QTest::newRow("queue with room") << 5;
    }

    void TheUsersLimitHoldsAtAFullQueue()
    {
        QFETCH(int, others);
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("3"));
        mp_manager->SetQueuedUploadLimit(10);
        for (int l_file = 0; l_file < others; ++l_file)
            mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("made-up %1").arg(l_file), PeerPath(l_file),
                                                   QStringLiteral("10.0.0.1"));
        const QString l_user = QStringLiteral("modest");
        for (int l_file = 20; l_file < 23; ++l_file)
            mp_manager->OnQueueUploadRequestedFrom(l_user, PeerPath(l_file), QStringLiteral("10.0.0.3"));
        QCOMPARE(mp_manager->QueuedUploadCount(), others + 3);

        mp_manager->OnQueueUploadRequestedFrom(l_user, PeerPath(23), QStringLiteral("10.0.0.3"));
        QVERIFY(Entry(l_user, 23).IsNull());
        QCOMPARE(LastSent(l_user), Denial(23, QStringLiteral("Too many files")));
        QCOMPARE(mp_manager->QueuedUploadCount(), others + 3);
        for (int l_file = 0; l_file < others; ++l_file) {
            const QString l_other = QStringLiteral("made-up %1").arg(l_file);
            QCOMPARE(StatusOf(Entry(l_other, l_file)), QStringLiteral("queued"));
            QVERIFY2(Sent(l_other).isEmpty(), qPrintable(l_other));
        }
    }

    // At a full queue the address holding the most queued entries gives way, counted as they are now:
    // entries that have left the queue (finished, aborted, started) no longer count for their address.
    void EntriesThatLeftTheQueueNoLongerCount_data()
    {
        QTest::addColumn<QString>("leftAs");
        QTest::newRow("finished") << "complete";
        QTest::newRow("aborted") << "aborted";
    }

    void EntriesThatLeftTheQueueNoLongerCount()
    {
        QFETCH(QString, leftAs);
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("3"));
        mp_manager->SetQueuedUploadLimit(6);
        // The first address queued five, the oldest three of which have left the queue since: it holds
        // two, the second address four.
        for (int l_file = 0; l_file < 5; ++l_file)
            mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("made-up %1").arg(l_file), PeerPath(l_file),
                                                   QStringLiteral("10.0.0.1"));
        for (int l_file = 0; l_file < 3; ++l_file)
            mp_manager->SetUploadEntryStatus(Entry(QStringLiteral("made-up %1").arg(l_file), l_file), leftAs);
        for (int l_file = 5; l_file < 9; ++l_file)
            mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("made-up %1").arg(l_file), PeerPath(l_file),
                                                   QStringLiteral("10.0.0.2"));
        QCOMPARE(mp_manager->QueuedUploadCount(), 6);

        mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("newcomer"), PeerPath(20), QStringLiteral("10.0.0.3"));
        QCOMPARE(StatusOf(Entry(QStringLiteral("newcomer"), 20)), QStringLiteral("queued"));
        // The second address's newest gave way; the first address's two stay.
        QVERIFY(Entry(QStringLiteral("made-up 8"), 8).IsNull());
        for (int l_file : {3, 4})
            QCOMPARE(StatusOf(Entry(QStringLiteral("made-up %1").arg(l_file), l_file)), QStringLiteral("queued"));
    }

    // The per-user limit holds at a full queue too: a user at his limit is refused, and nobody gives
    // way, however far below its share his address is.
    void PerUserLimitHoldsAtAFullQueue()
    {
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("3"));
        mp_manager->SetQueuedUploadLimit(10);
        for (int l_file = 0; l_file < 7; ++l_file)
            mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("made-up %1").arg(l_file / 3), PeerPath(l_file),
                                                   QStringLiteral("10.0.0.1"));
        const QString l_user = QStringLiteral("newcomer");
        for (int l_file = 20; l_file < 23; ++l_file)
            mp_manager->OnQueueUploadRequestedFrom(l_user, PeerPath(l_file), QStringLiteral("10.0.0.2"));
        QCOMPARE(mp_manager->QueuedUploadCount(), 10);

        mp_manager->OnQueueUploadRequestedFrom(l_user, PeerPath(23), QStringLiteral("10.0.0.2"));
        QVERIFY(Entry(l_user, 23).IsNull());
        QCOMPARE(LastSent(l_user), Denial(23, QStringLiteral("Too many files")));
        QCOMPARE(mp_manager->IndexedQueuedUploadCountFrom(QStringLiteral("10.0.0.1")), 7);
        QCOMPARE(mp_manager->QueuedUploadCount(), 10);
    }

    // Entries that leave the queue (started, finished, removed) leave the shares: an address is
    // judged by what it has queued now. Address A queued 4, 3 of which finished; B and C fill the
    // queue; A asking again is below its share and gets in at C's cost.
    void SharesCountOnlyWhatIsQueued()
    {
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("50"));
        mp_manager->SetQueuedUploadLimit(6);
        const QString l_a = QStringLiteral("10.0.0.1");
        for (int l_file = 0; l_file < 4; ++l_file)
            mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("usera"), PeerPath(l_file), l_a);
        for (int l_file = 0; l_file < 3; ++l_file)
            mp_manager->SetUploadEntryStatus(Entry(QStringLiteral("usera"), l_file), QStringLiteral("complete"));
        mp_manager->RemoveUpload(Entry(QStringLiteral("usera"), 0));
        QCOMPARE(mp_manager->IndexedQueuedUploadCountFrom(l_a), 1);
        for (int l_file = 10; l_file < 12; ++l_file)
            mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("userb"), PeerPath(l_file),
                                                   QStringLiteral("10.0.0.2"));
        for (int l_file = 20; l_file < 23; ++l_file)
            mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("userc"), PeerPath(l_file),
                                                   QStringLiteral("10.0.0.3"));
        QCOMPARE(mp_manager->QueuedUploadCount(), 6);

        mp_manager->OnQueueUploadRequestedFrom(QStringLiteral("usera"), PeerPath(4), l_a);
        QCOMPARE(StatusOf(Entry(QStringLiteral("usera"), 4)), QStringLiteral("queued"));
        QVERIFY(Entry(QStringLiteral("userc"), 22).IsNull());
        QCOMPARE(LastSent(QStringLiteral("userc")), Denial(22, QStringLiteral("Too many files")));
        QCOMPARE(mp_manager->IndexedQueuedUploadCountFrom(l_a), 2);
        QCOMPARE(mp_manager->IndexedQueuedUploadCountFrom(QStringLiteral("10.0.0.3")), 2);
    }

    // Random queue requests from many addresses and names against a small full queue, with entries
    // finishing and removed, against a plain count of the store: the queue and each user stay within
    // their bounds; the shares count exactly the queued entries of each address; a requester under
    // the per-user limit whose address would hold no more than an equal split is never refused.
    // QUILLFEN_TEST_SEED reruns one seed (tests/support/TestSeeds.h).
    void RandomRequestsAgainstModel_data() { AddSeedRows(6); }

    void RandomRequestsAgainstModel()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Pick = [&](int i_below) { return int(l_random() % quint32(i_below)); };
        const int l_perUser = 2 + Pick(4);
        const int l_bound = 6 + Pick(20);
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value(QString::number(l_perUser)));
        mp_manager->SetQueuedUploadLimit(l_bound);
        const int l_addresses = 2 + Pick(12);
        const auto AddressOf = [](int i_address) { return QStringLiteral("10.0.2.%1").arg(i_address); };
        const auto Queued = [] { return d["upload_entry_status"]->HasItem(Value("queued")).GetItems("upload_entry"); };
        int l_refused = 0;
        for (int l_step = 0; l_step < 400; ++l_step) {
            const QString l_where = QStringLiteral("seed %1 step %2").arg(seed).arg(l_step);
            const ItemSet l_queued = Queued();
            if (Pick(4) == 0 && !l_queued.Empty()) {
                ItemSet::ItemList l_list = l_queued.SortNumericBy("upload_order", true);
                const ItemPtr l_upload = l_list[size_t(Pick(int(l_list.size())))];
                if (Pick(2) == 0)
                    mp_manager->SetUploadEntryStatus(l_upload, QStringLiteral("complete"));
                else
                    mp_manager->RemoveUpload(l_upload);
            } else {
                const int l_address = Pick(3) == 0 ? Pick(l_addresses) : Pick(2);
                const QString l_user = QStringLiteral("u%1-%2").arg(l_address).arg(Pick(3));
                const int l_file = Pick(kSharedFiles);
                std::map<QString, int> l_byAddress;
                int l_ofUser = 0;
                for (const ItemPtr& l_upload : l_queued) {
                    ++l_byAddress[l_upload["upload_peer_address"].AsString()];
                    l_ofUser += l_upload["user"].AsString() == l_user ? 1 : 0;
                }
                const bool l_again = Entry(l_user, l_file).IsNotNull() && StatusOf(Entry(l_user, l_file)) == "queued";
                const int l_own = ++l_byAddress[AddressOf(l_address)];
                const bool l_withinShare = l_ofUser < l_perUser && l_own <= l_bound / int(l_byAddress.size());
                mp_manager->OnQueueUploadRequestedFrom(l_user, PeerPath(l_file), AddressOf(l_address));
                const ItemPtr l_entry = Entry(l_user, l_file);
                const bool l_in = l_entry.IsNotNull() && StatusOf(l_entry) == "queued";
                if (!l_in) {
                    ++l_refused;
                    QVERIFY2(!l_withinShare || l_again, qPrintable(l_where + " refused within its share"));
                }
            }
            // Nothing starts: the users are offline.
            const ItemSet l_now = Queued();
            QVERIFY2(int(l_now.Size()) <= l_bound, qPrintable(l_where));
            std::map<QString, int> l_byAddress;
            std::map<QString, int> l_byUser;
            for (const ItemPtr& l_upload : l_now) {
                ++l_byAddress[l_upload["upload_peer_address"].AsString()];
                QVERIFY2(++l_byUser[l_upload["user"].AsString()] <= l_perUser, qPrintable(l_where));
            }
            for (int l_address = 0; l_address < l_addresses; ++l_address)
                QVERIFY2(mp_manager->IndexedQueuedUploadCountFrom(AddressOf(l_address)) ==
                             l_byAddress[AddressOf(l_address)],
                         qPrintable(l_where + " the shares differ from the queue"));
        }
        QVERIFY(l_refused > 0);
    }

    // One running upload per address while someone from another address waits for a slot; slots that
    // nobody else could take go to the address's next entries rather than stay idle. Each request is
    // "user@address"; the first starts in the one slot, then the slots grow to `slotCount`.
    void OneRunningUploadPerAddress_data()
    {
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<int>("slotCount");
        QTest::addColumn<QStringList>("statuses");
        QTest::newRow("another address waits") << QStringList{"first@10.0.0.1", "second@10.0.0.1", "elsewhere@10.0.0.2"}
                                               << 2 << QStringList{"requesting", "queued", "requesting"};
        QTest::newRow("only one address waits") << QStringList{"first@10.0.0.1", "second@10.0.0.1", "third@10.0.0.1"}
                                                << 3 << QStringList{"requesting", "requesting", "requesting"};
        QTest::newRow("the other address first, then the slot left")
            << QStringList{"first@10.0.0.1", "second@10.0.0.1", "third@10.0.0.1", "elsewhere@10.0.0.2"} << 3
            << QStringList{"requesting", "requesting", "queued", "requesting"};
    }

    void OneRunningUploadPerAddress()
    {
        QFETCH(QStringList, requests);
        QFETCH(int, slotCount);
        QFETCH(QStringList, statuses);
        mp_manager->SetUploadSlots(1);
        for (int l_index = 0; l_index < requests.size(); ++l_index) {
            const QStringList l_parts = requests[l_index].split(QLatin1Char('@'));
            SetOnline(l_parts[0]);
            mp_manager->OnQueueUploadRequestedFrom(l_parts[0], PeerPath(l_index), l_parts[1]);
        }
        mp_manager->SetUploadSlots(slotCount);
        for (int l_index = 0; l_index < requests.size(); ++l_index)
            QCOMPARE(StatusOf(Entry(requests[l_index].section(QLatin1Char('@'), 0, 0), l_index)), statuses[l_index]);

        // Once the first is done, the next from its address takes the slot.
        Finish(Entry(requests[0].section(QLatin1Char('@'), 0, 0), 0));
        QCOMPARE(StatusOf(Entry(requests[1].section(QLatin1Char('@'), 0, 0), 1)), QStringLiteral("requesting"));
    }

    // Nothing running, two slots: of two entries from one address, the first starts and the second
    // waits while someone from another address can take the other slot.
    void StartedUploadMakesItsAddressBusy()
    {
        mp_manager->SetUploadSlots(1);
        const QStringList l_requests{"blocker@10.0.0.3", "first@10.0.0.1", "second@10.0.0.1", "elsewhere@10.0.0.2"};
        for (int l_index = 0; l_index < l_requests.size(); ++l_index) {
            const QStringList l_parts = l_requests[l_index].split(QLatin1Char('@'));
            SetOnline(l_parts[0]);
            mp_manager->OnQueueUploadRequestedFrom(l_parts[0], PeerPath(l_index), l_parts[1]);
        }
        // Done without starting another.
        mp_manager->SetUploadEntryStatus(Entry(QStringLiteral("blocker"), 0), QStringLiteral("complete"));
        QCOMPARE(mp_manager->ActiveUploadCount(), 0);
        mp_manager->SetUploadSlots(2);
        QCOMPARE(StatusOf(Entry(QStringLiteral("first"), 1)), QStringLiteral("requesting"));
        QCOMPARE(StatusOf(Entry(QStringLiteral("second"), 2)), QStringLiteral("queued"));
        QCOMPARE(StatusOf(Entry(QStringLiteral("elsewhere"), 3)), QStringLiteral("requesting"));
    }

    // A finished entry asked for again counts against the limit like a new one.
    void RequeueRespectsTheLimit()
    {
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("10"));
        const QString l_user = QStringLiteral("greedy");
        const ItemPtr l_done = Request(l_user, 10);
        mp_manager->SetUploadEntryStatus(l_done, QStringLiteral("complete"));
        for (int l_file = 0; l_file < 10; ++l_file)
            Request(l_user, l_file);

        Request(l_user, 10);

        QCOMPARE(StatusOf(l_done), QStringLiteral("complete"));
        QCOMPARE(LastSent(l_user), Denial(10, QStringLiteral("Too many files")));

        // Below the limit it is queued again with its old numbers.
        const QString l_order = l_done["upload_order"].AsString();
        mp_manager->RemoveUpload(Entry(l_user, 0));
        Request(l_user, 10);
        QCOMPARE(StatusOf(l_done), QStringLiteral("queued"));
        QCOMPARE(l_done["upload_order"].AsString(), l_order);
    }

    void TwoUploadsOfOneUserNeverRunTogether()
    {
        mp_manager->SetUploadSlots(2);
        SetOnline(QStringLiteral("fan"));
        const ItemPtr l_first = Request(QStringLiteral("fan"), 0);
        const ItemPtr l_second = Request(QStringLiteral("fan"), 1);
        QCOMPARE(StatusOf(l_first), QStringLiteral("requesting"));
        QCOMPARE(StatusOf(l_second), QStringLiteral("queued"));
        QCOMPARE(mp_manager->ActiveUploadCount(), 1);

        Finish(l_first);

        QCOMPARE(StatusOf(l_second), QStringLiteral("requesting"));
    }

    void UploadSlots()
    {
        for (const char* lp_user : {"u1", "u2", "u3"}) {
            SetOnline(QString::fromLatin1(lp_user));
            Request(QString::fromLatin1(lp_user), static_cast<int>(lp_user[1] - '0'));
        }
        QCOMPARE(mp_manager->ActiveUploadCount(), 1);
        mp_manager->SetUploadSlots(0);
        mp_manager->SetUploadSlots(100);
        QCOMPARE(Settings::Read(SettingKey::UploadSlots), QStringLiteral("1"));

        mp_manager->SetUploadSlots(3);

        QCOMPARE(mp_manager->ActiveUploadCount(), 3);
        // Fewer slots stop nothing.
        mp_manager->SetUploadSlots(1);
        QCOMPARE(mp_manager->ActiveUploadCount(), 3);
    }

    void FinishedEntriesOfOnePeerArePruned()
    {
        const QString l_user = QStringLiteral("collector");
        for (int l_file = 0; l_file < kSharedFiles; ++l_file)
            mp_manager->SetUploadEntryStatus(Request(l_user, l_file), QStringLiteral("complete"));

        const ItemSet l_entries = d["user"]->HasItem(Value(l_user)).GetItems("upload_entry");
        QVERIFY(l_entries.Size() <= size_t(TransferQueueManager::kMaxFinishedUploadsPerUser + 1));
        QVERIFY(Entry(l_user, 0).IsNull());
        QVERIFY(Entry(l_user, kSharedFiles - 1).IsNotNull());
    }

    // The local user offers a file: the peer is asked to queue a download of it first, and it waits here.
    void LocalUploadOffersTheFileFirst()
    {
        QVERIFY(!mp_manager->AddUpload(QStringLiteral("carl"), QStringLiteral("\\etc\\passwd")));
        QVERIFY(Sent(QStringLiteral("carl")).isEmpty());

        QVERIFY(mp_manager->AddUpload(QStringLiteral("carl"), PeerPath(0)));

        QCOMPARE(Sent(QStringLiteral("carl")).value(0),
                 U32(60) + Str(PeerPath(0)) + QByteArray("\x0a\0\0\0\0\0\0\0", 8));
        QCOMPARE(StatusOf(Entry(QStringLiteral("carl"), 0)), QStringLiteral("queued"));
        QVERIFY(mp_manager->AddUpload(QStringLiteral("carl"), PeerPath(0)));
        QCOMPARE(d["upload_entry"]->ItemCount(), size_t(1));
    }

    void NotSharedOrShuttingDown()
    {
        mp_manager->OnQueueUploadRequested(QStringLiteral("eve"), QStringLiteral("\\etc\\passwd"));
        QCOMPARE(LastSent(QStringLiteral("eve")),
                 U32(50) + Str(QStringLiteral("\\etc\\passwd")) + Str(QStringLiteral("File not shared.")));

        mp_manager->UnshareUser(QStringLiteral("eve"));
        Request(QStringLiteral("eve"), 0);
        QCOMPARE(LastSent(QStringLiteral("eve")), Denial(0, QStringLiteral("File not shared.")));
        mp_manager->ReshareUser(QStringLiteral("eve"));
        QCOMPARE(StatusOf(Request(QStringLiteral("eve"), 0)), QStringLiteral("queued"));

        mp_manager->SetFinishUploadsAndQuit(true);
        Request(QStringLiteral("eve"), 1);
        QCOMPARE(LastSent(QStringLiteral("eve")), Denial(1, QStringLiteral("Pending shutdown.")));
        mp_manager->SetFinishUploadsAndQuit(false);
    }

    void UnshareStopsAndRemovesEveryUploadOfTheUser()
    {
        SetOnline(QStringLiteral("eve"));
        Request(QStringLiteral("eve"), 0);
        Request(QStringLiteral("eve"), 1);
        SetOnline(QStringLiteral("bob"));
        const ItemPtr l_bob = Request(QStringLiteral("bob"), 2);

        mp_manager->UnshareUser(QStringLiteral("eve"));

        QCOMPARE(d["user"]->HasItem(Value("eve")).GetItems("upload_entry").Size(), size_t(0));
        QCOMPARE(LastSent(QStringLiteral("eve")), Denial(1, QStringLiteral("File not shared.")));
        QCOMPARE(StatusOf(l_bob), QStringLiteral("requesting"));
    }

    // Taking access away reaches uploads already waiting or running: each is denied as a new request
    // would be and removed, while a user who may still see the file keeps theirs.
    void AccessTakenAwayDeniesQueuedUploads_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("root made visible to the user list only") << QStringLiteral("list only");
        QTest::newRow("user removed from the list") << QStringLiteral("off the list");
        QTest::newRow("user removed from the group") << QStringLiteral("out of the group");
    }

    void AccessTakenAwayDeniesQueuedUploads()
    {
        QFETCH(QString, change);
        const ItemPtr l_root = d["shared_folder"]->HasItem(Value(m_share.path()));
        QVERIFY(l_root.IsNotNull());
        const ItemPtr l_group = d["user_list_group"]->GetItem(Value("friends"));
        const ItemPtr l_friendList = d["user"]->GetItem(Value("friend")).NewItem("in_user_list");
        l_friendList += l_group;
        // In the first row the guest is a stranger; in the others a list member who loses its place.
        ItemPtr l_guestList;
        if (change != QLatin1String("list only")) {
            l_guestList = d["user"]->GetItem(Value("guest")).NewItem("in_user_list");
            l_guestList += l_group;
        }
        if (change == QLatin1String("out of the group")) {
            l_root.Disconnect(std::string("shared_public"));
            l_root += l_group;
        } else if (change == QLatin1String("off the list")) {
            l_root.Disconnect(std::string("shared_public"));
            l_root.NewItem("shared_userlist");
        }
        QCoreApplication::sendPostedEvents();
        SetOnline(QStringLiteral("guest"));
        const ItemPtr l_running = Request(QStringLiteral("guest"), 0);
        const ItemPtr l_waiting = Request(QStringLiteral("guest"), 1);
        const ItemPtr l_kept = Request(QStringLiteral("friend"), 2);
        QCOMPARE(StatusOf(l_running), QStringLiteral("requesting"));
        QCOMPARE(StatusOf(l_waiting), QStringLiteral("queued"));
        QCOMPARE(StatusOf(l_kept), QStringLiteral("queued"));

        if (change == QLatin1String("list only")) {
            l_root.Disconnect(std::string("shared_public"));
            l_root.NewItem("shared_userlist");
        } else if (change == QLatin1String("off the list")) {
            l_guestList.Remove();
        } else {
            l_guestList.Disconnect(l_group);
        }
        QCoreApplication::sendPostedEvents();

        QCOMPARE(d["user"]->HasItem(Value("guest")).GetItems("upload_entry").Size(), size_t(0));
        const QList<QByteArray> l_sent = Sent(QStringLiteral("guest"));
        QVERIFY(l_sent.contains(Denial(0, QStringLiteral("File not shared."))));
        QVERIFY(l_sent.contains(Denial(1, QStringLiteral("File not shared."))));
        QCOMPARE(StatusOf(l_kept), QStringLiteral("queued"));
        QVERIFY(!Sent(QStringLiteral("friend")).contains(Denial(2, QStringLiteral("File not shared."))));
    }

    void PeerAnswersToTheTransferRequest()
    {
        SetOnline(QStringLiteral("ann"));
        SetOnline(QStringLiteral("ben"));
        const ItemPtr l_ann = Request(QStringLiteral("ann"), 0);
        const ItemPtr l_ben = Request(QStringLiteral("ben"), 1);
        const uint l_annReq = l_ann["transfer_req"].AsUInt();

        mp_manager->OnFileTransferResponse(QStringLiteral("ann"), 4711, true, false, 0, QString());
        QVERIFY(m_log.m_lines.contains(QStringLiteral("Transfer Queue: req not found")));
        // Another user's answer changes nothing.
        mp_manager->OnFileTransferResponse(QStringLiteral("ben"), l_annReq, true, false, 0, QString());
        QCOMPARE(StatusOf(l_ann), QStringLiteral("requesting"));

        mp_manager->OnFileTransferResponse(QStringLiteral("ann"), l_annReq, false, false, 0, QStringLiteral("Busy"));
        QCOMPARE(StatusOf(l_ann), QStringLiteral("denied"));
        QCOMPARE(l_ann["denial_reason"].AsString(), QStringLiteral("Busy"));
        QCOMPARE(StatusOf(l_ben), QStringLiteral("requesting"));

        // A file that changed since it was scanned is refused rather than sent short or long.
        QFile l_file(m_share.filePath(QStringLiteral("f1.bin")));
        QVERIFY(l_file.open(QIODevice::Append));
        l_file.write("more");
        l_file.close();
        mp_manager->OnFileTransferResponse(QStringLiteral("ben"), l_ben["transfer_req"].AsUInt(), true, false, 0,
                                           QString());
        QCOMPARE(StatusOf(l_ben), QStringLiteral("local error"));
        QCOMPARE(LastSent(QStringLiteral("ben")), Denial(1, QStringLiteral("File read error.")));
        QVERIFY(QFile::resize(m_share.filePath(QStringLiteral("f1.bin")), 10));
    }

    void AcceptedRequestOpensTheFileAndConnects()
    {
        SetOnline(QStringLiteral("ann"));
        const ItemPtr l_ann = Request(QStringLiteral("ann"), 0);

        mp_manager->OnFileTransferResponse(QStringLiteral("ann"), l_ann["transfer_req"].AsUInt(), true, false, 0,
                                           QString());

        QCOMPARE(StatusOf(l_ann), QStringLiteral("connecting"));
        QVERIFY(l_ann["upload_file"].AsPtr<QFile>()->isOpen());
        // Too late: the answer to an upload that was aborted meanwhile is only logged.
        mp_manager->SetUploadEntryStatus(l_ann, QStringLiteral("aborted"));
        QVERIFY(l_ann["upload_file"].IsNull());
        QCOMPARE(LastSent(QStringLiteral("ann")), U32(46) + Str(PeerPath(0)));
        mp_manager->OnFileTransferResponse(QStringLiteral("ann"), l_ann["transfer_req"].AsUInt(), true, false, 0,
                                           QString());
        QVERIFY(m_log.m_lines.contains(QStringLiteral(
            "Transfer Queue: Upload no longer in requesting phase, instead status is aborted. Not processing.")));
    }

    void SpeedLimitIsSharedByTheActiveUploads()
    {
        mp_manager->SetUploadSlots(4);
        mp_manager->SetUploadSpeedLimit(100);
        mp_manager->EnableUploadSpeedLimit(true);
        QCOMPARE(mp_manager->GetUploadSpeedLimit().PerUpload(), 100);
        for (int l_user = 0; l_user < 4; ++l_user) {
            SetOnline(QStringLiteral("u%1").arg(l_user));
            Request(QStringLiteral("u%1").arg(l_user), l_user);
        }

        QCOMPARE(mp_manager->ActiveUploadCount(), 4);
        QCOMPARE(mp_manager->GetUploadSpeed(), 100);
        QCOMPARE(mp_manager->GetUploadSpeedLimit().PerUpload(), 25);
        QCOMPARE(mp_manager->GetUploadSpeedLimit().Credit(), qint64(0));

        mp_manager->EnableUploadSpeedLimit(false);
        QCOMPARE(mp_manager->GetUploadSpeed(), 0);
        QCOMPARE(mp_manager->GetUploadSpeedLimit().PerUpload(), 0);
        mp_manager->SetUploadSpeedLimit(0);
        mp_manager->EnableUploadSpeedLimit(true);
        QCOMPARE(mp_manager->GetUploadSpeedLimit().PerUpload(), 0);
        mp_manager->EnableUploadSpeedLimit(false);
    }

    // A worker's report carries its serial number: one that arrives after its upload was removed
    // changes nothing, whoever holds that upload's place now.
    void LateWorkerReportChangesNothing()
    {
        SetOnline(QStringLiteral("ann"));
        const ItemPtr l_upload = Request(QStringLiteral("ann"), 0);
        auto* lp_gone = new UploadThread(nullptr, nullptr, 0, 0, nullptr);
        const quint64 l_goneSerial = lp_gone->Serial();
        l_upload += d["upload_thread"]->GetItem(Value(lp_gone));
        mp_manager->RemoveUpload(l_upload);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        const ItemPtr l_next = Request(QStringLiteral("ann"), 1);
        mp_manager->SetUploadEntryStatus(l_next, QStringLiteral("uploading"));
        auto* lp_current = new UploadThread(nullptr, nullptr, 0, 0, nullptr);
        l_next += d["upload_thread"]->GetItem(Value(lp_current));
        l_next += d["bytes_per_second"]->GetItem(Value(new qint32(0)));

        mp_manager->OnUploadProgress(l_goneSerial, 5, 77);
        mp_manager->OnUploadError(l_goneSerial, QStringLiteral("late"));
        mp_manager->OnUploadComplete(l_goneSerial);

        QCOMPARE(StatusOf(l_next), QStringLiteral("uploading"));
        QCOMPARE(*l_next["bytes_per_second"].AsPtr<qint32>(), 0);
        mp_manager->OnUploadComplete(lp_current->Serial());
        QCOMPARE(StatusOf(l_next), QStringLiteral("complete"));
        QVERIFY(l_next["upload_thread"].IsNull());
    }

    void EmptyShareProbeWarnsOnce()
    {
        Settings::Write(SettingKey::CheckForEmptyShares, Value("yes"));
        Request(QStringLiteral("leech"), 0);
        const ItemPtr l_user = d["user"]->HasItem(Value("leech"));
        QCOMPARE(l_user["empty_share_check_status"].AsString(), QStringLiteral("requested"));
        QVERIFY(Sent(QStringLiteral("leech")).contains(U32(4)));

        FileInfoMap l_share;
        AttributeTranslationTable l_table;
        mp_manager->OnUserShare(QStringLiteral("leech"), l_share, l_table);
        QCOMPARE(l_user["empty_share_check_status"].AsString(), QStringLiteral("empty"));
        QCOMPARE(l_user["sent_empty_share_warning_message"].AsString(), Settings::Read(SettingKey::EmptyShareMessage));

        Request(QStringLiteral("leech"), 1);
        QCOMPARE(Sent(QStringLiteral("leech")).count(U32(4)), 1);

        // A list with a folder ends the check quietly.
        Request(QStringLiteral("sharer"), 2);
        l_share["music"];
        mp_manager->OnUserShare(QStringLiteral("sharer"), l_share, l_table);
        QCOMPARE(d["user"]->HasItem(Value("sharer"))["empty_share_check_status"].AsString(),
                 QStringLiteral("not_empty"));
        QVERIFY(d["user"]->HasItem(Value("sharer"))["sent_empty_share_warning_message"].IsNull());
        Settings::Write(SettingKey::CheckForEmptyShares, Value("no"));
    }

    // Housekeeping with a set clock: a set-up stuck 29 s stays, at 30 s it is aborted and the next
    // upload starts.
    void StuckSetUpIsAbortedAfterThirtySeconds()
    {
        SetOnline(QStringLiteral("slow"));
        SetOnline(QStringLiteral("next"));
        const ItemPtr l_slow = Request(QStringLiteral("slow"), 0);
        const ItemPtr l_next = Request(QStringLiteral("next"), 1);

        m_now = kStart.addSecs(29);
        mp_manager->EveryHalfMinute();
        QCOMPARE(StatusOf(l_slow), QStringLiteral("requesting"));
        QCOMPARE(StatusOf(l_next), QStringLiteral("queued"));

        m_now = kStart.addSecs(30);
        mp_manager->EveryHalfMinute();
        QCOMPARE(StatusOf(l_slow), QStringLiteral("aborted"));
        QCOMPARE(StatusOf(l_next), QStringLiteral("requesting"));
        QVERIFY(m_log.m_lines.contains(
            QStringLiteral("Transfer Queue: Upload of f0.bin to slow timed out in requesting phase, aborting")));
        QCOMPARE(LastSent(QStringLiteral("slow")), U32(46) + Str(PeerPath(0)));

        // A running upload is never timed out here, however old.
        mp_manager->SetUploadEntryStatus(l_next, QStringLiteral("uploading"));
        m_now = kStart.addSecs(3600);
        mp_manager->EveryHalfMinute();
        QCOMPARE(StatusOf(l_next), QStringLiteral("uploading"));
    }

    void HousekeepingAsksOnlineUsersForQueuedDownloads()
    {
        SetOnline(QStringLiteral("sharer"));
        mp_manager->AddDownload(QStringLiteral("sharer"), "b.mp3", "music", 5, false, 0);
        mp_manager->AddDownload(QStringLiteral("sharer"), "a.mp3", "music", 5, false, 0);
        d["unsent_message"]->GetItems().Remove();
        const ItemPtr l_user = d["user"]->HasItem(Value("sharer"));

        // Never asked to queue them: asked at the next tick, places come later.
        m_now = kStart.addSecs(1);
        mp_manager->EveryHalfMinute();
        QList<QByteArray> l_sent = Sent(QStringLiteral("sharer"));
        QCOMPARE(l_sent.size(), 2);
        QVERIFY(l_sent.at(0).startsWith(U32(43)) && l_sent.at(0).endsWith("b.mp3"));

        // Asked a minute ago: not asked again, but for the places, in download order.
        d["unsent_message"]->GetItems().Remove();
        m_now = kStart.addSecs(61);
        mp_manager->EveryHalfMinute();
        l_sent = Sent(QStringLiteral("sharer"));
        QCOMPARE(l_sent.size(), 2);
        QVERIFY(l_sent.at(0).startsWith(U32(51)) && l_sent.at(0).endsWith("b.mp3"));
        QVERIFY(l_sent.at(1).startsWith(U32(51)) && l_sent.at(1).endsWith("a.mp3"));
        QCOMPARE(l_user["next_place_in_line_request_time"].AsString(), TransferDateTime::ToText(m_now.addSecs(600)));

        // Nine minutes after the request nothing goes out; ten minutes after it the user is asked again.
        d["unsent_message"]->GetItems().Remove();
        m_now = kStart.addSecs(1 + 9 * 60);
        mp_manager->EveryHalfMinute();
        QCOMPARE(Sent(QStringLiteral("sharer")).size(), 0);
        m_now = kStart.addSecs(1 + 10 * 60);
        mp_manager->EveryHalfMinute();
        l_sent = Sent(QStringLiteral("sharer"));
        QCOMPARE(l_sent.size(), 2);
        QVERIFY(l_sent.at(0).startsWith(U32(43)));
    }

    // The tick's intervals read wall-clock stamps that the user or the system may have set back: a
    // stamp lying ahead of now by more than any interval counts as long past, so that a clock set back
    // a day does not hold the queue requests, the places in line and the set-up time-outs for a day.
    void ClockSetBackKeepsTheTickGoing_data()
    {
        // Stamps in seconds from now: the user's last queue request, its next place-in-line pass, the
        // upload set-up's last status change.
        QTest::addColumn<qint64>("queueAsked");
        QTest::addColumn<qint64>("placeDue");
        QTest::addColumn<qint64>("setUpSince");
        QTest::addColumn<bool>("asksQueue");
        QTest::addColumn<bool>("asksPlace");
        QTest::addColumn<bool>("timesOut");

        QTest::newRow("all recent") << qint64(-540) << qint64(540) << qint64(-29) << false << false << false;
        QTest::newRow("all due") << qint64(-600) << qint64(0) << qint64(-30) << true << false << true;
        QTest::newRow("places due") << qint64(-60) << qint64(0) << qint64(-29) << false << true << false;
        QTest::newRow("clock set back a day")
            << qint64(86400 - 60) << qint64(86400 + 540) << qint64(86400 - 10) << true << false << true;
        QTest::newRow("clock set back a day after a queue request")
            << qint64(-60) << qint64(86400 + 540) << qint64(-29) << false << true << false;
        QTest::newRow("clock set back a second") << qint64(1) << qint64(540) << qint64(1) << true << false << true;
    }

    void ClockSetBackKeepsTheTickGoing()
    {
        QFETCH(qint64, queueAsked);
        QFETCH(qint64, placeDue);
        QFETCH(qint64, setUpSince);
        QFETCH(bool, asksQueue);
        QFETCH(bool, asksPlace);
        QFETCH(bool, timesOut);
        const QString l_sharer = QStringLiteral("sharer");
        SetOnline(l_sharer);
        SetOnline(QStringLiteral("slow"));
        mp_manager->AddDownload(l_sharer, "a.mp3", "music", 5, false, 0);
        const ItemPtr l_user = d["user"]->HasItem(Value(l_sharer));
        l_user += d["last_queue_request_time"]->GetItem(Value(TransferDateTime::ToText(m_now.addSecs(queueAsked))));
        l_user +=
            d["next_place_in_line_request_time"]->GetItem(Value(TransferDateTime::ToText(m_now.addSecs(placeDue))));
        const ItemPtr l_slow = Request(QStringLiteral("slow"), 0);
        QCOMPARE(StatusOf(l_slow), QStringLiteral("requesting"));
        l_slow += d["last_status_change_time"]->GetItem(Value(TransferDateTime::ToText(m_now.addSecs(setUpSince))));
        d["unsent_message"]->GetItems().Remove();

        mp_manager->EveryHalfMinute();

        const QList<QByteArray> l_sent = Sent(l_sharer);
        const auto l_hasCode = [&l_sent](quint32 i_code) {
            return std::any_of(l_sent.begin(), l_sent.end(),
                               [i_code](const QByteArray& l_message) { return l_message.startsWith(U32(i_code)); });
        };
        QCOMPARE(l_hasCode(43), asksQueue);
        QCOMPARE(l_hasCode(51), asksPlace);
        QCOMPARE(StatusOf(l_slow), timesOut ? QStringLiteral("aborted") : QStringLiteral("requesting"));
    }

    // Last: once the application is told to exit, no later event loop of this thread runs.
    void FinishAndQuitCountsFromTheSwitch()
    {
        // An upload changed long ago; switching on (here by the setting itself) counts from now.
        Settings::Write(SettingKey::LastUploadStateChange, Value(TransferDateTime::ToText(kStart.addSecs(-3600))),
                        Settings::Scope::RunOnly);
        Settings::Write(SettingKey::FinishUploadsAndQuit, Value("yes"), Settings::Scope::RunOnly);
        QCOMPARE(Settings::Read(SettingKey::LastUploadStateChange, Settings::Scope::RunOnly),
                 TransferDateTime::ToText(kStart));
        QEventLoop l_loop;
        int l_ticks = 0;
        TransferQueueManager* const lp_manager = mp_manager.get();
        // Ticks at 300 s (too early) and 301 s after the switch.
        QTimer::singleShot(0, &l_loop, [&] {
            m_now = kStart.addSecs(300);
            lp_manager->EveryHalfMinute();
            ++l_ticks;
            QTimer::singleShot(0, &l_loop, [&] {
                m_now = kStart.addSecs(301);
                lp_manager->EveryHalfMinute();
                ++l_ticks;
                QTimer::singleShot(0, &l_loop, [&l_loop] { l_loop.exit(1); });
            });
        });

        QCOMPARE(l_loop.exec(), 0);
        QCOMPARE(l_ticks, 2);
    }
};

QTEST_GUILESS_MAIN(TestUploadQueue)
#include "tst_UploadQueue.moc"
