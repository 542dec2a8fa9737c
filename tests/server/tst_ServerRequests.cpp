/*
 * Checks the requests the client can make: the exact frames they put on the wire, the records,
 * tokens and signals they leave behind, and what happens when they are refused or made before
 * login. Table rows hold a request as a function, which FramesOf runs against the logged-in
 * client, using a keep-alive to find the end of its output. Tests without a login look at the
 * store and signals instead. Tokens are expected to start at 1, which relies on init() starting
 * new servers for each row.
 */
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

#include "server/Server.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

using namespace ServerBytes;

// Takes the server as an argument because QtTest builds the rows of a _data method before init()
// runs, when the server for that row does not exist yet.
typedef std::function<void(Server&)> Request;
// Needed to keep a Request in a test data column, which stores its values as QVariant.
Q_DECLARE_METATYPE(Request)

namespace {

// Fetches the user through GetItem, so a test can set flags on a name that nothing has mentioned
// before.
ItemPtr User(const char* ip_name)
{
    return d.GetType("user")->GetItem(Value(QString(ip_name)));
}

// A user on the user list who is online.
void AddOnlineListedUser(const char* ip_name)
{
    // SearchUserList asks only users with both flags; the rows for "offline" and "stranger" set
    // one each.
    ItemPtr l_user = User(ip_name);
    l_user.NewItem("in_user_list");
    l_user.NewItem("is_online");
}

}

// Every request's bytes, as the central server receives them, and the store
// records, tokens and signals that go with the requests.
class TestServerRequests final : public QObject, private ServerFixture::Servers
{
    Q_OBJECT

private:
    // The frames that one request produced: a keep-alive sent after it marks its end.
    QList<QByteArray> FramesOf(const Request& i_request)
    {
        // Needs a logged-in client, since the keep-alive has to reach the test server. Earlier
        // frames are cleared first, and the keep-alive itself, code 32, is cut off the result. A
        // request that sends nothing thus gives an empty list, while a timeout gives a text that
        // no row expects.
        mp_testServer->ClearFrames();
        i_request(*mp_server);
        mp_server->EveryFiveMinutes();
        if (!QTest::qWaitFor(
                [this] { return mp_testServer->FrameCount() > 0 && mp_testServer->Frames().last().code == 32; },
                TestSupport::kSlowMachineWaitMs))
            return {QByteArray("no keep-alive arrived")};
        return ServerFixture::FramesAsBytes(mp_testServer->Frames().mid(0, mp_testServer->FrameCount() - 1));
    }

    unsigned int SearchTokenOf(const QString& i_query)
    {
        // Goes from the query text to the search request connected with it; the value of that
        // request is its token.
        return ItemPtr(d.GetType("search_request_text")->HasItem(Value(i_query)).GetItems("search_request")).AsUInt();
    }

private slots:
    void init() { QVERIFY(StartServers()); }

    void cleanup() { StopServers(); }

