/*
 * Runs a real Server object against a loopback TestServer and checks three things: the signals it
 * emits, the state it reports and the exact bytes it sends. The fixture builds a new pair before
 * each test or data row, so nothing carries over between them. A test typically arranges settings
 * or scripted replies, creates its signal spies, then calls Connect() or LogIn(). No timer drives
 * the client here: the tests call AttemptReconnect() and EveryFiveMinutes() by hand as ticks.
 * Effects that cross the socket are awaited with the QTRY macros, while effects of a direct call
 * are compared at once.
 */
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "server/Server.h"
#include "server/ServerReach.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FullBacklogListener.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

using namespace ServerBytes;

// The connection to the central server against a loopback stand-in: the login,
// the frame reader, the three states, keep-alive and reconnection.
class TestServerConnection final : public QObject, private ServerFixture::Servers
{
    Q_OBJECT

private slots:
    // QSignalSpy keeps signal arguments as QVariants, so an argument type Qt does not know by
    // itself has to be registered before a spy can record it.
    void initTestCase() { qRegisterMetaType<time_t>("time_t"); }

    // QtTest calls this before every test function and again for every data row. A failed start
    // fails the test here, before its body runs.
    void init() { QVERIFY(StartServers()); }

    void cleanup() { StopServers(); }

    // Pins the login byte for byte. The other tests build their expected frames with
    // ServerFixture::LoginFrame, so this one, with its literal digest and fixed size, anchors
    // them.
    void LoginFrameIsExact()
    {
        QSignalSpy l_connecting(mp_server.get(), &Server::Connecting);
        mp_server->Connect();
        // Compared without waiting: Connect() emits Connecting and changes the state before it
        // returns, while the login itself needs the event loop. Later tests rely on this when they
        // check that no attempt was started.
        QCOMPARE(l_connecting.count(), 1);
        QCOMPARE(mp_server->State(), Server::StateConnecting);
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FrameCount(), 1, TestSupport::kSlowMachineWaitMs);

