// The distributed tree's can-parent status alone: the capacity the server's parameters and the user's
// upload speed give, the status as children come and go, and the paced reports of the child depth.
#include <QtTest>

#include "peers/dnet/DNetParentStatus.h"
#include "server/Server.h"
#include "store/graph/SchemaDeclaration.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/ServerCaughtUp.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>
#include <QTimer>

#include <limits>
#include <memory>

namespace {

constexpr TypeDeclaration kChildTypes[] = {{"dnet_child", PrimacyRoot, false}};

// An unset parameter.
constexpr int kUnset = -1;

// What the server hears: whether we can take children, and whether we have a child depth.
constexpr quint32 kCanParentCode = 100;
constexpr quint32 kChildDepthCode = 129;

}

class TestDNetParentStatus final : public QObject
{
    Q_OBJECT

private:
    int m_reports = 0;
    bool m_hasDepth = false;
    // The pacing's clock, moved by the test: a busy machine's stall between two calls is no time to it.
    qint64 m_nowMs = 0;

    std::unique_ptr<TestServer> mp_testServer;
    std::unique_ptr<Server> mp_server;

    // The one-byte values sent with the code so far, once everything sent before has come.
    QByteArray Sent(quint32 i_code)
    {
        if (!TestSupport::ServerCaughtUp(*mp_server, *mp_testServer))
            return "no flush";
        QByteArray l_values;
        for (const TestServer::Frame& l_frame : mp_testServer->FramesWithCode(i_code))
            l_values += l_frame.payload;
        return l_values;
    }

    std::unique_ptr<DNetParentStatus> NewStatus()
    {
        return std::make_unique<DNetParentStatus>(
            [this]() {
                ++m_reports;
                return m_hasDepth;
            },
            [this]() { return m_nowMs; });
    }

    static void Configure(DNetParentStatus& io_status, int i_minSpeed, int i_ratio, int i_uploadSpeed)
    {
        if (i_uploadSpeed == kUnset)
            Settings::Clear(SettingKey::UploadSpeed);
        else
            Settings::Write(SettingKey::UploadSpeed, Value(i_uploadSpeed));
        if (i_minSpeed != kUnset)
            io_status.SetParentMinSpeed(i_minSpeed);
        if (i_ratio != kUnset)
            io_status.SetParentSpeedConnectionRatio(i_ratio);
    }

private slots:
    void initTestCase()
    {
        Settings::DeclareTypes(d);
        Server::CreateData();
        DeclareTypes(d, kChildTypes);
        Settings::Write(SettingKey::Username, Value("alice"));
        Settings::Write(SettingKey::Password, Value("secret"));
        mp_testServer = std::make_unique<TestServer>();
        QVERIFY(mp_testServer->Listen());
        qputenv("QUILLFEN_SERVER", mp_testServer->Address().toUtf8());
        mp_server = std::make_unique<Server>();
        mp_testServer->AcceptLogins();
        QSignalSpy l_connected(mp_server.get(), &Server::Connected);
        mp_server->Connect();
        QVERIFY(l_connected.count() > 0 || l_connected.wait(TestSupport::kSlowMachineWaitMs));
    }

    void cleanupTestCase()
    {
        mp_server.reset();
        mp_testServer.reset();
    }

    void init()
    {
        d["dnet_child"]->RemoveAllItems();
        Settings::Clear(SettingKey::UploadSpeed);
        m_reports = 0;
        m_nowMs = 0;
        m_hasDepth = false;
        // What the tests before sent has come before it is forgotten.
        QCOMPARE(Sent(kCanParentCode).startsWith("no flush"), false);
        mp_testServer->ClearFrames();
    }

    void ChildCapacity_data()
    {
        QTest::addColumn<int>("minSpeed");
        QTest::addColumn<int>("ratio");
        QTest::addColumn<int>("uploadSpeed");
        QTest::addColumn<int>("capacity");
        // clang-format off
        QTest::newRow("nothing known") << kUnset << kUnset << kUnset << DNetParentStatus::kMaxChildren;
        QTest::newRow("no ratio yet") << 20 << kUnset << 51200 << DNetParentStatus::kMaxChildren;
        QTest::newRow("no upload speed yet") << 20 << 25 << kUnset << DNetParentStatus::kMaxChildren;
        // (51200 * 10 / 1024) / 25
        QTest::newRow("twenty children") << 20 << 25 << 51200 << 20;
        QTest::newRow("at the minimum") << 20 << 25 << 20480 << 8;
        QTest::newRow("below the minimum") << 20 << 25 << 20479 << 0;
        QTest::newRow("ratio of zero") << 20 << 0 << 51200 << 0;
        QTest::newRow("negative ratio") << 20 << -5 << 51200 << 0;
        QTest::newRow("minimum beyond 32 bits") << 2097152 << 1 << std::numeric_limits<int>::max() << 0;
        QTest::newRow("capped") << 1 << 1 << 1048576 << DNetParentStatus::kMaxChildren;
        QTest::newRow("tenfold speed beyond 32 bits") << 20 << 25 << 300000000 << DNetParentStatus::kMaxChildren;
        // clang-format on
    }