    void RequestBytes_data()
    {
        QTest::addColumn<Request>("request");
        QTest::addColumn<QList<QByteArray>>("frames");

        const QByteArray l_room = String("lounge");
        const QByteArray l_bob = String("bob");

        // The payload holds a fixed 1 between the two ports, so it is three numbers long though
        // the call takes two.
        QTest::newRow("SetWaitPort") << Request([](Server& s) { s.SetWaitPort(2235, 2236); })
                                     << QList<QByteArray>{Frame(2, Int32(2235) + Int32(1) + Int32(2236))};
        QTest::newRow("GetUserAddress") << Request([](Server& s) { s.GetUserAddress("bob"); })
                                        << QList<QByteArray>{Frame(3, l_bob)};
        // The second call comes while the first is still unanswered and must not send another
        // frame.
        QTest::newRow("GetUserAddress twice asks once") << Request([](Server& s) {
            s.GetUserAddress("bob");
            s.GetUserAddress("bob");
        }) << QList<QByteArray>{Frame(3, l_bob)};
        QTest::newRow("AddUser") << Request([](Server& s) { s.AddUser("bob"); }) << QList<QByteArray>{Frame(5, l_bob)};
        QTest::newRow("TrackUser twice watches once") << Request([](Server& s) {
            s.TrackUser("bob");
            s.TrackUser("bob");
        }) << QList<QByteArray>{Frame(5, l_bob)};
        // The accented letter is one character but two bytes in UTF-8, so the string on the wire
        // has a length of 3.
        QTest::newRow("SendRoomChat") << Request([](Server& s) {
            s.SendRoomChat("lounge", QString::fromUtf8("h\xc3\xa9"));
        }) << QList<QByteArray>{Frame(13, l_room + String(QByteArray("h\xc3\xa9")))};
        // 131073 is 0x20001, the same length that the client refuses when it reads a string from
        // the server.
        QTest::newRow("SendRoomChat with a text too long for the wire is dropped")
            << Request([](Server& s) { s.SendRoomChat("lounge", QString(131073, 'x')); }) << QList<QByteArray>{};
        QTest::newRow("EnterRoom private") << Request([](Server& s) { s.EnterRoom("lounge", true); })
                                           << QList<QByteArray>{Frame(14, l_room + Int32(1))};
        QTest::newRow("EnterRoom public") << Request([](Server& s) { s.EnterRoom("lounge", false); })
                                          << QList<QByteArray>{Frame(14, l_room + Int32(0))};
        QTest::newRow("LeaveRoom not joined")
            << Request([](Server& s) { s.LeaveRoom("lounge"); }) << QList<QByteArray>{};
        // The in_room flag is set by hand in place of a real join; without it LeaveRoom sends
        // nothing, as the row above shows.
        QTest::newRow("LeaveRoom joined") << Request([](Server& s) {
            d.GetType("room")->GetItem(Value(QString("lounge"))).NewItem("in_room");
            s.LeaveRoom("lounge");
        }) << QList<QByteArray>{Frame(15, l_room)};
        // Each call takes the next token, and the return value has to be the number that goes out
        // in the frame. A failing QCOMPARE leaves only the lambda, but still marks the test as
        // failed.
        QTest::newRow("SendIndirectConnectionRequest") << Request([](Server& s) {
            QCOMPARE(s.SendIndirectConnectionRequest("bob", "P"), 1u);
            QCOMPARE(s.SendIndirectConnectionRequest("bob", "F"), 2u);
        }) << QList<QByteArray>{Frame(18, UInt32(1) + l_bob + String("P")), Frame(18, UInt32(2) + l_bob + String("F"))};
        // Each line break character becomes one blank, so \r\n gives two blanks between "one" and
        // "two", while the lone \n and \r give one each.
        QTest::newRow("SendPrivateChat line breaks become blanks")
            << Request([](Server& s) { s.SendPrivateChat("bob", "one\r\ntwo\nthree\rfour"); })
            << QList<QByteArray>{Frame(22, l_bob + String("one  two three four"))};
        // The zero character is put in as a QChar because a plain literal would end there and
        // never reach the client.
        QTest::newRow("SendPrivateChat ends at a zero character")
            << Request([](Server& s) { s.SendPrivateChat("bob", QString("ab") + QChar(0) + QString("cd")); })
            << QList<QByteArray>{Frame(22, l_bob + String("ab"))};
        QTest::newRow("FileSearch") << Request([](Server& s) { s.FileSearch("blue train", false); })
                                    << QList<QByteArray>{Frame(26, UInt32(1) + String("blue train"))};
        // The payload is the same as for a plain search; only the code changes, from 26 to 103.
        QTest::newRow("FileSearch from the wish list")
            << Request([](Server& s) { s.FileSearch("blue train", true); })
            << QList<QByteArray>{Frame(103, UInt32(1) + String("blue train"))};
        // Available is sent as 2 and away as 1, so the flag cannot be passed on as a plain 0 or 1.
        QTest::newRow("SetAvailabilityStatus available")
            << Request([](Server& s) { s.SetAvailabilityStatus(true); }) << QList<QByteArray>{Frame(28, Int32(2))};
        QTest::newRow("SetAvailabilityStatus away")
            << Request([](Server& s) { s.SetAvailabilityStatus(false); }) << QList<QByteArray>{Frame(28, Int32(1))};
        QTest::newRow("SendFilesFolders") << Request([](Server& s) { s.SendFilesFolders(3, 120); })
                                          << QList<QByteArray>{Frame(35, Int32(3) + Int32(120))};
        QTest::newRow("GetUserStats") << Request([](Server& s) { s.GetUserStats("bob"); })
                                      << QList<QByteArray>{Frame(36, l_bob)};
        // Three users are set up and one frame is expected: "offline" is listed but not online,
        // and "stranger" is online but not listed.
        QTest::newRow("SearchUserList asks only online listed users") << Request([](Server& s) {
            AddOnlineListedUser("bob");
            User("offline").NewItem("in_user_list");
            User("stranger").NewItem("is_online");
            s.SearchUserList("jazz");
        }) << QList<QByteArray>{Frame(42, l_bob + UInt32(1) + String("jazz"))};
        // Spelled out as bytes: a length of 4, which covers the code alone, then code 0x40, which
        // is 64, and no payload.
        QTest::newRow("GetRoomList") << Request([](Server& s) { s.GetRoomList(); })
                                     << QList<QByteArray>{QByteArray::fromHex("0400000040000000")};
        // The byte is the reverse of the argument: having a parent is sent as 0, having none as 1.
        // The other flag requests, such as SendChildDepth, send true as 1.
        QTest::newRow("SendDNetHasParent true")
            << Request([](Server& s) { s.SendDNetHasParent(true); }) << QList<QByteArray>{Frame(71, Byte(0))};
        QTest::newRow("SendDNetHasParent false")
            << Request([](Server& s) { s.SendDNetHasParent(false); }) << QList<QByteArray>{Frame(71, Byte(1))};
        // As with GetRoomList, only the length of 4 and the code, here 0x5c for 92.
        QTest::newRow("GetOwnPrivilegesStatus") << Request([](Server& s) { s.GetOwnPrivilegesStatus(); })
                                                << QList<QByteArray>{QByteArray::fromHex("040000005c000000")};
        QTest::newRow("SendDNetCanParent")
            << Request([](Server& s) { s.SendDNetCanParent(true); }) << QList<QByteArray>{Frame(100, Byte(1))};
        QTest::newRow("SetRoomTicker") << Request([](Server& s) { s.SetRoomTicker("lounge", "hello"); })
                                       << QList<QByteArray>{Frame(116, l_room + String("hello"))};
        // Room, token, query: the token sits between the two strings, as it does in
        // SearchUserList, and not in front as in FileSearch.
        QTest::newRow("SearchRoom") << Request([](Server& s) { s.SearchRoom("lounge", "flac"); })
                                    << QList<QByteArray>{Frame(120, l_room + UInt32(1) + String("flac"))};
        QTest::newRow("SendUploadSpeed") << Request([](Server& s) { s.SendUploadSpeed(51200); })
                                         << QList<QByteArray>{Frame(121, Int32(51200))};
        QTest::newRow("GiftPrivileges") << Request([](Server& s) { s.GiftPrivileges("bob", 7); })
                                        << QList<QByteArray>{Frame(123, l_bob + Int32(7))};
        QTest::newRow("SendDNetLevel") << Request([](Server& s) { s.SendDNetLevel(3); })
                                       << QList<QByteArray>{Frame(126, Int32(3))};
        QTest::newRow("SendDNetGroupLeader")
            << Request([](Server& s) { s.SendDNetGroupLeader("bob"); }) << QList<QByteArray>{Frame(127, l_bob)};
        QTest::newRow("SendChildDepth true")
            << Request([](Server& s) { s.SendChildDepth(true); }) << QList<QByteArray>{Frame(129, Byte(1))};
        QTest::newRow("SendChildDepth false")
            << Request([](Server& s) { s.SendChildDepth(false); }) << QList<QByteArray>{Frame(129, Byte(0))};
        QTest::newRow("AddPrivateRoomMember") << Request([](Server& s) { s.AddPrivateRoomMember("lounge", "bob"); })
                                              << QList<QByteArray>{Frame(134, l_room + l_bob)};
        QTest::newRow("RemovePrivateRoomMember")
            << Request([](Server& s) { s.RemovePrivateRoomMember("lounge", "bob"); })
            << QList<QByteArray>{Frame(135, l_room + l_bob)};
        QTest::newRow("GiveUpPrivateRoomMembership")
            << Request([](Server& s) { s.GiveUpPrivateRoomMembership("lounge"); })
            << QList<QByteArray>{Frame(136, l_room)};
        QTest::newRow("GiveUpPrivateRoom")
            << Request([](Server& s) { s.GiveUpPrivateRoom("lounge"); }) << QList<QByteArray>{Frame(137, l_room)};
        QTest::newRow("EnablePrivateRoomAdd")
            << Request([](Server& s) { s.EnablePrivateRoomAdd(false); }) << QList<QByteArray>{Frame(141, Byte(0))};
        QTest::newRow("AddPrivateRoomOperator") << Request([](Server& s) { s.AddPrivateRoomOperator("lounge", "bob"); })
                                                << QList<QByteArray>{Frame(143, l_room + l_bob)};
        QTest::newRow("RemovePrivateRoomOperator")
            << Request([](Server& s) { s.RemovePrivateRoomOperator("lounge", "bob"); })
            << QList<QByteArray>{Frame(144, l_room + l_bob)};
        QTest::newRow("GetSearchCorrelations") << Request([](Server& s) { s.GetSearchCorrelations("jazz"); })
                                               << QList<QByteArray>{Frame(153, String("jazz"))};
        // A token above the signed 32-bit range has to reach the wire unchanged.
        QTest::newRow("SendCantConnectToPeer") << Request([](Server& s) { s.SendCantConnectToPeer(0xfffffffe, "bob"); })
                                               << QList<QByteArray>{Frame(1001, UInt32(0xfffffffe) + l_bob)};
    }

