/*
 * Follows a search from the box to its tab: an entered text becomes a history record, a request
 * and a result tab, and answers passed to Client::Receive find their way by the request's token.
 * Many tests check both the widgets and the item store d, because the two must agree. One Client
 * serves the whole class. cleanup closes the tabs and empties history and filter setting, while
 * tests that add a wish, a room or related searches remove those themselves.
 */
#include <QtTest>

#include "tests/support/TestSupport.h"
#include "tests/ui/search/SearchTesting.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QTemporaryDir>

using namespace SearchTesting;

class TestSearchForm final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Client> mp_client;

    // These three look the widget up by object name on each call, so the names in the form's
    // design are part of what the tests depend on.
    QComboBox* SearchEdit() { return mp_client->Form().findChild<QComboBox*>(QStringLiteral("searchEdit")); }
    QComboBox* TargetBox() { return mp_client->Form().findChild<QComboBox*>(QStringLiteral("searchTargetBox")); }
    QTabWidget* Tabs() { return mp_client->Form().findChild<QTabWidget*>(QStringLiteral("searchTabControl")); }

    static QStringList ListTexts(QComboBox* ip_box)
    {
        QStringList l_texts;
        for (int l_index = 0; l_index < ip_box->count(); ++l_index)
            l_texts << ip_box->itemText(l_index);
        return l_texts;
    }

    // The store has no order of its own to rely on here, so the records are sorted by their
    // search_time as numbers, highest first, to match the order of the drop-down list.
    static QStringList StoredHistoryNewestFirst()
    {
        QStringList l_texts;
        for (const ItemPtr& l_record : d["search_record"]->GetItems().SortNumericBy("search_time", false))
            l_texts << l_record.AsString();
        return l_texts;
    }

    // Sets the text and calls the form's handler directly, without key events, so the window need
    // not be shown or active.
    void Enter(const QString& i_text)
    {
        SearchEdit()->lineEdit()->setText(i_text);
        mp_client->Form().OnSearchEntered();
    }

