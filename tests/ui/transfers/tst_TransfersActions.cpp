/*
 * Drives the Transfers form as its user would, through the action handler, the key handlers, the
 * double-click slot, the bar's controls and the context menus, then checks the entries left, the
 * settings and the rows. One client serves all the tests; its form runs on a clock fixed at kNow,
 * and questions are answered from m_answers instead of by a dialog. A test therefore puts in its
 * own transfers and answers before it acts, and cleanup() takes them out afterwards. The free
 * helpers turn menus and entries into string lists, so that one comparison covers a whole state.
 */
#include <QKeyEvent>
#include <QMenu>
#include <QtTest>

#include "tests/support/TestSupport.h"
#include "tests/ui/transfers/TransfersTesting.h"
#include "store/base/SlicedLoop.h"
#include "toolkit/UserPrompt.h"
#include "ui/transfers/DownloadRemoval.h"
#include "transfers/TransferDateTime.h"
#include "ui/users/UserMenuOptions.h"

using namespace TransfersTesting;

// Takes the desktop's requests to open local files instead of the desktop.
class OpenedUrls final : public QObject
{
    Q_OBJECT

public:
    // The slot is looked up by this name at run time, so renaming Open without changing the string
    // breaks the capture with no compile error.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    // The handler is registered for the whole process; taking it back ends the capture with the
    // test that made this object.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    // Kept in the order of the requests, so the last element is the newest one.
    QList<QUrl> m_urls;

public slots:
    void Open(const QUrl& i_url) { m_urls << i_url; }
};

namespace {

// Ages in these tests are counted back from this moment, and the form is given the same one as its
// clock. An entry made 299 s old therefore stays 299 s old however slowly the test runs, which the
// checks at exactly 300 s depend on.
const QDateTime kNow = QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9));

// A menu as texts: "-" for a separator, "name>[entries]" for a submenu.
QStringList MenuTexts(QMenu* ip_menu)
{
    // Submenus are written by calling this function again, so a submenu "Notify" with the entries
    // A and B becomes the single text "Notify>[A|B]". Comparing the list thus checks order,
    // separators and nesting at once.
    QStringList l_texts;
    for (QAction* lp_action : ip_menu->actions()) {
        if (lp_action->isSeparator())
            l_texts << QStringLiteral("-");
        else if (lp_action->menu() != nullptr)
            l_texts << lp_action->text() + QStringLiteral(">[") + MenuTexts(lp_action->menu()).join(QLatin1Char('|')) +
                           QLatin1Char(']');
        else
            l_texts << lp_action->text();
    }
    return l_texts;
}

// Searches depth first and returns the first match, or null when no action has the text. An action
// that opens a submenu is compared by its own text before its entries are searched. Most callers
// trigger the result directly, so a missing entry ends the test program there rather than failing
// a comparison.
QAction* ActionNamed(QMenu* ip_menu, const QString& i_text)
{
    for (QAction* lp_action : ip_menu->actions()) {
        if (lp_action->text() == i_text)
            return lp_action;
        if (lp_action->menu() != nullptr) {
            if (QAction* lp_inner = ActionNamed(lp_action->menu(), i_text))
                return lp_inner;
        }
    }
    return nullptr;
}

// Leaves the user offline since i_secondsAgo before kNow. The old connections are cut first,
// because += adds a connection and a second call for the same user would otherwise leave the
// earlier time beside the new one. Qt::TextDate keeps whole seconds only, which loses nothing here
// as kNow has no milliseconds.
void SetOffline(const QString& i_user, qint64 i_secondsAgo)
{
    const ItemPtr l_user = d["user"]->GetItem(Value(i_user));
    l_user.Disconnect("is_online");
    l_user.Disconnect("last_online_status_change");
    l_user += d["last_online_status_change"]->GetItem(Value(kNow.addSecs(-i_secondsAgo).toString(Qt::TextDate)));
}

// Replaces the time of the upload's last status change. The text is made by
// TransferDateTime::ToText, not in the Qt::TextDate form SetOffline uses, so the two helpers
// cannot share one format.
void SetLastStatusChange(ItemPtr i_upload, qint64 i_secondsAgo)
{
    i_upload.Disconnect("last_status_change_time");
    i_upload += d["last_status_change_time"]->GetItem(Value(TransferDateTime::ToText(kNow.addSecs(-i_secondsAgo))));
}

// Gives the names of the entries still in the store, whatever the trees show.
QStringList Remaining(const char* ip_type, const char* ip_nameType)
{
    QStringList l_names;
    for (const ItemPtr& l_entry : d[ip_type]->GetItems()) {
        // A download carries its name itself; an upload reaches it through the shared file it is
        // connected to.
        const ItemPtr l_name =
            std::string(ip_type) == "download_entry" ? l_entry[ip_nameType] : l_entry["shared_file"][ip_nameType];
        l_names << l_name.AsString();
    }
    // Sorted so that the store's order does not matter. Expected lists have to be written in
    // sorted order too: "queued 299 s" comes before "queued online" because digits sort before
    // letters.
    l_names.sort();
    return l_names;
}

QStringList RemainingDownloads()
{
    return Remaining("download_entry", "file_name");
}

QStringList RemainingUploads()
{
    return Remaining("upload_entry", "shared_file_name");
}

}

// What the user does to transfers on the Transfers tab: tool-bar actions, the Delete key,
// double-clicks, the bar controls, the uploads clean-up, completion alerts and the context menus.
class TestTransfersActions final : public QObject
{
    Q_OBJECT

    std::unique_ptr<Client> mp_client;
    // The questions asked, and the answers to give, in order; yes once they run out.
    QStringList m_asked;
    QList<bool> m_answers;

    TransfersForm& Form() { return mp_client->Form(); }
    QTreeWidget* Downloads() { return mp_client->Ui().downloadsList; }
    QTreeWidget* Uploads() { return mp_client->Ui().uploadsList; }
    // The pages that keep the bar's set, with the texts of its switches.
    QWidget* DownloadsPage() { return mp_client->Ui().downloadsTab; }
    QWidget* UploadsPage() { return mp_client->Ui().uploadsTab; }

