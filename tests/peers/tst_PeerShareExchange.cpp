// The share exchange alone, without a messenger: messages handed to it as the messenger hands them
// (the code read, the rest unread), a sender and an "answer owed later" callback that record what
// they are given, and a share service double. Its rules are checked as tables: which codes it
// handles, when a share list is answered or owed, when one we asked for is read, and how many
// results of an answer to our search are checked and stored.
#include <QSignalSpy>
#include <QtTest>

#include "peers/wire/CompressedBody.h"
#include "peers/connections/PeerSchema.h"
#include "peers/PeerShareExchange.h"
#include "peers/PeerShareService.h"
#include "server/Server.h"
#include "store/base/Clock.h"
#include "store/Log.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestClock.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace {

using Exchange = PeerShareExchange;

constexpr quint32 kShareListRequest = quint32(Exchange::Code::PM_GET_SHARED_FILE_LIST);
constexpr quint32 kShareList = quint32(Exchange::Code::PM_SHARED_FILE_LIST);
constexpr quint32 kSearchResult = quint32(Exchange::Code::PM_FILE_SEARCH_RESULT);
constexpr quint32 kFolderContentsRequest = quint32(Exchange::Code::PM_GET_SHARED_FILES_IN_FOLDER);

// Users owed a share list at once, at most.
constexpr int kOwedKept = int(PeerShareExchange::kShareListAnswersKept);

// What the search's answers are checked against: a path naming another song fails.
const QString kRejected = QStringLiteral("other");

// The shares: answers each share-list request with a message that names the user (or with
// nothing), and checks search results, counting the paths it was asked about.
class FakeShares final : public PeerShareService
{
public:
    bool m_nothingToSend = false;
    bool m_noCheck = false;
    QStringList m_listsAsked;
    QStringList m_searchTexts;
    int m_pathsChecked = 0;

    MemStream GetSharedFilesMessage(QString i_user) override
    {
        m_listsAsked << i_user;
        MemStream l_message;
        if (!m_nothingToSend) {
            l_message.Write(kShareList);
            l_message.Write(i_user);
        }
        return l_message;
    }

    QueryCheck SearchResultCheck(const QString& i_searchText) override
    {
        m_searchTexts << i_searchText;
        if (m_noCheck)
            return {};
        return [this](const QString& i_path) {
            ++m_pathsChecked;
            return !i_path.contains(kRejected);
        };
    }
};

struct Sent
{
    QString m_user;
    QByteArray m_bytes;
};

// The exchange with what it was given recorded.
struct Rig
{
    QList<Sent> m_sent;
    int m_owedLater = 0;
    FakeShares m_shares;
    Exchange m_exchange{[this](const QString& i_user, MemStream& i_message) {
                            m_sent.append({i_user, QByteArray(i_message.GetBuffer(), int(i_message.GetWriteIndex()))});
                        },
                        [this] { ++m_owedLater; }};

    Rig() { m_exchange.SetShareService(&m_shares); }

    bool Handle(const QString& i_user, quint32 i_code, MemStream i_message = MemStream())
    {
        return m_exchange.HandleMessage(d["user"]->GetItem(Value(i_user)), i_code, i_message);
    }

    // The messages sent to the user that are our share list.
    int ListsSentTo(const QString& i_user) const
    {
        MemStream l_expected;
        l_expected.Write(kShareList);
        l_expected.Write(i_user);
        const QByteArray l_bytes(l_expected.GetBuffer(), int(l_expected.GetWriteIndex()));
        int l_count = 0;
        for (const Sent& l_sent : m_sent)
            l_count += l_sent.m_user == i_user && l_sent.m_bytes == l_bytes ? 1 : 0;
        return l_count;
    }
};

// A user with a messaging connection, as the messenger records one.
void Connect(const QString& i_user)
{
    static quint64 s_socket = 1000;
    d["user"]->GetItem(Value(i_user)).Connect(d["peer_socket"]->NewItem(Value(++s_socket)));
}

// The message after its code, as the messenger hands it over: a body compressed as a peer sends it.
MemStream Compressed(quint32 i_code, const MemStream& i_body)
{
    MemStream l_message;
    CompressedBody::Build(i_code, i_body, l_message);
    quint32 l_code = 0;
    l_message.Read(l_code);
    return l_message;
}

