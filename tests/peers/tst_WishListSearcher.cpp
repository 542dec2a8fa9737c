#include <QtTest>

#include "peers/WishListSearcher.h"
#include "store/DataSaver.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/NeighbourTypes.h"

#include <memory>

namespace {

constexpr Settings::Scope kRunOnly = Settings::Scope::RunOnly;

// Collects the terms the searcher reports as searched.
class SearchRecorder final : public LogSink
{
public:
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
    const ItemPtr l_term = d["wish_list_item"]->GetItem(Value(i_term));
    if (i_enabled)
        l_term += d["wish_list_item_enabled"]->GetGlobalNullItem();
}

QString Index()
{
    return Settings::Read(SettingKey::WishListSearchIndex, kRunOnly);
}

}

class TestWishListSearcher final : public QObject
{
    Q_OBJECT

private:
    DataSaver m_dataSaver;
    QObject m_mainWindow;
    WishListSearcher* mp_searcher = nullptr;
    SearchRecorder m_recorder;

private slots:
    void initTestCase()
    {
        TestSupport::DeclareNeighbourTypes();
        WishListSearcher::DeclareTypes();
        SetLogSink(&m_recorder);
    }

    void cleanupTestCase() { SetLogSink(nullptr); }

    void init()
    {
        d.RemoveAllItems();
        delete mp_searcher;
        mp_searcher = new WishListSearcher(&m_mainWindow);
        m_recorder.m_terms.clear();
        m_recorder.m_otherLines.clear();
    }

    void ConstructionStartsTheTurnAtTheFirstTermAndWaits()
    {
        QCOMPARE(wishListSearcher, mp_searcher);
        QCOMPARE(Index(), QStringLiteral("0"));
        QVERIFY(!Settings::KeyExists(SettingKey::WishListSearchIndex));
        QVERIFY(!mp_searcher->IsTimerRunning());
    }

    void EnabledTermsInTurnByCaseSensitiveText()
    {
        AddTerm("b", true);
        AddTerm("a", true);
        AddTerm("C", true);
        AddTerm("disabled", false);

        for (int l_tick = 0; l_tick < 4; ++l_tick)
            mp_searcher->OnSearchTimerTimeout();

        QCOMPARE(m_recorder.m_terms, QStringList({"C", "a", "b", "C"}));
        QCOMPARE(Index(), QStringLiteral("1"));
    }

    void IndexBeyondTheTermsWrapsAround_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("searched");
        QTest::addColumn<QString>("nextIndex");

        QTest::newRow("past the end") << "5" << "c" << "0";
        QTest::newRow("negative") << "-4" << "a" << "0";
        QTest::newRow("not a number") << "x" << "a" << "1";
        QTest::newRow("last") << "2" << "c" << "0";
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
        Settings::Write(SettingKey::WishListSearchIndex, Value("2"), kRunOnly);

        mp_searcher->OnSearchTimerTimeout();

        QVERIFY(m_recorder.m_terms.isEmpty());
        QCOMPARE(Index(), QStringLiteral("2"));
    }

    void ServerWaitSetsTheInterval()
    {
        mp_searcher->OnWishListWait(600);

        QVERIFY(mp_searcher->IsTimerRunning());
        QCOMPARE(mp_searcher->TimerInterval(), 600000);
        QCOMPARE(Settings::Read(SettingKey::WishListWait, kRunOnly), QStringLiteral("600"));
        QCOMPARE(m_recorder.m_otherLines, QStringList({"Wish list wait period set to 600000 milliseconds"}));
    }

    void WaitTooLongForTheTimerIsCapped()
    {
        mp_searcher->OnWishListWait(4000000000u);

        QVERIFY(mp_searcher->IsTimerRunning());
        QCOMPARE(mp_searcher->TimerInterval(), std::numeric_limits<int>::max());
    }
};

QTEST_GUILESS_MAIN(TestWishListSearcher)
#include "tst_WishListSearcher.moc"
