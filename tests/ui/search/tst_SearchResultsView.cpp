/*
 * Tests the search results window from the user's side: what rows and texts an answer produces,
 * how filters hide rows, how columns and buttons fit, and what menus and double-clicks queue for
 * download. A typical test opens a search through the shared client, keeps the token it hands out,
 * feeds made-up answers to that token and then reads the tree widget, the status line or the item
 * database behind the global d. The client, its window and the shares window live for the whole
 * run, while tabs, downloads, saved filters and the default filter are wiped after each test.
 * Tests that measure widths need the window exposed and its events processed before they read any
 * geometry.
 */
#include <QtTest>

#include "tests/support/AlbumNames.h"
#include "tests/support/CutNames.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/search/SearchTesting.h"
#include "ui/search/FilterHelpDialog.h"
#include "ui/search/SearchResultListItem.h"
#include "ui/search/SearchResultMenuOptions.h"
#include "ui/users/ShareForm.h"
#include "ui/users/SharesForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

using namespace SearchTesting;

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// of the function named after it with _data. State put in d or in Settings is global, so a test
// that adds a kind of item cleanup() doesn't remove has to remove it itself.
class TestSearchResultsView final : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase() and shared by the tests, so the size given to its window in one
    // test is still there in the next. Tests that depend on a size set it themselves.
    std::unique_ptr<Client> mp_client;
    // FolderRowUsesItsOwnUserAndAnswer reaches the shares window through the global sharesForm and
    // expects it to be set by then.
    std::unique_ptr<SharesForm> mp_shares;

    // This and the two finders below look widgets up by object name. findChild returns null when
    // no child has that name, and the callers use the result at once, so a renamed widget must be
    // renamed here too.
    static QComboBox* SavedFilters(SearchResultsForm* ip_view)
    {
        return ip_view->findChild<QComboBox*>(QStringLiteral("savedFiltersBox"));
    }
    static QPushButton* SaveButton(SearchResultsForm* ip_view)
    {
        return ip_view->findChild<QPushButton*>(QStringLiteral("saveFilterButton"));
    }
    static QCheckBox* DefaultBox(SearchResultsForm* ip_view)
    {
        return ip_view->findChild<QCheckBox*>(QStringLiteral("defaultFilterBox"));
    }
    // Takes the entries in box order, the placeholder "-- saved filters" at index 0 included.
    static QStringList BoxTexts(QComboBox* ip_box)
    {
        QStringList l_texts;
        for (int l_index = 0; l_index < ip_box->count(); ++l_index)
            l_texts << ip_box->itemText(l_index);
        return l_texts;
    }
    // Texts of the rows that aren't hidden, in tree order. isHidden() tells only of the row
    // itself: a child of a hidden user row still counts as visible here, so tests check the user
    // rows separately.
    static QStringList Visible(const QList<QTreeWidgetItem*>& i_rows, int i_column)
    {
        QStringList l_texts;
        for (QTreeWidgetItem* lp_row : i_rows) {
            if (!lp_row->isHidden())
                l_texts << lp_row->text(i_column);
        }
        return l_texts;
    }

    // Two users whose folders filter differently.
    SearchResultsForm* OpenLiveAndStudio(unsigned int* op_token = nullptr)
    {
        // Receiving an answer needs the token whether or not the caller asked for it, so it's kept
        // locally and copied out at the end.
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("songs"), &l_token);
        // After the user name come whether a slot is free, the speed in bytes per second and the
        // queue length, as RowTexts shows. Alice gets two files in the "LIVE" folder and three in
        // "Studio", so a minimum of three files separates them, and so does the word "live".
        Client::Receive(l_token, Answer{QStringLiteral("alice"),
                                        true,
                                        0,
                                        0,
                                        {{"Music\\Band\\LIVE at home", "one.mp3"},
                                         {"Music\\Band\\LIVE at home", "two.mp3"},
                                         {"Music\\Band\\Studio", "a.mp3"},
                                         {"Music\\Band\\Studio", "b.mp3"},
                                         {"Music\\Band\\Studio", "c.mp3"}}});
        // Bob's one folder contains "Live", so a filter against that word leaves him with nothing
        // to show. Together the two answers hold 5 + 1 = 6 files, the figure the status line test
        // starts from.
        Client::Receive(l_token, Answer{QStringLiteral("bob"), true, 0, 0, {{"Bootlegs\\Live", "x.mp3"}}});
        if (op_token != nullptr)
            *op_token = l_token;
        return lp_view;
    }

    // Shows the search window at the size with the view's results sorted and every row expanded;
    // whether it showed.
    bool ShowSortedAt(SearchResultsForm* ip_view, const QSize& i_window)
    {
        // Sorting comes before the window is shown, so the rows are in their final order when they
        // are first laid out and measured.
        ip_view->Sort();
        SearchForm& l_form = mp_client->Form();
        l_form.resize(i_window);
        l_form.show();
        if (!QTest::qWaitForWindowExposed(&l_form))
            return false;
        // Collapsed folders would leave file rows without a place in the view. The short wait
        // afterwards runs the event loop, so pending layout work is done before the caller
        // measures columns.
        ip_view->searchResults()->expandAll();
        QTest::qWait(20);
        return true;
    }