FileInfo File(const QString& i_path, qint64 i_size = 1)
{
    return FileInfo(i_path.toStdString(), i_size);
}

// One of our searches, as the server records it when the search is sent.
ItemPtr Search(quint32 i_token, const QString& i_text, bool i_wishList = false)
{
    const ItemPtr l_request = d["search_request"]->NewItem(Value(i_token));
    l_request += d["search_request_text"]->GetItem(Value(i_text));
    if (i_wishList)
        l_request.NewItem("wishlist_search");
    return l_request;
}

// An answer to the search with the given token: the files, then the first i_tailParts of the tail
// (a free slot, a speed of 500, 2 queued, an empty table).
MemStream Answer(const QString& i_sender, quint32 i_token, const std::vector<FileInfo>& i_files, int i_tailParts = 4)
{
    MemStream l_body;
    l_body.Write(i_sender);
    l_body.Write(i_token);
    l_body.Write(quint32(i_files.size()));
    for (const FileInfo& l_file : i_files)
        l_body.Write(l_file);
    if (i_tailParts > 0)
        l_body.Write(quint8(1));
    if (i_tailParts > 1)
        l_body.Write(qint32(500));
    if (i_tailParts > 2)
        l_body.Write(qint32(2));
    if (i_tailParts > 3)
        l_body.Write(quint32(0));
    return Compressed(kSearchResult, l_body);
}

// Results of the user stored for the search before, as an earlier answer left them.
void Stored(ItemPtr i_request, const QString& i_user, int i_count, const QString& i_folder = QStringLiteral("Old"))
{
    const ItemPtr l_answer = d["search_results"]->NewItem();
    l_answer.Connect(i_request);
    l_answer.Connect(d["user"]->GetItem(Value(i_user)));
    const ItemPtr l_folder = d["search_result_file_folder"]->GetItem(Value(i_folder));
    for (int l_index = 0; l_index < i_count; ++l_index) {
        const ItemPtr l_result = d["search_result"]->NewItem();
        l_result.Connect(l_answer);
        l_result.Connect(d["search_result_file_name"]->GetItem(Value(QStringLiteral("stored %1").arg(l_index))));
        l_result.Connect(l_folder);
    }
}

size_t StoredFor(ItemPtr i_request, const QString& i_user)
{
    return i_request.GetItems("search_results")
        .Connected(d["user"]->GetItem(Value(i_user)))
        .GetItems("search_result")
        .Size();
}

}