        const QByteArray l_expected = ServerFixture::LoginFrame("alice", "secret", "c4ea5ab9c2bc687ab4acf323ab635029");
        QCOMPARE(l_expected.size(), 71);
        QCOMPARE(mp_testServer->RawReceived(1), l_expected);
        // The socket is open and the login has been sent, yet no reply was scripted, so the client
        // must not count itself as connected.
        QVERIFY(!mp_server->IsConnected());
    }

    // The digest is taken over the UTF-8 bytes of the name followed directly by the password. An ö
    // is two bytes, c3 b6, so hashing Latin-1 text would give another digest and fail here.
    void LoginDigestCoversNonAsciiNames()
    {
        ServerFixture::SetCredentials(QString::fromUtf8("bj\xc3\xb6rk"), QString::fromUtf8("p\xc3\xa4ss"));
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FrameCount(), 1, TestSupport::kSlowMachineWaitMs);
        // The hash input is spelled out as raw bytes, independent of any QString conversion. Each
        // hex escape ends at the first character that is not a hex digit, here r or s.
        const QByteArray l_digest =
            QCryptographicHash::hash(QByteArray("bj\xc3\xb6rkp\xc3\xa4ss"), QCryptographicHash::Md5).toHex();
        QCOMPARE(mp_testServer->RawReceived(1), ServerFixture::LoginFrame(QString::fromUtf8("bj\xc3\xb6rk"),
                                                                          QString::fromUtf8("p\xc3\xa4ss"), l_digest));
    }

    void ConnectWithoutUsernameDoesNothing()
    {
        Settings::Clear("username");
        QSignalSpy l_connecting(mp_server.get(), &Server::Connecting);
        mp_server->Connect();
        // Zero is conclusive without a wait, because Connect() emits Connecting before it returns
        // whenever it does start an attempt.
        QCOMPARE(l_connecting.count(), 0);
        QCOMPARE(mp_server->State(), Server::StateDisconnected);
    }

    // With a username but no password stored, Connect() writes a default password to the settings
    // and logs in with it. The stored name has to survive that, or the user would silently log in
    // as someone else.
    void MissingPasswordIsFilledWithoutReplacingTheUsername()
    {
        // Takes the password item itself out of the store, so that Connect() finds none.
        d.GetType("global")->HasItem(Value(QString("password"))).Remove();
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FrameCount(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(Settings::Read("username"), QString("alice"));
        QCOMPARE(Settings::Read("password"), QString("BramblePortKestrel"));
        // Worked out from the filled-in password, which shows that the default was already in
        // place when the digest was made and was not merely stored afterwards.
        const QByteArray l_digest =
            QCryptographicHash::hash(QByteArray("aliceBramblePortKestrel"), QCryptographicHash::Md5).toHex();
        QCOMPARE(mp_testServer->RawReceived(1), ServerFixture::LoginFrame("alice", "BramblePortKestrel", l_digest));
    }

    // Requests made while disconnected are remembered and sent once the login is accepted: first
    // the status, then the watched users, then the address requests.
    void AcceptedLoginSendsTheDutiesInOrder()
    {
        // Known before the login: away, one watched user, one pending address request.
        mp_server->SetAvailabilityStatus(false);
        mp_server->TrackUser("bob");
        mp_server->GetUserAddress("carol");
        // Nothing may leave before the login, so the three calls above only record what is wanted.
        QCOMPARE(mp_testServer->FrameCount(), 0);

        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        // LogIn() returns after Connected has been emitted, which is why the count below needs no
        // wait.
        QVERIFY(LogIn());
        QCOMPARE(l_connected.count(), 1);
        QVERIFY(mp_server->IsConnected());
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FrameCount(), 4, TestSupport::kSlowMachineWaitMs);

        // Away goes out as status 1 in code 28, the watch on bob as code 5 and the address request
        // for carol as code 3.
        const QList<QByteArray> l_expected = {Frame(28, Int32(1)), Frame(5, String("bob")), Frame(3, String("carol"))};
        // Four frames arrived in all. mid(1) drops the login and leaves the three duties, compared
        // in order as well as in content.
        QCOMPARE(ServerFixture::FramesAsBytes(mp_testServer->Frames().mid(1)), l_expected);
        QCOMPARE(Settings::Read("accept_room_list"), QString("yes"));
    }

    void LoginSupporterFlag_data()
    {
        QTest::addColumn<bool>("supporter");
        QTest::newRow("supporter") << true;
        QTest::newRow("not a supporter clears an earlier yes") << false;
    }

    void LoginSupporterFlag()
    {
        QFETCH(bool, supporter);
        // Both rows start from a stored yes, so the second one shows that the login reply clears
        // the flag and does not merely leave it unset.
        Settings::Write("is_supporter", Value("yes"));
        mp_testServer->AcceptLogins(supporter);
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(l_connected.count(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(Settings::HasValue("is_supporter"), supporter);
    }

    // A refusal means that the credentials are wrong, so repeating them would not help. The client
    // therefore leaves IsAbruptlyDisconnected() false, and AttemptReconnect() then does nothing.
    void RefusedLoginIsReportedAndNotRetried()
    {
        // The reply is queued for code 1, the login, and goes out when that frame arrives.
        mp_testServer->QueueReply(1, LoginRefused("INVALIDPASS"));
        QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(l_failed.count(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_failed.at(0).at(0).toString(), QString("INVALIDPASS"));
        QCOMPARE(mp_server->State(), Server::StateDisconnected);
        QVERIFY(!mp_server->IsAbruptlyDisconnected());

        QSignalSpy l_connecting(mp_server.get(), &Server::Connecting);
        mp_server->AttemptReconnect();
        QCOMPARE(l_connecting.count(), 0);
        QCOMPARE(l_connected.count(), 0);
        QCOMPARE(l_failed.count(), 1);
    }

    // Losing an accepted session emits Disconnected, not ConnectionFailed, and sets the abrupt
    // flag that lets the next tick reconnect.
    void LossWhileLoggedInTakesEveryoneOfflineAndReconnects()
    {
        QVERIFY(LogIn());
        // Marks two users online straight in the store, without any status frame, so that the loss
        // has something to clear.
        d.GetType("user")->GetItem(Value(QString("dan"))).NewItem("is_online");
        d.GetType("user")->GetItem(Value(QString("eve"))).NewItem("is_online");

        QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        mp_testServer->DropConnection();
        QTRY_COMPARE_WITH_TIMEOUT(l_disconnected.count(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(mp_server->State(), Server::StateDisconnected);
        QVERIFY(mp_server->IsAbruptlyDisconnected());
        // Asks from the is_online side for every user still linked to it. This would also catch a
        // user other than dan and eve.
        QVERIFY(d.GetType("is_online")->GetItems().GetItems("user").Empty());

        mp_server->AttemptReconnect();
        QTRY_COMPARE_WITH_TIMEOUT(l_connected.count(), 1, TestSupport::kSlowMachineWaitMs);
        // The second connection proves that the login was made anew on a fresh socket.
        QCOMPARE(mp_testServer->ConnectionCount(), 2);
        QVERIFY(!mp_server->IsAbruptlyDisconnected());
    }

    // A server that reports a user before it answers the login, and then fails the attempt: out of
    // touch, we know nothing of anyone, so no one is left shown online.
    void FailedAttemptLeavesNoOneOnline_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("closed while logging in") << "closed";
        QTest::newRow("login refused") << "refused";
        // The client gives the login up itself after two ticks without an answer.
        QTest::newRow("never answered") << "unanswered";
    }
    void FailedAttemptLeavesNoOneOnline()
    {
        QFETCH(QString, ending);
        QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FrameCount(), 1, TestSupport::kSlowMachineWaitMs);
        // Code 7 carries a user's status. It is handled even though the login is still unanswered,
        // which is how someone can be online during an attempt that later fails.
        QVERIFY(mp_testServer->SendFrame(7, String("dan") + Int32(2) + Byte(0)));
        const ItemPtr l_dan = d.GetType("user")->GetItem(Value(QString("dan")));
        // Waits until the status has really taken effect. Ending the attempt earlier could leave
        // nothing to clear, and the final check would pass without testing anything.
        QTRY_VERIFY_WITH_TIMEOUT(l_dan.IsConnected("is_online"), TestSupport::kSlowMachineWaitMs);

        if (ending == "refused") {
            QVERIFY(mp_testServer->SendRaw(LoginRefused("INVALIDPASS")));
        } else if (ending == "closed") {
            mp_testServer->DropConnection();
        } else {
            // The first tick lets the pending login wait, the second gives it up. Both run
            // directly, with no server action between them.
            mp_server->AttemptReconnect();
            mp_server->AttemptReconnect();
        }
        QTRY_COMPARE_WITH_TIMEOUT(l_failed.count(), 1, TestSupport::kSlowMachineWaitMs);
        // A login given up is tried again at once; the others wait for the next tick.
        QCOMPARE(mp_server->State(), ending == "unanswered" ? Server::StateConnecting : Server::StateDisconnected);
        // In the unanswered case a new attempt is already under way here, and it must start with
        // nobody online.
        QVERIFY(d.GetType("is_online")->GetItems().GetItems("user").Empty());
    }

    // What the views ask when they say why nothing comes, with no answer set by a test: logged in only
    // once the server accepted the login, not while the connection is open and the login unanswered,
    // nor after the connection is lost, nor once the server connection is gone.
    void ReachFollowsTheLoginWithoutAProbe()
    {
        // Removes any answer set by a test, so that IsLoggedIn() has to follow the real
        // connection.
        ServerReach::SetProbe(nullptr);
        QVERIFY(!ServerReach::IsLoggedIn());
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FrameCount(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(mp_server->State(), Server::StateConnecting);
        QVERIFY(!ServerReach::IsLoggedIn());
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        QVERIFY(mp_testServer->SendRaw(LoginAccepted()));
        QTRY_COMPARE_WITH_TIMEOUT(l_connected.count(), 1, TestSupport::kSlowMachineWaitMs);
        QVERIFY(ServerReach::IsLoggedIn());

        QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
        mp_testServer->DropConnection();
        QTRY_COMPARE_WITH_TIMEOUT(l_disconnected.count(), 1, TestSupport::kSlowMachineWaitMs);
        QVERIFY(!ServerReach::IsLoggedIn());
        QVERIFY(LogIn());
        QVERIFY(ServerReach::IsLoggedIn());
        // Destroys the server in the middle of a session. ServerReach must answer false rather
        // than reach for the object that is gone, and cleanup() then runs with mp_server already
        // empty.
        mp_server.reset();
        QVERIFY(!ServerReach::IsLoggedIn());
    }

    // A disconnect asked for by the user leaves the abrupt flag false, and that is what keeps the
    // ticks from logging in again.
    void RequestedDisconnectIsNotRetried()
    {
        QVERIFY(LogIn());
        QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
        QSignalSpy l_connecting(mp_server.get(), &Server::Connecting);
        mp_server->Disconnect();
        // Disconnect() emits its signal before it returns. The socket closes later through the
        // event loop, so the test server's view is awaited further down.
        QCOMPARE(l_disconnected.count(), 1);
        QCOMPARE(mp_server->State(), Server::StateDisconnected);
        QVERIFY(!mp_server->IsAbruptlyDisconnected());
        QTRY_VERIFY_WITH_TIMEOUT(!mp_testServer->HasClient(), TestSupport::kSlowMachineWaitMs);
        mp_server->AttemptReconnect();
        QCOMPARE(l_connecting.count(), 0);
        // Still one: the socket's own close must not report the same disconnect a second time.
        QCOMPARE(l_disconnected.count(), 1);
    }

    // Code 41 says that the account logged in from another place. If the client retried by itself,
    // two clients of one account could keep throwing each other out.
    void LoggedInElsewhereEndsTheSessionWithoutRetrying()
    {
        QVERIFY(LogIn());
        QSignalSpy l_elsewhere(mp_server.get(), &Server::LoggedInElsewhere);
        QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
        QSignalSpy l_connecting(mp_server.get(), &Server::Connecting);
        QVERIFY(mp_testServer->SendFrame(41));
        QTRY_COMPARE_WITH_TIMEOUT(l_elsewhere.count(), 1, TestSupport::kSlowMachineWaitMs);
        // No wait is needed, as the session has already ended by the time LoggedInElsewhere is
        // seen here.
        QCOMPARE(l_disconnected.count(), 1);
        QCOMPARE(mp_server->State(), Server::StateDisconnected);
        QVERIFY(!mp_server->IsAbruptlyDisconnected());
        // The server closing its side afterwards is no loss either.
        mp_testServer->DropConnection();
        QTRY_VERIFY_WITH_TIMEOUT(!mp_testServer->HasClient(), TestSupport::kSlowMachineWaitMs);
        mp_server->AttemptReconnect();
        QCOMPARE(l_connecting.count(), 0);
        // Still the first connection: neither the close by the server nor the tick opened another
        // one.
        QCOMPARE(mp_testServer->ConnectionCount(), 1);
        // Only the user's own Connect logs in again.
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(l_connected.count(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(mp_testServer->ConnectionCount(), 2);
    }

    // Disconnect() acts only on an accepted session. During an attempt it is ignored, and the
    // login frame arriving afterwards shows that the attempt went on.
    void DisconnectWhileConnectingChangesNothing()
    {
        mp_server->Connect();
        mp_server->Disconnect();
        QCOMPARE(mp_server->State(), Server::StateConnecting);
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FrameCount(), 1, TestSupport::kSlowMachineWaitMs);
    }

    // A login cut short is a connection failure, not a refusal: nothing in the settings is at fault
    // and the server may be back soon, so the retries go on. They are decided before the failure is
    // told, so a box showing it does not hold them up.
    void LoginCutShortIsRetried_data()
    {
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QByteArray>("replyBeforeClose");
        QTest::newRow("closed at the login") << true << QByteArray();
        // Half of a valid reply is an incomplete frame, so the client must neither accept the
        // login nor report a refusal. The close that follows decides the outcome.
        QTest::newRow("half a reply, then closed") << true << LoginAccepted().left(LoginAccepted().size() / 2);
        QTest::newRow("never answered") << false << QByteArray();
    }

    void LoginCutShortIsRetried()
    {
        QFETCH(bool, closes);
        QFETCH(QByteArray, replyBeforeClose);
        // Whether the retry was decided when the failure was told, and the failure told as the first.
        QList<QPair<bool, bool>> l_told;
        connect(mp_server.get(), &Server::ConnectionFailed, this,
                [&] { l_told.append(qMakePair(mp_server->IsAbruptlyDisconnected(), mp_server->IsRetryAttempt())); });
        QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FrameCount(), 1, TestSupport::kSlowMachineWaitMs);
        // Logins are accepted only from here on. The first login has already arrived and stays
        // unanswered, so only the second connection can succeed.
        mp_testServer->AcceptLogins();

        if (closes) {
            if (!replyBeforeClose.isEmpty())
                QVERIFY(mp_testServer->SendRaw(replyBeforeClose));
            mp_testServer->DropConnection();
            QTRY_COMPARE_WITH_TIMEOUT(l_failed.count(), 1, TestSupport::kSlowMachineWaitMs);
        } else {
            mp_server->AttemptReconnect();
            QCOMPARE(l_failed.count(), 0);
            // The second tick without an answer gives up.
            mp_server->AttemptReconnect();
            QCOMPARE(l_failed.count(), 1);
        }
        QCOMPARE(l_failed.at(0).at(0).toString(), QString("socket error"));
        // One entry, (true, false): the retry was already decided when the signal came, and the
        // failed attempt was the first, not itself a retry.
        QCOMPARE(l_told, (QList<QPair<bool, bool>>{qMakePair(true, false)}));

        // The next tick logs in, and nothing more is told.
        mp_server->AttemptReconnect();
        QTRY_COMPARE_WITH_TIMEOUT(l_connected.count(), 1, TestSupport::kSlowMachineWaitMs);
        // Two connections in every row. In the unanswered row the second tick had already opened
        // the new one, so the tick above is merely the first tick of that attempt and does not end
        // it.
        QCOMPARE(mp_testServer->ConnectionCount(), 2);
        QCOMPARE(l_failed.count(), 1);
        QVERIFY(!mp_server->IsAbruptlyDisconnected());
    }

    // A server whose TCP connect neither completes nor fails is given up at the login time-out like
    // an unanswered login, and tried again.
    void UnansweredConnectIsGivenUpAndTriedAgain()
    {
        // Must outlive both attempts, since its full backlog is what keeps the connect pending. A
        // closed listener would refuse the connect instead.
        FullBacklogListener l_silent;
        QVERIFY(l_silent.Listen());
        qputenv("QUILLFEN_SERVER", l_silent.Address().toUtf8());
        QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
        QSignalSpy l_connecting(mp_server.get(), &Server::Connecting);
        mp_server->Connect();
        // Gives a refusal time to show up. Still connecting after this wait means that the connect
        // is really hanging.
        QTest::qWait(200);
        QCOMPARE(mp_server->State(), Server::StateConnecting);
        mp_server->AttemptReconnect();
        QCOMPARE(l_failed.count(), 0);

        mp_server->AttemptReconnect();
        QCOMPARE(l_failed.count(), 1);
        QCOMPARE(l_failed.at(0).at(0).toString(), QString("socket error"));
        // The TCP connection never came up, so the server counts as unreachable.
        QVERIFY(mp_server->WasServerUnreachable());
        // Tried again on that tick.
        QCOMPARE(l_connecting.count(), 2);
        QCOMPARE(mp_server->State(), Server::StateConnecting);
        QVERIFY(mp_server->IsRetryAttempt());
    }

    // A server that cannot be reached is reported once, as the first failure, and then tried again
    // every half minute until it answers.
    void UnreachableServerIsReportedOnceAndRetried()
    {
        // Port 1 on loopback normally has no listener, so the connect fails by itself and no ticks
        // are needed to give it up.
        qputenv("QUILLFEN_SERVER", "127.0.0.1:1");
        QList<bool> l_toldWhileRetrying;
        connect(mp_server.get(), &Server::ConnectionFailed, this,
                [&] { l_toldWhileRetrying.append(mp_server->IsRetryAttempt()); });
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(l_toldWhileRetrying.size(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(mp_server->State(), Server::StateDisconnected);
        QVERIFY(mp_server->WasServerUnreachable());
        QVERIFY(mp_server->IsAbruptlyDisconnected());

        mp_server->AttemptReconnect();
        QTRY_COMPARE_WITH_TIMEOUT(l_toldWhileRetrying.size(), 2, TestSupport::kSlowMachineWaitMs);
        // ConnectionFailed is emitted for both failures. IsRetryAttempt() is what tells them
        // apart, false for the first and true for the repeat, so that a listener can report only
        // the first.
        QCOMPARE(l_toldWhileRetrying, QList<bool>({false, true}));

        // Back: the next tick logs in and the retries end.
        qputenv("QUILLFEN_SERVER", mp_testServer->Address().toUtf8());
        // The address is read again for each attempt, so changing the variable is enough to send
        // the next tick to the running test server.
        mp_testServer->AcceptLogins();
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        mp_server->AttemptReconnect();
        QTRY_COMPARE_WITH_TIMEOUT(l_connected.count(), 1, TestSupport::kSlowMachineWaitMs);
        QVERIFY(!mp_server->WasServerUnreachable());
        QVERIFY(!mp_server->IsAbruptlyDisconnected());
    }

    // Handlers of ConnectionFailed run before the state changes: State() reads StateConnecting
    // inside them and StateDisconnected once the signal has been handled.
    void RefusedLoginIsReportedWhileStillConnecting()
    {
        mp_testServer->QueueReply(1, LoginRefused("INVALIDUSERNAME"));
        QList<Server::ConnectionState> l_statesSeen;
        connect(mp_server.get(), &Server::ConnectionFailed, this, [&] { l_statesSeen.append(mp_server->State()); });
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(l_statesSeen.size(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_statesSeen.at(0), Server::StateConnecting);
        QCOMPARE(mp_server->State(), Server::StateDisconnected);
        // The socket's close that follows is no second failure.
        QTRY_VERIFY_WITH_TIMEOUT(!mp_testServer->HasClient(), TestSupport::kSlowMachineWaitMs);
        // Lets the client's own event for the closed socket be delivered, so that a wrong second
        // report would be counted.
        QTest::qWait(20);
        QCOMPARE(l_statesSeen.size(), 1);
    }

    // Calls the keep-alive in each of the three states. Only the call made while logged in may
    // send a frame.
    void KeepAliveOnlyWhileLoggedIn()
    {
        mp_server->EveryFiveMinutes();  // disconnected
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FrameCount(), 1, TestSupport::kSlowMachineWaitMs);
        mp_server->EveryFiveMinutes();  // connecting

        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        QVERIFY(mp_testServer->SendRaw(LoginAccepted()));
        QTRY_COMPARE_WITH_TIMEOUT(l_connected.count(), 1, TestSupport::kSlowMachineWaitMs);
        mp_server->EveryFiveMinutes();
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FrameCount(), 2, TestSupport::kSlowMachineWaitMs);

        const QByteArray l_raw = mp_testServer->RawReceived(1);
        // 71 bytes of login plus 8 of keep-alive. Any frame sent by the two earlier calls would
        // make the total larger.
        QCOMPARE(l_raw.size(), 71 + 8);
        // Both numbers are little-endian: length 4, then code 32 (0x20). The length counts the
        // code but not itself, so a frame without payload has length 4.
        QCOMPARE(l_raw.right(8), QByteArray::fromHex("0400000020000000"));
    }

    // The reader must keep partial input between reads, including a length field that is itself
    // split, and act only when the last byte is there.
    void FrameDeliveredByteByByte()
    {
        QVERIFY(LogIn());
        QSignalSpy l_admin(mp_server.get(), &Server::AdminMessage);
        const QByteArray l_frame = Frame(66, String("maintenance at noon"));
        for (int l_index = 0; l_index < l_frame.size(); ++l_index) {
            QVERIFY(mp_testServer->SendRaw(l_frame.mid(l_index, 1)));
            // After the last byte the message may arrive at any moment, so the check for zero
            // below holds only for the bytes before it.
            if (l_index + 1 == l_frame.size())
                break;
            // Runs the event loop so that the client can read each piece before the next is sent.
            QTest::qWait(2);
            QCOMPARE(l_admin.count(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(l_admin.count(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_admin.at(0).at(0).toString(), QString("maintenance at noon"));
    }

    // One read may hold several frames. The reader has to go on until the buffer holds no complete
    // frame, or the later ones would wait for more data.
    void ThreeFramesInOneWrite()
    {
        QVERIFY(LogIn());
        QSignalSpy l_admin(mp_server.get(), &Server::AdminMessage);
        QSignalSpy l_privileges(mp_server.get(), &Server::ReceivedOwnPrivilegesStatus);
        QVERIFY(mp_testServer->SendRaw(Frame(66, String("one")) + Frame(92, Int32(60)) + Frame(66, String("two"))));
        // Frames are handled in order, so once the last message has been seen the privileges frame
        // between the two has been handled as well.
        QTRY_COMPARE_WITH_TIMEOUT(l_admin.count(), 2, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_admin.at(0).at(0).toString(), QString("one"));
        QCOMPARE(l_admin.at(1).at(0).toString(), QString("two"));
        QCOMPARE(l_privileges.count(), 1);
        QCOMPARE(l_privileges.at(0).at(0).toInt(), 60);
    }

    void BadFrameLengthClosesTheConnection_data()
    {
        QTest::addColumn<qint32>("length");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -1;
        // The length includes the 4 bytes of the code, so 4 is the smallest usable value.
        QTest::newRow("no room for the code") << 3;
        // 10485761 is 10 * 1024 * 1024 + 1.
        QTest::newRow("above the cap") << 10485761;
        QTest::newRow("largest signed") << 0x7fffffff;
        // As a signed 32-bit number this is -2147483648.
        QTest::newRow("smallest signed") << qint32(0x80000000);
    }

    // After an impossible length the start of the next frame cannot be found, so the client drops
    // the connection. It counts as a loss, which allows the next tick to reconnect.
    void BadFrameLengthClosesTheConnection()
    {
        QFETCH(qint32, length);
        QVERIFY(LogIn());
        QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
        // The code and text after the bad length look like an ordinary message. They must not be
        // read as one, nor stay in the buffer for the next connection.
        QVERIFY(mp_testServer->SendRaw(Int32(length) + UInt32(66) + String("never read")));
        QTRY_COMPARE_WITH_TIMEOUT(l_disconnected.count(), 1, TestSupport::kSlowMachineWaitMs);
        QVERIFY(mp_server->IsAbruptlyDisconnected());
        QTRY_VERIFY_WITH_TIMEOUT(!mp_testServer->HasClient(), TestSupport::kSlowMachineWaitMs);

        // The next connection logs in cleanly and reads frames from their start.
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        QSignalSpy l_admin(mp_server.get(), &Server::AdminMessage);
        mp_server->AttemptReconnect();
        QTRY_COMPARE_WITH_TIMEOUT(l_connected.count(), 1, TestSupport::kSlowMachineWaitMs);
        QVERIFY(mp_testServer->SendFrame(66, String("hello again")));
        QTRY_COMPARE_WITH_TIMEOUT(l_admin.count(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_admin.at(0).at(0).toString(), QString("hello again"));
        // The test server collects frames across connections: one login from each, with equal
        // payloads.
        QCOMPARE(mp_testServer->FramesWithCode(1).size(), 2);
        QCOMPARE(mp_testServer->FramesWithCode(1).at(1).payload, mp_testServer->FramesWithCode(1).at(0).payload);
    }

    // The same bad length before the login is accepted ends in ConnectionFailed instead of
    // Disconnected, but is retried just the same.
    void BadFrameLengthWhileConnectingCountsAsALoss()
    {
        mp_testServer->QueueReply(1, Int32(-5));
        QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
        mp_server->Connect();
        QTRY_COMPARE_WITH_TIMEOUT(l_failed.count(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(mp_server->State(), Server::StateDisconnected);
        QVERIFY(mp_server->IsAbruptlyDisconnected());
    }

    // The read buffer must be emptied with the connection. Here 90 of the 100 announced bytes are
    // missing, and a kept buffer would take them from the next login reply.
    void CutFrameDoesNotContinueIntoTheNextConnection()
    {
        QVERIFY(LogIn());
        QSignalSpy l_disconnected(mp_server.get(), &Server::Disconnected);
        // Announces 100 bytes, delivers 10, then the connection goes.
        QVERIFY(mp_testServer->SendRaw(Int32(100) + UInt32(66) + QByteArray(6, 'x')));
        // Lets the client read the 10 bytes, 4 of code and 6 of text, before the close arrives.
        QTest::qWait(20);
        mp_testServer->DropConnection();
        QTRY_COMPARE_WITH_TIMEOUT(l_disconnected.count(), 1, TestSupport::kSlowMachineWaitMs);

        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        QSignalSpy l_admin(mp_server.get(), &Server::AdminMessage);
        mp_server->AttemptReconnect();
        QTRY_COMPARE_WITH_TIMEOUT(l_connected.count(), 1, TestSupport::kSlowMachineWaitMs);
        QVERIFY(mp_testServer->SendFrame(66, String("fresh")));
        QTRY_COMPARE_WITH_TIMEOUT(l_admin.count(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_admin.at(0).at(0).toString(), QString("fresh"));
    }

    void OwnPrivileges_data()
    {
        QTest::addColumn<qint32>("seconds");
        QTest::addColumn<QString>("supporter");
        QTest::newRow("none left keeps the flag as it was") << 0 << QString();
        QTest::newRow("negative keeps the flag as it was") << -20 << QString();
        QTest::newRow("an hour left") << 3600 << QString("yes");
    }

    // The seconds left are stored and signalled as they come, even when negative, but only a
    // positive number sets the supporter flag.
    void OwnPrivileges()
    {
        QFETCH(qint32, seconds);
        QFETCH(QString, supporter);
        QVERIFY(LogIn());
        // Has to follow LogIn(), because the login reply sets or clears this flag too.
        Settings::Clear("is_supporter");
        QSignalSpy l_privileges(mp_server.get(), &Server::ReceivedOwnPrivilegesStatus);
        QVERIFY(mp_testServer->SendFrame(92, Int32(seconds)));
        QTRY_COMPARE_WITH_TIMEOUT(l_privileges.count(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_privileges.at(0).at(0).toInt(), seconds);
        QCOMPARE(Settings::Read("privileges_time_left"), QString::number(seconds));
        QCOMPARE(Settings::Read("is_supporter"), supporter);
    }

    void PrivateMessageIsShownAndAcknowledged_data()
    {
        QTest::addColumn<bool>("senderIgnored");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("privilegeRequests");
        QTest::newRow("a friend") << false << QString("hello there") << 0;
        QTest::newRow("an ignored user is acknowledged, not shown") << true << QString("spam") << 0;
        QTest::newRow("privileges asks for our own status") << false << QString("your privileges ran out") << 1;
    }

    // The acknowledgement goes out whether or not the message is shown, so ignoring a sender
    // affects only the display.
    void PrivateMessageIsShownAndAcknowledged()
    {
        QFETCH(bool, senderIgnored);
        QFETCH(QString, text);
        QFETCH(int, privilegeRequests);
        QVERIFY(LogIn());
        if (senderIgnored)
            d["user"]->GetItem(Value("bob")).NewItem("is_ignored");
        // Drops the login and whatever followed it, so that the counts below cover only what the
        // message sets off.
        mp_testServer->ClearFrames();
        QSignalSpy l_chats(mp_server.get(), &Server::PrivateChat);
        QVERIFY(mp_testServer->SendFrame(22, Int32(77) + Int32(1700000000) + String("bob") + String(text) + Byte(1)));
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(23).size(), 1, TestSupport::kSlowMachineWaitMs);
        // The acknowledgement returns the first number of the message, 77, and nothing else.
        QCOMPARE(mp_testServer->FramesWithCode(23).at(0).payload, Int32(77));
        // Once the acknowledgement has arrived the message has been handled, so zero for an
        // ignored sender is a result and not merely too early a look.
        QCOMPARE(l_chats.count(), senderIgnored ? 0 : 1);
        if (!senderIgnored) {
            QCOMPARE(l_chats.at(0).at(0).toString(), QString("bob"));
            QCOMPARE(l_chats.at(0).at(1).toString(), text);
        }
        // Code 92 works in both directions: the client sends it to ask for its privileges and
        // receives it with the seconds left.
        QTRY_COMPARE_WITH_TIMEOUT(mp_testServer->FramesWithCode(92).size(), privilegeRequests,
                                  TestSupport::kSlowMachineWaitMs);
    }

    // A refusal counts only while an attempt is pending. In an accepted session it must not end
    // the connection or report a failure.
    void LoginReplyWhileLoggedInChangesNothing()
    {
        QVERIFY(LogIn());
        QSignalSpy l_failed(mp_server.get(), &Server::ConnectionFailed);
        QSignalSpy l_admin(mp_server.get(), &Server::AdminMessage);
        // The message at the end is a marker: frames are handled in order, so once it is seen the
        // two before it have been dealt with.
        QVERIFY(mp_testServer->SendRaw(LoginRefused("INVALIDPASS") + Frame(2, Int32(5)) + Frame(66, String("x"))));
        QTRY_COMPARE_WITH_TIMEOUT(l_admin.count(), 1, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_failed.count(), 0);
        QVERIFY(mp_server->IsConnected());
    }

    // DataLoaded() fills in the setting only when it has no value, so a user's no survives the
    // next load.
    void RenewalAndUpnpSettingDefault()
    {
        mp_server->DataLoaded();
        QCOMPARE(Settings::Read("use_upnp"), QString("yes"));
        Settings::Write("use_upnp", Value("no"));
        mp_server->DataLoaded();
        QCOMPARE(Settings::Read("use_upnp"), QString("no"));
        // Only logged in does the renewal do anything; it must not send anything itself.
        mp_server->RenewPortMapping();
        QVERIFY(LogIn());
        mp_server->RenewPortMapping();
        QCOMPARE(mp_server->State(), Server::StateLoggedIn);
    }

    void ServerAddressFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("unset") << QByteArray() << "server.quillfen.net" << 2242;
        QTest::newRow("host and port") << QByteArray("127.0.0.1:5151") << "127.0.0.1" << 5151;
        // An unusable value is dropped as a whole: the host is not kept and joined to the default
        // port.
        QTest::newRow("no port") << QByteArray("example.org") << "server.quillfen.net" << 2242;
        QTest::newRow("port zero") << QByteArray("127.0.0.1:0") << "server.quillfen.net" << 2242;
        // Ports end at 65535. Cut down to 16 bits, 70000 would become 4464, a valid but wrong
        // port, so the range has to be checked before narrowing.
        QTest::newRow("port too large") << QByteArray("127.0.0.1:70000") << "server.quillfen.net" << 2242;
        QTest::newRow("no host") << QByteArray(":2242") << "server.quillfen.net" << 2242;
    }

    void ServerAddressFromTheEnvironment()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, host);
        QFETCH(int, port);
        // A null array stands for a variable that is not set at all, which is not the same as one
        // set to an empty value.
        if (variable.isNull())
            qunsetenv("QUILLFEN_SERVER");
        else
            qputenv("QUILLFEN_SERVER", variable);
        QCOMPARE(Server::ServerHost(), host);
        // QCOMPARE wants the same type on both sides, hence the cast to the column's int.
        QCOMPARE(int(Server::ServerPort()), port);
    }
};

// Runs the tests under a QCoreApplication, which gives the sockets an event loop without needing a
// display. The moc include below is required because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestServerConnection)
#include "tst_ServerConnection.moc"
