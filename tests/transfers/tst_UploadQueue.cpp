/*
 * Drives one TransferQueueManager by calling its handlers as peers, workers, timers and the local
 * user would, then compares what is left behind: status and place of the entries in the item tree
 * `d`, the messages noted for each user, and the log lines. The fixture base supplies the manager,
 * the shared files, the clock m_now and helpers such as Request, Finish and Sent. Most tests
 * follow one path: put users online, request files by number, change one thing, and look at who is
 * queued, requesting or denied. Time passes only by setting m_now and calling EveryHalfMinute. The
 * upload workers made here are not started; only their serial numbers matter.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/UnsentPeerMessages.h"
#include "tests/support/WireBytes.h"
#include "transfers/TransferDateTime.h"
#include "transfers/TransferQueueManager.h"
#include "transfers/UploadThread.h"
#include "tests/transfers/UploadQueueTesting.h"

#include <algorithm>
#include <memory>

namespace {

using TestSupport::Str;
using TestSupport::U32;

// Hangs an is_online item on the user's node. Whether a test calls this decides how its entries
// behave: a user without it stays "queued" even when a slot is free, which several tests use to
// fill the queue without starting anything.
void SetOnline(const QString& i_user)
{
    d["user"]->GetItem(Value(i_user)).NewItem("is_online");
}

}

// The upload queue: its order, slots, limits per user and address, and the uploads themselves.
class TestUploadQueue final : public QObject, private UploadQueueTesting
{
    Q_OBJECT

private slots:
    void initTestCase() { StartUploadQueue(); }
    void cleanupTestCase() { StopUploadQueue(); }
    // Qt Test calls init and cleanup around each data row as well as around each plain test, so
    // the rows of a table-driven test do not inherit each other's queue.
    void init() { ResetUploadQueue(); }
    void cleanup() { RestoreUploadQueueBounds(); }

    // One slot, A uploading, B1 and C1 waiting: when A finishes, B1 starts as number 0, C1 is 1, and
    // a new entry of D is 2, which D is told when it asks.
    void QueueOrderExample()
    {
        // With all four online, only the single slot can hold anyone back.
        for (const char* lp_user : {"A", "B", "C", "D"})
            SetOnline(QString::fromLatin1(lp_user));
        const ItemPtr l_a = Request(QStringLiteral("A"), 0);
        QCOMPARE(StatusOf(l_a), QStringLiteral("requesting"));
        QCOMPARE(PlaceOf(l_a), 0);
        const ItemPtr l_b1 = Request(QStringLiteral("B"), 1);
        const ItemPtr l_c1 = Request(QStringLiteral("C"), 2);
        QCOMPARE(StatusOf(l_b1), QStringLiteral("queued"));
        QCOMPARE(StatusOf(l_c1), QStringLiteral("queued"));

        // Finish does more than mark the entry: the queue then picks the next one. A bare
        // SetUploadEntryStatus to "complete" leaves the slot idle, which
        // StartedUploadMakesItsAddressBusy depends on.
        Finish(l_a);

        QCOMPARE(StatusOf(l_b1), QStringLiteral("requesting"));
        QCOMPARE(PlaceOf(l_b1), 0);
        QCOMPARE(StatusOf(l_c1), QStringLiteral("queued"));
        QCOMPARE(PlaceOf(l_c1), 1);
        const ItemPtr l_d = Request(QStringLiteral("D"), 3);
        QCOMPARE(PlaceOf(l_d), 2);
        mp_manager->OnUploadPlaceInLineRequested(QStringLiteral("D"), PeerPath(3));
        // The answer is code 44, the path, and the place as a number: B1 holds 0 and C1 holds 1,
        // so D is told 2.
        QCOMPARE(LastSent(QStringLiteral("D")), U32(44) + Str(PeerPath(3)) + U32(2));
        // B was asked to take its file: the transfer request names the file and its size.
        QVERIFY(LastSent(QStringLiteral("B")).startsWith(U32(40) + U32(1)));
        QVERIFY(LastSent(QStringLiteral("B")).contains(Str(PeerPath(1))));
    }

    void HigherPriorityGoesFirst()
    {
        // Nobody here is online, so nothing starts and the waiting entries are numbered from 1.
        const ItemPtr l_plain = Request(QStringLiteral("plain"), 0);
        const ItemPtr l_other = Request(QStringLiteral("other"), 1);
        // Priority is reached through links: the user has an in_user_list item, that item is
        // linked to a group, and the group carries group_download_priority. The friend asks last,
        // yet its 5 puts it ahead of both earlier arrivals.
        const ItemPtr l_group = d["user_list_group"]->GetItem(Value("friends"));
        l_group += d["group_download_priority"]->GetItem(Value("5"));
        d["user"]->GetItem(Value("friend")).NewItem("in_user_list") += l_group;
        const ItemPtr l_friend = Request(QStringLiteral("friend"), 2);

        QCOMPARE(PlaceOf(l_friend), 1);
        QCOMPARE(PlaceOf(l_plain), 2);
        QCOMPARE(PlaceOf(l_other), 3);
        // Both directions are checked because a sort needs a strict order: a comparison that said
        // yes both ways would break the sorting.
        QVERIFY(mp_manager->UploadEntrySortCompare(l_friend, l_plain));
        QVERIFY(!mp_manager->UploadEntrySortCompare(l_plain, l_friend));

        // At equal priority a privileged user goes before earlier arrivals; a negative priority is 0.
        d["user"]->GetItem(Value("vip")).NewItem("is_privileged");
        const ItemPtr l_vip = Request(QStringLiteral("vip"), 3);
        // Being privileged only decides between equal priorities. The order is friend (priority
        // 5), vip (privileged, no group), plain (earliest of the rest), although vip arrived last.
        QCOMPARE(PlaceOf(l_friend), 1);
        QCOMPARE(PlaceOf(l_vip), 2);
        QCOMPARE(PlaceOf(l_plain), 3);
        const ItemPtr l_sulky = d["user_list_group"]->GetItem(Value("sulky"));
        l_sulky += d["group_download_priority"]->GetItem(Value("-3"));
        d["user"]->GetItem(Value("grump")).NewItem("in_user_list") += l_sulky;
        QCOMPARE(mp_manager->GetUserGroupDownloadPriority(d["user"]->HasItem(Value("grump"))), 0);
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
        // The slots grow from one to three and nobody from elsewhere is waiting, so the rule of
        // one per address gives way and all three run.
        QTest::newRow("only one address waits") << QStringList{"first@10.0.0.1", "second@10.0.0.1", "third@10.0.0.1"}
                                                << 3 << QStringList{"requesting", "requesting", "requesting"};
        // Of three slots, "first" holds one. "elsewhere" gets the next although it came last,
        // because its address is idle. The remaining slot then falls to "second", as no other
        // address is left waiting, and "third" stays queued.
        QTest::newRow("the other address first, then the slot left")
            << QStringList{"first@10.0.0.1", "second@10.0.0.1", "third@10.0.0.1", "elsewhere@10.0.0.2"} << 3
            << QStringList{"requesting", "requesting", "queued", "requesting"};
    }

    void OneRunningUploadPerAddress()
    {
        QFETCH(QStringList, requests);
        QFETCH(int, slotCount);
        QFETCH(QStringList, statuses);
        // One slot while the requests arrive keeps all but the first waiting, so that the later
        // growth has to choose among them together. With the slots open from the start, an early
        // entry could take one before the other address had asked.
        mp_manager->SetUploadSlots(1);
        for (int l_index = 0; l_index < requests.size(); ++l_index) {
            const QStringList l_parts = requests[l_index].split(QLatin1Char('@'));
            SetOnline(l_parts[0]);
            // The request's index doubles as its file number, so Entry can find it again from the
            // user name and the index.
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
        // The blocker takes the only slot from an address of its own, so the other three all queue
        // without their addresses being busy.
        mp_manager->SetUploadSlots(1);
        const QStringList l_requests{"blocker@10.0.0.3", "first@10.0.0.1", "second@10.0.0.1", "elsewhere@10.0.0.2"};
        for (int l_index = 0; l_index < l_requests.size(); ++l_index) {
            const QStringList l_parts = l_requests[l_index].split(QLatin1Char('@'));
            SetOnline(l_parts[0]);
            mp_manager->OnQueueUploadRequestedFrom(l_parts[0], PeerPath(l_index), l_parts[1]);
        }
        // Done without starting another.
        mp_manager->SetUploadEntryStatus(Entry(QStringLiteral("blocker"), 0), QStringLiteral("complete"));
        // Zero here shows that both starts checked below come from the one SetUploadSlots call.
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
        // File 10 is finished before the rest are asked for, so it does not count, and files 0 to
        // 9 then fill the limit of 10 exactly. The user is not online, so none of them starts and
        // leaves the waiting entries.
        const ItemPtr l_done = Request(l_user, 10);
        mp_manager->SetUploadEntryStatus(l_done, QStringLiteral("complete"));
        for (int l_file = 0; l_file < 10; ++l_file)
            Request(l_user, l_file);

        // With ten waiting, the repeat request is denied and the entry keeps its finished status
        // instead of being half requeued.
        Request(l_user, 10);

        QCOMPARE(StatusOf(l_done), QStringLiteral("complete"));
        QCOMPARE(LastSent(l_user), Denial(10, QStringLiteral("Too many files")));

        // Below the limit it is queued again with its old numbers.
        const QString l_order = l_done["upload_order"].AsString();
        // Removing file 0 leaves nine waiting, one below the limit. The request then revives the
        // existing entry rather than making a new one, which is why l_done, fetched at the start,
        // shows the new status.
        mp_manager->RemoveUpload(Entry(l_user, 0));
        Request(l_user, 10);
        QCOMPARE(StatusOf(l_done), QStringLiteral("queued"));
        QCOMPARE(l_done["upload_order"].AsString(), l_order);
    }

    void TwoUploadsOfOneUserNeverRunTogether()
    {
        // The second slot is free and nobody else waits, so the rule about addresses would let the
        // second file start. Only the limit of one running upload per user can hold it back.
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
            // The digit in the name is also the file number: '2' - '0' makes u2 ask for file 2.
            Request(QString::fromLatin1(lp_user), static_cast<int>(lp_user[1] - '0'));
        }
        QCOMPARE(mp_manager->ActiveUploadCount(), 1);
        // Counts outside the allowed range are ignored, not pulled to the nearest allowed value:
        // after 100 the setting still reads 1.
        mp_manager->SetUploadSlots(0);
        mp_manager->SetUploadSlots(100);
        QCOMPARE(Settings::Read(SettingKey::UploadSlots), QStringLiteral("1"));

        // Raising the count starts waiting uploads within the call: the active uploads go from one
        // to three without a tick.
        mp_manager->SetUploadSlots(3);

        QCOMPARE(mp_manager->ActiveUploadCount(), 3);
        // Fewer slots stop nothing.
        mp_manager->SetUploadSlots(1);
        QCOMPARE(mp_manager->ActiveUploadCount(), 3);
    }

    void FinishedEntriesOfOnePeerArePruned()
    {
        const QString l_user = QStringLiteral("collector");
        // Each entry is finished before the next is requested, so finished entries pile up one by
        // one for the same user.
        for (int l_file = 0; l_file < kUploadQueueSharedFiles; ++l_file)
            mp_manager->SetUploadEntryStatus(Request(l_user, l_file), QStringLiteral("complete"));

        // The bound leaves room for one entry above the maximum. The two checks after it settle
        // which end is dropped: file 0, finished first, is gone, and the file finished last is
        // still there.
        const ItemSet l_entries = d["user"]->HasItem(Value(l_user)).GetItems("upload_entry");
        QVERIFY(l_entries.Size() <= size_t(TransferQueueManager::kMaxFinishedUploadsPerUser + 1));
        QVERIFY(Entry(l_user, 0).IsNull());
        QVERIFY(Entry(l_user, kUploadQueueSharedFiles - 1).IsNotNull());
    }

    // The local user offers a file: the peer is asked to queue a download of it first, and it waits here.
    void LocalUploadOffersTheFileFirst()
    {
        // A path outside the share is turned down locally: the call returns false and the peer
        // hears nothing.
        QVERIFY(!mp_manager->AddUpload(QStringLiteral("carl"), QStringLiteral("\\etc\\passwd")));
        QVERIFY(Sent(QStringLiteral("carl")).isEmpty());

        QVERIFY(mp_manager->AddUpload(QStringLiteral("carl"), PeerPath(0)));

        // The offer is code 60, the path, and the size as eight bytes with the lowest first, here
        // 0x0a for a file of 10 bytes. The explicit length 8 is needed because the text
        // constructor would stop at the first zero byte. value(0) yields an empty array when
        // nothing was sent, so the comparison fails cleanly instead of reading out of range.
        QCOMPARE(Sent(QStringLiteral("carl")).value(0),
                 U32(60) + Str(PeerPath(0)) + QByteArray("\x0a\0\0\0\0\0\0\0", 8));
        QCOMPARE(StatusOf(Entry(QStringLiteral("carl"), 0)), QStringLiteral("queued"));
        // Offering the same file twice succeeds again but must not add a second entry.
        QVERIFY(mp_manager->AddUpload(QStringLiteral("carl"), PeerPath(0)));
        QCOMPARE(d["upload_entry"]->ItemCount(), size_t(1));
    }

    void NotSharedOrShuttingDown()
    {
        // This denial is spelled out by hand because the path lies outside the numbered files that
        // Denial works with: code 50, the path, the reason.
        mp_manager->OnQueueUploadRequested(QStringLiteral("eve"), QStringLiteral("\\etc\\passwd"));
        QCOMPARE(LastSent(QStringLiteral("eve")),
                 U32(50) + Str(QStringLiteral("\\etc\\passwd")) + Str(QStringLiteral("File not shared.")));

        // Blocking the user gives the same reason for a file that is in the share, so the peer
        // cannot tell the two cases apart. ReshareUser lifts the block, and as eve is not online
        // the new request waits as "queued".
        mp_manager->UnshareUser(QStringLiteral("eve"));
        Request(QStringLiteral("eve"), 0);
        QCOMPARE(LastSent(QStringLiteral("eve")), Denial(0, QStringLiteral("File not shared.")));
        mp_manager->ReshareUser(QStringLiteral("eve"));
        QCOMPARE(StatusOf(Request(QStringLiteral("eve"), 0)), QStringLiteral("queued"));

        // While the application waits to quit, even a user with access is refused, with a reason
        // of its own.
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
        // Eve's file 0 holds the only slot and her file 1 waits, so the test covers a running and
        // a waiting entry. Bob queues behind them.
        const ItemPtr l_bob = Request(QStringLiteral("bob"), 2);

        mp_manager->UnshareUser(QStringLiteral("eve"));

        QCOMPARE(d["user"]->HasItem(Value("eve")).GetItems("upload_entry").Size(), size_t(0));
        QCOMPARE(LastSent(QStringLiteral("eve")), Denial(1, QStringLiteral("File not shared.")));
        // Removing eve's running upload must also hand the slot on, so bob starts without a
        // further call.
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

    // Each row first gives the guest access in one way, lets it queue one running and one waiting
    // upload, and then takes exactly that access away. The friend is on the user list and in the
    // group throughout, so it passes every version of the root's visibility.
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
        // The root starts out public. For the group row it is narrowed to the "friends" group, for
        // the list row to the whole user list. Public has to go first, or the guest would keep
        // access after losing its place.
        if (change == QLatin1String("out of the group")) {
            l_root.Disconnect(std::string("shared_public"));
            l_root += l_group;
        } else if (change == QLatin1String("off the list")) {
            l_root.Disconnect(std::string("shared_public"));
            l_root.NewItem("shared_userlist");
        }
        // Delivers any events posted by the preparation before requests exist, so that only the
        // change made further down can deny them.
        QCoreApplication::sendPostedEvents();
        SetOnline(QStringLiteral("guest"));
        const ItemPtr l_running = Request(QStringLiteral("guest"), 0);
        const ItemPtr l_waiting = Request(QStringLiteral("guest"), 1);
        // The friend is deliberately not online. Its entry cannot start when the guest's slot
        // becomes free, so "queued" at the end means it was left alone.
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
            // Unlike the removal above, this leaves the guest on the user list and cuts only its
            // link to the group, which is enough because the root is visible to that group alone.
            l_guestList.Disconnect(l_group);
        }
        // No event loop runs in this test, so events posted by the change are delivered by hand
        // before the result is read.
        QCoreApplication::sendPostedEvents();

        QCOMPARE(d["user"]->HasItem(Value("guest")).GetItems("upload_entry").Size(), size_t(0));
        const QList<QByteArray> l_sent = Sent(QStringLiteral("guest"));
        // Both denials are looked up in the whole list, so the order in which the two uploads are
        // denied does not matter.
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
        // Kept because the checks below need ann's request number both for a wrong sender and for
        // ann herself. Ben is still waiting at this point, as there is one slot.
        const uint l_annReq = l_ann["transfer_req"].AsUInt();

        // No upload has this number, so the answer is logged and dropped.
        mp_manager->OnFileTransferResponse(QStringLiteral("ann"), 4711, true, false, 0, QString());
        QVERIFY(m_log.m_lines.contains(QStringLiteral("Transfer Queue: req not found")));
        // Another user's answer changes nothing.
        mp_manager->OnFileTransferResponse(QStringLiteral("ben"), l_annReq, true, false, 0, QString());
        QCOMPARE(StatusOf(l_ann), QStringLiteral("requesting"));

        // The first false is the refusal. It stores the peer's reason on the entry and frees the
        // slot, so ben moves on to "requesting" and can be used for the next case.
        mp_manager->OnFileTransferResponse(QStringLiteral("ann"), l_annReq, false, false, 0, QStringLiteral("Busy"));
        QCOMPARE(StatusOf(l_ann), QStringLiteral("denied"));
        QCOMPARE(l_ann["denial_reason"].AsString(), QStringLiteral("Busy"));
        QCOMPARE(StatusOf(l_ben), QStringLiteral("requesting"));

        // A file that changed since it was scanned is refused rather than sent short or long.
        QFile l_file(m_share.filePath(QStringLiteral("f1.bin")));
        // Four more bytes make the file 14 bytes long while its entry still announces 10.
        QVERIFY(l_file.open(QIODevice::Append));
        l_file.write("more");
        l_file.close();
        mp_manager->OnFileTransferResponse(QStringLiteral("ben"), l_ben["transfer_req"].AsUInt(), true, false, 0,
                                           QString());
        QCOMPARE(StatusOf(l_ben), QStringLiteral("local error"));
        QCOMPARE(LastSent(QStringLiteral("ben")), Denial(1, QStringLiteral("File read error.")));
        // Cuts the file back from 14 to 10 bytes, so that it matches its announced size again for
        // later use of file 1.
        QVERIFY(QFile::resize(m_share.filePath(QStringLiteral("f1.bin")), 10));
    }

    void AcceptedRequestOpensTheFileAndConnects()
    {
        SetOnline(QStringLiteral("ann"));
        const ItemPtr l_ann = Request(QStringLiteral("ann"), 0);

        mp_manager->OnFileTransferResponse(QStringLiteral("ann"), l_ann["transfer_req"].AsUInt(), true, false, 0,
                                           QString());

        QCOMPARE(StatusOf(l_ann), QStringLiteral("connecting"));
        // The file is opened as soon as the peer accepts, while the status is still "connecting",
        // before any connection has been made.
        QVERIFY(l_ann["upload_file"].AsPtr<QFile>()->isOpen());
        // Too late: the answer to an upload that was aborted meanwhile is only logged.
        mp_manager->SetUploadEntryStatus(l_ann, QStringLiteral("aborted"));
        // Leaving the set-up has to let go of the open file as well as tell the peer, which it
        // does with code 46 and the path.
        QVERIFY(l_ann["upload_file"].IsNull());
        QCOMPARE(LastSent(QStringLiteral("ann")), U32(46) + Str(PeerPath(0)));
        // The aborted entry is still found by its request number, so here it is the status that
        // stops the late answer, not the "req not found" path.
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
        // With no upload running the whole 100 is available to one; the limit is not divided by
        // zero.
        QCOMPARE(mp_manager->GetUploadSpeedLimit().PerUpload(), 100);
        for (int l_user = 0; l_user < 4; ++l_user) {
            SetOnline(QStringLiteral("u%1").arg(l_user));
            Request(QStringLiteral("u%1").arg(l_user), l_user);
        }

        QCOMPARE(mp_manager->ActiveUploadCount(), 4);
        QCOMPARE(mp_manager->GetUploadSpeed(), 100);
        // The share follows the running uploads, not the slots as such: four are active, so 100 /
        // 4 = 25 each.
        QCOMPARE(mp_manager->GetUploadSpeedLimit().PerUpload(), 25);
        QCOMPARE(mp_manager->GetUploadSpeedLimit().Credit(), qint64(0));

        mp_manager->EnableUploadSpeedLimit(false);
        QCOMPARE(mp_manager->GetUploadSpeed(), 0);
        QCOMPARE(mp_manager->GetUploadSpeedLimit().PerUpload(), 0);
        // A limit of 0 that is switched on gives the same value per upload as a limit that is
        // switched off.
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
        // Built without socket or file and not started: it serves only as an object with a serial
        // number that can be linked to the entry.
        auto* lp_gone = new UploadThread(nullptr, nullptr, 0, 0, nullptr);
        // Copied now because the worker must not be touched once its upload has been removed.
        const quint64 l_goneSerial = lp_gone->Serial();
        l_upload += d["upload_thread"]->GetItem(Value(lp_gone));
        mp_manager->RemoveUpload(l_upload);
        // Carries out the deletions waiting in this thread, which would otherwise need an event
        // loop, so that the reports below really come after the clean-up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        const ItemPtr l_next = Request(QStringLiteral("ann"), 1);
        mp_manager->SetUploadEntryStatus(l_next, QStringLiteral("uploading"));
        // A new object may be given the memory of a deleted one, so a pointer could mistake this
        // worker for the old one. The serial number tells them apart.
        auto* lp_current = new UploadThread(nullptr, nullptr, 0, 0, nullptr);
        l_next += d["upload_thread"]->GetItem(Value(lp_current));
        // Gives the entry a speed counter at 0, so that the late report's 77 would show if it were
        // wrongly applied.
        l_next += d["bytes_per_second"]->GetItem(Value(new qint32(0)));

        mp_manager->OnUploadProgress(l_goneSerial, 5, 77);
        mp_manager->OnUploadError(l_goneSerial, QStringLiteral("late"));
        mp_manager->OnUploadComplete(l_goneSerial);

        QCOMPARE(StatusOf(l_next), QStringLiteral("uploading"));
        QCOMPARE(*l_next["bytes_per_second"].AsPtr<qint32>(), 0);
        // The same handler with the current serial does finish the upload, which proves that the
        // three calls before it were ignored because of their number.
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
        // The query for the peer's file list is the bare code 4 with nothing after it.
        QVERIFY(Sent(QStringLiteral("leech")).contains(U32(4)));

        FileInfoMap l_share;
        AttributeTranslationTable l_table;
        mp_manager->OnUserShare(QStringLiteral("leech"), l_share, l_table);
        QCOMPARE(l_user["empty_share_check_status"].AsString(), QStringLiteral("empty"));
        // The text sent is kept on the user, which marks the user as warned.
        QCOMPARE(l_user["sent_empty_share_warning_message"].AsString(), Settings::Read(SettingKey::EmptyShareMessage));

        Request(QStringLiteral("leech"), 1);
        // A second request from a user already checked must not send the query again, so the count
        // stays at one.
        QCOMPARE(Sent(QStringLiteral("leech")).count(U32(4)), 1);

        // A list with a folder ends the check quietly.
        Request(QStringLiteral("sharer"), 2);
        // Looking up a missing key in the map inserts it, so this line alone gives the list one
        // folder, with no files in it.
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
        // Waits behind "slow", which holds the only slot, and so shows whether the time-out also
        // hands the slot on.
        const ItemPtr l_next = Request(QStringLiteral("next"), 1);

        m_now = kUploadQueueStart.addSecs(29);
        mp_manager->EveryHalfMinute();
        QCOMPARE(StatusOf(l_slow), QStringLiteral("requesting"));
        QCOMPARE(StatusOf(l_next), QStringLiteral("queued"));

        m_now = kUploadQueueStart.addSecs(30);
        mp_manager->EveryHalfMinute();
        QCOMPARE(StatusOf(l_slow), QStringLiteral("aborted"));
        QCOMPARE(StatusOf(l_next), QStringLiteral("requesting"));
        QVERIFY(m_log.m_lines.contains(
            QStringLiteral("Transfer Queue: Upload of f0.bin to slow timed out in requesting phase, aborting")));
        QCOMPARE(LastSent(QStringLiteral("slow")), U32(46) + Str(PeerPath(0)));

        // A running upload is never timed out here, however old.
        mp_manager->SetUploadEntryStatus(l_next, QStringLiteral("uploading"));
        // An hour is far beyond the 30 seconds allowed for a set-up, but that limit applies to the
        // phases before "uploading".
        m_now = kUploadQueueStart.addSecs(3600);
        mp_manager->EveryHalfMinute();
        QCOMPARE(StatusOf(l_next), QStringLiteral("uploading"));
    }

    void HousekeepingAsksOnlineUsersForQueuedDownloads()
    {
        SetOnline(QStringLiteral("sharer"));
        // Added as b, then a, so that the order of arrival differs from the alphabetical one and
        // the checks can tell which is used.
        mp_manager->AddDownload(QStringLiteral("sharer"), "b.mp3", "music", 5, false, 0);
        mp_manager->AddDownload(QStringLiteral("sharer"), "a.mp3", "music", 5, false, 0);
        // Drops what adding the downloads has already noted for the peer, so that Sent returns
        // only what the tick produces.
        d["unsent_message"]->GetItems().Remove();
        const ItemPtr l_user = d["user"]->HasItem(Value("sharer"));

        // Never asked to queue them: asked at the next tick, places come later.
        m_now = kUploadQueueStart.addSecs(1);
        mp_manager->EveryHalfMinute();
        QList<QByteArray> l_sent = Sent(QStringLiteral("sharer"));
        QCOMPARE(l_sent.size(), 2);
        QVERIFY(l_sent.at(0).startsWith(U32(43)) && l_sent.at(0).endsWith("b.mp3"));

        // Asked a minute ago: not asked again, but for the places, in download order.
        d["unsent_message"]->GetItems().Remove();
        m_now = kUploadQueueStart.addSecs(61);
        mp_manager->EveryHalfMinute();
        l_sent = Sent(QStringLiteral("sharer"));
        QCOMPARE(l_sent.size(), 2);
        QVERIFY(l_sent.at(0).startsWith(U32(51)) && l_sent.at(0).endsWith("b.mp3"));
        QVERIFY(l_sent.at(1).startsWith(U32(51)) && l_sent.at(1).endsWith("a.mp3"));
        // The next pass for the places is due 600 s after this one, at 61 + 600 = 661 s. The steps
        // below stay before that time, so they see queue requests only.
        QCOMPARE(l_user["next_place_in_line_request_time"].AsString(), TransferDateTime::ToText(m_now.addSecs(600)));

        // Nine minutes after the request nothing goes out; ten minutes after it the user is asked again.
        d["unsent_message"]->GetItems().Remove();
        // At 541 s the queue request made at 1 s is 540 s old, short of the 600 it needs, and the
        // places are not due until 661 s.
        m_now = kUploadQueueStart.addSecs(1 + 9 * 60);
        mp_manager->EveryHalfMinute();
        QCOMPARE(Sent(QStringLiteral("sharer")).size(), 0);
        // At 601 s the request is exactly 600 s old, so the limit itself counts as due. Both files
        // are asked for again with code 43.
        m_now = kUploadQueueStart.addSecs(1 + 10 * 60);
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

        // Each stamp lies just inside its interval: asked 540 s ago out of 600, places due in 540
        // s, set-up 29 s old out of 30. Nothing may happen.
        QTest::newRow("all recent") << qint64(-540) << qint64(540) << qint64(-29) << false << false << false;
        // Each stamp lies exactly on its limit. The places are due too but are not asked for,
        // because a tick that sends the queue request leaves them for later.
        QTest::newRow("all due") << qint64(-600) << qint64(0) << qint64(-30) << true << false << true;
        QTest::newRow("places due") << qint64(-60) << qint64(0) << qint64(-29) << false << true << false;
        // Stamps from before the clock moved now lie almost a day ahead. Taken literally, they
        // would hold everything for that day; instead the queue request goes out and the set-up is
        // aborted.
        QTest::newRow("clock set back a day")
            << qint64(86400 - 60) << qint64(86400 + 540) << qint64(86400 - 10) << true << false << true;
        // The queue was asked after the clock moved, so that stamp is normal, but the places still
        // carry the old one. At 86940 s ahead it exceeds the 600 s a real appointment can have, so
        // it counts as due, whereas 540 s ahead in the first row is waited for.
        QTest::newRow("clock set back a day after a queue request")
            << qint64(-60) << qint64(86400 + 540) << qint64(-29) << false << true << false;
        // Times of past events cannot honestly lie ahead, so for these a single second is enough
        // to count as expired.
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
        // Written once the entry is already "requesting", so that starting the set-up cannot
        // replace the stamp under test.
        l_slow += d["last_status_change_time"]->GetItem(Value(TransferDateTime::ToText(m_now.addSecs(setUpSince))));
        d["unsent_message"]->GetItems().Remove();

        mp_manager->EveryHalfMinute();

        const QList<QByteArray> l_sent = Sent(l_sharer);
        // Tells whether any message to the sharer begins with this code: 43 asks it to queue a
        // download, 51 asks for the place in line.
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
        Settings::Write(SettingKey::LastUploadStateChange,
                        Value(TransferDateTime::ToText(kUploadQueueStart.addSecs(-3600))), Settings::Scope::RunOnly);
        // The manager has to notice the setting itself, as no method of its own is called. It
        // moves the stamp from an hour ago to now; with the old stamp left in place, the first
        // tick would already quit.
        Settings::Write(SettingKey::FinishUploadsAndQuit, Value("yes"), Settings::Scope::RunOnly);
        QCOMPARE(Settings::Read(SettingKey::LastUploadStateChange, Settings::Scope::RunOnly),
                 TransferDateTime::ToText(kUploadQueueStart));
        // Telling the application to exit ends this loop with code 0, so the result of exec()
        // shows whether the manager did so.
        QEventLoop l_loop;
        int l_ticks = 0;
        TransferQueueManager* const lp_manager = mp_manager.get();
        // Ticks at 300 s (too early) and 301 s after the switch.
        QTimer::singleShot(0, &l_loop, [&] {
            m_now = kUploadQueueStart.addSecs(300);
            lp_manager->EveryHalfMinute();
            ++l_ticks;
            QTimer::singleShot(0, &l_loop, [&] {
                m_now = kUploadQueueStart.addSecs(301);
                lp_manager->EveryHalfMinute();
                ++l_ticks;
                // Reached only if the second tick did not quit: it ends the loop with 1, so a
                // failure shows up as a wrong code instead of a hang.
                QTimer::singleShot(0, &l_loop, [&l_loop] { l_loop.exit(1); });
            });
        });

        QCOMPARE(l_loop.exec(), 0);
        // Two ticks mean that 300 s was not enough: had the first tick quit, the nested timer
        // would not have run and the count would be 1.
        QCOMPARE(l_ticks, 2);
    }
};

// Creates a QCoreApplication without a GUI, which the posted events and the event loop above need.
// The moc output is included after it because the Q_OBJECT class is defined in this source and not
// in a header.
QTEST_GUILESS_MAIN(TestUploadQueue)
#include "tst_UploadQueue.moc"