class TestPeerShareExchange final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Rig> mp_rig;
    LogRecorder m_log;

    bool Logged(const QString& i_part) const
    {
        return std::any_of(m_log.m_lines.begin(), m_log.m_lines.end(),
                           [&](const QString& i_line) { return i_line.contains(i_part); });
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ItemPtr>();
        Settings::DeclareTypes(d);
        Server::CreateData();
        PeerSchema::Declare(d);
    }

    void init()
    {
        mp_rig = std::make_unique<Rig>();
        m_log.m_lines.clear();
        SetLogSink(&m_log);
    }

    void cleanup()
    {
        SetLogSink(nullptr);
        mp_rig.reset();
        for (const char* lp_type : {"search_result", "search_results", "search_request", "search_result_file_name",
                                    "search_result_file_folder", "peer_socket", "user"})
            d[lp_type]->RemoveAllItems();
        Clock::Set(QDateTime());
    }

    // Exactly the share-list request, the share list, the search result and the folder-contents
    // request are this part's; anything else goes by it untouched.
    void HandlesItsOwnCodes_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<bool>("handled");
        // The codes as they are on the wire, not as the enumeration names them.
        const std::set<quint32> l_handled{4, 5, 9, 36};
        for (quint32 l_code = 0; l_code <= 60; ++l_code)
            QTest::addRow("%u", l_code) << l_code << (l_handled.count(l_code) > 0);
    }

    void HandlesItsOwnCodes()
    {
        QFETCH(quint32, code);
        QFETCH(bool, handled);
        QCOMPARE(Exchange::Handles(code), handled);
        if (handled)
            return;
        QSignalSpy l_results(&mp_rig->m_exchange, &Exchange::SearchResults);
        QSignalSpy l_folders(&mp_rig->m_exchange, &Exchange::SharedFilesInFolderRequested);
        MemStream l_message;
        l_message.Write(quint32(7));
        QVERIFY(mp_rig->Handle("bob", code, l_message));
        QCOMPARE(mp_rig->m_sent.size(), 0);
        QCOMPARE(l_results.size() + l_folders.size(), 0);
    }

    // Requests for our share list by one user, and calls of AnswerOwedShareLists, at times in ms:
    // "ask 0" asks at 0 ms, "owed 5000" answers what is owed at 5000 ms. The lists sent, the times
    // the answer was put off, and whether one is still owed at the end.
    void ShareListIsAnsweredOncePerInterval_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("putOff");
        QTest::addColumn<bool>("owed");
        QTest::newRow("asked once") << "ask 0, owed 5000" << 1 << 0 << false;
        QTest::newRow("asked again too soon, answered when the interval ends")
            << "ask 0, ask 1000, owed 4999, owed 5000, owed 6000" << 2 << 1 << false;
        QTest::newRow("asked again and again, owed once")
            << "ask 0, ask 1000, ask 3000, ask 4999, owed 5000, owed 20000" << 2 << 3 << false;
        QTest::newRow("not yet due") << "ask 0, ask 1000, owed 4999" << 1 << 1 << true;
        QTest::newRow("the owed answer starts an interval of its own")
            << "ask 0, ask 1000, owed 5000, ask 6000, owed 9999, owed 10000" << 3 << 2 << false;
        QTest::newRow("asked again when the interval ends: answered at once") << "ask 0, ask 5000" << 2 << 0 << false;
        QTest::newRow("answered at once, the owed one is not sent as well")
            << "ask 0, ask 1000, ask 5000, owed 5000, owed 10000" << 2 << 1 << false;
        QTest::newRow("the clock set back does not shut the user out") << "ask 0, ask -1000" << 2 << 0 << false;
    }

    void ShareListIsAnsweredOncePerInterval()
    {
        QFETCH(QString, script);
        QFETCH(int, sent);
        QFETCH(int, putOff);
        QFETCH(bool, owed);
        TestClock l_clock;
        const QDateTime l_start = Clock::Now();
        Connect("bob");
        for (const QString& l_step : script.split(QStringLiteral(", "))) {
            const QStringList l_parts = l_step.split(' ');
            Clock::Set(l_start.addMSecs(l_parts[1].toLongLong()));
            if (l_parts[0] == QLatin1String("ask"))
                QVERIFY(mp_rig->Handle("bob", kShareListRequest));
            else
                mp_rig->m_exchange.AnswerOwedShareLists();
        }
        QCOMPARE(mp_rig->ListsSentTo("bob"), sent);
        QCOMPARE(mp_rig->m_sent.size(), sent);
        QCOMPARE(mp_rig->m_shares.m_listsAsked.size(), sent);
        QCOMPARE(mp_rig->m_owedLater, putOff);
        QCOMPARE(mp_rig->m_exchange.HasOwedShareLists(), owed);
    }

    // A list owed to a user who has since gone is forgotten rather than sent: he is not dialled for it.
    void OwedListGoesOnlyToAUserStillConnected_data()
    {
        QTest::addColumn<bool>("record");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("sent");
        QTest::newRow("still connected") << true << true << 2;
        QTest::newRow("no longer connected") << true << false << 1;
        QTest::newRow("no record left") << false << false << 1;
    }

    void OwedListGoesOnlyToAUserStillConnected()
    {
        QFETCH(bool, record);
        QFETCH(bool, connected);
        QFETCH(int, sent);
        TestClock l_clock;
        Connect("bob");
        QVERIFY(mp_rig->Handle("bob", kShareListRequest));
        QVERIFY(mp_rig->Handle("bob", kShareListRequest));
        QVERIFY(mp_rig->m_exchange.HasOwedShareLists());
        d["peer_socket"]->RemoveAllItems();
        if (!record)
            d["user"]->RemoveAllItems();
        if (connected)
            Connect("bob");

        Clock::Advance(Exchange::kShareListAnswerIntervalMs);
        mp_rig->m_exchange.AnswerOwedShareLists();
        QCOMPARE(mp_rig->ListsSentTo("bob"), sent);
        QVERIFY(!mp_rig->m_exchange.HasOwedShareLists());

        // Back later: not owed anything still.
        Connect("bob");
        mp_rig->m_exchange.AnswerOwedShareLists();
        QCOMPARE(mp_rig->ListsSentTo("bob"), sent);
    }

    // A crowd asking twice is owed one list each up to a bound; a newcomer beyond it is not owed
    // one, but a user already owed stays owed. Answers kept for the crowd are not forgotten early:
    // none of them is answered twice within the interval.
    void OwedListsAreBounded()
    {
        TestClock l_clock;
        const auto Name = [](int i_index) { return QStringLiteral("user%1").arg(i_index); };
        for (int l_index = 0; l_index <= kOwedKept; ++l_index) {
            Connect(Name(l_index));
            QVERIFY(mp_rig->Handle(Name(l_index), kShareListRequest));
        }
        QCOMPARE(mp_rig->m_sent.size(), kOwedKept + 1);
        Clock::Advance(1000);
        for (int l_index = 0; l_index <= kOwedKept; ++l_index)
            QVERIFY(mp_rig->Handle(Name(l_index), kShareListRequest));
        QCOMPARE(mp_rig->m_sent.size(), kOwedKept + 1);
        QCOMPARE(mp_rig->m_owedLater, kOwedKept);
        QVERIFY(Logged(QStringLiteral("asked for again too soon by user %1 while %2 users wait, not answered")
                           .arg(Name(kOwedKept))
                           .arg(kOwedKept)));
        QVERIFY(mp_rig->Handle(Name(0), kShareListRequest));
        QCOMPARE(mp_rig->m_owedLater, kOwedKept + 1);

        Clock::Advance(Exchange::kShareListAnswerIntervalMs);
        mp_rig->m_exchange.AnswerOwedShareLists();
        QCOMPARE(mp_rig->m_sent.size(), 2 * kOwedKept + 1);
        for (int l_index = 0; l_index < kOwedKept; ++l_index)
            QCOMPARE(mp_rig->ListsSentTo(Name(l_index)), 2);
        QCOMPARE(mp_rig->ListsSentTo(Name(kOwedKept)), 1);
        QVERIFY(!mp_rig->m_exchange.HasOwedShareLists());
    }

    // With no shares to answer from, or nothing to send yet, nothing goes out; the request still
    // counts as answered, so a repeat is owed.
    void NothingToSendSendsNothing_data()
    {
        QTest::addColumn<bool>("service");
        QTest::newRow("no share service") << false;
        QTest::newRow("nothing to send now") << true;
    }

    void NothingToSendSendsNothing()
    {
        QFETCH(bool, service);
        TestClock l_clock;
        mp_rig->m_shares.m_nothingToSend = true;
        if (!service)
            mp_rig->m_exchange.SetShareService(nullptr);
        QVERIFY(mp_rig->Handle("bob", kShareListRequest));
        QVERIFY(mp_rig->Handle("bob", kShareListRequest));
        QCOMPARE(mp_rig->m_sent.size(), 0);
        QCOMPARE(mp_rig->m_shares.m_listsAsked.size(), service ? 1 : 0);
        QVERIFY(mp_rig->m_exchange.HasOwedShareLists());
    }

    // A share list is read only from the user we asked, and only within the wait after we asked
    // (milliseconds from the request to the list; -1: the clock was set back in between).
    void ShareListIsReadOnlyWhileAwaited_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<qint64>("afterMs");
        QTest::addColumn<bool>("read");
        QTest::newRow("never asked") << QString() << qint64(0) << false;
        QTest::newRow("asked another user") << "carol" << qint64(0) << false;
        QTest::newRow("at once") << "bob" << qint64(0) << true;
        QTest::newRow("the last moment of the wait") << "bob" << Exchange::kShareListWaitMs - 1 << true;
        QTest::newRow("the wait over") << "bob" << Exchange::kShareListWaitMs << false;
        QTest::newRow("the clock set back") << "bob" << qint64(-1) << false;
    }

    void ShareListIsReadOnlyWhileAwaited()
    {
        QFETCH(QString, asked);
        QFETCH(qint64, afterMs);
        QFETCH(bool, read);
        TestClock l_clock;
        int l_shares = 0;
        connect(&mp_rig->m_exchange, &Exchange::UserShare, this,
                [&](QString, FileInfoMap&, AttributeTranslationTable&) { ++l_shares; });
        if (!asked.isEmpty()) {
            mp_rig->m_exchange.GetUserSharedFiles(asked);
            QCOMPARE(mp_rig->m_sent.size(), 1);
            QCOMPARE(mp_rig->m_sent[0].m_user, asked);
            MemStream l_request;
            l_request.Write(kShareListRequest);
            QCOMPARE(mp_rig->m_sent[0].m_bytes, QByteArray(l_request.GetBuffer(), int(l_request.GetWriteIndex())));
        }
        Clock::Advance(afterMs);
        QCOMPARE(mp_rig->m_exchange.IsShareListAwaited("bob"), read);

        FileInfoMap l_share;
        l_share["Music"].insert(File("a.mp3", 3));
        MemStream l_body;
        l_body.Write(l_share);
        QVERIFY(mp_rig->Handle("bob", kShareList, Compressed(kShareList, l_body)));
        QCOMPARE(l_shares, read ? 1 : 0);
        QVERIFY(!mp_rig->m_exchange.IsShareListAwaited("bob"));
        if (asked == QLatin1String("carol"))
            QVERIFY(mp_rig->m_exchange.IsShareListAwaited("carol"));
        if (!read)
            QVERIFY(Logged(QStringLiteral("from user bob that nothing waits for, dropped unread")));
    }

    // Many lists asked for at once are all awaited: the requests kept are forgotten only once
    // their wait is over.
    void ManyListsAwaitedAtOnce()
    {
        TestClock l_clock;
        const int l_users = 2 * kOwedKept;
        for (int l_index = 0; l_index < l_users; ++l_index)
            mp_rig->m_exchange.GetUserSharedFiles(QStringLiteral("user%1").arg(l_index));
        QCOMPARE(mp_rig->m_sent.size(), l_users);
        for (int l_index = 0; l_index < l_users; ++l_index)
            QVERIFY(mp_rig->m_exchange.IsShareListAwaited(QStringLiteral("user%1").arg(l_index)));
    }

    // What becomes of a share list we waited for: read and handed on with its table, or the
    // connection closed; either way it was the one list awaited.
    void ShareListAwaitedIsReadOnce_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("read");
        QTest::newRow("with its table") << QByteArray("table") << true << true;
        QTest::newRow("without a table") << QByteArray("no table") << true << true;
        QTest::newRow("cut short in its folders") << QByteArray("cut") << false << false;
        QTest::newRow("not zlib") << QByteArray("corrupt") << false << false;
        QTest::newRow("inflating beyond its bound") << QByteArray("bomb") << false << false;
    }

    void ShareListAwaitedIsReadOnce()
    {
        QFETCH(QByteArray, kind);
        QFETCH(bool, kept);
        QFETCH(bool, read);
        FileInfoMap l_share;
        l_share["Music"].insert(File("a.mp3", 3));
        l_share["Music\\Live"].insert(File("b.mp3", 4));
        l_share["Empty"];
        AttributeTranslationTable l_table;
        if (kind == "table")
            l_table = {{1, "bitrate"}, {2, "length"}};
        MemStream l_body;
        MemStream l_message;
        if (kind == "cut") {
            l_body.Write(quint32(2));
            l_body.Write(std::string("Music"));
            l_message = Compressed(kShareList, l_body);
        } else if (kind == "corrupt") {
            l_message.WriteBuffer("not zlib at all", 15);
        } else if (kind == "bomb") {
            const std::string l_zeros(size_t(CompressedBody::kMaxInflatedLength) + 1, '\0');
            l_body.WriteBuffer(l_zeros.data(), l_zeros.size());
            l_message = Compressed(kShareList, l_body);
        } else {
            l_body.Write(l_share);
            if (kind == "table")
                l_body.Write(l_table);
            l_message = Compressed(kShareList, l_body);
        }
        FileInfoMap l_received;
        AttributeTranslationTable l_receivedTable{{9, "stale"}};
        QStringList l_users;
        connect(&mp_rig->m_exchange, &Exchange::UserShare, this,
                [&](QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_table) {
                    l_users << i_user;
                    l_received = i_share;
                    l_receivedTable = i_table;
                });
        mp_rig->m_exchange.GetUserSharedFiles("bob");

        QCOMPARE(mp_rig->Handle("bob", kShareList, l_message), kept);
        QCOMPARE(l_users, read ? QStringList{"bob"} : QStringList());
        if (read) {
            QVERIFY(l_received == l_share);
            QVERIFY(l_receivedTable == l_table);
        }
        QVERIFY(!mp_rig->m_exchange.IsShareListAwaited("bob"));
    }

    void FolderContentsRequest_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("kept");
        QTest::newRow("whole") << true << true;
        QTest::newRow("no folder") << false << false;
    }

    void FolderContentsRequest()
    {
        QFETCH(bool, folder);
        QFETCH(bool, kept);
        QSignalSpy l_requested(&mp_rig->m_exchange, &Exchange::SharedFilesInFolderRequested);
        MemStream l_message;
        l_message.Write(quint32(77));
        if (folder)
            l_message.Write(QStringLiteral("Music\\Blue Train"));
        QCOMPARE(mp_rig->Handle("bob", kFolderContentsRequest, l_message), kept);
        QCOMPARE(l_requested.size(), kept ? 1 : 0);
        if (kept)
            QCOMPARE(l_requested[0], (QVariantList{"bob", quint32(77), "Music\\Blue Train"}));
        QCOMPARE(mp_rig->m_sent.size(), 0);
    }

    // How many files of one answer are checked against the query and stored, against what the
    // search holds already: results of other users for the same search, this user's for it and
    // for another search. Files failing the check come first in the answer, then the passing ones.
    void ResultsAreBoundedPerSearchAndPerUser_data()
    {
        QTest::addColumn<int>("others");
        QTest::addColumn<int>("own");
        QTest::addColumn<int>("ownElsewhere");
        QTest::addColumn<int>("failing");
        QTest::addColumn<int>("passing");
        QTest::addColumn<int>("checked");
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("capped");
        const int l_user = Exchange::kMaxResultsPerUser;
        const int l_search = Exchange::kMaxResultsPerSearch;
        QTest::newRow("fresh search") << 0 << 0 << 0 << 0 << 5 << 5 << 5 << false;
        QTest::newRow("the user one short of his bound") << 0 << l_user - 1 << 0 << 0 << 5 << 1 << 1 << true;
        QTest::newRow("the user at his bound") << 0 << l_user << 0 << 0 << 5 << 0 << 0 << true;
        QTest::newRow("his results for another search do not count") << 0 << 0 << l_user << 0 << 5 << 5 << 5 << false;
        QTest::newRow("an answer beyond the user's bound")
            << 0 << 0 << 0 << 0 << l_user + 500 << l_user << l_user << true;
        QTest::newRow("the search one short of its bound") << l_search - 1 << 0 << 0 << 0 << 5 << 1 << 1 << true;
        QTest::newRow("the search at its bound") << l_search << 0 << 0 << 0 << 5 << 0 << 0 << true;
        QTest::newRow("files failing the check take no room") << 0 << l_user - 2 << 0 << 3 << 5 << 5 << 2 << true;
        QTest::newRow("files checked at most so many")
            << 0 << 0 << 0 << Exchange::kMaxResultsChecked + 10 << 5 << Exchange::kMaxResultsChecked << 0 << true;
    }

    void ResultsAreBoundedPerSearchAndPerUser()
    {
        QFETCH(int, others);
        QFETCH(int, own);
        QFETCH(int, ownElsewhere);
        QFETCH(int, failing);
        QFETCH(int, passing);
        QFETCH(int, checked);
        QFETCH(int, stored);
        QFETCH(bool, capped);
        const ItemPtr l_request = Search(501, "harbour");
        for (int l_user = 0; others > 0; ++l_user, others -= Exchange::kMaxResultsPerUser)
            Stored(l_request, QStringLiteral("other%1").arg(l_user), std::min(others, Exchange::kMaxResultsPerUser));
        if (own > 0)
            Stored(l_request, "bob", own);
        if (ownElsewhere > 0)
            Stored(Search(502, "harbour"), "bob", ownElsewhere);
        const size_t l_before = d["search_result"]->ItemCount();
        std::vector<FileInfo> l_files;
        for (int l_index = 0; l_index < failing; ++l_index)
            l_files.push_back(File(QStringLiteral("New\\other %1.mp3").arg(l_index)));
        for (int l_index = 0; l_index < passing; ++l_index)
            l_files.push_back(File(QStringLiteral("New\\harbour %1.mp3").arg(l_index)));
        QSignalSpy l_results(&mp_rig->m_exchange, &Exchange::SearchResults);

        QVERIFY(mp_rig->Handle("bob", kSearchResult, Answer("bob", 501, l_files)));

        QCOMPARE(mp_rig->m_shares.m_searchTexts, QStringList{"harbour"});
        QCOMPARE(mp_rig->m_shares.m_pathsChecked, checked);
        QCOMPARE(d["search_result"]->ItemCount() - l_before, size_t(stored));
        QCOMPARE(l_results.size(), stored > 0 ? 1 : 0);
        if (stored > 0) {
            const ItemPtr l_answer = qvariant_cast<ItemPtr>(l_results[0][0]);
            QVERIFY(l_answer.IsConnected(l_request));
            QCOMPARE(l_answer.GetItems("search_result").Size(), size_t(stored));
        }
        QCOMPARE(StoredFor(l_request, "bob"), size_t(own + stored));
        QCOMPARE(Logged(QStringLiteral("Result limit of a search reached, further results from user bob dropped")),
                 capped);
    }

    // Without a usable check every file is taken as it comes, within the same bounds.
    void ResultsWithoutACheckAreTakenWhole()
    {
        mp_rig->m_shares.m_noCheck = true;
        const ItemPtr l_request = Search(501, "*");
        Stored(l_request, "bob", Exchange::kMaxResultsPerUser - 1);
        QVERIFY(mp_rig->Handle("bob", kSearchResult,
                               Answer("bob", 501, {File("New\\other.mp3"), File("New\\harbour.mp3")})));
        QCOMPARE(StoredFor(l_request, "bob"), size_t(Exchange::kMaxResultsPerUser));
        QVERIFY(d["search_result_file_name"]->HasItem(Value("other.mp3")).IsNotNull());
    }

    // A file this user returned before is skipped: for a plain search, only an earlier answer to
    // the same search counts; for a wish-list search, one to any wish-list search.
    void DuplicatesAreThoseOfTheSameUser_data()
    {
        QTest::addColumn<QString>("earlierUser");
        QTest::addColumn<int>("earlierSearch");
        QTest::addColumn<bool>("earlierWish");
        QTest::addColumn<bool>("wish");
        QTest::addColumn<bool>("stored");
        QTest::newRow("same user, same search") << "bob" << 501 << false << false << false;
        QTest::newRow("same user, another search") << "bob" << 502 << false << false << true;
        QTest::newRow("another user, same search") << "carol" << 501 << false << false << true;
        QTest::newRow("same user, another wish-list search") << "bob" << 502 << true << true << false;
        QTest::newRow("another user, another wish-list search") << "carol" << 502 << true << true << true;
        QTest::newRow("a plain search before a wish-list one") << "bob" << 502 << false << true << true;
        QTest::newRow("a wish-list search before a plain one") << "bob" << 502 << true << false << true;
    }

    void DuplicatesAreThoseOfTheSameUser()
    {
        QFETCH(QString, earlierUser);
        QFETCH(int, earlierSearch);
        QFETCH(bool, earlierWish);
        QFETCH(bool, wish);
        QFETCH(bool, stored);
        const ItemPtr l_request = Search(501, "harbour", wish);
        const ItemPtr l_earlier =
            earlierSearch == 501 ? l_request : Search(quint32(earlierSearch), "blue harbour", earlierWish);
        QVERIFY(mp_rig->Handle(earlierUser, kSearchResult,
                               Answer(earlierUser, quint32(earlierSearch), {File("Music\\harbour.mp3")})));
        QCOMPARE(StoredFor(l_earlier, earlierUser), size_t(1));
        QSignalSpy l_results(&mp_rig->m_exchange, &Exchange::SearchResults);

        QVERIFY(mp_rig->Handle("bob", kSearchResult,
                               Answer("bob", 501, {File("Music\\harbour.mp3"), File("Live\\harbour.mp3")})));
        QCOMPARE(l_results.size(), 1);
        QCOMPARE(l_request.GetItems("search_results").Connected(d["user"]->GetItem(Value("bob"))).Size(),
                 size_t(earlierUser == QLatin1String("bob") && earlierSearch == 501 ? 2 : 1));
        const ItemPtr l_answer = qvariant_cast<ItemPtr>(l_results[0][0]);
        QCOMPARE(l_answer.GetItems("search_result").Size(), size_t(stored ? 2 : 1));
    }

    // Near his bound, a file the user returned before is not stored, so it leaves its room to a new
    // one further on in the same answer.
    void DuplicatesTakeNoRoom()
    {
        const ItemPtr l_request = Search(501, "harbour");
        QVERIFY(mp_rig->Handle("bob", kSearchResult,
                               Answer("bob", 501, {File("Old\\harbour 1.mp3"), File("Old\\harbour 2.mp3")})));
        Stored(l_request, "bob", Exchange::kMaxResultsPerUser - 4);
        QCOMPARE(StoredFor(l_request, "bob"), size_t(Exchange::kMaxResultsPerUser - 2));

        QVERIFY(mp_rig->Handle("bob", kSearchResult,
                               Answer("bob", 501,
                                      {File("Old\\harbour 1.mp3"), File("Old\\harbour 2.mp3"),
                                       File("New\\harbour 1.mp3"), File("New\\harbour 2.mp3")})));
        QCOMPARE(StoredFor(l_request, "bob"), size_t(Exchange::kMaxResultsPerUser));
    }

    // The tail after the files may be cut anywhere: what is missing reads as 0.
    void TailMayBeCut_data()
    {
        QTest::addColumn<int>("parts");
        QTest::addColumn<QString>("available");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("queued");
        QTest::newRow("whole") << 4 << "yes"
                               << "500"
                               << "2";
        QTest::newRow("without its table") << 3 << "yes"
                                           << "500"
                                           << "2";
        QTest::newRow("without the queue") << 2 << "yes"
                                           << "500"
                                           << "0";
        QTest::newRow("the free slot alone") << 1 << "yes"
                                             << "0"
                                             << "0";
        QTest::newRow("none") << 0 << "no"
                              << "0"
                              << "0";
    }

    void TailMayBeCut()
    {
        QFETCH(int, parts);
        QFETCH(QString, available);
        QFETCH(QString, speed);
        QFETCH(QString, queued);
        Search(501, "harbour");
        QSignalSpy l_results(&mp_rig->m_exchange, &Exchange::SearchResults);
        QVERIFY(mp_rig->Handle("bob", kSearchResult, Answer("bob", 501, {File("Music\\harbour.mp3")}, parts)));
        QCOMPARE(l_results.size(), 1);
        const ItemPtr l_answer = qvariant_cast<ItemPtr>(l_results[0][0]);
        QCOMPARE(l_answer["user"].AsString(), QStringLiteral("bob"));
        QCOMPARE(l_answer["search_results_user_available"].AsString(), available);
        QCOMPARE(l_answer["search_results_user_speed"].AsString(), speed);
        QCOMPARE(l_answer["search_results_uploads_in_queue"].AsString(), queued);
    }
};

QTEST_GUILESS_MAIN(TestPeerShareExchange)
#include "tst_PeerShareExchange.moc"