    // Selects just the given rows and has the form build its menu from that selection. The caller
    // owns the menu, and it is null when nothing is selected.
    std::unique_ptr<QMenu> MenuFor(QTreeWidget* ip_tree, const QList<QTreeWidgetItem*>& i_rows)
    {
        // Rows selected by an earlier step of the same test would otherwise count towards the
        // menu.
        ip_tree->clearSelection();
        for (QTreeWidgetItem* lp_row : i_rows)
            lp_row->setSelected(true);
        return std::unique_ptr<QMenu>(ip_tree == Downloads() ? Form().CreateDownloadsContextMenu()
                                                             : Form().CreateUploadsContextMenu());
    }

private slots:
    void initTestCase()
    {
        mp_client = std::make_unique<Client>();
        // Has to come before a test checks ages: with the real clock, the times derived from kNow
        // would have no fixed age.
        Form().SetClock([] { return kNow; });
        emit transferQueueManager->TransfersLoaded();
        UserPrompt::SetAnswerer([this](const UserPrompt::Request& i_request) {
            m_asked << i_request.m_text;
            UserPrompt::Answer l_answer;
            // An empty list means yes, and the short circuit keeps takeFirst from running on it.
            // With {true, false} the first question is accepted, the second declined and a third
            // accepted again.
            l_answer.m_accepted = m_answers.isEmpty() || m_answers.takeFirst();
            return l_answer;
        });
    }

    void cleanupTestCase()
    {
        // The answerer holds a pointer to this test object, so it is taken out before the client
        // is torn down.
        UserPrompt::SetAnswerer({});
        mp_client.reset();
    }

    void cleanup()
    {
        mp_client->Clear();
        // Some tests end with an alert still waiting, as the folder alert test does on purpose;
        // left in place, it could raise a popup in a later test.
        d["complete_download_alert"]->GetItems().Remove();
        // The settings are cleared rather than written as "no", because some tests check with
        // HasValue that no value is stored at all.
        Settings::Clear(SettingKey::ClearCompleteDownloads);
        Settings::Clear(SettingKey::ClearCompleteAbortedUploads);
        m_asked.clear();
        m_answers.clear();
    }

    void ExpandActionsFlipTheirSwitch()
    {
        // The folder row is taken from the file row's parent: the tree goes user, folder, file, so
        // one parent() up is the folder and two is the user.
        const ItemPtr l_entry = mp_client->Download("bob", "music", "a.mp3", 10, "queued");
        QTreeWidgetItem* lp_folder = DownloadRow(l_entry)->parent();
        QCOMPARE(actionBar->WidgetActionText(DownloadsPage(), "expand_download_folders"),
                 QString("Expand Folders [on]"));
        Form().OnActionBarTriggered(Downloads(), QStringLiteral("expand_download_folders"));
        QCOMPARE(actionBar->WidgetActionText(DownloadsPage(), "expand_download_folders"),
                 QString("Expand Folders [off]"));
        // Only the folder level closes; the user row above it has to stay open.
        QVERIFY(!lp_folder->isExpanded());
        QVERIFY(lp_folder->parent()->isExpanded());
        // A new folder row starts collapsed now.
        const ItemPtr l_other = mp_client->Download("bob", "video", "b.avi", 10, "queued");
        QVERIFY(!DownloadRow(l_other)->parent()->isExpanded());
        Form().OnActionBarTriggered(Downloads(), QStringLiteral("expand_download_folders"));
        QCOMPARE(actionBar->WidgetActionText(DownloadsPage(), "expand_download_folders"),
                 QString("Expand Folders [on]"));
        QVERIFY(lp_folder->isExpanded());

        // The uploads tree is passed with a downloads action: the action's name decides which
        // switch flips, not the tree it came with.
        Form().OnActionBarTriggered(Uploads(), QStringLiteral("expand_download_users"));
        QVERIFY(!lp_folder->parent()->isExpanded());
        QCOMPARE(actionBar->WidgetActionText(DownloadsPage(), "expand_download_users"), QString("Expand Users [off]"));
        Form().OnActionBarTriggered(Uploads(), QStringLiteral("expand_download_users"));
        QVERIFY(lp_folder->parent()->isExpanded());
        // Another form's action changes nothing here.
        Form().OnActionBarTriggered(Downloads(), QStringLiteral("expand_folders"));
        QCOMPARE(actionBar->WidgetActionText(DownloadsPage(), "expand_download_folders"),
                 QString("Expand Folders [on]"));
    }

    void ClearCompleteRemovesOnlyCompleteDownloads()
    {
        // With clearing on completion switched off, the finished download is still there when the
        // action runs. The action has to remove it all the same and leave the stored "no" as it
        // is.
        Settings::Write(SettingKey::ClearCompleteDownloads, Value("no"));
        mp_client->Download("bob", "music", "done.mp3", 10, "complete");
        mp_client->Download("bob", "music", "waiting.mp3", 10, "queued");
        Form().OnActionBarTriggered(Downloads(), QStringLiteral("clear_complete_downloads"));
        QCOMPARE(RemainingDownloads(), QStringList({"waiting.mp3"}));
        QCOMPARE(Settings::Read(SettingKey::ClearCompleteDownloads), QString("no"));
        // The user and folder rows stay because waiting.mp3 still hangs under them; two spaces of
        // indent stand for one level.
        QCOMPARE(Outline(Downloads()), QStringList({"bob", "  music", "    waiting.mp3"}));
    }