    void RequestBytes()
    {
        QFETCH(Request, request);
        QFETCH(QList<QByteArray>, frames);
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        // The whole lists are compared, so a surplus frame fails a row just as a missing or wrong
        // one does.
        QCOMPARE(FramesOf(request), frames);
    }

    void SearchUserListSendsOneMessagePerOnlineUser()
    {
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        AddOnlineListedUser("bob");
        AddOnlineListedUser("carol");
        AddOnlineListedUser("dan");
        QList<QByteArray> l_frames = FramesOf([](Server& s) { s.SearchUserList("jazz"); });
        // The order in which the users are asked is not part of what is tested, so both lists are
        // sorted before they are compared.
        std::sort(l_frames.begin(), l_frames.end());
        QList<QByteArray> l_expected;
        // The three frames share token 1, because one call is one search however many users it
        // asks.
        for (const char* lp_name : {"bob", "carol", "dan"})
            l_expected.append(Frame(42, String(lp_name) + UInt32(1) + String("jazz")));
        std::sort(l_expected.begin(), l_expected.end());
        QCOMPARE(l_frames, l_expected);
    }

    void SearchTokensAreConsecutiveAcrossKinds()
    {
        // The searches draw on one counter whatever their kind. Nobody is on the user list here,
        // yet SearchUserList still takes token 3, so the next search gets 4.
        QCOMPARE(mp_server->FileSearch("a", false), 1u);
        QCOMPARE(mp_server->SearchRoom("lounge", "b"), 2u);
        QCOMPARE(mp_server->SearchUserList("c"), 3u);
        QCOMPARE(mp_server->FileSearch("d", true), 4u);
        // The returned tokens must also be the ones recorded, found again through each query text.
        QCOMPARE(SearchTokenOf("a"), 1u);
        QCOMPARE(SearchTokenOf("b"), 2u);
        QCOMPARE(SearchTokenOf("c"), 3u);
        QCOMPARE(SearchTokenOf("d"), 4u);
    }

