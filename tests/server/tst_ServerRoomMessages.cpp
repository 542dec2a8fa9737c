/*
 * Hands raw server messages, built field by field with the byte helpers, to a logged-in server and
 * checks what they leave in the store: rooms, their users, flags, counts and tickers. Many tests
 * send two or three messages in a row, because what matters is how a later message changes what an
 * earlier one stored. Payloads with a list cut short or a count too high show which parts are
 * still taken.
 */
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "server/Server.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/ServerHandling.h"
#include "tests/support/TestServer.h"

using namespace ServerBytes;
using namespace ServerHandling;

namespace {

// A join reply for users A and B, with their statistics and countries; the
// owner and operators follow only for a private room.
QByteArray JoinReply(const QByteArray& i_privatePart = QByteArray())
{
    // The lists run in parallel: the first entry of each belongs to A and the second to B, so A
    // gets Stats(100, 10) and DE, B gets Stats(200, 20) and FR. The number of statistics is
    // written by hand and must match the Stats calls after it.
    return String("lounge") + Texts({"A", "B"}) + Numbers({2, 2}) + UInt32(2) + Stats(100, 10) + Stats(200, 20) +
           Numbers({0, 0}) + Texts({"DE", "FR"}) + i_privatePart;
}

// Searches only the tickers of the given room, so an entry of the same user in another room is not
// found. The result is null when the room has no entry of that user.
ItemPtr TickerOf(const QString& i_room, const QString& i_user)
{
    return ItemPtr(Room(i_room).GetItems("room_ticker").Connected(User(i_user)));
}

}

