#include <QtTest>

#include "tests/support/TestSupport.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/chat/ChatTesting.h"
#include "ui/chat/RoomForm.h"

#include <QTabWidget>
#include <QTreeWidget>

// A room of two thousand users with names of twenty characters, large file counts and fast
// speeds, drawn at both window sizes when QUILLFEN_LARGE_SCREENSHOTS names where
// (tools/screenshot-chat.sh runs it under a virtual X server).
class TestRoomPicture final : public QObject
{
    Q_OBJECT

    ChatTesting::Fixture m_fixture;

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixture.SetUp());
        m_fixture.mp_actionBar->Init();
        m_fixture.ResetSettings();
    }
    void cleanupTestCase() { m_fixture.TearDown(); }

    void LargeRoomAtBothSizes()
    {
        if (qEnvironmentVariableIsEmpty("QUILLFEN_LARGE_SCREENSHOTS"))
            QSKIP("no large pictures asked for");
        // Rooms of the list beside it, one with a long name.
        for (const char* lp_name : {"talk about a very long name", "lobby", "music"})
            d["room"]->GetItem(Value(QString::fromLatin1(lp_name))) += d["user_count"]->GetItem(Value(1234));
        const ItemPtr l_room = d["room"]->GetItem(Value(QStringLiteral("bigroom")));
        l_room += d["in_room"]->GetGlobalNullItem();
        auto* lp_tabs = ChatTesting::Child<QTabWidget>(m_fixture.mp_rooms.get(), "roomsTabControl");
        QTRY_COMPARE_WITH_TIMEOUT(lp_tabs->count(), 1, TestSupport::kSlowMachineWaitMs);
        for (int l_number = 0; l_number < 2000; ++l_number) {
            const ItemPtr l_user =
                d["user"]->GetItem(Value(QStringLiteral("bigroom_user_%1").arg(l_number, 7, 10, QLatin1Char('0'))));
            l_room += l_user;
            l_user += d["average_download_speed"]->GetItem(Value(102000000 - l_number * 1000));
            l_user += d["shared_file_count"]->GetItem(Value(9999999 - l_number * 37));
            l_user += d["country_code"]->GetItem(Value(l_number % 2 == 0 ? "DE" : "FR"));
        }
        auto* lp_list = ChatTesting::Child<QTreeWidget>(lp_tabs->widget(0), "userList");
        QTRY_COMPARE_WITH_TIMEOUT(lp_list->topLevelItemCount(), 2000, TestSupport::kSlowMachineWaitMs);
        const QString l_failure = SaveAtBothSizes(*m_fixture.mp_rooms);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
    }
};

QTEST_MAIN(TestRoomPicture)
#include "tst_RoomPicture.moc"
