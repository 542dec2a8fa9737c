/*
 * Drives the wish-list searcher by calling its timer slot and its wait handler directly, so that
 * no interval has to be sat out. What a tick did is seen from two sides: the log line the recorder
 * catches, and the search frame that reaches a test server through a logged-in Server. The turn
 * among the terms and the wait are read back from run-only settings. The connection and the
 * recorder serve the whole run, while the data, the recorded frames and the searcher are renewed
 * before each test.
 */
#include <QtTest>

#include "peers/WishListSearcher.h"
#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/NeighbourTypes.h"
#include "tests/support/PeerTypesForServer.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestServer.h"

#include <memory>

namespace {

constexpr Settings::Scope kRunOnly = Settings::Scope::RunOnly;

// Collects the terms the searcher reports as searched.
class SearchRecorder final : public LogSink
{
public:
    // Lines with the prefix are kept as bare terms and the others whole, so a test can compare
    // either list exactly.
    void Log(const QString&, int, const QString& i_text, ItemPtr) override
    {
        const QString l_prefix = QStringLiteral("Sent wish list search: ");
        if (i_text.startsWith(l_prefix))
            m_terms.append(i_text.mid(l_prefix.size()));
        else
            m_otherLines.append(i_text);
    }
    QStringList m_terms;
    QStringList m_otherLines;
};

void AddTerm(const QString& i_term, bool i_enabled)
{
    // The term's item is made even when disabled; only the link to the null item marks it enabled.
    // A disabled term is therefore present in the data, and the searcher has to pass over it.
    const ItemPtr l_term = d["wish_list_item"]->GetItem(Value(i_term));
    if (i_enabled)
        l_term += d["wish_list_item_enabled"]->GetGlobalNullItem();
}

QString Index()
{
    return Settings::Read(SettingKey::WishListSearchIndex, kRunOnly);
}

// The query of a wish-list search (code 103) as the server receives it: token, then the text.
QString QueryOf(const TestServer::Frame& i_frame)
{
    const QByteArray& l_payload = i_frame.payload;
    // A payload too short for the eight bytes before the text gives an empty string.
    // ServerQueries() still lists it, so such a frame makes a comparison fail instead of going
    // unnoticed.
    if (l_payload.size() < 8)
        return QString();
    return QString::fromUtf8(l_payload.mid(8));
}

}

class TestWishListSearcher final : public QObject
{
    Q_OBJECT

private:
    DataSaver m_dataSaver;
    QObject m_mainWindow;
    // Owned here: init() replaces it before each test and cleanupTestCase() deletes the last one.
    WishListSearcher* mp_searcher = nullptr;
    SearchRecorder m_recorder;
    std::unique_ptr<TestServer> mp_testServer;
    std::unique_ptr<Server> mp_server;

    // The wish-list searches the server received since the test began, in order.
    QStringList ServerQueries() const
    {
        QStringList l_queries;
        for (const TestServer::Frame& l_frame : mp_testServer->FramesWithCode(103))
            l_queries.append(QueryOf(l_frame));
        return l_queries;
    }

private slots:
    void initTestCase()
    {
        TestSupport::DeclareNeighbourTypes();
        PeerTypesForServer::Declare(d);
        WishListSearcher::DeclareTypes();
        ServerFixture::SetCredentials("alice", "secret");
        mp_testServer = std::make_unique<TestServer>();
        QVERIFY(mp_testServer->Listen());
        // Set before the Server is made and logged in, so that it finds the test server's address.
        qputenv("QUILLFEN_SERVER", mp_testServer->Address().toUtf8());
        mp_server = std::make_unique<Server>();
        QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        SetLogSink(&m_recorder);
    }

    void cleanupTestCase()
    {
        // Detached first, so that nothing logged during the teardown reaches the recorder and no
        // pointer to it outlives this object.
        SetLogSink(nullptr);
        delete mp_searcher;
        mp_searcher = nullptr;
        mp_server.reset();
        mp_testServer.reset();
    }

    void init()
    {
        d.RemoveAllItems();
        ServerFixture::SetCredentials("alice", "secret");
        // A test may leave the server logged out, as NoSearchWhileLoggedOut() does. Logging in
        // comes before the frames and the recorder are cleared, so its traffic is not counted in
        // the next test.
        if (!mp_server->IsConnected())
            QVERIFY(ServerFixture::LogIn(*mp_server, *mp_testServer));
        mp_testServer->ClearFrames();
        delete mp_searcher;
        // Made only after the data is emptied: construction writes the starting index, which
        // emptying the data later would remove.
        mp_searcher = new WishListSearcher(&m_mainWindow);
        m_recorder.m_terms.clear();
        m_recorder.m_otherLines.clear();
    }

    void ConstructionStartsTheTurnAtTheFirstTermAndWaits()
    {
        QCOMPARE(wishListSearcher, mp_searcher);
        QCOMPARE(Index(), QStringLiteral("0"));
        // Asked without the run-only scope, the key is absent: the turn is held for this run only.
        QVERIFY(!Settings::KeyExists(SettingKey::WishListSearchIndex));
        QVERIFY(!mp_searcher->IsTimerRunning());
    }