    void ClearCompleteAndAbortedUploads()
    {
        // The status doubles as the file name, so the list of names left tells directly which
        // statuses survive.
        for (const char* lp_status : {"complete", "aborted", "denied", "local error", "uploading", "requesting"})
            mp_client->Upload("bob", "/music", lp_status, 10, lp_status);
        // A queued upload is kept while its user is online, however the action treats the others.
        d["user"]->GetItem(Value("bob")).NewItem("is_online");
        mp_client->Upload("bob", "/music", "queued online", 10, "queued");
        SetOffline("carol", 299);
        mp_client->Upload("carol", "/music", "queued 299 s", 10, "queued");
        // The limit itself: 299 s offline keeps a queued upload and 300 s gives it up.
        SetOffline("dave", 300);
        mp_client->Upload("dave", "/music", "queued 300 s", 10, "queued");
        Form().OnActionBarTriggered(Uploads(), QStringLiteral("clear_complete_and_aborted_uploads"));
        // Complete, aborted, denied and local error go at once; uploading and requesting stay,
        // being still under way.
        QCOMPARE(RemainingUploads(), QStringList({"queued 299 s", "queued online", "requesting", "uploading"}));
        // Later tests use bob too and should not start with him online.
        d["user"]->GetItem(Value("bob")).Disconnect("is_online");
    }

    // Seven uploads, three of which are due: one finished 300 s ago, one running with nothing
    // received for 300 s, and one queued for 400 s whose user has been gone for 1000 s. The other
    // four each miss one condition, so a change to a single rule shows up as a single name.
    void HalfMinuteCleanUp()
    {
        SetOffline("bob", 1000);
        const ItemPtr l_finished = mp_client->Upload("bob", "/music", "finished", 10, "complete");
        SetLastStatusChange(l_finished, 300);
        const ItemPtr l_recent = mp_client->Upload("bob", "/music", "recent", 10, "complete");
        // One second short of the limit, so this one stays.
        SetLastStatusChange(l_recent, 299);
        const ItemPtr l_stalled = mp_client->Upload("bob", "/music", "stalled", 10, "uploading");
        SetLastStatusChange(l_stalled, 1000);
        // A running upload is judged by its last receipt: both running ones changed status 1000 s
        // ago, yet only the one silent for 300 s goes. The time is stored as a QDateTime here, not
        // as text.
        l_stalled += d["last_receipt_time"]->GetItem(Value(new QDateTime(kNow.addSecs(-300))));
        const ItemPtr l_moving = mp_client->Upload("bob", "/music", "moving", 10, "uploading");
        SetLastStatusChange(l_moving, 1000);
        l_moving += d["last_receipt_time"]->GetItem(Value(new QDateTime(kNow.addSecs(-10))));
        // With no time to count from, an entry is left alone even though its status is final.
        mp_client->Upload("bob", "/music", "no times", 10, "aborted");
        const ItemPtr l_queued = mp_client->Upload("bob", "/music", "queued idle", 10, "queued");
        SetLastStatusChange(l_queued, 400);
        SetOffline("carol", 100);
        // Its status is 400 s old but its user left only 100 s ago; both have to be old enough
        // before a queued upload is dropped.
        const ItemPtr l_queuedRecent = mp_client->Upload("carol", "/music", "queued, gone lately", 10, "queued");
        SetLastStatusChange(l_queuedRecent, 400);

        Form().EveryHalfMinute();
        // Nothing is removed while the setting is off, so all seven are still there.
        QCOMPARE(RemainingUploads().size(), 7);
        mp_client->Ui().clearUploadsCheckBox->setChecked(true);
        QCOMPARE(Settings::Read(SettingKey::ClearCompleteAbortedUploads), QString("yes"));
        Form().EveryHalfMinute();
        QCOMPARE(RemainingUploads(), QStringList({"moving", "no times", "queued, gone lately", "recent"}));
        mp_client->Ui().clearUploadsCheckBox->setChecked(false);
        // Unticking removes the stored value instead of writing "no".
        QVERIFY(!Settings::HasValue(SettingKey::ClearCompleteAbortedUploads));
    }

    void FinishUploadsAndQuitToggles()
    {
        using Settings::Scope;
        // The toggle is kept in the RunOnly scope, so the checks have to read it from there.
        // Switching it off stores "no", unlike the clean-up check boxes, whose value is removed.
        Form().OnActionBarTriggered(Uploads(), QStringLiteral("finish_uploads_and_quit"));
        QCOMPARE(Settings::Read(SettingKey::FinishUploadsAndQuit, Scope::RunOnly), QString("yes"));
        QCOMPARE(actionBar->WidgetActionText(UploadsPage(), "finish_uploads_and_quit"),
                 QString("Finish Uploads and Quit [on]"));
        Form().OnActionBarTriggered(Uploads(), QStringLiteral("finish_uploads_and_quit"));
        QCOMPARE(Settings::Read(SettingKey::FinishUploadsAndQuit, Scope::RunOnly), QString("no"));
        QCOMPARE(actionBar->WidgetActionText(UploadsPage(), "finish_uploads_and_quit"),
                 QString("Finish Uploads and Quit [off]"));
    }

