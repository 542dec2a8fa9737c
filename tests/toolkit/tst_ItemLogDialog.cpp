/*
 * Checks the dialog that shows the log records of one item, with a tab for everything and one more
 * for each log area. Most tests link records to a user in the global store d with AddRecord() and
 * read the dialog back through its form, as tab titles and lines of plain text. Some records are
 * added before the dialog opens and some while it is open, as it must show both. The last test
 * goes through Log() instead and compares the dialog with the diagnostics window. The store is
 * shared by all tests, so each works on a new user.
 */
#include "server/Server.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/TestSupport.h"
#include "toolkit/DiagnosticsForm.h"
#include "toolkit/ItemLogDialog.h"
#include "ui_ItemLogDialog.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A record made the way the diagnostics log makes one: fields first, the item last. An empty
// level or order leaves that field out.
void AddRecord(ItemPtr i_user, const QString& i_area, const QString& i_level, const QString& i_text,
               const QString& i_order, const QString& i_time = "Mon Jan 7 10:00:00 2013")
{
    const ItemPtr l_record = d["item_log"]->NewItem();
    l_record += d["log_time"]->GetItem(Value(i_time));
    l_record += d["log_area"]->GetItem(Value(i_area));
    if (!i_level.isEmpty())
        l_record += d["log_level"]->GetItem(Value(i_level));
    l_record += d["log_text"]->GetItem(Value(i_text));
    if (!i_order.isEmpty())
        l_record += d["log_order"]->GetItem(Value(i_order));
    // This link is what makes the record part of the user's log. Made last, it lets an open dialog
    // find the text, area and order already in place.
    i_user += l_record;
}

QStringList Lines(QWidget* ip_view)
{
    auto* lp_view = qobject_cast<QTextBrowser*>(ip_view);
    // Splitting an empty text would give a list with one empty string, so an empty view is handled
    // apart and gives no lines. A widget that is no text browser, or null, ends here too.
    if (!lp_view || lp_view->document()->isEmpty())
        return {};
    return lp_view->toPlainText().split('\n');
}

QStringList TabTitles(const ItemLogDialog& i_dialog)
{
    QStringList l_titles;
    const QTabWidget* lp_tabs = i_dialog.Form()->logTabWidget;
    for (int l_index = 0; l_index < lp_tabs->count(); ++l_index)
        l_titles << lp_tabs->tabText(l_index);
    return l_titles;
}

QStringList TabLines(const ItemLogDialog& i_dialog, int i_index)
{
    return Lines(i_dialog.Form()->logTabWidget->widget(i_index));
}

// The expected line for a record with AddRecord's default time. Indentation beyond level 1 has to
// be part of i_text, as in "   third" for level 2.
QString Line(const QString& i_text)
{
    return "[Mon Jan 7 10:00:00 2013] " + i_text;
}

}