    void ChildCapacity()
    {
        QFETCH(int, minSpeed);
        QFETCH(int, ratio);
        QFETCH(int, uploadSpeed);
        QFETCH(int, capacity);
        const auto lp_status = NewStatus();
        Configure(*lp_status, minSpeed, ratio, uploadSpeed);
        QCOMPARE(lp_status->ChildCapacity(), capacity);
        // Whatever the capacity, it can take a first child exactly when the capacity allows one, once
        // everything is known.
        const bool l_known = minSpeed != kUnset && ratio != kUnset && uploadSpeed != kUnset;
        QCOMPARE(lp_status->CanParent(), l_known && capacity > 0);
    }

    // The status follows the children: full, it can take none more; one gone, it can again; a new
    // login forgets it until it is worked out anew.
    void StatusFollowsTheChildren()
    {
        const auto lp_status = NewStatus();
        // (5120 * 10 / 1024) / 25 = 2 children.
        Configure(*lp_status, 1, 25, 5120);
        QVERIFY(lp_status->CanParent());
        const ItemPtr l_first = d["dnet_child"]->GetItem(Value(1));
        lp_status->DetermineCanParent();
        QVERIFY(lp_status->CanParent());
        d["dnet_child"]->GetItem(Value(2));
        lp_status->DetermineCanParent();
        QVERIFY(!lp_status->CanParent());
        l_first.Remove();
        lp_status->DetermineCanParent();
        QVERIFY(lp_status->CanParent());

        lp_status->ForgetStatus();
        QVERIFY(!lp_status->CanParent());
        lp_status->DetermineCanParent();
        QVERIFY(lp_status->CanParent());
    }

    // The server hears of the status when it changes, and only then.
    void TheServerHearsWhetherWeCanParent()
    {
        const auto lp_status = NewStatus();
        // (5120 * 10 / 1024) / 25 = 2 children.
        Configure(*lp_status, 1, 25, 5120);
        QCOMPARE(Sent(kCanParentCode), QByteArray("\x01", 1));
        const ItemPtr l_first = d["dnet_child"]->GetItem(Value(1));
        lp_status->DetermineCanParent();
        d["dnet_child"]->GetItem(Value(2));
        lp_status->DetermineCanParent();
        lp_status->DetermineCanParent();
        QCOMPARE(Sent(kCanParentCode), QByteArray("\x01\x00", 2));
        l_first.Remove();
        lp_status->DetermineCanParent();
        QCOMPARE(Sent(kCanParentCode), QByteArray("\x01\x00\x01", 3));
        // A new login: told again, though nothing changed here.
        lp_status->ForgetStatus();
        lp_status->DetermineCanParent();
        QCOMPARE(Sent(kCanParentCode), QByteArray("\x01\x00\x01\x01", 4));
    }

    // The first report goes at once; changes within the interval wait for its end and go as one, the
    // last value winning.
    void ChildDepthReportsArePaced()
    {
        const auto lp_status = NewStatus();
        m_hasDepth = true;
        lp_status->ReportChildDepth();
        QCOMPARE(m_reports, 1);
        QCOMPARE(Sent(kChildDepthCode), QByteArray("\x01", 1));

        m_nowMs = 1000;
        lp_status->ReportChildDepth();
        m_hasDepth = false;
        lp_status->ReportChildDepth();
        QCOMPARE(m_reports, 1);
        QCOMPARE(Sent(kChildDepthCode), QByteArray("\x01", 1));
        // The report waits for the rest of the interval, by the pacing's clock.
        auto* const lp_timer = lp_status->findChild<QTimer*>();
        QVERIFY(lp_timer != nullptr && lp_timer->isActive());
        QCOMPARE(lp_timer->interval(), 2000);

        // Woken early, before the interval has passed by the clock, it waits on.
        m_nowMs = 2999;
        lp_timer->start(0);
        QTRY_VERIFY(lp_timer->isActive() && lp_timer->interval() > 0);
        QCOMPARE(Sent(kChildDepthCode), QByteArray("\x01", 1));

        m_nowMs = DNetParentStatus::kChildDepthReportIntervalMs;
        lp_timer->start(0);
        QTRY_COMPARE(m_reports, 2);
        QCOMPARE(Sent(kChildDepthCode), QByteArray("\x01\x00", 2));
        QVERIFY(!lp_timer->isActive());

        // A change after the interval goes at once.
        m_nowMs = 2 * DNetParentStatus::kChildDepthReportIntervalMs;
        m_hasDepth = true;
        lp_status->ReportChildDepth();
        QCOMPARE(Sent(kChildDepthCode), QByteArray("\x01\x00\x01", 3));
    }
};

QTEST_GUILESS_MAIN(TestDNetParentStatus)
#include "tst_DNetParentStatus.moc"