    void DeleteKeyRemovesEachSelectedTransferOnce()
    {
        const ItemPtr l_first = mp_client->Download("bob", "music", "1.mp3", 10, "queued");
        mp_client->Download("bob", "video", "2.avi", 10, "queued");
        mp_client->Download("carol", "music", "3.mp3", 10, "queued");
        // File row, then folder, then user: two steps up.
        QTreeWidgetItem* lp_bob = DownloadRow(l_first)->parent()->parent();
        lp_bob->setSelected(true);
        // The first download is now selected twice over, by its own row and through its user's
        // row, and must be handled once.
        DownloadRow(l_first)->setSelected(true);
        // Another key must leave the three downloads where they are.
        QKeyEvent l_other(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        Form().OnKeyPressedInDownloadList(&l_other);
        QCOMPARE(RemainingDownloads().size(), 3);
        QKeyEvent l_delete(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        // Two downloads are covered, so a question is asked; with no answers set it is answered
        // yes.
        Form().OnKeyPressedInDownloadList(&l_delete);
        QCOMPARE(RemainingDownloads(), QStringList({"3.mp3"}));
        QCOMPARE(Outline(Downloads()), QStringList({"carol", "  music", "    3.mp3"}));

        mp_client->Upload("dave", "/music", "4.mp3", 10, "queued");
        Uploads()->topLevelItem(0)->setSelected(true);
        // The same event object serves the uploads handler, which is expected to clear the
        // selected user's only upload.
        Form().OnKeyPressedInUploadList(&l_delete);
        QVERIFY(RemainingUploads().isEmpty());
    }

    // Thousands of rows go a slice per turn of the event loop; a download removed meanwhile by other
    // means is passed over.
    void ManyDownloadsGoInSlices()
    {
        for (int l_index = 0; l_index < 30; ++l_index) {
            // The number is padded to two digits, giving 00.mkv to 29.mkv, so 15.mkv below is a
            // single known entry.
            const ItemPtr l_entry = transferQueueManager->AddDownload(
                QStringLiteral("bob"), QStringLiteral("%1.mkv").arg(l_index, 2, 10, QChar('0')).toStdString(), "video",
                10, false, 0);
            DownloadRow(l_entry)->setSelected(true);
        }
        m_answers = {true};
        SlicedLoop::SetSliceForTesting(0, 10);
        Form().DeleteSelectedDownloads();
        // Put back before the checks, because a failing QCOMPARE leaves the function at once and
        // would carry the test slice into later tests.
        SlicedLoop::ResetSliceForTesting();
        // The first slice of ten is done within the call itself, so 30 - 10 = 20 are left before
        // the event loop has run again.
        QCOMPARE(RemainingDownloads().size(), 20);
        QCOMPARE(Downloads()->topLevelItemCount(), 1);
        // Removed straight through the queue while the deletion still has slices to do, so a later
        // slice meets an entry that no longer exists.
        for (const ItemPtr& l_entry : d["download_entry"]->GetItems())
            if (l_entry["file_name"].AsString() == QLatin1String("15.mkv"))
                transferQueueManager->RemoveDownload(l_entry);
        // The remaining slices need the event loop, which QTRY_VERIFY keeps running while it
        // waits.
        QTRY_VERIFY(RemainingDownloads().isEmpty());
        QCOMPARE(Downloads()->topLevelItemCount(), 0);
    }

    // One key may stand for many downloads and their bytes: more than one, or one with bytes on disk,
    // goes only once the user said yes, and its partial file stays unless the user says to delete it.
    void DeleteAsksBeforeLosingWork_data()
    {
        // The columns are what is set up (downloads, bytes on disk, answers) and then what must
        // follow (number of questions, whether the entries went, whether the partial stayed, a
        // piece of the text asked). An empty "said" skips the text check, and "partialKept" counts
        // only in rows that have partial bytes.
        QTest::addColumn<int>("downloads");
        QTest::addColumn<qint64>("partialBytes");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("partialKept");
        QTest::addColumn<QString>("said");
        // A single download with nothing on disk goes without a question.
        QTest::newRow("one queued, nothing done") << 1 << qint64(0) << QList<bool>() << 0 << true << true << "";
        // Two downloads of 10 B make the 20 B in the text. The one "no" ends the matter, so no
        // second question follows.
        QTest::newRow("two queued, kept") << 2 << qint64(0) << QList<bool>({false}) << 1 << false << true
                                          << "Remove 2 downloads from bob (20 B in all, 0 B of it downloaded)?";
        QTest::newRow("two queued, removed")
            << 2 << qint64(0) << QList<bool>({true}) << 1 << true << true << "Remove 2 downloads from bob";
        QTest::newRow("one with bytes, kept")
            << 1 << qint64(4) << QList<bool>({false}) << 1 << false << true << "4 B of it downloaded";
        // The first answer removes the entry, the second declines deleting the file; the two are
        // separate decisions, so the entry goes and the file stays.
        QTest::newRow("one with bytes, removed, partial kept")
            << 1 << qint64(4) << QList<bool>({true, false}) << 2 << true << true << "Partial files stay in";
        QTest::newRow("one with bytes, removed with its partial")
            << 1 << qint64(4) << QList<bool>({true, true}) << 2 << true << false << "Also delete the 1 partial file";
    }

    void DeleteAsksBeforeLosingWork()
    {
        QFETCH(int, downloads);
        QFETCH(qint64, partialBytes);
        QFETCH(QList<bool>, answers);
        QFETCH(int, questions);
        QFETCH(bool, removed);
        QFETCH(bool, partialKept);
        QFETCH(QString, said);
        QString l_partial;
        for (int l_index = 0; l_index < downloads; ++l_index) {
            const ItemPtr l_entry = transferQueueManager->AddDownload(
                QStringLiteral("bob"), QStringLiteral("%1.mkv").arg(l_index).toStdString(), "video", 10, false, 0);
            // Selects the user's row, which covers all his downloads, so it makes no difference
            // that the loop selects it again for the second one.
            DownloadRow(l_entry)->parent()->parent()->setSelected(true);
            // Only the first download gets bytes on disk, which is why the last data row speaks of
            // 1 partial file.
            if (l_index == 0 && partialBytes > 0) {
                // Backslashes are turned round because Qt's file classes expect forward slashes.
                l_partial = transferQueueManager->GetDownloadTargetPath(l_entry, false).replace('\\', '/');
                // Opening a file for writing does not create its folder, so the path is made
                // first.
                QVERIFY(QDir().mkpath(QFileInfo(l_partial).absolutePath()));
                // The file is closed, and its bytes written out, when l_file leaves this block,
                // before the key press looks at the disk.
                QFile l_file(l_partial);
                QVERIFY(l_file.open(QIODevice::WriteOnly));
                l_file.write(QByteArray(int(partialBytes), 'x'));
            }
        }
        m_answers = answers;
        QKeyEvent l_delete(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        Form().OnKeyPressedInDownloadList(&l_delete);
        QCOMPARE(m_asked.size(), questions);
        // The questions are joined into one text, so the expected piece may come from the first or
        // the second of them.
        if (!said.isEmpty())
            QVERIFY2(m_asked.join('\n').contains(said), qPrintable(m_asked.join('\n')));
        QCOMPARE(RemainingDownloads().isEmpty(), removed);
        if (!l_partial.isEmpty())
            QCOMPARE(QFileInfo::exists(l_partial), partialKept);
    }

    // The question counts what is on disk: a complete file's whole size, a partial file's bytes, a
    // queued download's nothing; only partial files are offered for deletion.
    void RemovalQuestionCountsCompleteFiles_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("question");

        // Three files of 10 B make 30 B in all. The complete one counts its 10 B, the partial one
        // the 4 B on disk and the queued one nothing, so 14 B are downloaded.
        QTest::newRow("complete, partial and queued")
            << QStringList{"complete", "partial", "queued"}
            << "Remove 3 downloads from bob (30 B in all, 14 B of it downloaded)?\n\nPartial files stay in";
        QTest::newRow("two complete") << QStringList{"complete", "complete"}
                                      << "Remove 2 downloads from bob (20 B in all, 20 B of it downloaded)?";
        QTest::newRow("two queued") << QStringList{"queued", "queued"}
                                    << "Remove 2 downloads from bob (20 B in all, 0 B of it downloaded)?";
        // A single download is worded "this download" instead of with a count.
        QTest::newRow("one partial") << QStringList{"partial"}
                                     << "Remove this download from bob (10 B in all, 4 B of it downloaded)?";
        // One complete row loses nothing: its file stays where it was written.
        QTest::newRow("one complete") << QStringList{"complete"} << "";
    }

    void RemovalQuestionCountsCompleteFiles()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, question);
        // The set goes straight to QuestionText, so nothing is asked or removed here and only the
        // wording is checked.
        ItemSet l_downloads;
        for (int l_index = 0; l_index < rows.size(); ++l_index) {
            const ItemPtr l_entry = transferQueueManager->AddDownload(
                QStringLiteral("bob"),
                // Names of their own: a partial file another case kept must not count here.
                QStringLiteral("%1 %2.mkv").arg(QLatin1String(QTest::currentDataTag())).arg(l_index).toStdString(),
                "removal", 10, false, 0);
            l_downloads.Insert(l_entry);
            if (rows[l_index] == QLatin1String("complete"))
                Client::SetStatus(l_entry, "complete");
            // Complete and queued rows get no file on disk: the complete one has to count its full
            // size by its status alone.
            if (rows[l_index] != QLatin1String("partial"))
                continue;
            const QString l_partial = transferQueueManager->GetDownloadTargetPath(l_entry, false).replace('\\', '/');
            QVERIFY(QDir().mkpath(QFileInfo(l_partial).absolutePath()));
            QFile l_file(l_partial);
            QVERIFY(l_file.open(QIODevice::WriteOnly));
            l_file.write(QByteArray(4, 'x'));
        }
        const QString l_asked = DownloadRemoval::QuestionText(l_downloads);
        // The expected text is only a beginning, since the folder's path may follow it. An empty
        // expectation needs its own branch, because every string starts with an empty one and the
        // check would always pass.
        QVERIFY2(question.isEmpty() ? l_asked.isEmpty() : l_asked.startsWith(question), qPrintable(l_asked));
        if (!rows.contains("partial"))
            QVERIFY(!l_asked.contains("Partial files"));
    }