    void SearchRecordsAndSignalEvenWhenNotLoggedIn()
    {
        QSignalSpy l_requested(mp_server.get(), &Server::SearchRequested);
        QCOMPARE(mp_server->FileSearch("blue train", true), 1u);
        QCOMPARE(mp_server->FileSearch("red train", false), 2u);

        // Search requests are stored under their token as an unsigned value, so 1u finds the
        // wish-list search and 2u the plain one.
        ItemPtr l_wish = d.GetType("search_request")->HasItem(Value(1u));
        ItemPtr l_plain = d.GetType("search_request")->HasItem(Value(2u));
        QVERIFY(l_wish.IsNotNull() && l_plain.IsNotNull());
        QCOMPARE(l_wish["search_request_text"].AsString(), QString("blue train"));
        QVERIFY(l_wish.IsConnected("wishlist_search"));
        QVERIFY(!l_plain.IsConnected("wishlist_search"));

        QCOMPARE(l_requested.count(), 2);
        QCOMPARE(l_requested.at(0).at(0).toUInt(), 1u);
        QCOMPARE(l_requested.at(0).at(1).toString(), QString("blue train"));
        // The third signal argument tells the wish-list search from a plain one, in line with the
        // wishlist_search flag checked above.
        QCOMPARE(l_requested.at(0).at(2).toBool(), true);
        // Both searches were recorded and announced, yet nothing may have gone to the server.
        QCOMPARE(mp_testServer->FrameCount(), 0);
    }

