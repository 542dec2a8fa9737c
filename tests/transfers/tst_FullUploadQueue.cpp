#include <QtTest>

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/TestSeeds.h"
#include "tests/support/TestSupport.h"
#include "tests/transfers/UploadQueueTesting.h"
#include "transfers/TransferQueueManager.h"

#include <algorithm>
#include <map>
#include <random>

namespace {

using TestSupport::Str;
using TestSupport::U32;

}

// The upload queue at its bounds: what one user, one address and a crowd of strangers may queue or
// keep waiting, and who gives way to whom when the queue or the waiting line is full.
class TestFullUploadQueue final : public QObject, private UploadQueueTesting
{
    Q_OBJECT

private slots:
    void initTestCase() { StartUploadQueue(); }
    void cleanupTestCase() { StopUploadQueue(); }
    void init() { ResetUploadQueue(); }
    void cleanup() { RestoreUploadQueueBounds(); }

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

    // The user's own uploads fill part of the queue and never give way: the strangers' connections
    // share only what they leave. A newcomer at a full queue gets in at the cost of the stranger's
    // newest, and a stranger holding all they leave is refused; the queue never grows past its bound.
    void OwnUploadsAreCountedOffTheStrangersShare_data()
    {
        QTest::addColumn<int>("own");
        QTest::addColumn<QString>("asker");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("a newcomer, two left for strangers") << 4 << QStringLiteral("10.0.0.2") << true;
        QTest::newRow("a newcomer, one left for strangers") << 5 << QStringLiteral("10.0.0.2") << true;
        QTest::newRow("the stranger holding all that is left") << 4 << QStringLiteral("10.0.0.1") << false;
    }

    void OwnUploadsAreCountedOffTheStrangersShare()
    {
        QFETCH(int, own);
        QFETCH(QString, asker);
        QFETCH(bool, admitted);
        constexpr int kBound = 6;
        Settings::Write(SettingKey::MaxQueuedUploadsPerUser, Value("10"));
        mp_manager->SetQueuedUploadLimit(kBound);
        const QString l_friend = QStringLiteral("friend");
        for (int l_file = 0; l_file < own; ++l_file)
            QVERIFY(mp_manager->AddUpload(l_friend, PeerPath(l_file)));
        const QString l_stranger = QStringLiteral("stranger");
        for (int l_file = own; l_file < kBound; ++l_file)
            mp_manager->OnQueueUploadRequestedFrom(l_stranger, PeerPath(l_file), QStringLiteral("10.0.0.1"));
        QCOMPARE(mp_manager->QueuedUploadCount(), kBound);

        const QString l_asker = asker == QLatin1String("10.0.0.1") ? l_stranger : QStringLiteral("newcomer");
        mp_manager->OnQueueUploadRequestedFrom(l_asker, PeerPath(20), asker);
        QCOMPARE(mp_manager->QueuedUploadCount(), kBound);
        for (int l_file = 0; l_file < own; ++l_file)
            QCOMPARE(StatusOf(Entry(l_friend, l_file)), QStringLiteral("queued"));
        if (!admitted) {
            QVERIFY(Entry(l_asker, 20).IsNull());
            QCOMPARE(LastSent(l_asker), Denial(20, QStringLiteral("Too many files")));
            return;
        }
        QCOMPARE(StatusOf(Entry(l_asker, 20)), QStringLiteral("queued"));
        // The stranger's newest gave way and was told; his older ones stay.
        QVERIFY(Entry(l_stranger, kBound - 1).IsNull());
        QCOMPARE(LastSent(l_stranger), Denial(kBound - 1, QStringLiteral("Too many files")));
        for (int l_file = own; l_file < kBound - 1; ++l_file)
            QCOMPARE(StatusOf(Entry(l_stranger, l_file)), QStringLiteral("queued"));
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
                const int l_file = Pick(kUploadQueueSharedFiles);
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
};

QTEST_GUILESS_MAIN(TestFullUploadQueue)
#include "tst_FullUploadQueue.moc"