    void BarControlsTellTheQueue()
    {
        // Setting a limit above 0 also ticks the check box, and going back to 0 unticks it; the
        // stored number and the stored "yes" or "no" have to move together.
        mp_client->Ui().uploadLimitSpinBox->setValue(5);
        QVERIFY(mp_client->Ui().uploadLimitCheckBox->isChecked());
        QCOMPARE(Settings::Read(SettingKey::UploadSpeedLimit), QString("5"));
        QCOMPARE(Settings::Read(SettingKey::UploadSpeedLimitEnabled), QString("yes"));
        mp_client->Ui().uploadLimitSpinBox->setValue(0);
        QVERIFY(!mp_client->Ui().uploadLimitCheckBox->isChecked());
        QCOMPARE(Settings::Read(SettingKey::UploadSpeedLimit), QString("0"));
        QCOMPARE(Settings::Read(SettingKey::UploadSpeedLimitEnabled), QString("no"));
        mp_client->Ui().uploadSlotsSpinBox->setValue(3);
        QCOMPARE(Settings::Read(SettingKey::UploadSlots), QString("3"));
        mp_client->Ui().clearDownloadsCheckBox->setChecked(true);
        QCOMPARE(Settings::Read(SettingKey::ClearCompleteDownloads), QString("yes"));
        mp_client->Ui().clearDownloadsCheckBox->setChecked(false);
        QVERIFY(!Settings::HasValue(SettingKey::ClearCompleteDownloads));
    }

    // Loading the settings fills the controls without telling the queue, clamped to their ranges.
    void LoadedSettingsFillTheControlsSilently()
    {
        // 150 slots and a limit of 123456 lie beyond what the controls can hold, 99 and 99999, so
        // filling the controls has to change the numbers shown.
        Settings::Write(SettingKey::UploadSlots, Value(150));
        Settings::Write(SettingKey::UploadSpeedLimit, Value(123456));
        Settings::Write(SettingKey::UploadSpeedLimitEnabled, Value("no"));
        TransfersForm* lp_second = nullptr;
        {
            // A form that was never wired: only its controls are looked at.
            QWidget l_page;
            lp_second = new TransfersForm(&l_page);
            lp_second->DataLoaded();
            QCOMPARE(lp_second->Ui()->uploadSlotsSpinBox->value(), 99);
            QCOMPARE(lp_second->Ui()->uploadLimitSpinBox->value(), 99999);
            QVERIFY(!lp_second->Ui()->uploadLimitCheckBox->isChecked());
            // The settings still hold the large numbers. Had the clamped values been reported as a
            // user's change, 99 and 99999 would be stored here.
            QCOMPARE(Settings::Read(SettingKey::UploadSlots), QString("150"));
            QCOMPARE(Settings::Read(SettingKey::UploadSpeedLimit), QString("123456"));
        }
        // The second form went with l_page at the end of the block, so the global is set to the
        // client's form again before other tests use it.
        transfersForm = &Form();
        // Small values again, so that later tests do not run with the outsized ones.
        Settings::Write(SettingKey::UploadSlots, Value(1));
        Settings::Write(SettingKey::UploadSpeedLimit, Value(0));
    }