private slots:
    void initTestCase()
    {
        // Done before the first widget is created, so the client and the shares window are both
        // built after the font is chosen.
        CutNames::UseDesktopFont();
        mp_client = std::make_unique<Client>();
        mp_shares = std::make_unique<SharesForm>(nullptr);
        mp_shares->Init();
    }
    void cleanupTestCase()
    {
        // Torn down in the reverse of the order they were made: the shares window goes while the
        // client still exists.
        mp_shares.reset();
        mp_client.reset();
    }
    // Qt Test calls this after each test and each data row, also when a check failed and left the
    // test early. Tests can therefore leave tabs, downloads, excluded endings and saved filters
    // behind.
    void cleanup()
    {
        mp_client->CloseAllTabs();
        Client::RemoveDownloads();
        // Excluded endings, saved filters and the default filter are kept outside the views, so
        // closing the tabs isn't enough: a default left behind would fill the filter of the next
        // view opened.
        d["excluded_download_extension"]->GetItems().Remove();
        d[SearchResultsForm::kSavedFilterType]->GetItems().Remove();
        Settings::Clear(SettingKey::DefaultSearchFilter);
    }

    // Checks how the raw values of an answer turn into cell texts on the user, folder and file
    // rows. The answer says no slot is free, gives a speed of 1536 and a queue of 7, and has one
    // file with attributes and one of size 0.
    void RowTexts()
    {
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("texts"), &l_token);
        Client::Receive(l_token, Answer{QStringLiteral("carol"),
                                        false,
                                        1536,
                                        7,
                                        {{"Music\\Artist\\Album", "song.mp3", 4404019, 320, "cbr"},
                                         {"Music\\Artist\\Album", "empty.txt", 0}}});
        QTreeWidgetItem* lp_user = lp_view->searchResults()->topLevelItem(0);
        QCOMPARE(lp_user->text(SearchResultListItem::kUserColumn), QStringLiteral("carol"));
        // With no free slot the column shows the queue length; a user with one gets "Y" instead,
        // as the next test shows.
        QCOMPARE(lp_user->text(SearchResultListItem::kFreeColumn), QStringLiteral("7"));
        // 1536 / 1024 = 1.5, shown with one decimal.
        QCOMPARE(lp_user->text(SearchResultListItem::kSpeedColumn), QStringLiteral("1.5"));
        QTreeWidgetItem* lp_folder = lp_user->child(0);
        // The path parts are turned round and joined with slashes: Music\Artist\Album reads
        // Album/Artist/Music.
        QCOMPARE(lp_folder->text(SearchResultListItem::kFolderColumn), QStringLiteral("Album/Artist/Music"));
        // The user's name stands on the user row only, so the folder row leaves that column blank.
        QCOMPARE(lp_folder->text(SearchResultListItem::kUserColumn), QString());
        QTreeWidgetItem* lp_file = lp_folder->child(0);
        QCOMPARE(lp_file->text(SearchResultListItem::kFileColumn), QStringLiteral("song.mp3"));
        QCOMPARE(lp_file->text(SearchResultListItem::kSizeColumn), QStringLiteral("4,404,019"));
        QCOMPARE(lp_file->text(SearchResultListItem::kAttributesColumn), QStringLiteral("320 CBR"));
        // A size of 0 gives an empty cell, not "0".
        QCOMPARE(lp_folder->child(1)->text(SearchResultListItem::kSizeColumn), QString());
        // Nothing in the test expands the rows, so they must arrive open.
        QVERIFY(lp_user->isExpanded());
        QVERIFY(lp_folder->isExpanded());
    }

    // A second answer from a known user adds to the existing rows. The first answer's free slot
    // and speed stay on the user row, although the second one says there is no slot, a speed of
    // 9999 and a queue of 3.
    void TwoAnswersFromOneUserShareTheUserAndFolderRows()
    {
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("twice"), &l_token);
        Client::Receive(l_token, Answer{QStringLiteral("dave"), true, 2048, 0, {{"Music\\Jazz", "b.mp3"}}});
        Client::Receive(
            l_token,
            Answer{QStringLiteral("dave"), false, 9999, 3, {{"Music\\Jazz", "a.mp3"}, {"Music\\Rock", "r.mp3"}}});
        QTreeWidget* lp_tree = lp_view->searchResults();
        QCOMPARE(lp_tree->topLevelItemCount(), 1);
        QTreeWidgetItem* lp_user = lp_tree->topLevelItem(0);
        QCOMPARE(lp_user->text(SearchResultListItem::kFreeColumn), QStringLiteral("Y"));
        QCOMPARE(lp_user->text(SearchResultListItem::kSpeedColumn), QStringLiteral("2.0"));
        QCOMPARE(Texts(Children(lp_user), SearchResultListItem::kFolderColumn),
                 (QStringList{"Jazz/Music", "Rock/Music"}));
        // Files stand in the order they arrived, since the view hasn't been sorted: b.mp3 came
        // with the first answer, a.mp3 with the second. The row indexes used further down depend
        // on this.
        QCOMPARE(Texts(Children(lp_user->child(0)), SearchResultListItem::kFileColumn),
                 (QStringList{"b.mp3", "a.mp3"}));
        // The user row has to be found from two levels down, a file, as well as from one, a
        // folder.
        QCOMPARE(lp_view->GetNodeUserNode(lp_user->child(0)->child(1)), lp_user);
        QCOMPARE(lp_view->GetNodeUserNode(lp_user->child(1)), lp_user);

        // A double-click on the user row queues every file but the excluded endings, folder then name.
        d["excluded_download_extension"]->GetItem(Value(".MP3"));
        Client::Receive(l_token,
                        Answer{QStringLiteral("dave"),
                               true,
                               0,
                               0,
                               {{"Music\\Jazz", "notes.txt"}, {"Music\\Blues", "B.txt"}, {"Music\\Blues", "a.txt"}}});
        // The excluded ending is swapped after the files have arrived and before the double-click,
        // which shows that the list is read when the download is asked for. With .MP3 gone and
        // .txt in place, the three mp3 files are queued, and Blues, which holds only .txt files,
        // adds nothing.
        d["excluded_download_extension"]->GetItems().Remove();
        d["excluded_download_extension"]->GetItem(Value(".txt"));
        lp_view->OnResultDoubleClicked(lp_user, 0);
        // a.mp3 comes before b.mp3 here although its row stands second: the queue follows the
        // names, not the rows.
        QCOMPARE(Client::QueuedDownloads(),
                 (QStringList{"dave:Music\\Jazz\\a.mp3", "dave:Music\\Jazz\\b.mp3", "dave:Music\\Rock\\r.mp3"}));
        // Files queued through their user aren't marked as single downloads, and each entry
        // remembers the text of the search it came from.
        for (const ItemPtr& l_entry : d["download_entry"]->GetItems()) {
            QVERIFY(!l_entry.IsConnected("single_download"));
            QCOMPARE(l_entry["search_request_text"].AsString(), QStringLiteral("twice"));
        }
        // Queueing a file also puts an icon on its row, here on b.mp3.
        QVERIFY(!lp_user->child(0)->child(0)->icon(SearchResultListItem::kFileColumn).isNull());

        // One excluded file on its own row is queued, as a single download.
        Client::RemoveDownloads();
        // The Jazz folder now holds b.mp3, a.mp3 and notes.txt in order of arrival, so notes.txt
        // has index 2.
        QTreeWidgetItem* lp_notes = lp_user->child(0)->child(2);
        QCOMPARE(lp_notes->text(SearchResultListItem::kFileColumn), QStringLiteral("notes.txt"));
        lp_view->OnResultDoubleClicked(lp_notes, 4);
        QCOMPARE(Client::QueuedDownloads(), QStringList{"dave:Music\\Jazz\\notes.txt"});
        // Turning the list into an ItemPtr picks its first entry. The check above has just shown
        // that notes.txt is the only one.
        QVERIFY(ItemPtr(d["download_entry"]->GetItems()).IsConnected("single_download"));
    }

    // The word is compared without regard to case: "-live" hides "LIVE at home" and
    // "Bootlegs\Live" alike. Bob has no folder left and his user row goes too, while alice stays
    // for her Studio folder.
    void ExcludeWordHidesFoldersAndEmptiedUsers()
    {
        SearchResultsForm* lp_view = OpenLiveAndStudio();
        QTreeWidget* lp_tree = lp_view->searchResults();
        lp_view->filterEdit()->setText(QStringLiteral("-live"));
        QCOMPARE(Visible(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn), QStringList{"alice"});
        QCOMPARE(Visible(Children(lp_tree->topLevelItem(0)), SearchResultListItem::kFolderColumn),
                 QStringList{"Studio/Band/Music"});
        // This button empties the filter. The rows were only hidden, so both users and both of
        // alice's folders come back without a new answer.
        lp_view->findChild<QPushButton*>(QStringLiteral("pushButton_2"))->click();
        QCOMPARE(lp_view->filterEdit()->text(), QString());
        QCOMPARE(Visible(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn), (QStringList{"alice", "bob"}));
        QCOMPARE(Visible(Children(lp_tree->topLevelItem(0)), SearchResultListItem::kFolderColumn).size(), 2);
    }

    // The minimum is inclusive: Studio with exactly 3 files stays, "LIVE at home" with 2 goes, and
    // bob, whose folder has 1, disappears as a user.
    void FilesInFolderMinimum()
    {
        SearchResultsForm* lp_view = OpenLiveAndStudio();
        QTreeWidget* lp_tree = lp_view->searchResults();
        lp_view->filterEdit()->setText(QStringLiteral("mfif:3"));
        QCOMPARE(Visible(Children(lp_tree->topLevelItem(0)), SearchResultListItem::kFolderColumn),
                 QStringList{"Studio/Band/Music"});
        QVERIFY(lp_tree->topLevelItem(1)->isHidden());
        // Words found in the folder count for its files; only the missing ones are looked for in names.
        lp_view->filterEdit()->setText(QStringLiteral("studio b.mp3"));
        // Hidden rows keep their index, so Studio is still child 1. "studio" is met by the folder
        // and "b.mp3" by just one of its files, which leaves a.mp3 and c.mp3 hidden.
        QTreeWidgetItem* lp_studio = lp_tree->topLevelItem(0)->child(1);
        QVERIFY(!lp_studio->isHidden());
        QCOMPARE(Visible(Children(lp_studio), SearchResultListItem::kFileColumn), QStringList{"b.mp3"});
    }

    // The filter is typed while the view is still empty, so rows have to be filtered as they
    // arrive and not only when the text changes. Erin keeps one of two folders; fay has only
    // "Live" and must not show at all.
    void ArrivingAnswersAreFiltered()
    {
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("arrive"), &l_token);
        lp_view->filterEdit()->setText(QStringLiteral("-live"));
        Client::Receive(l_token, Answer{QStringLiteral("erin"), true, 0, 0, {{"Live", "a"}, {"Studio", "b"}}});
        Client::Receive(l_token, Answer{QStringLiteral("fay"), true, 0, 0, {{"Live", "a"}}});
        QTreeWidget* lp_tree = lp_view->searchResults();
        QCOMPARE(Visible(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn), QStringList{"erin"});
        QCOMPARE(Visible(Children(lp_tree->topLevelItem(0)), SearchResultListItem::kFolderColumn),
                 QStringList{"Studio"});
    }

    void FlatListFiltersTheWholePath()
    {
        // The flat style is taken up when the view is opened, so the setting has to be written
        // first. It's cleared straight after, before any check can end the test, because cleanup()
        // doesn't clear it; the open view stays flat.
        Settings::Write(SettingKey::UseOldStyleSearchResults, Value("yes"));
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("flat"), &l_token);
        Settings::Clear(SettingKey::UseOldStyleSearchResults);
        // The text spans the border between folder and file name. It's found in
        // Music\rock\live.mp3 but not in Music\rock\studio.mp3, which only works if the two are
        // joined before they are compared.
        lp_view->filterEdit()->setText(QStringLiteral("rock\\live"));
        Client::Receive(
            l_token,
            Answer{QStringLiteral("gus"), true, 0, 0, {{"Music\\rock", "live.mp3"}, {"Music\\rock", "studio.mp3"}}});
        QCOMPARE(Visible(TopLevelRows(lp_view->searchResults()), SearchResultListItem::kFileColumn),
                 QStringList{"live.mp3"});
        // In a flat list there is no user row above the file, so the file's own row carries the
        // name.
        QCOMPARE(lp_view->searchResults()->topLevelItem(0)->text(SearchResultListItem::kUserColumn),
                 QStringLiteral("gus"));
    }

    // Either text of the save button has the style's margins around it.
    void ColumnsHoldTheirWidestValues_data()
    {
        // Columns are given as plain numbers, so a change in the order of the columns has to be
        // made here as well.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("widest");
        QTest::newRow("size") << 5 << "999,999,999,999";
        QTest::newRow("speed") << 2 << "99,999.9";
    }

    void ColumnsHoldTheirWidestValues()
    {
        QFETCH(int, column);
        QFETCH(QString, widest);
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("widths"));
        // The view has no rows: the widest text is handed to the helper directly. Like the
        // CutNames checks further down, it returns an empty string when all is well and otherwise
        // a text that becomes the failure message.
        const QString l_cut = ColumnCutsText(*lp_view->searchResults(), column, widest);
        QVERIFY2(l_cut.isEmpty(), qPrintable(l_cut));
    }

    // Tracks of one album share the start of their names: cut at the end they would all read alike.
    // The File column takes the width the other columns leave, at both window sizes.
    void LongNamesAreToldApart_data() { CutNames::WindowSizes(); }

    // Compares how the first and the last of three track names look once they are cut to the width
    // of the File column.
    void LongNamesAreToldApart()
    {
        QFETCH(QSize, window);
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("harbour lighthouse"), &l_token);
        // The answer is built from constData() pointers, which are valid only as long as the byte
        // arrays behind them. That's why folder and names are kept in named variables that outlive
        // the Receive() call.
        const QByteArray l_folder = AlbumNames::FolderName().toUtf8();
        QList<QByteArray> l_names;
        // At the default size the File column holds a third of such a name or less: the titles end
        // these names.
        for (int l_track = 5; l_track < 8; ++l_track)
            l_names << AlbumNames::TrackName(l_track, 1, false).toUtf8();
        Client::Receive(l_token, Answer{QStringLiteral("keeper"),
                                        true,
                                        0,
                                        0,
                                        {{l_folder.constData(), l_names.at(0).constData()},
                                         {l_folder.constData(), l_names.at(1).constData()},
                                         {l_folder.constData(), l_names.at(2).constData()}}});
        SearchForm& l_form = mp_client->Form();
        QVERIFY(ShowSortedAt(lp_view, window));
        QTreeWidget* lp_tree = lp_view->searchResults();
        // File rows lie two levels below the top, so the search has to be recursive. The size
        // check that follows also guards the at(0) and at(2) further down.
        const QList<QTreeWidgetItem*> l_files = lp_tree->findItems(
            QStringLiteral("harbour"), Qt::MatchStartsWith | Qt::MatchRecursive, SearchResultListItem::kFileColumn);
        QCOMPARE(l_files.size(), 3);
        // At the widest window, names too long even for it.
        if (window.width() >= 1920) {
            // The texts are changed in the rows themselves, after the layout has settled. Without
            // this the names might fit whole in a wide column, and nothing about cutting would be
            // tested.
            for (QTreeWidgetItem* lp_row : l_files)
                lp_row->setText(SearchResultListItem::kFileColumn,
                                lp_row->text(SearchResultListItem::kFileColumn).repeated(4));
        }
        const QString l_apart =
            CutNames::CutNamesToldApart(*lp_tree, l_files.at(0), l_files.at(2), SearchResultListItem::kFileColumn);
        const QString l_filled = CutNames::ColumnsFillTheView(*lp_tree);
        // At the large size the File column must be more than one and a half times as wide as the
        // folder column: with a folder of 400 pixels, 400 + 200 = 600 isn't enough but 601 is.
        const int l_file = lp_tree->columnWidth(SearchResultListItem::kFileColumn);
        const int l_folderWidth = lp_tree->columnWidth(SearchResultListItem::kFolderColumn);
        // All measuring is done by now. The window is hidden before the first check on the
        // results, because a failing check returns at once and would leave the shared window open
        // for the next test.
        l_form.hide();
        QVERIFY2(l_apart.isEmpty(), qPrintable(l_apart));
        QVERIFY2(l_filled.isEmpty(), qPrintable(l_filled));
        // The folder widens with a large window, and the File column still gets the most.
        if (window.width() >= 1920)
            QVERIFY2(l_file > l_folderWidth + l_folderWidth / 2,
                     qPrintable(QStringLiteral("%1 <= 1.5 * %2").arg(l_file).arg(l_folderWidth)));
    }

    // The folder is shown nearest folder first, so its start tells albums apart: it is cut at its
    // end, keeping the nearest folder whole, and maximised the column widens to show the album too.
    void ReversedFolderKeepsItsNearestFolder_data() { CutNames::WindowSizes(); }

    void ReversedFolderKeepsItsNearestFolder()
    {
        QFETCH(QSize, window);
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("harbour lighthouse"), &l_token);
        const QByteArray l_folder = AlbumNames::FolderName().toUtf8();
        const QByteArray l_name = AlbumNames::TrackName(6).toUtf8();
        Client::Receive(l_token,
                        Answer{QStringLiteral("keeper"), true, 0, 0, {{l_folder.constData(), l_name.constData()}}});
        SearchForm& l_form = mp_client->Form();
        QVERIFY(ShowSortedAt(lp_view, window));
        QTreeWidget* lp_tree = lp_view->searchResults();
        // Folder texts are reversed, so a path ending in the folder "Disc 1" starts with "Disc
        // 1/". The test needs exactly one such row.
        const QList<QTreeWidgetItem*> l_folders = lp_tree->findItems(
            QStringLiteral("Disc 1/"), Qt::MatchStartsWith | Qt::MatchRecursive, SearchResultListItem::kFolderColumn);
        QCOMPARE(l_folders.size(), 1);
        // This is the text as it appears in the cell, after any cutting, not the full text of the
        // item.
        const QString l_shown = CutNames::ShownText(*lp_tree, l_folders.first(), SearchResultListItem::kFolderColumn);
        // A maximum of 0 means there is nothing to scroll sideways to: the columns together don't
        // run past the view.
        const int l_sideways = lp_tree->horizontalScrollBar()->maximum();
        l_form.hide();
        // The wide window must show the album after the disc, the default one only the disc. Both
        // texts are written out here, so they have to agree with what AlbumNames::FolderName()
        // returns.
        const QString l_nearest = window.width() >= 1920
                                      ? QStringLiteral("Disc 1/Complete Master Recordings (Remastered 2019)/")
                                      : QStringLiteral("Disc 1/");
        QVERIFY2(l_shown.startsWith(l_nearest), qPrintable(l_shown));
        QCOMPARE(l_sideways, 0);
    }

    // An album's files lie in its own folder or in a disc folder under it, and their names are
    // short: the File column leaves room, so the nearest folder shows whole at both sizes, and the
    // file names stay whole beside it.
    void NearestFolderIsWholeWhereTheNamesLeaveRoom_data() { CutNames::WindowSizes(); }

    void NearestFolderIsWholeWhereTheNamesLeaveRoom()
    {
        QFETCH(QSize, window);
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("dawn"), &l_token);
        // Maximised, folders longer than the column's fitted width; at the default size, the longest
        // that whole file names and the other columns leave room for.
        const bool l_wide = window.width() >= 1920;
        // In the wide case artist and album make up one long folder name; in the other they are
        // two folders, so the nearest one is short enough for the smaller column.
        const QByteArray l_album(l_wide ? "Music\\The Northern Lighthouse Orchestra - Complete Harbour Sessions (2019)"
                                        : "Music\\The Northern Lighthouse Orchestra\\Complete Harbour Sessions (2019)");
        // Lies inside the album folder, so the answer has files both in a folder and in its
        // subfolder. The two get separate rows, told apart by how their reversed texts begin.
        const QByteArray l_disc = l_album + "\\Disc 1";
        const QByteArray l_box(l_wide ? "Music\\The Northern Lighthouse Orchestra and Choir - Harbour Sessions, Live "
                                        "and Studio (Remastered 2019)"
                                      : "Music\\The Northern Lighthouse Orchestra\\Harbour Sessions (Remastered)");
        Client::Receive(l_token, Answer{QStringLiteral("keeper"),
                                        true,
                                        0,
                                        0,
                                        {{l_album.constData(), "01 - Dawn.flac"},
                                         {l_disc.constData(), "01 - Dawn.flac"},
                                         {l_box.constData(), "01 - Dawn (live).flac"}}});
        SearchForm& l_form = mp_client->Form();
        QVERIFY(ShowSortedAt(lp_view, window));
        QTreeWidget* lp_tree = lp_view->searchResults();
        // Problems are collected instead of checked on the spot. One run then reports on all three
        // folders, and the window can be hidden before the test ends.
        QStringList l_wrong;
        for (const QByteArray& l_path : {l_album, l_disc, l_box}) {
            // The last part of the path with a slash after it is how the reversed text starts: a
            // path ending in \Disc 1 gives "Disc 1/".
            const QString l_nearest = QString::fromUtf8(l_path).section(QLatin1Char('\\'), -1) + QLatin1Char('/');
            const QList<QTreeWidgetItem*> l_rows = lp_tree->findItems(
                l_nearest, Qt::MatchStartsWith | Qt::MatchRecursive, SearchResultListItem::kFolderColumn);
            if (l_rows.size() != 1) {
                l_wrong << QStringLiteral("%1 rows for %2").arg(l_rows.size()).arg(l_nearest);
                // Without a matching row there is no first() to look at, so the folder is only
                // noted and left.
                continue;
            }
            const QString l_shown = CutNames::ShownText(*lp_tree, l_rows.first(), SearchResultListItem::kFolderColumn);
            if (!l_shown.startsWith(l_nearest))
                l_wrong << l_shown;
            // File names must show uncut, so that the room given to the folder isn't taken from
            // them.
            for (int l_child = 0; l_child < l_rows.first()->childCount(); ++l_child) {
                QTreeWidgetItem* lp_file = l_rows.first()->child(l_child);
                const QString l_file = CutNames::ShownText(*lp_tree, lp_file, SearchResultListItem::kFileColumn);
                if (l_file != lp_file->text(SearchResultListItem::kFileColumn))
                    l_wrong << l_file;
            }
        }
        const QString l_filled = CutNames::ColumnsFillTheView(*lp_tree);
        const int l_sideways = lp_tree->horizontalScrollBar()->maximum();
        // Read while the window still shows, and only used to explain a failure.
        const QString l_widths = QStringLiteral("folder %1, file %2")
                                     .arg(lp_tree->columnWidth(SearchResultListItem::kFolderColumn))
                                     .arg(lp_tree->columnWidth(SearchResultListItem::kFileColumn));
        l_form.hide();
        QVERIFY2(l_wrong.isEmpty(), qPrintable(l_wrong.join(QStringLiteral(" | ")) + QStringLiteral("; ") + l_widths));
        QVERIFY2(l_filled.isEmpty(), qPrintable(l_filled));
        QCOMPARE(l_sideways, 0);
    }

    void SaveButtonFitsBothTexts_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::newRow("Save Filter") << false;
        QTest::newRow("Remove Filter") << true;
    }

    // The button changes its text with the state of the filter, and it has to be wide enough for
    // the longer text as well as the shorter one.
    void SaveButtonFitsBothTexts()
    {
        QFETCH(bool, saved);
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("fits"));
        // The view sits inside the client's window, so it's that window which is resized and
        // shown.
        QWidget* const lp_window = lp_view->window();
        lp_window->resize(1000, 500);
        lp_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(lp_window));
        // Only a filter that isn't blank can be saved. One click then stores it, and the same
        // button offers to remove it.
        lp_view->filterEdit()->setText(QStringLiteral("mbr:320"));
        if (saved)
            SaveButton(lp_view)->click();
        QCOMPARE(SaveButton(lp_view)->text(), QString::fromLatin1(saved ? SearchResultsForm::kRemoveFilterText
                                                                        : SearchResultsForm::kSaveFilterText));
        // A changed text changes the size the button asks for. The layout answers through events,
        // so they have to run before the width is compared with the hint.
        QCoreApplication::processEvents();
        QVERIFY2(SaveButton(lp_view)->width() >= SaveButton(lp_view)->sizeHint().width(),
                 qPrintable(QStringLiteral("%1 wide, needs %2")
                                .arg(SaveButton(lp_view)->width())
                                .arg(SaveButton(lp_view)->sizeHint().width())));
        lp_window->hide();
    }

    // Saved filters are shared by the open views: saving or removing one in either view must show
    // in the other's box and button.
    void SavedFilterKeepsItsTextAndReachesEveryView()
    {
        SearchResultsForm* lp_first = mp_client->OpenSearch(QStringLiteral("first"));
        SearchResultsForm* lp_second = mp_client->OpenSearch(QStringLiteral("second"));
        QCOMPARE(BoxTexts(SavedFilters(lp_first)), QStringList{"-- saved filters"});
        QCOMPARE(SaveButton(lp_first)->text(), QStringLiteral("Save Filter"));

        // The spaces at both ends and the repeated ones between the words are dropped before
        // saving, but capitals are kept: the stored name is "MBR:320 Live".
        lp_first->filterEdit()->setText(QStringLiteral("  MBR:320   Live "));
        SaveButton(lp_first)->click();
        QVERIFY(d[SearchResultsForm::kSavedFilterType]->HasItem(Value("MBR:320 Live")).IsNotNull());
        QCOMPARE(SaveButton(lp_first)->text(), QStringLiteral("Remove Filter"));
        QCOMPARE(BoxTexts(SavedFilters(lp_first)), (QStringList{"-- saved filters", "MBR:320 Live"}));
        QCOMPARE(BoxTexts(SavedFilters(lp_second)), (QStringList{"-- saved filters", "MBR:320 Live"}));

        // Chosen again, it is the words typed, not the bit-rate token.
        SavedFilters(lp_second)->setCurrentIndex(1);
        QCOMPARE(lp_second->filterEdit()->text(), QStringLiteral("MBR:320 Live"));
        QCOMPARE(SavedFilters(lp_second)->currentIndex(), 0);
        QCOMPARE(SaveButton(lp_second)->text(), QStringLiteral("Remove Filter"));

        // The second view's text is now a saved filter, so its button removes it. The first view's
        // button must go back to "Save Filter" although nobody touched that view.
        SaveButton(lp_second)->click();
        QCOMPARE(BoxTexts(SavedFilters(lp_first)), QStringList{"-- saved filters"});
        QCOMPARE(SaveButton(lp_first)->text(), QStringLiteral("Save Filter"));

        // A view opened later finds the saved filters.
        lp_first->filterEdit()->setText(QStringLiteral("rock"));
        SaveButton(lp_first)->click();
        SearchResultsForm* lp_third = mp_client->OpenSearch(QStringLiteral("third"));
        QCOMPARE(BoxTexts(SavedFilters(lp_third)), (QStringList{"-- saved filters", "rock"}));

        // A filter of nothing but spaces isn't saved: the count stays at 1, the "rock" stored just
        // before.
        lp_first->filterEdit()->setText(QStringLiteral("   "));
        SaveButton(lp_first)->click();
        QCOMPARE(int(d[SearchResultsForm::kSavedFilterType]->ItemCount()), 1);
    }

    // The box makes the view's current filter the one new views start with. It's checked exactly
    // while the view's text is the stored default.
    void DefaultFilter()
    {
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("default"));
        // With an empty filter there is nothing to store, so the click must not leave the box
        // checked or write the setting.
        DefaultBox(lp_view)->click();
        QVERIFY(!DefaultBox(lp_view)->isChecked());
        QVERIFY(!Settings::HasValue(SettingKey::DefaultSearchFilter));

        lp_view->filterEdit()->setText(QStringLiteral("mbr:192"));
        DefaultBox(lp_view)->click();
        QCOMPARE(Settings::Read(SettingKey::DefaultSearchFilter), QStringLiteral("mbr:192"));
        SearchResultsForm* lp_next = mp_client->OpenSearch(QStringLiteral("next"));
        QCOMPARE(lp_next->filterEdit()->text(), QStringLiteral("mbr:192"));
        QVERIFY(DefaultBox(lp_next)->isChecked());
        // The comparison with the default is by exact text: "MBR:192" differs from "mbr:192" in
        // case alone, and the box is no longer checked.
        lp_next->filterEdit()->setText(QStringLiteral("MBR:192"));
        QVERIFY(!DefaultBox(lp_next)->isChecked());

        // The first view still holds the default, so its box is checked and this click takes the
        // default away. A view opened afterwards starts with an empty filter.
        DefaultBox(lp_view)->click();
        QVERIFY(!Settings::HasValue(SettingKey::DefaultSearchFilter));
        QCOMPARE(mp_client->OpenSearch(QStringLiteral("last"))->filterEdit()->text(), QString());
    }

    void HelpDialogIsShared()
    {
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("help"));
        // The pointer is global, so this holds only while every test that opens the dialog also
        // closes it and lets it be deleted.
        QCOMPARE(filterHelpDialog, nullptr);
        lp_view->findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
        QVERIFY(filterHelpDialog != nullptr);
        FilterHelpDialog* lp_dialog = filterHelpDialog;
        QCOMPARE(lp_dialog->windowTitle(), QStringLiteral("Filter Help"));
        // A second click must bring back the open dialog and not create another.
        lp_view->findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
        QCOMPARE(filterHelpDialog, lp_dialog);
        // The dialog's own button has the same object name as the view's help button. The search
        // starts at the dialog, so it's the closing one that is found.
        lp_dialog->findChild<QPushButton*>(QStringLiteral("pushButton"))->click();
        // Closing only schedules the deletion, and within a test function control doesn't return
        // to the event loop that would carry it out. The event is sent by hand so that the global
        // pointer can be seen to become null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(filterHelpDialog, nullptr);
    }

    // Every example token reads whole on one line, and the page needs no scrolling at the dialog's size.
    void HelpDialogShowsTokensWhole_data()
    {
        QTest::addColumn<QString>("token");
        // Three long names and their three short forms; the token itself is the name of the data
        // row.
        for (const char* lp_token :
             {"minbitrate:320", "minfilesize:10", "minfilesinfolder:8", "mbr:320", "mfs:10", "mfif:8"})
            QTest::newRow(lp_token) << QString::fromLatin1(lp_token);
    }

    void HelpDialogShowsTokensWhole()
    {
        QFETCH(QString, token);
        FilterHelpDialog* lp_dialog = FilterHelpDialog::ShowHelp(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(lp_dialog));
        auto* lp_text = lp_dialog->findChild<QTextEdit*>(QStringLiteral("textEdit"));
        QCoreApplication::processEvents();
        const QSize l_shown = lp_text->viewport()->size();
        const QTextDocument* lp_document = lp_text->document();
        int l_found = 0;
        // Each search goes on from the previous match, and a null cursor ends the loop. A token
        // may stand in several places on the page, and each of them is checked.
        for (QTextCursor l_cursor = lp_document->find(token); !l_cursor.isNull();
             l_cursor = lp_document->find(token, l_cursor)) {
            ++l_found;
            const QTextBlock l_block = l_cursor.block();
            const QTextLayout* lp_layout = l_block.layout();
            // The layout counts positions from the start of its block while the cursor counts from
            // the start of the document, hence the subtraction.
            const int l_first =
                lp_layout->lineForTextPosition(l_cursor.selectionStart() - l_block.position()).lineNumber();
            // selectionEnd() lies one past the last character. For the 7 characters of "mbr:320"
            // at offset 10 of the block it gives 17, while the last character is at 16; without
            // the -1, the position after the token would be looked up.
            const int l_last =
                lp_layout->lineForTextPosition(l_cursor.selectionEnd() - 1 - l_block.position()).lineNumber();
            QCOMPARE(l_last, l_first);
        }
        // If the token weren't on the page at all, the loop would pass without having checked
        // anything.
        QVERIFY(l_found > 0);
        const QString l_sizes = QStringLiteral("page %1x%2 shown in %3x%4")
                                    .arg(lp_document->size().width())
                                    .arg(lp_document->size().height())
                                    .arg(l_shown.width())
                                    .arg(l_shown.height());
        // A screen too small for the page (the off-screen one is 800 x 600) leaves it scrolling.
        const QSize l_room = lp_dialog->screen()->availableSize();
        // The additions leave room around the text. With 600 pixels of available height the page
        // may be at most 450 high for the scroll bars to be checked.
        if (l_room.width() >= lp_document->idealWidth() + 100 &&
            l_room.height() >= lp_document->size().height() + 150) {
            QVERIFY2(lp_text->verticalScrollBar()->maximum() == 0, qPrintable(l_sizes));
            QVERIFY2(lp_text->horizontalScrollBar()->maximum() == 0, qPrintable(l_sizes));
        }
        lp_dialog->close();
        // Deletes the closed dialog now, so that HelpDialogIsShared and the next data row start
        // with a null pointer.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(filterHelpDialog, nullptr);
    }

    void MenuEntriesByRow()
    {
        SearchResultsForm* lp_view = OpenLiveAndStudio();
        QTreeWidgetItem* lp_user = lp_view->searchResults()->topLevelItem(0);
        {
            QMenu l_menu;
            SearchResultMenuOptions l_options(&l_menu, lp_user, nullptr);
            // A user row is neither a file nor in a folder, so no entries are added for it.
            QVERIFY(l_menu.actions().isEmpty());
        }
        {
            QMenu l_menu;
            // The first file of alice's first folder. From this one row the options must work out
            // the user, the search and the folder.
            SearchResultMenuOptions l_options(&l_menu, lp_user->child(0)->child(0), nullptr);
            QStringList l_texts;
            for (QAction* lp_action : l_menu.actions())
                l_texts << lp_action->text();
            QCOMPARE(l_texts, (QStringList{"Download File(s)", "Download Folder(s)", "Browse Folder"}));
            QCOMPARE(l_options.UserName(), QStringLiteral("alice"));
            QCOMPARE(l_options.SearchText(), QStringLiteral("songs"));
            // The path as the user sent it, with backslashes and in its own order, not the
            // reversed text shown in the folder column.
            QCOMPARE(l_options.FolderPath(), QStringLiteral("Music\\Band\\LIVE at home"));
        }
    }

    void RightClickRunsTheMenuOfTheRow()
    {
        SearchResultsForm* lp_view = OpenLiveAndStudio();
        SearchForm& l_form = mp_client->Form();
        // The position of a row is only known once the tree has been laid out, so the window has
        // to be shown before a click can be aimed.
        l_form.resize(900, 500);
        l_form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_form));
        QVERIFY(lp_view->isVisible());
        QTreeWidget* lp_tree = lp_view->searchResults();
        QStringList l_seen;
        // Opens the menu for a row, notes its entries and closes it. The request doesn't return
        // while the menu is open, so the code that reads and closes it has to be queued
        // beforehand; the zero timer fires inside the menu's own event loop.
        const auto l_rightClick = [&](QTreeWidgetItem* ip_row) {
            l_seen.clear();
            QTimer::singleShot(0, [&] {
                QWidget* lp_popup = QApplication::activePopupWidget();
                // No menu came up: l_seen stays empty, and the comparison after the click fails.
                if (lp_popup == nullptr)
                    return;
                for (QAction* lp_action : lp_popup->actions())
                    l_seen << lp_action->text();
                lp_popup->close();
            });
            // The centre of the row, in the coordinates of the tree's viewport, stands in for the
            // place of a right-click.
            const QPoint l_point = lp_tree->visualItemRect(ip_row).center();
            emit lp_tree->customContextMenuRequested(l_point);
        };
        // The view's own entries come first; the user menu's follow after one separator.
        l_rightClick(lp_tree->topLevelItem(0)->child(1));
        // A separator has no text and shows up as the empty string. Only the start of the list is
        // compared, so entries further down in the user menu can change without touching this
        // test.
        QCOMPARE(l_seen.mid(0, 4), (QStringList{"Download Folder(s)", "Browse Folder", "", "Message user"}));
        l_rightClick(lp_tree->topLevelItem(0)->child(1)->child(0));
        QCOMPARE(l_seen.mid(0, 5),
                 (QStringList{"Download File(s)", "Download Folder(s)", "Browse Folder", "", "Message user"}));
        // On a user row the folder entries are left out.
        l_rightClick(lp_tree->topLevelItem(0));
        QVERIFY(!l_seen.contains("Browse Folder"));
        l_form.hide();
    }

    // The line above the results says how many came from how many users, that none came yet or at
    // all, whose results were cut at the limit kept per user, and, from the most a search keeps on,
    // that later answers were not kept.
    void StatusLineCountsAndSaysWhenNoneCame()
    {
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("nothing here"), &l_token);
        QLabel* lp_status = lp_view->StatusLabel();
        QCOMPARE(lp_status->text(), QStringLiteral("No results yet."));
        // Called directly, so the test needn't wait for the time to run out.
        lp_view->OnAnswerWaitOver();
        QVERIFY2(lp_status->text().startsWith(QStringLiteral("No results: nobody has answered.")),
                 qPrintable(lp_status->text()));

        // lp_status still points to the label of the first view. From here on the label is fetched
        // from lp_view each time.
        lp_view = OpenLiveAndStudio(&l_token);
        QCOMPARE(lp_view->StatusLabel()->text(), QStringLiteral("6 results from 2 users."));

        Answer l_many{QStringLiteral("track"), true, 0, 0, {}};
        std::vector<QByteArray> l_names;
        // Exactly as many names as are kept per user. All are made before pointers to them are
        // taken, and the list stays alive because AnswerOf uses it again.
        for (int l_index = 0; l_index < PeerMessenger::kMaxResultsPerUser; ++l_index)
            l_names.push_back(QByteArray::number(l_index) + ".mp3");
        for (const QByteArray& l_name : l_names)
            l_many.m_files.push_back({"Music\\Many", l_name.constData()});
        Client::Receive(l_token, l_many);
        // 6 + 2,000 = 2,006 results. An answer that just reaches the limit already counts as cut.
        // The expected texts spell the limits out, so changing either constant means changing them
        // too.
        const QString l_text = lp_view->StatusLabel()->text();
        QVERIFY2(l_text.startsWith(QStringLiteral("2,006 results from 3 users. Only the first 2,000 results of each "
                                                  "user are kept: those of track were cut there")),
                 qPrintable(l_text));

        // Answers up to the most a search keeps: the line says later ones were not kept from that count
        // on, not a result before.
        const auto AnswerOf = [&l_names](const QString& i_user, int i_count) {
            Answer l_answer{i_user, true, 0, 0, {}};
            for (int l_index = 0; l_index < i_count; ++l_index)
                l_answer.m_files.push_back({"Music\\Many", l_names[size_t(l_index)].constData()});
            return l_answer;
        };
        int l_results = 6 + PeerMessenger::kMaxResultsPerUser;
        // Sends full answers from new users while another one would still leave the total below
        // the maximum. From 2,006 it takes eight of them to reach 18,006; a ninth would make
        // 20,006, so the loop stops.
        for (int l_user = 0; l_results + PeerMessenger::kMaxResultsPerUser < PeerMessenger::kMaxResultsPerSearch;
             ++l_user) {
            Client::Receive(l_token,
                            AnswerOf(QStringLiteral("many %1").arg(l_user), PeerMessenger::kMaxResultsPerUser));
            l_results += PeerMessenger::kMaxResultsPerUser;
        }
        const QString l_notKept =
            QStringLiteral(" A search keeps at most 20,000 results; later answers were not kept.");
        // Brings the total to one below the maximum: 20,000 - 1 - 18,006 = 1,993 files, which is
        // within the limit for one user.
        Client::Receive(l_token,
                        AnswerOf(QStringLiteral("one short"), PeerMessenger::kMaxResultsPerSearch - 1 - l_results));
        QVERIFY2(lp_view->StatusLabel()->text().startsWith(QStringLiteral("19,999 results")) &&
                     !lp_view->StatusLabel()->text().contains(l_notKept),
                 qPrintable(lp_view->StatusLabel()->text()));
        // The single result that fills the search. The note appears as soon as the maximum is
        // reached, before any further answer has been turned away.
        Client::Receive(l_token, AnswerOf(QStringLiteral("the last"), 1));
        QVERIFY2(lp_view->StatusLabel()->text().startsWith(QStringLiteral("20,000 results")) &&
                     lp_view->StatusLabel()->text().endsWith(l_notKept),
                 qPrintable(lp_view->StatusLabel()->text()));
    }

    // Double-clicking a file already downloaded, or already waiting, queues nothing and says so.
    void DoubleClickOnAFileAlreadyThereSaysSo()
    {
        SearchResultsForm* lp_view = OpenLiveAndStudio();
        // The file a.mp3 in alice's Studio folder. The same row is double-clicked three times, and
        // only the first may queue it.
        QTreeWidgetItem* lp_file = lp_view->searchResults()->topLevelItem(0)->child(1)->child(0);
        lp_view->OnResultDoubleClicked(lp_file, 0);
        QCOMPARE(Client::QueuedDownloads().size(), 1);
        QVERIFY(!lp_view->StatusLabel()->text().contains(QStringLiteral("already")));
        lp_view->OnResultDoubleClicked(lp_file, 0);
        QVERIFY2(lp_view->StatusLabel()->text().contains(QStringLiteral("is already in Transfers (queued)")),
                 qPrintable(lp_view->StatusLabel()->text()));
        // Marks the one queued entry as complete directly in the database, as no transfer runs in
        // the test. The wording must then change from "in Transfers" to "already downloaded".
        const ItemPtr l_entry = d["download_entry"]->GetItems();
        l_entry += d["download_entry_status"]->GetItem(Value("complete"));
        lp_view->OnResultDoubleClicked(lp_file, 0);
        QVERIFY2(lp_view->StatusLabel()->text().contains(QStringLiteral("is already downloaded: it is in ")),
                 qPrintable(lp_view->StatusLabel()->text()));
        QCOMPARE(Client::QueuedDownloads().size(), 1);
    }

    void DownloadFilesPassesOverRowsThatAreNotFiles()
    {
        SearchResultsForm* lp_view = OpenLiveAndStudio();
        QTreeWidget* lp_tree = lp_view->searchResults();
        QTreeWidgetItem* lp_live = lp_tree->topLevelItem(0)->child(0);
        QTreeWidgetItem* lp_studio = lp_tree->topLevelItem(0)->child(1);
        // The selection mixes a folder row with two files. OnDownloadFile() takes the selected
        // files, not just the row the menu was opened on, and queues nothing from the selected
        // "LIVE" folder.
        lp_live->setSelected(true);
        lp_studio->child(2)->setSelected(true);
        lp_studio->child(0)->setSelected(true);
        QMenu l_menu;
        SearchResultMenuOptions l_options(&l_menu, lp_studio->child(0), nullptr);
        l_options.OnDownloadFile();
        QStringList l_queued = Client::QueuedDownloads();
        // Sorted because the order in which selected files are queued isn't what is tested.
        l_queued.sort();
        QCOMPARE(l_queued, (QStringList{"alice:Music\\Band\\Studio\\a.mp3", "alice:Music\\Band\\Studio\\c.mp3"}));
        for (const ItemPtr& l_entry : d["download_entry"]->GetItems())
            QVERIFY(!l_entry.IsConnected("single_download"));
    }

    // Covers four things at once: an excluded ending is left out whatever its case (.avi against
    // clip.AVI), files hidden by the filter are still queued with their folder, a file selected
    // along with its folder is queued once, and the files go in order of name.
    void DownloadFoldersQueuesEachFileOnceByName()
    {
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("folders"), &l_token);
        Client::Receive(
            l_token,
            Answer{QStringLiteral("hal"), true, 0, 0, {{"Video", "clip.AVI"}, {"Video", "a.mp3"}, {"Video", "B.mp3"}}});
        d["excluded_download_extension"]->GetItem(Value(".avi"));
        QTreeWidgetItem* lp_folder = lp_view->searchResults()->topLevelItem(0)->child(0);
        lp_view->filterEdit()->setText(QStringLiteral("a.mp3"));
        lp_folder->setSelected(true);
        // Child 1 is a.mp3, now selected both by itself and through its folder.
        lp_folder->child(1)->setSelected(true);
        QMenu l_menu;
        SearchResultMenuOptions l_options(&l_menu, lp_folder, nullptr);
        l_options.OnDownloadFolder();
        // B.mp3 comes first because capitals sort before small letters. It's queued although the
        // filter "a.mp3" hides its row.
        QCOMPARE(Client::QueuedDownloads(), (QStringList{"hal:Video\\B.mp3", "hal:Video\\a.mp3"}));

        // The same excluded file chosen on its own is queued.
        lp_view->filterEdit()->clear();
        lp_view->searchResults()->clearSelection();
        // Child 0 is clip.AVI. The excluded ending is still set, but it applies to whole folders
        // and not to a file picked by itself.
        lp_folder->child(0)->setSelected(true);
        SearchResultMenuOptions l_fileOptions(&l_menu, lp_folder->child(0), nullptr);
        l_fileOptions.OnDownloadFile();
        QCOMPARE(Client::QueuedDownloads().last(), QStringLiteral("hal:Video\\clip.AVI"));
    }

    // Two users share the same folder path, so the path alone can't tell the rows apart: the user
    // has to come from the folder's own place in the tree.
    void FolderRowUsesItsOwnUserAndAnswer()
    {
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("shared folder"), &l_token);
        Client::Receive(l_token, Answer{QStringLiteral("ivy"), true, 0, 0, {{"Common\\Folder", "ivy.mp3"}}});
        Client::Receive(l_token, Answer{QStringLiteral("jon"), true, 0, 0, {{"Common\\Folder", "jon.mp3"}}});
        QTreeWidgetItem* lp_jonFolder = lp_view->searchResults()->topLevelItem(1)->child(0);
        QCOMPARE(lp_jonFolder->parent()->text(0), QStringLiteral("jon"));

        QMenu l_menu;
        SearchResultMenuOptions l_options(&l_menu, lp_jonFolder, nullptr);
        QCOMPARE(l_options.UserName(), QStringLiteral("jon"));
        QCOMPARE(l_options.FolderPath(), QStringLiteral("Common\\Folder"));
        // Selected only after the options were built, so the download must read the selection when
        // it runs.
        lp_jonFolder->setSelected(true);
        l_options.OnDownloadFolder();
        QCOMPARE(Client::QueuedDownloads(), QStringList{"jon:Common\\Folder\\jon.mp3"});

        l_options.OnBrowseFolder();
        QVERIFY(sharesForm != nullptr);
        // Asks for jon's page again to look at it. The count below shows that the page already
        // open was returned and no second one made; it relies on no other test leaving a page in
        // the shared window.
        ShareForm* lp_page = sharesForm->OpenShareBrowse(QStringLiteral("jon"));
        QCOMPARE(lp_page->PendingFolder(), QStringLiteral("Common\\Folder"));
        QCOMPARE(sharesForm->findChildren<ShareForm*>().size(), 1);
    }

    void WishListViewAlertsOnceForAVisibleRow()
    {
        // The term is put together by hand in the database: its text, the mark that it's enabled,
        // and a filter that hides folders containing "hidden".
        const ItemPtr l_term = d["wish_list_item"]->GetItem(Value("alerting"));
        l_term.NewItem("wish_list_item_enabled");
        l_term += d["wish_list_item_filter_text"]->GetItem(Value("-hidden"));
        // The search is started at the server object and not through the client, so the view
        // belongs to the term and is reached through it below.
        const unsigned int l_token = gp_server->FileSearch(QStringLiteral("alerting"), true);
        Client::Receive(l_token, Answer{QStringLiteral("kim"), true, 0, 0, {{"hidden", "a"}}});
        const ItemPtr l_viewItem = l_term["search_results_widget"];
        QVERIFY(l_viewItem.IsNotNull());
        // Kim's only folder is hidden by the filter, so her answer must not raise the alert. Lee's
        // folder is visible, and that is what sets it.
        QVERIFY(!l_viewItem.IsConnected(SearchResultsForm::kAlertedType));
        Client::Receive(l_token, Answer{QStringLiteral("lee"), true, 0, 0, {{"shown", "b"}}});
        QVERIFY(l_viewItem.IsConnected(SearchResultsForm::kAlertedType));

        // The filter typed in a wish-list view is remembered with the term.
        l_viewItem.AsPtr<SearchResultsForm>()->filterEdit()->setText(QStringLiteral("new"));
        QCOMPARE(l_term["wish_list_item_filter_text"].AsString(), QStringLiteral("new"));
        // Closes the view while its term still exists. Left to cleanup(), the view would outlive
        // the term it's connected to.
        mp_client->CloseAllTabs();
        l_term.Remove();
    }
};

// Supplies main() with a QApplication and runs the slots. The generated moc file is included after
// it because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestSearchResultsView)
#include "tst_SearchResultsView.moc"