    void EnabledTermsInTurnByCaseSensitiveText()
    {
        AddTerm("b", true);
        AddTerm("a", true);
        AddTerm("C", true);
        AddTerm("disabled", false);

        // Upper case sorts before lower case, so the order is C, a, b. The third tick wraps the
        // index to 0, and the fourth searches C again and leaves 1.
        for (int l_tick = 0; l_tick < 4; ++l_tick)
            mp_searcher->OnSearchTimerTimeout();

        QCOMPARE(m_recorder.m_terms, QStringList({"C", "a", "b", "C"}));
        QCOMPARE(Index(), QStringLiteral("1"));
        // The log is filled during the tick, but the frames arrive through the event loop and have
        // to be waited for.
        QTRY_COMPARE(ServerQueries(), QStringList({"C", "a", "b", "C"}));
    }

    void IndexBeyondTheTermsWrapsAround_data()
    {
        // clang-format off
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("searched");
        QTest::addColumn<QString>("nextIndex");

        // With three terms, 5 wraps to 5 % 3 = 2, which is c, and the index after it wraps to 0.
        QTest::newRow("past the end") << "5" << "c" << "0";
        // A negative index searches the first term and leaves 0, so a is due again at the next
        // tick; text that is no number counts as 0 and leaves 1.
        QTest::newRow("negative") << "-4" << "a" << "0";
        QTest::newRow("not a number") << "x" << "a" << "1";
        QTest::newRow("last") << "2" << "c" << "0";
        // clang-format on
    }

    void IndexBeyondTheTermsWrapsAround()
    {
        QFETCH(QString, index);
        QFETCH(QString, searched);
        QFETCH(QString, nextIndex);
        AddTerm("a", true);
        AddTerm("b", true);
        AddTerm("c", true);
        Settings::Write(SettingKey::WishListSearchIndex, Value(index), kRunOnly);

        mp_searcher->OnSearchTimerTimeout();

        QCOMPARE(m_recorder.m_terms, QStringList({searched}));
        QCOMPARE(Index(), nextIndex);
    }

    void NoEnabledTermSendsNothingAndKeepsTheIndex()
    {
        AddTerm("off", false);
        // A nonzero index shows that a tick without terms neither resets nor advances it.
        Settings::Write(SettingKey::WishListSearchIndex, Value("2"), kRunOnly);

        mp_searcher->OnSearchTimerTimeout();

        QVERIFY(m_recorder.m_terms.isEmpty());
        QCOMPARE(Index(), QStringLiteral("2"));
    }

    void NoSearchWhileLoggedOut()
    {
        AddTerm("a", true);
        AddTerm("b", true);
        mp_server->Disconnect();
        QTRY_VERIFY(!mp_server->IsConnected());

        mp_searcher->OnSearchTimerTimeout();

        // The term keeps its turn for the next login.
        QVERIFY(m_recorder.m_terms.isEmpty());
        QCOMPARE(Index(), QStringLiteral("0"));
        QVERIFY(ServerQueries().isEmpty());
    }

    void WaitOfZeroStopsTheSearches()
    {
        AddTerm("a", true);
        // Started first, so that the stopped timer below is the work of the zero and not of a
        // timer that never ran.
        mp_searcher->OnWishListWait(600);
        QVERIFY(mp_searcher->IsTimerRunning());

        // A Qt timer with an interval of 0 fires at each turn of the event loop. Were zero taken
        // as an interval, the enabled term would be searched during the wait below.
        mp_searcher->OnWishListWait(0);

        QVERIFY(!mp_searcher->IsTimerRunning());
        QCOMPARE(Settings::Read(SettingKey::WishListWait, kRunOnly), QStringLiteral("0"));
        // Turns of the event loop pass without a tick.
        QTest::qWait(50);
        QVERIFY(m_recorder.m_terms.isEmpty());
        QVERIFY(ServerQueries().isEmpty());
    }

    void WaitIsKeptWithinBounds_data()
    {
        // clang-format off
        QTest::addColumn<uint>("wait");
        QTest::addColumn<int>("interval");
        QTest::newRow("one second") << 1u << 60000;
        QTest::newRow("the minimum") << 60u << 60000;
        QTest::newRow("a day") << 86400u << 86400000;
        QTest::newRow("beyond a day") << 86401u << 86400000;
        // 4294967295 seconds in milliseconds overflows 32 bits, so the wait has to be bounded
        // before it becomes an int interval; a day, 86400000, fits.
        QTest::newRow("largest") << 4294967295u << 86400000;
        // clang-format on
    }

    void WaitIsKeptWithinBounds()
    {
        QFETCH(uint, wait);
        QFETCH(int, interval);

        mp_searcher->OnWishListWait(wait);

        QVERIFY(mp_searcher->IsTimerRunning());
        QCOMPARE(mp_searcher->TimerInterval(), interval);
        // The setting keeps the server's own number, not the bounded one: a wait of 1 is stored as
        // "1" while the timer runs at 60000.
        QCOMPARE(Settings::Read(SettingKey::WishListWait, kRunOnly), QString::number(wait));
    }

    void ServerWaitSetsTheInterval()
    {
        mp_searcher->OnWishListWait(600);

        QVERIFY(mp_searcher->IsTimerRunning());
        QCOMPARE(mp_searcher->TimerInterval(), 600000);
        QCOMPARE(Settings::Read(SettingKey::WishListWait, kRunOnly), QStringLiteral("600"));
        // Comparing the whole list also shows that nothing else was logged; the line gives
        // milliseconds, the setting seconds.
        QCOMPARE(m_recorder.m_otherLines, QStringList({"Wish list wait period set to 600000 milliseconds"}));
    }
};

QTEST_GUILESS_MAIN(TestWishListSearcher)
#include "tst_WishListSearcher.moc"