    void CompletionRaisesFileFolderAndUserAlertsInOrder()
    {
        const ItemPtr l_entry = mp_client->Download("bob", "music\\albums\\live", "a.mp3", 10, "downloading");
        // Already complete, so bob's last open download is a.mp3 and finishing it satisfies the
        // file, the folder and the user alert together.
        mp_client->Download("bob", "video", "b.avi", 10, "complete");
        // Lets whatever the completion of b.avi queued up run now, so that clearing the popups
        // really leaves a blank start.
        QCoreApplication::processEvents();
        mp_client->Popups().clear();
        std::unique_ptr<QMenu> lp_menu = MenuFor(Downloads(), {DownloadRow(l_entry)});
        ActionNamed(lp_menu.get(), "File download completes")->trigger();
        // The menu is built anew for each level because its alert entries depend on the row
        // selected.
        lp_menu = MenuFor(Downloads(), {DownloadRow(l_entry)->parent()});
        ActionNamed(lp_menu.get(), "Folder download completes")->trigger();
        lp_menu = MenuFor(Downloads(), {DownloadRow(l_entry)->parent()->parent()});
        ActionNamed(lp_menu.get(), "All downloads from user complete")->trigger();
        QCOMPARE(d["complete_download_alert"]->GetItems().Size(), size_t(3));
        QVERIFY(!DownloadRow(l_entry)->icon(TransfersForm::ColumnFile).isNull());

        // Switched on only now, so it applies to a.mp3 and not to b.avi, which was complete
        // before. The alerts have to come out right although the finished entry is cleared away.
        Settings::Write(SettingKey::ClearCompleteDownloads, Value("yes"));
        Client::SetStatus(l_entry, "complete");
        // The alerts come from the event loop, after the status change.
        QVERIFY(mp_client->Popups().isEmpty());
        // The folder is named by its last part, "live", not by the whole remote path.
        QTRY_COMPARE_WITH_TIMEOUT(mp_client->Popups(),
                                  QStringList({"Download of file a.mp3 complete", "Download of folder live complete",
                                               "All download from user bob complete"}),
                                  TestSupport::kSlowMachineWaitMs);
        // An alert is used up once it has been raised.
        QVERIFY(d["complete_download_alert"]->GetItems().Empty());
        QCOMPARE(RemainingDownloads(), QStringList({"b.avi"}));
    }

    void FolderAlertWaitsForEveryDownloadOfTheFolder()
    {
        const ItemPtr l_entry = mp_client->Download("bob", "music", "a.mp3", 10, "downloading");
        // An aborted download is not a complete one, so the folder stays unfinished after a.mp3 is
        // done.
        mp_client->Download("bob", "music", "b.mp3", 10, "aborted");
        std::unique_ptr<QMenu> lp_menu = MenuFor(Downloads(), {DownloadRow(l_entry)->parent()});
        ActionNamed(lp_menu.get(), "Folder download completes")->trigger();
        QVERIFY(!DownloadRow(l_entry)->parent()->icon(TransfersForm::ColumnFolder).isNull());
        mp_client->Popups().clear();
        Client::SetStatus(l_entry, "complete");
        // That nothing happens cannot be waited for with a QTRY macro, so the event loop simply
        // gets a short time in which a wrong popup would appear.
        QTest::qWait(20);
        QVERIFY(mp_client->Popups().isEmpty());
        // The alert is still waiting for b.mp3.
        QCOMPARE(d["complete_download_alert"]->GetItems().Size(), size_t(1));
    }

    // The completion is handled from the event loop; an entry removed before then is never read again
    // (the sanitizers would see it).
    void CompletionOfAnEntryRemovedMeanwhileIsIgnored()
    {
        const ItemPtr l_entry = mp_client->Download("bob", "music", "a.mp3", 10, "downloading");
        // The alert is made directly in the store, connected to the entry, without going through
        // the menu.
        d["complete_download_alert"]->NewItem() += l_entry;
        mp_client->Popups().clear();
        Client::SetStatus(l_entry, "complete");
        // No event loop has run since the status change, so the completion is still pending when
        // its entry goes.
        transferQueueManager->RemoveDownload(l_entry);
        QTest::qWait(20);
        QVERIFY(mp_client->Popups().isEmpty());
        QVERIFY(Outline(Downloads()).isEmpty());
        // The alert must not outlive the one entry it was waiting for.
        QVERIFY(d["complete_download_alert"]->GetItems().Empty());
    }

    // A completion never opens anything; a double-click on a file row does, wherever the file is.
    void OpeningOnlyOnRequest()
    {
        OpenedUrls l_opened;
        const ItemPtr l_entry = mp_client->Download("bob", "music\\album", "a.mp3", 10, "downloading");
        Client::SetStatus(l_entry, "complete");
        QCoreApplication::processEvents();
        QVERIFY(l_opened.m_urls.isEmpty());
        QTreeWidgetItem* lp_row = DownloadRow(l_entry);
        // Folder rows, user rows and a null item open nothing.
        Form().OnDownloadListItemDoubleClicked(lp_row->parent(), 0);
        Form().OnDownloadListItemDoubleClicked(lp_row->parent()->parent(), 0);
        Form().OnDownloadListItemDoubleClicked(nullptr, 0);
        QVERIFY(l_opened.m_urls.isEmpty());
        Form().OnDownloadListItemDoubleClicked(lp_row, 3);
        // The remote folder music\album is kept by its last part only, below "complete". The test
        // never writes the file, so the request goes out and the notice about the missing file
        // appears as well.
        QCOMPARE(l_opened.m_urls,
                 QList<QUrl>({QUrl::fromLocalFile(mp_client->DownloadFolder() + "/complete/album/a.mp3")}));
        // Nothing there to open: the tab says so rather than nothing happening.
        QCOMPARE(mp_client->Ui().downloadsNoticeLabel->text(),
                 QString("a.mp3 is not in %1/complete/album any more: it was moved or deleted.")
                     .arg(mp_client->DownloadFolder()));
        Client::SetStatus(l_entry, "queued");
        Form().OnDownloadListItemDoubleClicked(lp_row, 3);
        QCOMPARE(mp_client->Ui().downloadsNoticeLabel->text(),
                 QString("a.mp3 is not downloaded yet (queued): a double-click opens it once it is complete."));
        Client::SetStatus(l_entry, "complete");
        std::unique_ptr<QMenu> lp_menu = MenuFor(Downloads(), {lp_row});
        ActionNamed(lp_menu.get(), "Open Folder")->trigger();
        // The file's own URL is already in the list from the double-click, so only the newest
        // request is compared.
        QCOMPARE(l_opened.m_urls.last(), QUrl::fromLocalFile(mp_client->DownloadFolder() + "/complete/album"));
    }