private slots:
    void initTestCase() { mp_client = std::make_unique<Client>(); }
    void cleanupTestCase() { mp_client.reset(); }
    void cleanup()
    {
        mp_client->CloseAllTabs();
        // The stored records and the drop-down list are separate copies of the history, so each is
        // emptied.
        d["search_record"]->GetItems().Remove();
        SearchEdit()->clear();
        Settings::Clear(SettingKey::DefaultSearchFilter);
    }

    void LayoutTexts()
    {
        SearchForm& l_form = mp_client->Form();
        QCOMPARE(l_form.findChild<QPushButton*>(QStringLiteral("searchButton"))->text(), QStringLiteral("Search"));
        QCOMPARE(l_form.findChild<QLabel*>(QStringLiteral("label"))->text(), QStringLiteral("Search target:"));
        auto* lp_pages = l_form.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QCOMPARE(lp_pages->count(), 3);
        QCOMPARE(lp_pages->tabText(0), QStringLiteral("Manual Searches"));
        QCOMPARE(lp_pages->tabText(1), QStringLiteral("Wish List Searches"));
        QCOMPARE(lp_pages->tabText(2), QStringLiteral("Received Searches"));
        QCOMPARE(ListTexts(TargetBox()), (QStringList{"All", "User List"}));
        // With NoInsert the combo box adds nothing by itself on Return. The form alone decides on
        // order, doubles and the limit; Qt's default would append the text at the bottom.
        QCOMPARE(SearchEdit()->insertPolicy(), QComboBox::NoInsert);
        QVERIFY(Tabs()->tabsClosable());
    }

    void TwentyOneSearchesKeepTheTwentyNewestAcrossARestart()
    {
        QStringList l_entered;
        for (int l_search = 1; l_search <= 21; ++l_search) {
            // The expected text has no outer spaces while the entered one does, so this also
            // checks that they are trimmed.
            l_entered.prepend(QStringLiteral("search %1").arg(l_search));
            Enter(QStringLiteral("  search %1 ").arg(l_search));
        }
        // Prepending put "search 21" at index 0, so the first 20 run down to "search 2" and
        // "search 1" is the one dropped.
        const QStringList l_newest = l_entered.mid(0, 20);
        QCOMPARE(ListTexts(SearchEdit()), l_newest);
        QCOMPARE(StoredHistoryNewestFirst(), l_newest);
        QCOMPARE(SearchEdit()->lineEdit()->text(), QString());
        // Leaving the history does not close a tab: "search 1" still has its own.
        QCOMPARE(Tabs()->count(), 21);

        // Entering a text again moves it to the top without a second entry.
        Enter(QStringLiteral("search 5"));
        // The expected order becomes 5, 21, 20 and so on down to 2, still 20 entries.
        QStringList l_moved = l_newest;
        l_moved.removeAll(QStringLiteral("search 5"));
        l_moved.prepend(QStringLiteral("search 5"));
        QCOMPARE(ListTexts(SearchEdit()), l_moved);
        QCOMPARE(StoredHistoryNewestFirst(), l_moved);

        // A restart: the data file is written, everything goes, the file is read back.
        QTemporaryDir l_home;
        const QString l_path = l_home.filePath(QStringLiteral(".Quillfen"));
        dataSaver->Save(l_path);
        d["search_record"]->GetItems().Remove();
        // The times go as well, so the order after loading can come from nowhere but the file.
        d["search_time"]->GetItems().Remove();
        SearchEdit()->clear();
        QFile l_file(l_path);
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        dataSaver->LoadBytes(l_file.readAll());
        // The bytes must be loaded into the store first, since DataLoaded fills the drop-down list
        // from it.
        mp_client->Form().DataLoaded();
        QCOMPARE(ListTexts(SearchEdit()), l_moved);
        // A combo box that gets its first item makes it current, which would put the newest search
        // into the box. It has to stay blank after loading.
        QCOMPARE(SearchEdit()->lineEdit()->text(), QString());
    }

    // The history is offered in the drop-down list, never typed into the box for the user.
    void TypedTextIsSearchedAsTypedBesideTheHistory()
    {
        Enter(QStringLiteral("tide pools"));
        // Typed as a person types: into the shown, active window, with the focus in the box.
        SearchForm& l_form = mp_client->Form();
        l_form.show();
        l_form.activateWindow();
        // A widget gets the keyboard focus only in an active window, so activation is awaited
        // before the focus is set.
        QVERIFY(QTest::qWaitForWindowActive(&l_form));
        QLineEdit* lp_edit = SearchEdit()->lineEdit();
        lp_edit->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(lp_edit->hasFocus(), TestSupport::kSlowMachineWaitMs);
        // "tide" is the start of the stored "tide pools". Inline completion would turn the text
        // into the longer one, and Return would then search for that.
        QTest::keyClicks(lp_edit, QStringLiteral("tide"));
        QCOMPARE(lp_edit->text(), QStringLiteral("tide"));
        // A real Return key, so the box's own signal path is tested here and not just the handler
        // that Enter calls.
        QTest::keyClick(lp_edit, Qt::Key_Return);
        QCOMPARE(Tabs()->count(), 2);
        QCOMPARE(Tabs()->tabText(1), QStringLiteral("tide"));
        QCOMPARE(ListTexts(SearchEdit()), (QStringList{"tide", "tide pools"}));
        l_form.hide();
    }

    void BlankSearchIsIgnored()
    {
        // Nothing is left of three spaces after trimming, so neither a tab nor a record may
        // appear.
        Enter(QStringLiteral("   "));
        QCOMPARE(Tabs()->count(), 0);
        QVERIFY(d["search_record"]->GetItems().Empty());
    }

    void CaseAndInnerSpacesMakeSeparateEntries()
    {
        // Three entries result, because texts are compared exactly: the capital letters and the
        // doubled inner space both count.
        Enter(QStringLiteral("Rock Live"));
        Enter(QStringLiteral("rock live"));
        Enter(QStringLiteral("rock  live"));
        QCOMPARE(ListTexts(SearchEdit()), (QStringList{"rock  live", "rock live", "Rock Live"}));
    }

    void NewTabIsBoundToItsRequestAndTitled()
    {
        // Written before the search, because the new tab takes its filter text from this setting
        // when it opens.
        Settings::Write(SettingKey::DefaultSearchFilter, Value("mbr:192"));
        Enter(QStringLiteral("blue"));
        QCOMPARE(Tabs()->count(), 1);
        QCOMPARE(Tabs()->tabText(0), QStringLiteral("blue"));
        auto* lp_view = qobject_cast<SearchResultsForm*>(Tabs()->widget(0));
        QVERIFY(lp_view != nullptr);
        QCOMPARE(lp_view->filterEdit()->text(), QStringLiteral("mbr:192"));
        // Column 1 is "Free" in the header list below, so a new tab starts with free slots at the
        // top.
        QCOMPARE(lp_view->SortColumn(), 1);
        QCOMPARE(lp_view->SortOrder(), Qt::DescendingOrder);
        QTreeWidget* lp_tree = lp_view->searchResults();
        QCOMPARE(lp_tree->columnCount(), 7);
        const QStringList l_headers{"User", "Free", "K/s", "Folder", "File", "Size", "Attributes"};
        for (int l_column = 0; l_column < 7; ++l_column)
            QCOMPARE(lp_tree->headerItem()->text(l_column), l_headers.at(l_column));
        // The store finds a view by its address as a QObject. The cast gives the lookup that same
        // pointer type, and a SearchResultsForm pointer would need it before being wrapped in a
        // Value.
        const ItemPtr l_viewItem = d["search_results_widget"]->HasItem(Value(static_cast<const QObject*>(lp_view)));
        QCOMPARE(l_viewItem["search_request"]["search_request_text"].AsString(), QStringLiteral("blue"));
        QCOMPARE(l_viewItem["expand_folders"].AsString(), QStringLiteral("yes"));
        QCOMPARE(l_viewItem["expand_users"].AsString(), QStringLiteral("yes"));
    }

    // Searched while not logged in, nothing goes out: the new tab says so and what to do, and a
    // search once logged in reads as usual.
    void SearchWhileNotConnectedSaysWhyAndWhatToDo()
    {
        // The probe stands in for the question whether the client is logged in. It is turned to
        // true before the second search and left so for the tests after this one.
        ServerReach::SetProbe([] { return false; });
        Enter(QStringLiteral("offline"));
        ServerReach::SetProbe([] { return true; });
        Enter(QStringLiteral("online"));
        QCOMPARE(Tabs()->count(), 2);
        // Read after the second search, so it also shows that the first tab keeps its message once
        // the connection is there.
        const QString l_offline = qobject_cast<SearchResultsForm*>(Tabs()->widget(0))->StatusLabel()->text();
        QVERIFY2(l_offline.startsWith(QStringLiteral("Not connected to the server, so this search was not sent.")),
                 qPrintable(l_offline));
        QVERIFY(l_offline.contains(QStringLiteral("Re-enter Search")));
        QCOMPARE(qobject_cast<SearchResultsForm*>(Tabs()->widget(1))->StatusLabel()->text(),
                 QStringLiteral("No results yet."));
    }

    // A running search can be stopped, and searched again, from its own tab whatever the window's
    // width leaves of the tool bar.
    void StopAndReenterAreInTheResultTab()
    {
        SearchForm& l_form = mp_client->Form();
        l_form.resize(1000, 540);
        l_form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_form));
        Enter(QStringLiteral("kind of blue"));
        auto* lp_view = qobject_cast<SearchResultsForm*>(Tabs()->widget(0));
        QVERIFY(lp_view != nullptr);
        for (QPushButton* lp_button : {lp_view->StopButton(), lp_view->ReenterButton()}) {
            // The new tab is laid out in later passes of the event loop, hence the retrying check.
            QTRY_VERIFY(lp_button->isVisible());
            // A visible widget can still lie outside the window's edge. The button's rectangle is
            // therefore mapped into the form's coordinates and must fit in whole.
            const QRect l_shown(lp_button->mapTo(&l_form, QPoint(0, 0)), lp_button->size());
            QVERIFY2(l_form.rect().contains(l_shown), qPrintable(lp_button->text()));
        }
        QTest::mouseClick(lp_view->StopButton(), Qt::LeftButton);
        const ItemPtr l_request =
            d["search_results_widget"]->HasItem(Value(static_cast<const QObject*>(lp_view)))["search_request"];
        // Stopping marks the request with a link; the request item itself stays, so the tab can
        // still reach its text.
        QVERIFY(l_request.IsConnected("search_stopped"));
        QCOMPARE(lp_view->StopButton()->text(), QStringLiteral("Search Stopped"));
        QTest::mouseClick(lp_view->ReenterButton(), Qt::LeftButton);
        // Searching had emptied the box, so the text can only have come back from the tab's
        // request.
        QCOMPARE(SearchEdit()->lineEdit()->text(), QStringLiteral("kind of blue"));
        l_form.hide();
    }

    void ClosingATabRemovesItsSearchAndLaterAnswersChangeNothing()
    {
        unsigned int l_token = 0;
        mp_client->OpenSearch(QStringLiteral("gone"), &l_token);
        Client::Receive(l_token, Answer{QStringLiteral("u"), true, 0, 0, {{"F", "f"}}});
        // Makes sure the answer was stored as nodes; without this, the zero counts after closing
        // would prove nothing.
        QVERIFY(d["search_result_node"]->ItemCount() > 0);
        mp_client->Form().OnTabCloseRequested(0);
        QCOMPARE(Tabs()->count(), 0);
        // Looked up by token, the key under which an answer would find its request.
        QVERIFY(d["search_request"]->HasItem(Value(l_token)).IsNull());
        QVERIFY(d["search_results"]->GetItems().Empty());
        QCOMPARE(int(d["search_results_user_node"]->ItemCount()), 0);
        QCOMPARE(int(d["search_result_node"]->ItemCount()), 0);
        QCOMPARE(int(d["search_results_widget"]->ItemCount()), 0);
    }

    void AnswerWithoutViewIsNotShown()
    {
        // Asks the server directly and opens no tab. With false as the second argument the answer
        // must not open one; the next test passes true for wish list searches, whose answers do.
        const unsigned int l_token = gp_server->FileSearch(QStringLiteral("nobody"), false);
        Client::Receive(l_token, Answer{QStringLiteral("u"), true, 0, 0, {{"F", "f"}}});
        QCOMPARE(Tabs()->count(), 0);
    }

    void WishListAnswerOpensTheTermsTabInTheBackground()
    {
        // The term is put together by hand: an enabled mark and a filter text linked to the wish.
        const ItemPtr l_term = d["wish_list_item"]->GetItem(Value("wished"));
        l_term.NewItem("wish_list_item_enabled");
        l_term += d["wish_list_item_filter_text"]->GetItem(Value("-live"));
        const unsigned int l_first = gp_server->FileSearch(QStringLiteral("wished"), true);
        // A second request for the same term has its own token, yet its answer must land in the
        // first one's tab.
        const unsigned int l_second = gp_server->FileSearch(QStringLiteral("wished"), true);
        auto* lp_wishTabs = mp_client->Form().findChild<QTabWidget*>(QStringLiteral("wishListTabControl"));
        // Searching for a wish opens nothing by itself; the tab comes with the first answer.
        QCOMPARE(lp_wishTabs->count(), 0);
        Client::Receive(l_first, Answer{QStringLiteral("u"), true, 0, 0, {{"F", "one"}}});
        Client::Receive(l_second, Answer{QStringLiteral("v"), true, 0, 0, {{"F", "two"}}});
        QCOMPARE(lp_wishTabs->count(), 1);
        auto* lp_view = qobject_cast<SearchResultsForm*>(lp_wishTabs->widget(0));
        // One row for each answering user, "u" and "v", together in the shared tab.
        QCOMPARE(lp_view->searchResults()->topLevelItemCount(), 2);
        QCOMPARE(lp_view->filterEdit()->text(), QStringLiteral("-live"));
        QVERIFY(lp_view->CorrelationsWidget()->isHidden());
        // cleanup does not remove wishes, so the term would otherwise stay for later tests.
        l_term.Remove();
    }

    void RoomTargetsFollowTheJoinedRooms()
    {
        const ItemPtr l_room = d["room"]->GetItem(Value("Jazz"));
        // The target list follows the in_room link at once: linking adds the room and unlinking
        // below takes it out.
        l_room.NewItem("in_room");
        QCOMPARE(ListTexts(TargetBox()), (QStringList{"All", "User List", "Room: Jazz"}));
        // Index 2 is the room, after "All" and "User List". It is still the chosen target when the
        // room is left, so removing a selected entry is covered too.
        TargetBox()->setCurrentIndex(2);
        Enter(QStringLiteral("blue train"));
        QCOMPARE(Tabs()->count(), 1);
        l_room.Disconnect("in_room");
        QCOMPARE(ListTexts(TargetBox()), (QStringList{"All", "User List"}));
        l_room.Remove();
    }

    void RelatedSearchesByRankAndTheirClicks()
    {
        // The related searches hang on the text item and are linked before the tab opens. Their
        // ranks come as 5, 9, 7, so the list cannot look right by arrival order alone.
        const ItemPtr l_text = d["search_request_text"]->GetItem(Value("miles"));
        for (const auto& l_pair : {std::make_pair("five", 5), std::make_pair("nine", 9), std::make_pair("seven", 7)}) {
            // Each correlation is an item of its own that joins one text with one rank.
            const ItemPtr l_correlation = d["search_correlation"]->NewItem();
            l_text += l_correlation;
            l_correlation += d["correlation_text"]->GetItem(Value(l_pair.first));
            l_correlation += d["correlation_rank"]->GetItem(Value(l_pair.second));
        }
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("miles"));
        QTreeWidget* lp_list = lp_view->CorrelationsWidget();
        QVERIFY(!lp_list->isHidden());
        QCOMPARE(Texts(TopLevelRows(lp_list), 0), (QStringList{"nine", "seven", "five"}));
        // Row 1 is "seven", the second highest rank. A single click just fills the box; the tab
        // count stays at 1.
        mp_client->Form().OnCorrelationClicked(lp_list->topLevelItem(1), 0);
        QCOMPARE(SearchEdit()->lineEdit()->text(), QStringLiteral("seven"));
        QCOMPARE(Tabs()->count(), 1);
        // Gives the list an entry, so that the count of 0 after the double click shows a real
        // emptying.
        SearchEdit()->addItem(QStringLiteral("old"));
        mp_client->Form().OnCorrelationDoubleClicked(lp_list->topLevelItem(0), 0);
        QCOMPARE(Tabs()->count(), 2);
        QCOMPARE(Tabs()->tabText(1), QStringLiteral("nine"));
        QCOMPARE(SearchEdit()->count(), 0);
        QCOMPARE(SearchEdit()->lineEdit()->text(), QString());
        // Takes the related searches off the text item, which would otherwise offer them again to
        // a later search for "miles".
        l_text.GetItems("search_correlation").Remove();
    }
};

QTEST_MAIN(TestSearchForm)
#include "tst_SearchForm.moc"