    void PrivateChatSentCarriesTheSentText()
    {
        QSignalSpy l_sent(mp_server.get(), &Server::PrivateChatSent);
        // The signal must carry the text as it would go out, with \r and \n each turned into a
        // blank, and not as it was typed. No login is needed for it.
        mp_server->SendPrivateChat("bob", "a\r\nb");
        QCOMPARE(l_sent.count(), 1);
        QCOMPARE(l_sent.at(0).at(1).toString(), QString("a  b"));
    }

    void TrackingAUserTrackedAlreadyBuildsNoRequest_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("not logged in") << false;
        QTest::newRow("logged in") << true;
    }

    // A name longer than the wire carries, marked by an earlier run: building its request is refused
    // with a log line, so the line tells whether a request was built at all.
    void TrackingAUserTrackedAlreadyBuildsNoRequest()
    {
        QFETCH(bool, loggedIn);
        if (loggedIn)
            QVERIFY(LogIn());
        const QString l_long(200000, 'x');
        // The mark is set straight in the store, since TrackUser would refuse this name and leave
        // no mark.
        d.GetType("user")->GetItem(Value(l_long)).NewItem("is_tracked");
        LogRecorder l_log;
        // Set after the login, so that only lines logged by the tracking itself are recorded.
        SetLogSink(&l_log);
        // FramesOf needs a connection for its keep-alive, so the row without a login calls
        // TrackUser directly below and relies on the log alone.
        const QList<QByteArray> l_frames =
            loggedIn ? FramesOf([l_long](Server& s) { s.TrackUser(l_long); }) : QList<QByteArray>();
        if (!loggedIn)
            mp_server->TrackUser(l_long);
        // The recorder is a local variable, so the sink has to be reset before any check that
        // could leave the method.
        SetLogSink(nullptr);
        QCOMPARE(l_log.m_lines, QStringList());
        QCOMPARE(l_frames, QList<QByteArray>());
    }

    void UsersTrackedWhileNotLoggedInAreAllWatchedAtLogin()
    {
        // None of these calls can send anything yet; they only leave marks in the store, from
        // which the login has to catch up.
        for (const char* lp_name : {"bob", "carol", "dave"})
            mp_server->TrackUser(lp_name);
        const QString l_long(200000, 'x');
        mp_server->TrackUser(l_long);
        // Refused whole, as when logged in: no user, no mark.
        QVERIFY(d.GetType("user")->HasItem(Value(l_long)).IsNull());
        QCOMPARE(mp_testServer->ConnectionCount(), 0);

        QVERIFY(LogIn());
        const auto l_watched = [this] {
            QStringList l_names;
            for (const TestServer::Frame& l_frame : mp_testServer->Frames()) {
                if (l_frame.code == 5)
                    l_names << QString::fromUtf8(l_frame.payload.mid(4));
            }
            l_names.sort();
            return l_names;
        };
        // The watch requests follow the login and may still be on their way, so the list is built
        // again until it matches. It is sorted because the order of the requests is left open.
        QTRY_COMPARE_WITH_TIMEOUT(l_watched(), QStringList({"bob", "carol", "dave"}), TestSupport::kSlowMachineWaitMs);
    }

    void RequestsWhileNotLoggedInKeepTheirRecords()
    {
        mp_server->TrackUser("bob");
        mp_server->GetUserAddress("carol");
        mp_server->SetAvailabilityStatus(false);
        mp_server->GetRoomList();
        // The intent has to survive in the store: the tracking mark, the open address request and
        // both settings are written although no frame could be sent.
        QVERIFY(User("bob").IsConnected("is_tracked"));
        QVERIFY(User("carol").IsConnected("user_address_request"));
        QCOMPARE(Settings::Read("availability_status"), QString("away"));
        QCOMPARE(Settings::Read("accept_room_list"), QString("yes"));
        // A request made while logged out must not open a connection on its own.
        QCOMPARE(mp_testServer->ConnectionCount(), 0);
    }

    void RequestRefusedByTheLengthLimitHasNoOtherEffect_data()
    {
        QTest::addColumn<Request>("request");
        // 200000 characters is well above the 131073 that another row shows to be refused. The
        // lambdas copy the string because they run long after this method has returned.
        const QString l_long(200000, 'x');
        QTest::newRow("private message") << Request([l_long](Server& s) { s.SendPrivateChat("bob", l_long); });
        // A token of 0 stands for a refused search; tokens of accepted ones start at 1.
        QTest::newRow("file search") << Request([l_long](Server& s) { QCOMPARE(s.FileSearch(l_long, false), 0u); });
        QTest::newRow("wish-list search") << Request([l_long](Server& s) { QCOMPARE(s.FileSearch(l_long, true), 0u); });
        QTest::newRow("room search") << Request([l_long](Server& s) { QCOMPARE(s.SearchRoom("lounge", l_long), 0u); });
        // Someone has to be listed and online, or there would be no message to refuse. This adds
        // one user to the store, which the test allows for in its count.
        QTest::newRow("user-list search") << Request([l_long](Server& s) {
            AddOnlineListedUser("bob");
            QCOMPARE(s.SearchUserList(l_long), 0u);
        });
        QTest::newRow("indirect connection")
            << Request([l_long](Server& s) { QCOMPARE(s.SendIndirectConnectionRequest(l_long, "P"), 0u); });
        QTest::newRow("watching a user") << Request([l_long](Server& s) { s.TrackUser(l_long); });
        QTest::newRow("a user's address") << Request([l_long](Server& s) { s.GetUserAddress(l_long); });
        QTest::newRow("leaving a room") << Request([l_long](Server& s) { s.LeaveRoom(l_long); });
    }

    void RequestRefusedByTheLengthLimitHasNoOtherEffect()
    {
        QFETCH(Request, request);
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        LogRecorder l_log;
        // Installed after the login, so that the single line expected below can only come from the
        // refused request.
        SetLogSink(&l_log);
        QSignalSpy l_sent(mp_server.get(), &Server::PrivateChatSent);
        QSignalSpy l_searched(mp_server.get(), &Server::SearchRequested);
        // Counted after the login and before the request, so that only records made by the request
        // itself can raise the numbers.
        const size_t l_users = d.GetType("user")->ItemCount();
        const size_t l_rooms = d.GetType("room")->ItemCount();

        const QList<QByteArray> l_frames = FramesOf(request);
        // Reset before the first check, because a failing check returns at once and would leave
        // the sink pointing at a destroyed recorder.
        SetLogSink(nullptr);
        QCOMPARE(l_frames, QList<QByteArray>());
        QCOMPARE(l_sent.count(), 0);
        QCOMPARE(l_searched.count(), 0);
        // A refused request must leave no trace that a later login or answer could act on: no
        // search, no open address request and no tracked user.
        QVERIFY(d.GetType("search_request")->GetItems().Empty());
        QVERIFY(d.GetType("user_address_request")->GetItems().Empty());
        QVERIFY(d.GetType("is_tracked")->GetItems().GetItems("user").Empty());
        QVERIFY(d.GetType("user")->ItemCount() <= l_users + 1);  // the listed user of one row
        // Leaving a room with an overlong name must not create a record for that room.
        QCOMPARE(d.GetType("room")->ItemCount(), l_rooms);
        // One line for each refusal; a second would mean that the message was built twice or that
        // another one was refused too.
        QCOMPARE(l_log.m_lines.size(), 1);
        QVERIFY2(l_log.m_lines.at(0).startsWith("server: Not sending SM_"), qPrintable(l_log.m_lines.at(0)));
        // No token was used up.
        QCOMPARE(mp_server->FileSearch("after", false), 1u);
        // Also 1, although the search just before took a 1: indirect connections count their
        // tokens apart from searches.
        QCOMPARE(mp_server->SendIndirectConnectionRequest("bob", "P"), 1u);
    }

    void MessageCodeNames_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("login") << 1 << "SM_LOGIN";
        QTest::newRow("wish-list search") << 103 << "SM_LOW_PRIORITY_FILE_SEARCH";
        QTest::newRow("correlations") << 153 << "SM_SEARCH_CORRELATIONS";
        QTest::newRow("cannot connect") << 1001 << "SE_CANT_CONNECT_TO_PEER";
        QTest::newRow("cannot create room") << 1002 << "SE_CANT_CREATE_ROOM";
        // Numbers without a message give an empty name, also below zero, so a caller can pass on
        // any number it has received.
        QTest::newRow("unused number") << 4 << "";
        QTest::newRow("negative") << -1 << "";
    }

    void MessageCodeNames()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QCOMPARE(Server::MessageCodeToString(code), name);
    }

    void EveryCodeHasAName()
    {
        int l_named = 0;
        // The range starts below zero and runs past the codes around 1000, so names at unexpected
        // numbers are counted as well. Naming a further code in this range means raising the total
        // of 107.
        for (int l_code = -10; l_code < 2000; ++l_code)
            if (!Server::MessageCodeToString(l_code).isEmpty())
                ++l_named;
        QCOMPARE(l_named, 107);
    }

    void SchemaDefaults()
    {
        // Nothing has written this setting in the test, so the value read is the default.
        QCOMPARE(Settings::Read("availability_status"), QString("available"));
        // Online users share one flag item.
        User("bob").NewItem("is_online");
        User("carol").NewItem("is_online");
        // Two users are online but the type holds one item, because the flag is an item that both
        // connect to and not a copy for each user.
        QCOMPARE(int(d.GetType("is_online")->GetItems().Size()), 1);
        // A room has one operators record.
        ItemPtr l_room = d.GetType("room")->GetItem(Value(QString("lounge")));
        // Asking for a new operators record twice has to give the same item, so that a room cannot
        // end up with two lists.
        QVERIFY(l_room.NewItem("room_operators") == l_room.NewItem("room_operators"));
    }
};

QTEST_GUILESS_MAIN(TestServerRequests)
#include "tst_ServerRequests.moc"