    // bob: folder a (a1 to a5 queued), folder b (b1 queued, done, running); carol: c1; dave: found.
    void DownloadMenus_data()
    {
        // Each row names the selected tree rows, separated by commas, then the texts the menu has
        // to start with in the form MenuTexts gives, and whether the entries about the user follow
        // them.
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("userEntries");
        // The three variants differ in which alerts are on offer: a file alert is missing for a
        // file already complete and for a folder of five, and a user alert is missing for carol
        // and dave, who have one download each.
        const QString l_all = QStringLiteral("Notify me when...>[File download completes|Folder download completes|"
                                             "All downloads from user complete]");
        const QString l_folderAndUser =
            QStringLiteral("Notify me when...>[Folder download completes|All downloads from user complete]");
        const QString l_fileAndFolder =
            QStringLiteral("Notify me when...>[File download completes|Folder download completes]");
        QTest::newRow("one folder of five")
            << "folder a" << QStringList({"Open Folder", "Retry downloads", "-", "Remove downloads", l_folderAndUser})
            << true;
        // The expected texts are the ones a single queued file gets, in the singular, although
        // folder a is selected too.
        QTest::newRow("folder of five and a file of another folder")
            << "folder a,file b1" << QStringList({"Open Folder", "Retry download", "-", "Remove download", l_all})
            << true;
        QTest::newRow("files of two users")
            << "file a1,file c1" << QStringList({"Open Folder", "Retry downloads", "-", "Remove downloads"}) << false;
        // An empty list compares no texts when the user entries are present; this row checks only
        // that those entries are there.
        QTest::newRow("two folders of one user") << "folder a,folder b" << QStringList() << true;
        QTest::newRow("one complete download")
            << "file done" << QStringList({"Open File", "Open Folder", "-", "Remove download", l_folderAndUser})
            << true;
        QTest::newRow("one queued download")
            << "file a1" << QStringList({"Open Folder", "Retry download", "-", "Remove download", l_all}) << true;
        // A running download has nothing to retry, so that entry is left out.
        QTest::newRow("one running download")
            << "file running" << QStringList({"Open Folder", "-", "Remove download", l_all}) << true;
        // Retry is back because a1 is queued. The two files lie in different folders, so only the
        // alert for the whole user remains.
        QTest::newRow("two, one of them running")
            << "file running,file a1"
            << QStringList({"Open Folder", "Retry downloads", "-", "Remove downloads",
                            "Notify me when...>[All downloads from user complete]"})
            << true;
        QTest::newRow("a user with two folders")
            << "user bob"
            << QStringList({"Open Folder", "Retry downloads", "-", "Remove downloads",
                            "Notify me when...>[All downloads from user complete]"})
            << true;
        QTest::newRow("a user with one folder")
            << "user carol" << QStringList({"Open Folder", "Retry download", "-", "Remove download", l_fileAndFolder})
            << true;
        QTest::newRow("found by a search") << "file found"
                                           << QStringList({"Open Folder", "Retry download", "-", "Remove download",
                                                           l_fileAndFolder, "Re-run Search: blue train"})
                                           << true;
        QTest::newRow("nothing selected") << "" << QStringList() << false;
    }

    void DownloadMenus()
    {
        QFETCH(QString, selection);
        QFETCH(QStringList, entries);
        QFETCH(bool, userEntries);
        // Rows are kept under the names the data table uses; the same tree is built for each data
        // row, and only the selection differs.
        QMap<QString, QTreeWidgetItem*> l_rows;
        for (int l_index = 1; l_index <= 5; ++l_index) {
            const QByteArray l_name = "a" + QByteArray::number(l_index);
            l_rows["file " + l_name] = DownloadRow(mp_client->Download("bob", "a", l_name.constData(), 10, "queued"));
        }
        l_rows["file b1"] = DownloadRow(mp_client->Download("bob", "b", "b1", 10, "queued"));
        l_rows["file done"] = DownloadRow(mp_client->Download("bob", "b", "done", 10, "complete"));
        l_rows["file running"] = DownloadRow(mp_client->Download("bob", "b", "running", 10, "downloading"));
        l_rows["file c1"] = DownloadRow(mp_client->Download("carol", "c", "c1", 10, "queued"));
        const ItemPtr l_found = mp_client->Download("dave", "d", "found", 10, "queued");
        // The entry is connected to the text of the search, which is where the menu gets "blue
        // train" from.
        d["search_request_text"]->GetItem(Value("blue train")) += l_found;
        l_rows["file found"] = DownloadRow(l_found);
        l_rows["folder a"] = l_rows["file a1"]->parent();
        l_rows["folder b"] = l_rows["file b1"]->parent();
        l_rows["user bob"] = l_rows["folder a"]->parent();
        l_rows["user carol"] = l_rows["file c1"]->parent()->parent();

        QList<QTreeWidgetItem*> l_selected;
        // Without SkipEmptyParts an empty selection would split into one empty name, whose lookup
        // gives a null row for MenuFor to select.
        for (const QString& l_name : selection.split(QLatin1Char(','), Qt::SkipEmptyParts))
            l_selected << l_rows.value(l_name);
        std::unique_ptr<QMenu> lp_menu = MenuFor(Downloads(), l_selected);
        if (l_selected.isEmpty()) {
            QVERIFY(lp_menu == nullptr);
            return;
        }
        // Only the beginning is compared, since entries about the user may follow.
        QCOMPARE(MenuTexts(lp_menu.get()).mid(0, entries.size()), entries);
        QCOMPARE(lp_menu->findChild<UserMenuOptions*>() != nullptr, userEntries);
        // With no user entries expected, the whole list has to match, so nothing may follow the
        // transfer entries.
        if (!userEntries)
            QCOMPARE(MenuTexts(lp_menu.get()), entries);
    }