// The messages that keep the rooms in the store: chat, joins and leaves, the
// room list and the tickers.
class TestServerRoomMessages final : public QObject, private ServerFixture::Servers
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(StartServers());
        QVERIFY(LogIn());
    }

    void cleanup() { StopServers(); }

    void RoomChat()
    {
        QSignalSpy l_chats(mp_server.get(), &Server::RoomChat);
        Handle(13, String("lounge") + String("stranger") + String("hi all"));
        QCOMPARE(l_chats.count(), 1);
        QCOMPARE(l_chats.at(0).at(1).toString(), QString("stranger"));
        QCOMPARE(l_chats.at(0).at(2).toString(), QString("hi all"));
        QVERIFY(User("stranger").IsNull());
        QVERIFY(Room("lounge").IsNull());

        // GetItem makes the user if it is missing, so the flag has something to hang on. The spy
        // still counts 1 afterwards, from the first message: an ignored sender raises no signal.
        d.GetType("user")->GetItem(Value("pest")).NewItem("is_ignored");
        Handle(13, String("lounge") + String("pest") + String("spam"));
        QCOMPARE(l_chats.count(), 1);
    }

    void JoinLeavesExactlyTheListedUsers()
    {
        // C is in the room beforehand but not in the reply, so the check fails if the reply merely
        // adds its users to those already there.
        ItemPtr l_room = d.GetType("room")->GetItem(Value("lounge"));
        l_room += d.GetType("user")->GetItem(Value("C"));
        Handle(14, JoinReply());
        QCOMPARE(NamesOf(l_room, "user"), QStringList({"A", "B"}));
        QVERIFY(l_room.IsConnected("in_room"));
        QCOMPARE(ValueOf(User("A"), "average_download_speed"), QString("100"));
        QCOMPARE(ValueOf(User("B"), "shared_file_count"), QString("20"));
        QCOMPARE(ValueOf(User("A"), "country_code"), QString("DE"));
        QCOMPARE(ValueOf(User("B"), "country_code"), QString("FR"));
    }

    void PrivateJoinSetsOwnerAndOperatorsPublicJoinLeavesThem()
    {
        Handle(14, JoinReply(String("A") + Texts({"B", "C"})));
        ItemPtr l_room = Room("lounge");
        QCOMPARE(NamesOf(l_room["room_owner"], "user"), QStringList({"A"}));
        QCOMPARE(NamesOf(l_room["room_operators"], "user"), QStringList({"B", "C"}));

        Handle(14, JoinReply(String("B") + Texts({"A"})));
        QCOMPARE(NamesOf(l_room["room_owner"], "user"), QStringList({"B"}));
        QCOMPARE(NamesOf(l_room["room_operators"], "user"), QStringList({"A"}));

        // This reply ends after the countries and says nothing of owner or operators, so both must
        // stay as the reply before set them; missing data is not read as an empty list.
        Handle(14, JoinReply());
        QCOMPARE(NamesOf(l_room["room_owner"], "user"), QStringList({"B"}));
        QCOMPARE(NamesOf(l_room["room_operators"], "user"), QStringList({"A"}));
    }

    void JoinWithTooManyStatisticsReadsNothingAfterThem()
    {
        // Stores an owner and an operator first. Without them the last two checks could not tell
        // values left alone from values never set.
        Handle(14, JoinReply(String("A") + Texts({"B"})));
        // The count is refused: the bytes after it are no countries, owner or operators.
        const QByteArray l_reply = String("lounge") + Texts({"X", "Y"}) + Numbers({2, 2}) + UInt32(131073) +
                                   Numbers({0}) + Texts({"DE"}) + String("X") + Texts({"Y"});
        Handle(14, l_reply);
        ItemPtr l_room = Room("lounge");
        // The names stand before the refused count, so X and Y are taken as the room's users. The
        // bytes after it do hold DE and X, yet X gets no country and the owner stays A.
        QCOMPARE(NamesOf(l_room, "user"), QStringList({"X", "Y"}));
        QVERIFY(ValueOf(User("X"), "country_code").isEmpty());
        QVERIFY(ValueOf(User("X"), "average_download_speed").isEmpty());
        QCOMPARE(NamesOf(l_room["room_owner"], "user"), QStringList({"A"}));
        QCOMPARE(NamesOf(l_room["room_operators"], "user"), QStringList({"B"}));
    }

    void JoinWithStatisticsCutShortKeepsTheWholeRecords()
    {
        // The count promises two records, but only seven bytes of the second are there. A's speed
        // of 100 is kept, B's stays unset, and the room is still marked as joined although no
        // countries follow.
        const QByteArray l_reply = String("lounge") + Texts({"A", "B"}) + Numbers({2, 2}) + UInt32(2) + Stats(100, 10) +
                                   Stats(200, 20).left(7);
        Handle(14, l_reply);
        QCOMPARE(ValueOf(User("A"), "average_download_speed"), QString("100"));
        QVERIFY(ValueOf(User("B"), "average_download_speed").isEmpty());
        QVERIFY(Room("lounge").IsConnected("in_room"));
    }

    void Leave()
    {
        Handle(15, String("hall"));
        QVERIFY(Room("hall").IsNotNull());
        QVERIFY(!Room("hall").IsConnected("in_room"));

        Handle(14, JoinReply());
        Handle(15, String("lounge"));
        QVERIFY(!Room("lounge").IsConnected("in_room"));
        QVERIFY(Room("lounge").GetItems("user").Empty());
    }

    void UsersJoinAndLeave()
    {
        // Here one user's fields follow each other directly, with no lists. The message tells of
        // someone else entering, so the room gets the user but not in_room, which marks the rooms
        // we have joined ourselves.
        Handle(16, String("hall") + String("A") + Int32(2) + Stats(300, 30) + Int32(0) + String("NL"));
        QCOMPARE(NamesOf(Room("hall"), "user"), QStringList({"A"}));
        QCOMPARE(ValueOf(User("A"), "average_download_speed"), QString("300"));
        QCOMPARE(ValueOf(User("A"), "country_code"), QString("NL"));
        QVERIFY(!Room("hall").IsConnected("in_room"));

        Handle(17, String("hall") + String("A"));
        QVERIFY(Room("hall").GetItems("user").Empty());
        // Not in the room: nothing to change, and no fault.
        Handle(17, String("hall") + String("Z"));
        QVERIFY(Room("hall").GetItems("user").Empty());
    }

    void RoomListIsTakenOncePerRequest()
    {
        d.GetType("room")->GetItem(Value("known"));
        // With the setting cleared and no request made, the list may update the count of "known"
        // to 5 but may not make "new".
        Settings::Clear("accept_room_list");
        const QByteArray l_list =
            Texts({"known", "new"}) + Numbers({5, 6}) + Texts({}) + Numbers({}) + Texts({}) + Numbers({}) + Texts({});
        Handle(64, l_list);
        QCOMPARE(ValueOf(Room("known"), "user_count"), QString("5"));
        QVERIFY(Room("new").IsNull());
        QCOMPARE(Settings::Read("accept_room_list"), QString("no"));

        // The request lets the next list make rooms, so "new" now appears with its count of 6. One
        // list uses that permission up, as the third message shows.
        mp_server->GetRoomList();
        Handle(64, l_list);
        QCOMPARE(ValueOf(Room("new"), "user_count"), QString("6"));
        QCOMPARE(Settings::Read("accept_room_list"), QString("no"));

        // Not asked for again: counts change, no room is made.
        Handle(64, Texts({"known", "newer"}) + Numbers({9, 9}) + Texts({}) + Numbers({}) + Texts({}) + Numbers({}) +
                       Texts({}));
        QCOMPARE(ValueOf(Room("known"), "user_count"), QString("9"));
        QVERIFY(Room("newer").IsNull());
    }

    void RoomListPrivateRooms()
    {
        // The seven lists go by position: public rooms and counts, owned rooms and counts, other
        // private rooms and counts, then the rooms we operate. There is one count for "club" and
        // "den", so "club" gets 4 and "den" none. "elsewhere" stands only in the last list, which
        // marks rooms but does not make them.
        Handle(64, Texts({}) + Numbers({}) + Texts({"mine"}) + Numbers({3}) + Texts({"club", "den"}) + Numbers({4}) +
                       Texts({"den", "elsewhere"}));
        ItemPtr l_mine = Room("mine");
        for (const char* lp_flag : {"is_owner", "is_private", "is_member"})
            QVERIFY2(l_mine.IsConnected(lp_flag), lp_flag);
        QCOMPARE(ValueOf(Room("club"), "user_count"), QString("4"));
        QVERIFY(ValueOf(Room("den"), "user_count").isEmpty());
        QVERIFY(!Room("club").IsConnected("is_operator"));
        QVERIFY(Room("den").IsConnected("is_operator"));
        QVERIFY(Room("club").IsConnected("is_member"));
        QVERIFY(Room("elsewhere").IsNull());

        // Owned no more, still a member; "den" left altogether.
        Handle(64, Texts({}) + Numbers({}) + Texts({}) + Numbers({}) + Texts({"mine", "club"}) + Numbers({3, 4}) +
                       Texts({}));
        QVERIFY(!l_mine.IsConnected("is_owner"));
        QVERIFY(l_mine.IsConnected("is_member"));
        QVERIFY(!Room("den").IsConnected("is_member"));
        // The room list never takes these away.
        QVERIFY(Room("den").IsConnected("is_operator"));
        QVERIFY(Room("den").IsConnected("is_private"));
    }

    void FullTickerListsReplaceEachOther()
    {
        Handle(113, String("lounge") + UInt32(2) + String("A") + String("first") + String("B") + String("second"));
        const ItemPtr l_oldA = TickerOf("lounge", "A");
        const qint64 l_oldOrder = ValueOf(l_oldA, "room_ticker_order").toLongLong();
        QCOMPARE(ValueOf(l_oldA, "room_ticker_text"), QString("first"));

        Handle(113, String("lounge") + UInt32(2) + String("A") + String("again") + String("C") + String("third"));
        ItemPtr l_room = Room("lounge");
        // A is in both lists, B only in the first and C only in the second: two entries must
        // remain, not three or four.
        QCOMPARE(int(l_room.GetItems("room_ticker").Size()), 2);
        QCOMPARE(ValueOf(TickerOf("lounge", "A"), "room_ticker_text"), QString("again"));
        QVERIFY(TickerOf("lounge", "B").IsNull());
        for (ItemPtr l_ticker : l_room.GetItems("room_ticker"))
            QVERIFY(ValueOf(l_ticker, "room_ticker_order").toLongLong() > l_oldOrder);
        // The entries no list names any more are gone from the store.
        QCOMPARE(int(d.GetType("room_ticker")->GetItems().Size()), 2);
    }

    void TickerListCutMidEntryKeepsTheWholeEntries()
    {
        Handle(113, String("lounge") + UInt32(3) + String("A") + String("one") + String("B"));
        QCOMPARE(int(Room("lounge").GetItems("room_ticker").Size()), 1);
        // A refused count is treated as an empty list, not as a message to skip: the ticker stored
        // just before goes too, and the entry after the count is not taken.
        Handle(113, String("lounge") + UInt32(131073) + String("A") + String("one"));
        QVERIFY(Room("lounge").GetItems("room_ticker").Empty());
    }

    void TickerAddedTwiceLeavesOne()
    {
        Handle(114, String("lounge") + String("A") + String("hello"));
        const qint64 l_first = ValueOf(TickerOf("lounge", "A"), "room_ticker_order").toLongLong();
        Handle(114, String("lounge") + String("A") + String("hello again"));
        QCOMPARE(int(Room("lounge").GetItems("room_ticker").Size()), 1);
        QCOMPARE(ValueOf(TickerOf("lounge", "A"), "room_ticker_text"), QString("hello again"));
        QVERIFY(ValueOf(TickerOf("lounge", "A"), "room_ticker_order").toLongLong() > l_first);
        // Another room's entry of the same user is another entry.
        Handle(114, String("hall") + String("A") + String("hi"));
        QCOMPARE(int(Room("lounge").GetItems("room_ticker").Size()), 1);
        QCOMPARE(int(Room("hall").GetItems("room_ticker").Size()), 1);
    }
};

// Runs without a GUI application object, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerRoomMessages)
#include "tst_ServerRoomMessages.moc"