class TestItemLogDialog final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once. The "user" type comes from Server::CreateData(), so that goes before the call
    // that makes users loggable.
    void initTestCase()
    {
        // The record types as the diagnostics log declares them, with users loggable.
        // Users and their flags as the server connection declares them.
        Settings::DeclareTypes(d);
        Server::CreateData();
        mp_diagnostics = std::make_unique<DiagnosticsForm>();
        mp_diagnostics->Init();
        mp_diagnostics->RegisterLoggableItemType("user");
    }

    void cleanupTestCase() { mp_diagnostics.reset(); }

    // Records stay in the store after a test. Counting up the name, user1, user2 and so on, keeps
    // them out of the next test and the next data row.
    void init()
    {
        // A fresh user per test.
        m_user = d["user"]->GetItem(Value(QString("user%1").arg(++m_userCount)));
    }

    void TheWindow()
    {
        ItemLogDialog l_dialog(m_user);
        QCOMPARE(l_dialog.objectName(), QString("ItemLogDialog"));
        QCOMPARE(l_dialog.windowTitle(), QString("Item Log"));
        QCOMPARE(l_dialog.size(), QSize(721, 425));
        // Only the attribute is checked. This dialog lives on the stack, so closing it would
        // delete an object that was not made with new.
        QVERIFY(l_dialog.testAttribute(Qt::WA_DeleteOnClose));
    }

    void UserWithoutRecordsShowsAnEmptyAllTab()
    {
        ItemLogDialog l_dialog(m_user);
        QCOMPARE(TabTitles(l_dialog), QStringList{"All"});
        QVERIFY(TabLines(l_dialog, 0).isEmpty());
    }

    // Compared as text, "10" would come before "2" and "9". The expected order of 2, 9, 10 needs
    // the values compared as numbers. The area tabs follow the same order, each placed by its
    // first record: two, nine, ten.
    void RecordsShowInNumericOrder()
    {
        AddRecord(m_user, "server", "1", "ten", "10");
        AddRecord(m_user, "Shared", "1", "nine", "9");
        AddRecord(m_user, "server", "1", "no order", "");
        AddRecord(m_user, "Transfer Queue", "1", "two", "2");
        // Belongs to another user, so neither its line nor a "Search" tab may appear.
        AddRecord(d["user"]->GetItem(Value("somebody else")), "Search", "1", "theirs", "3");

        ItemLogDialog l_dialog(m_user);

        QCOMPARE(TabTitles(l_dialog), (QStringList{"All", "Transfer Queue", "Shared", "server"}));
        QCOMPARE(TabLines(l_dialog, 0), (QStringList{Line("two"), Line("nine"), Line("ten")}));
        QCOMPARE(TabLines(l_dialog, 1), QStringList{Line("two")});
        // The "no order" record has the same area but is missing here and under "All": a record
        // without an order is not shown.
        QCOMPARE(TabLines(l_dialog, 3), QStringList{Line("ten")});
    }

    void NewRecordsAppearLive()
    {
        AddRecord(m_user, "server", "1", "first", "0");
        ItemLogDialog l_dialog(m_user);

        // From here on the dialog is open. The first record of a new area adds a tab at the end,
        // and later ones go to the tab that exists.
        AddRecord(m_user, "Peer Messenger", "1", "second", "1");
        AddRecord(m_user, "server", "2", "third", "2");
        AddRecord(m_user, "Peer Messenger", "1", "fourth", "3");
        AddRecord(d["user"]->GetItem(Value("somebody else")), "server", "1", "theirs", "4");

        QCOMPARE(TabTitles(l_dialog), (QStringList{"All", "server", "Peer Messenger"}));
        QCOMPARE(TabLines(l_dialog, 0), (QStringList{Line("first"), Line("second"), Line("   third"), Line("fourth")}));
        QCOMPARE(TabLines(l_dialog, 1), (QStringList{Line("first"), Line("   third")}));
        QCOMPARE(TabLines(l_dialog, 2), (QStringList{Line("second"), Line("fourth")}));
    }

    // Each level above 1 adds three spaces to the one after the time stamp: level 2 has four and
    // level 3 has seven. Zero, negative, unreadable and missing levels read like level 1.
    void LevelIndents_data()
    {
        // clang-format off
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("line");
        QTest::newRow("level 3") << "3" << "[t]       text";
        QTest::newRow("level 2") << "2" << "[t]    text";
        QTest::newRow("level 1") << "1" << "[t] text";
        QTest::newRow("level 0") << "0" << "[t] text";
        QTest::newRow("negative") << "-4" << "[t] text";
        QTest::newRow("not a number") << "deep" << "[t] text";
        QTest::newRow("missing") << "" << "[t] text";
        // clang-format on
    }

    void LevelIndents()
    {
        QFETCH(QString, level);
        QFETCH(QString, line);
        AddRecord(m_user, "server", level, "text", "0", "t");
        ItemLogDialog l_dialog(m_user);
        QCOMPARE(TabLines(l_dialog, 0), QStringList{line});
    }

    // At three spaces a level this record would ask for about six billion, more than an int can
    // count. The line has to stay short and keep its text.
    void AbsurdLevelIsBounded()
    {
        AddRecord(m_user, "server", "2000000000", "text", "0", "t");
        ItemLogDialog l_dialog(m_user);
        const QStringList l_lines = TabLines(l_dialog, 0);
        QCOMPARE(l_lines.size(), 1);
        QVERIFY(l_lines.first().endsWith(" text"));
        QVERIFY(l_lines.first().size() < 1000);
    }

    void TextIsShownAsPlainText()
    {
        const QString l_markup = "<b>bold</b> &amp; <a href=\"x\">link</a>";
        AddRecord(m_user, "Tom & Jerry", "1", l_markup, "0");
        ItemLogDialog l_dialog(m_user);
        // The text comes back unchanged only if the view took it literally. Read as HTML, it would
        // lose its tags and turn &amp; into a plain ampersand.
        QCOMPARE(TabLines(l_dialog, 0), QStringList{Line(l_markup)});
        // The tab title shows the ampersand rather than making it a shortcut.
        QCOMPARE(TabTitles(l_dialog).value(1), QString("Tom && Jerry"));
        // The area has to be matched by its real name, not by the tab title with its doubled
        // ampersand, or this record would open a second tab.
        AddRecord(m_user, "Tom & Jerry", "1", "again", "1");
        QCOMPARE(TabTitles(l_dialog).size(), 2);
        QCOMPARE(TabLines(l_dialog, 1), (QStringList{Line(l_markup), Line("again")}));
    }

    // The first tab is the one for all records, the second belongs to the area that happens to
    // have the same name. A search by title would mix them up.
    void AreaNamedAllGetsItsOwnTab()
    {
        AddRecord(m_user, "All", "1", "text", "0");
        ItemLogDialog l_dialog(m_user);
        QCOMPARE(TabTitles(l_dialog), (QStringList{"All", "All"}));
        QCOMPARE(TabLines(l_dialog, 0), QStringList{Line("text")});
        QCOMPARE(TabLines(l_dialog, 1), QStringList{Line("text")});
    }

    // Each dialog gets the record on its own, so one must not use it up for the other.
    void TwoDialogsBothFollow()
    {
        ItemLogDialog l_first(m_user);
        ItemLogDialog l_second(m_user);
        AddRecord(m_user, "server", "1", "news", "0");
        QCOMPARE(TabLines(l_first, 0), QStringList{Line("news")});
        QCOMPARE(TabLines(l_second, 0), QStringList{Line("news")});
    }

    void ClosedDialogListensNoMore()
    {
        // Made with new because closing deletes it. The QPointer shows when that has happened.
        QPointer<ItemLogDialog> lp_dialog = new ItemLogDialog(m_user);
        lp_dialog->show();
        lp_dialog->close();
        // Deletion on close is deferred to the event loop, so the test has to wait for it before
        // adding the record.
        QTRY_VERIFY_WITH_TIMEOUT(lp_dialog.isNull(), TestSupport::kSlowMachineWaitMs);
        AddRecord(m_user, "server", "1", "after", "0");
        ItemLogDialog l_later(m_user);
        QCOMPARE(TabLines(l_later, 0), QStringList{Line("after")});
    }

    // Only "user" was registered as loggable, so a room has no records to follow. A null item must
    // work as well and give an empty dialog.
    void ItemThatCannotCarryRecords()
    {
        ItemLogDialog l_room(d["room"]->GetItem(Value("lobby")));
        // The braces are needed: with round ones this line would declare a function.
        ItemLogDialog l_none{ItemPtr()};
        AddRecord(m_user, "server", "1", "text", "0");
        QCOMPARE(TabTitles(l_room), QStringList{"All"});
        QVERIFY(TabLines(l_room, 0).isEmpty());
        QVERIFY(TabLines(l_none, 0).isEmpty());
    }

    void LinesReadLikeTheDiagnosticsWindow()
    {
        QTemporaryDir l_folder;
        QVERIFY(l_folder.isValid());
        const QString l_previousFolder = QDir::currentPath();
        // Anything the logging writes under a relative path lands in the temporary folder, which
        // is deleted at the end of the test.
        QVERIFY(QDir::setCurrent(l_folder.path()));
        // Both settings are in place before the first Log() call.
        Settings::WriteYesNo(SettingKey::ShowDiagnostics, true);
        Settings::WriteYesNo(SettingKey::UserLevelLogging, true);
        ItemLogDialog l_dialog(m_user);

        Log("Peer Messenger", 1, "connected", m_user);
        Log("Peer Messenger", 3, "<i>shares</i> arrived", m_user);
        // Has no item, so it shows up in the diagnostics window but not in the dialog.
        Log("Peer Messenger", 2, "not about the user");

        // Goes back before the comparisons. A failing check leaves the function at once, and the
        // process would then stay in a folder that is being removed.
        QVERIFY(QDir::setCurrent(l_previousFolder));
        Settings::WriteYesNo(SettingKey::UserLevelLogging, false);
        const QStringList l_shown = mp_diagnostics->AreaView("Peer Messenger")->toPlainText().split('\n');
        QCOMPARE(l_shown.size(), 3);
        // What must read alike is what follows the time stamp.
        const auto l_afterTime = [](const QStringList& i_lines) {
            // Keeps each line from its first "] " on, because the two windows need not write the
            // time alike.
            QStringList l_rests;
            for (const QString& l_line : i_lines)
                l_rests << l_line.mid(l_line.indexOf("] "));
            return l_rests;
        };
        // mid(0, 2) takes the first two diagnostics lines, which leaves out the third, the one
        // without a user.
        QCOMPARE(l_afterTime(TabLines(l_dialog, 0)), l_afterTime(l_shown.mid(0, 2)));
        // Level 3 again gives seven spaces, and the markup stays readable as text.
        QCOMPARE(l_afterTime(TabLines(l_dialog, 0)).value(1), QString("]       <i>shares</i> arrived"));
        QCOMPARE(TabTitles(l_dialog), (QStringList{"All", "Peer Messenger"}));
    }

private:
    // Lives for the whole run, as the last test reads its area view.
    std::unique_ptr<DiagnosticsForm> mp_diagnostics;
    ItemPtr m_user;
    int m_userCount = 0;
};

QTEST_MAIN(TestItemLogDialog)
#include "tst_ItemLogDialog.moc"