    void RetryAndRerunSearch()
    {
        const ItemPtr l_entry = mp_client->Download("dave", "d", "found", 10, "aborted");
        d["search_request_text"]->GetItem(Value("blue train")) += l_entry;
        std::unique_ptr<QMenu> lp_menu = MenuFor(Downloads(), {DownloadRow(l_entry)});
        ActionNamed(lp_menu.get(), "Retry download")->trigger();
        QCOMPARE(l_entry["download_entry_status"].AsString(), QString("queued"));

        auto* lp_searchTabs = searchForm->findChild<QTabWidget*>(QStringLiteral("searchTabControl"));
        // The count before the action is also the index the new tab will get.
        const int l_tabs = lp_searchTabs->count();
        lp_menu = MenuFor(Downloads(), {DownloadRow(l_entry)});
        ActionNamed(lp_menu.get(), "Re-run Search: blue train")->trigger();
        QCOMPARE(lp_searchTabs->count(), l_tabs + 1);
        QCOMPARE(lp_searchTabs->tabText(l_tabs), QString("blue train"));
        // The search has to leave exactly one request under its text, and that request must be an
        // ordinary one, not tied to the wishlist.
        const ItemSet l_requests = d["search_request_text"]->HasItem(Value("blue train")).GetItems("search_request");
        QCOMPARE(l_requests.Size(), size_t(1));
        QVERIFY(!ItemPtr(l_requests).IsConnected("wishlist_search"));
        // Closed again so that later tests find the search tabs as they were.
        searchForm->OnTabCloseRequested(l_tabs);
    }

    void FileAlertIsOfferedOnce()
    {
        const ItemPtr l_entry = mp_client->Download("bob", "a", "a1", 10, "queued");
        std::unique_ptr<QMenu> lp_menu = MenuFor(Downloads(), {DownloadRow(l_entry)});
        ActionNamed(lp_menu.get(), "File download completes")->trigger();
        // The offer is decided when a menu is built, so a new one is needed to see the effect of
        // the alert just set.
        lp_menu = MenuFor(Downloads(), {DownloadRow(l_entry)});
        QVERIFY(ActionNamed(lp_menu.get(), "File download completes") == nullptr);
        QVERIFY(ActionNamed(lp_menu.get(), "Folder download completes") != nullptr);
    }

    // The menu runs its own event loop: an entry removed meanwhile is not touched by the menu.
    void MenuForgetsEntriesRemovedWhileItIsOpen()
    {
        const ItemPtr l_first = mp_client->Download("bob", "a", "a1", 10, "queued");
        const ItemPtr l_second = mp_client->Download("bob", "a", "a2", 10, "queued");
        std::unique_ptr<QMenu> lp_menu = MenuFor(Downloads(), {DownloadRow(l_first), DownloadRow(l_second)});
        // The menu was built for two entries and one goes before the action runs; the action then
        // has to work on the second alone.
        transferQueueManager->RemoveDownload(l_first);
        ActionNamed(lp_menu.get(), "Remove downloads")->trigger();
        QVERIFY(RemainingDownloads().isEmpty());

        const ItemPtr l_upload = mp_client->Upload("bob", "/music", "u", 10, "queued");
        lp_menu = MenuFor(Uploads(), {UploadRow(l_upload)});
        transferQueueManager->RemoveUpload(l_upload);
        OpenedUrls l_opened;
        // Both actions now refer to an upload that is gone: the first must open nothing, and the
        // second must return without harm.
        ActionNamed(lp_menu.get(), "Open File")->trigger();
        ActionNamed(lp_menu.get(), "Remove upload")->trigger();
        QVERIFY(l_opened.m_urls.isEmpty());
    }

    void UploadMenus()
    {
        OpenedUrls l_opened;
        const ItemPtr l_first = mp_client->Upload("bob", "/home/me/music", "song.mp3", 10, "uploading");
        mp_client->Upload("bob", "/home/me/music", "other.mp3", 10, "queued");
        std::unique_ptr<QMenu> lp_menu = MenuFor(Uploads(), {UploadRow(l_first)});
        // Only the first four texts are compared, so whatever the menu lists after them is left
        // unchecked here.
        QCOMPARE(MenuTexts(lp_menu.get()).mid(0, 4), QStringList({"Open File", "Open Folder", "-", "Remove upload"}));
        ActionNamed(lp_menu.get(), "Open File")->trigger();
        // An upload opens from the user's own shared folder, by the path it was added with.
        QCOMPARE(l_opened.m_urls, QList<QUrl>({QUrl::fromLocalFile("/home/me/music/song.mp3")}));
        lp_menu = MenuFor(Uploads(), {UploadRow(l_first)->parent()});
        // A folder row has no single file to open, and it covers two uploads, hence the plural.
        QCOMPARE(MenuTexts(lp_menu.get()).mid(0, 3), QStringList({"Open Folder", "-", "Remove uploads"}));
        ActionNamed(lp_menu.get(), "Remove uploads")->trigger();
        QVERIFY(RemainingUploads().isEmpty());
        // The folder and user rows go with their last upload.
        QCOMPARE(Uploads()->topLevelItemCount(), 0);
    }
};

// The moc output has to be included below because OpenedUrls and the test class both use Q_OBJECT
// inside a .cpp file.
QTEST_MAIN(TestTransfersActions)
#include "tst_TransfersActions.moc"
