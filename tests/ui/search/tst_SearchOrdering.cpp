/*
 * Checks how result rows are ordered in the tree view and in the flat list. Answers go in through
 * Client::Receive and their rows stay in arrival order until Sort runs, called by the test or by a
 * timer of delayedInvoker, which Fire sets off by hand. Expected orders are read from the columns
 * as text. The flat list depends on a setting that is written before the tab opens and cleared in
 * cleanup. One test compares bare rows in a tree of its own, without a search.
 */
#include <QtTest>

#include "tests/support/NameOrderCases.h"
#include "tests/ui/search/SearchTesting.h"
#include "ui/search/SearchResultListItem.h"

#include <QHeaderView>
#include <QTimer>

using namespace SearchTesting;

class TestSearchOrdering final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Client> mp_client;

    // The timers of the invoker's pending calls.
    static QList<QTimer*> PendingTimers()
    {
        QList<QTimer*> l_active;
        for (QTimer* lp_timer : delayedInvoker->findChildren<QTimer*>()) {
            // A timer that has done its work can remain a child until its deletion is carried out,
            // so only running ones count as pending.
            if (lp_timer->isActive())
                l_active << lp_timer;
        }
        return l_active;
    }

    // What the timer's time-out does, without waiting the second out.
    static void Fire(QTimer* ip_timer)
    {
        // Stopped first, as a single-shot timer is when it times out, so that it cannot go off a
        // second time.
        ip_timer->stop();
        // QTimer's timeout is a private signal that other classes cannot emit, hence the call by
        // name. The direct connection runs the receivers before this returns.
        QVERIFY(QMetaObject::invokeMethod(ip_timer, "timeout", Qt::DirectConnection));
        // Objects given to deleteLater would wait for the event loop. Sending these events now
        // clears them away before the timers are looked up again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase() { mp_client = std::make_unique<Client>(); }
    void cleanupTestCase() { mp_client.reset(); }
    void cleanup()
    {
        // Closing the tabs also drops their pending sorts, so the next test starts without running
        // timers.
        mp_client->CloseAllTabs();
        Settings::Clear(SettingKey::UseOldStyleSearchResults);
    }

    void FreeDescendingPutsFreeSlotsFirstThenShortQueues()
    {
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("free"), &l_token);
        const File l_file{"Music", "a.mp3"};
        // Speeds are in bytes per second. This user has a free slot, so the Free column shows "Y"
        // and the queue of 7 does not appear.
        Client::Receive(l_token, Answer{QStringLiteral("y10"), true, 10 * 1024, 7, {l_file}});
        Client::Receive(l_token, Answer{QStringLiteral("q3"), false, 0, 3, {l_file}});
        Client::Receive(l_token, Answer{QStringLiteral("y50"), true, 50 * 1024, 0, {l_file}});
        Client::Receive(l_token, Answer{QStringLiteral("q12"), false, 0, 12, {l_file}});
        Client::Receive(l_token, Answer{QStringLiteral("q0"), false, 0, 0, {l_file}});
        QTreeWidget* lp_tree = lp_view->searchResults();
        // Still in arrival order: receiving alone does not sort.
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kFreeColumn),
                 (QStringList{"Y", "3", "Y", "12", "0"}));
        // A new tab sorts by Free, descending. Free users lead, the faster first; then come the
        // queues, the shorter first. The queues compare as numbers: as text, "12" would stand
        // before "3".
        lp_view->Sort();
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn),
                 (QStringList{"y50", "y10", "q0", "q3", "q12"}));
        // 50 * 1024 bytes are shown as 50.0, so the column counts in units of 1024.
        QCOMPARE(lp_tree->topLevelItem(0)->text(SearchResultListItem::kSpeedColumn), QStringLiteral("50.0"));
        QCOMPARE(lp_tree->topLevelItem(0)->textAlignment(SearchResultListItem::kFreeColumn), int(Qt::AlignHCenter));
    }

    // The files of a folder, and the users by the user column, as people read names.
    void NamesAsPeopleReadThem_data() { NameOrderCases::AddRows(); }
    // Each name serves as a user and as a file of every user, so n names give n users with n files
    // each. One set of answers then tests both levels.
    void NamesAsPeopleReadThem()
    {
        QFETCH(QStringList, arriving);
        QFETCH(QStringList, shown);
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("names"), &l_token);
        // constData below points into these byte arrays. They are all in place before the first
        // answer is built and live to the end of the test, so the pointers stay valid.
        std::vector<QByteArray> l_names;
        for (const QString& l_name : arriving)
            l_names.push_back(l_name.toUtf8());
        for (const QByteArray& l_name : l_names) {
            Answer l_answer{QString::fromUtf8(l_name), true, 0, 0, {}};
            for (const QByteArray& l_file : l_names)
                l_answer.m_files.push_back({"Music", l_file.constData()});
            Client::Receive(l_token, l_answer);
        }
        lp_view->Sort();
        QTreeWidget* lp_tree = lp_view->searchResults();
        // The tree goes user, folder, file. Whichever user is on top will do, since all have the
        // same files.
        QTreeWidgetItem* lp_folder = lp_tree->topLevelItem(0)->child(0);
        // The files read in ascending name order although the view is sorted by Free, descending.
        QCOMPARE(Texts(Children(lp_folder), SearchResultListItem::kFileColumn), shown);
        lp_view->SetSortingParamters(SearchResultListItem::kUserColumn, Qt::AscendingOrder);
        lp_view->Sort();
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn), shown);
        lp_view->SetSortingParamters(SearchResultListItem::kUserColumn, Qt::DescendingOrder);
        lp_view->Sort();
        // The descending order must be the exact mirror of the ascending one.
        std::reverse(shown.begin(), shown.end());
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn), shown);
    }

    // A row whose name changes sorts by its new name: the key made for the old one is forgotten.
    void ARenamedRowSortsByItsNewName()
    {
        QTreeWidget l_tree;
        l_tree.setColumnCount(SearchResultListItem::kAttributesColumn + 1);
        // The tree takes ownership of the rows made on it, so nothing is deleted here.
        for (const char* lp_name : {"b", "c", "d"})
            (new SearchResultListItem(&l_tree))->setText(SearchResultListItem::kFileColumn, lp_name);
        l_tree.sortItems(SearchResultListItem::kFileColumn, Qt::AscendingOrder);
        // Row 2 is "d" and becomes "a". With the old key it would stay last and the order would
        // read b, c, a.
        l_tree.topLevelItem(2)->setText(SearchResultListItem::kFileColumn, QStringLiteral("a"));
        l_tree.sortItems(SearchResultListItem::kFileColumn, Qt::AscendingOrder);
        QCOMPARE(Texts(TopLevelRows(&l_tree), SearchResultListItem::kFileColumn), (QStringList{"a", "b", "c"}));
    }

    void FlatListHeaderClicks()
    {
        Settings::Write(SettingKey::UseOldStyleSearchResults, Value("yes"));
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("flat"), &l_token);
        QVERIFY(lp_view->IsOldStyle());
        // The sizes 10, 3,000,000,000 and 5,000 tell a numeric order from a textual one, and the
        // largest does not fit in a signed 32-bit integer.
        Client::Receive(l_token, Answer{QStringLiteral("Birch"), true, 0, 0, {{"F", "small.mp3", 10}}});
        Client::Receive(l_token, Answer{QStringLiteral("apple"), true, 0, 0, {{"F", "large.mp3", 3000000000LL}}});
        Client::Receive(l_token, Answer{QStringLiteral("cedar"), true, 0, 0, {{"F", "mid.mp3", 5000}}});
        QTreeWidget* lp_tree = lp_view->searchResults();
        // Row 1 is the second arrival, as no sort has run yet.
        QCOMPARE(lp_tree->topLevelItem(1)->text(SearchResultListItem::kSizeColumn), QStringLiteral("3,000,000,000"));
        QHeaderView* lp_header = lp_tree->header();
        QVERIFY(lp_header->sectionsClickable());

        // What a click does: the header turns its indicator, then reports the section.
        const auto l_click = [lp_header](int i_column) {
            const bool l_same = lp_header->sortIndicatorSection() == i_column;
            const Qt::SortOrder l_order = l_same && lp_header->sortIndicatorOrder() == Qt::AscendingOrder
                                              ? Qt::DescendingOrder
                                              : Qt::AscendingOrder;
            lp_header->setSortIndicator(i_column, l_order);
            emit lp_header->sectionClicked(i_column);
        };
        // The first click on Size brings the largest to the top, the second the smallest. Compared
        // as descending text, "5,000" would come before "3,000,000,000".
        l_click(SearchResultListItem::kSizeColumn);
        QCOMPARE(lp_view->SortColumn(), int(SearchResultListItem::kSizeColumn));
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kFileColumn),
                 (QStringList{"large.mp3", "mid.mp3", "small.mp3"}));
        l_click(SearchResultListItem::kSizeColumn);
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kFileColumn),
                 (QStringList{"small.mp3", "mid.mp3", "large.mp3"}));
        // Upper and lower case are not kept apart: by character code, "Birch" would stand before
        // "apple".
        l_click(SearchResultListItem::kUserColumn);
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn),
                 (QStringList{"apple", "Birch", "cedar"}));
    }

    void FlatRowsOfOneUserByFileName()
    {
        Settings::Write(SettingKey::UseOldStyleSearchResults, Value("yes"));
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("flat names"), &l_token);
        // Both files come from one user, so free slot, speed and queue are equal and the file name
        // has to decide. They arrive in the wrong order, and "A.mp3" goes first although the sort
        // is descending.
        Client::Receive(l_token, Answer{QStringLiteral("u"), false, 2048, 4, {{"F", "b.mp3"}, {"F", "A.mp3"}}});
        lp_view->Sort();
        QCOMPARE(Texts(TopLevelRows(lp_view->searchResults()), SearchResultListItem::kFileColumn),
                 (QStringList{"A.mp3", "b.mp3"}));
    }

    void OrderByFastestKeepsArrivalWithinUsers()
    {
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("fast"), &l_token);
        // The folders arrive as Z, then A, so a sort by name inside the user would show.
        Client::Receive(l_token, Answer{QStringLiteral("slow"), true, 1024, 0, {{"Z", "z.mp3"}, {"A", "a.mp3"}}});
        Client::Receive(l_token, Answer{QStringLiteral("first"), true, 0, 0, {{"F", "f.mp3"}}});
        Client::Receive(l_token, Answer{QStringLiteral("fast"), true, 4096, 0, {{"F", "f.mp3"}}});
        Client::Receive(l_token, Answer{QStringLiteral("second"), true, 0, 0, {{"F", "f.mp3"}}});
        // Counted before sorting: the sort may move nodes but not create or lose them.
        const int l_userNodes = int(d[SearchResultsForm::kUserNodeType]->ItemCount());
        const int l_folderNodes = int(d[SearchResultsForm::kFolderNodeType]->ItemCount());
        lp_view->SetSortingParamters(SearchResultListItem::kSpeedColumn, Qt::DescendingOrder);
        lp_view->Sort();
        QTreeWidget* lp_tree = lp_view->searchResults();
        // 4096 and 1024 bytes per second lead. "first" and "second" are equal at 0 and keep their
        // arrival order.
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn),
                 (QStringList{"fast", "slow", "first", "second"}));
        QCOMPARE(Texts(Children(lp_tree->topLevelItem(1)), SearchResultListItem::kFolderColumn),
                 (QStringList{"Z", "A"}));
        QCOMPARE(int(d[SearchResultsForm::kUserNodeType]->ItemCount()), l_userNodes);
        QCOMPARE(int(d[SearchResultsForm::kFolderNodeType]->ItemCount()), l_folderNodes);
    }

    // Any three rows: never a < a, never a < b and b < a, and both "<" and "neither" pass on.
    void FreeColumnIsAStrictWeakOrder()
    {
        // Sorting algorithms rely on these rules, and with a comparison that breaks them the
        // result is undefined.
        QTreeWidget l_tree;
        l_tree.setColumnCount(7);
        // The texts mix plain queue lengths with equal numbers written differently, such as "3"
        // and "03", and with texts that are no queue length at all.
        const QStringList l_free{"Y", "0", "00", "3", "03", "12", "abc", "", "-1"};
        // "nan" can be read as a floating-point value that is neither below nor above any number.
        // A plain comparison would then tie it with both 1.0 and 5.0, although 1.0 is less than
        // 5.0.
        const QStringList l_speeds{"", "1.0", "5.0", "nan", "x"};
        const QStringList l_files{"a", "B"};
        // 9 free texts, 5 speeds and 2 file names make 90 rows, so the loops below try 729,000
        // triples for each column.
        QList<SearchResultListItem*> l_rows;
        for (const QString& l_freeText : l_free) {
            for (const QString& l_speed : l_speeds) {
                for (const QString& l_file : l_files) {
                    auto* lp_row = new SearchResultListItem(&l_tree);
                    lp_row->setText(SearchResultListItem::kFreeColumn, l_freeText);
                    lp_row->setText(SearchResultListItem::kSpeedColumn, l_speed);
                    lp_row->setText(SearchResultListItem::kFileColumn, l_file);
                    l_rows << lp_row;
                }
            }
        }
        for (int l_column : {int(SearchResultListItem::kFreeColumn), int(SearchResultListItem::kSpeedColumn)}) {
            // The < operator takes no column, so the tree's sort column is set before rows are
            // compared.
            l_tree.sortByColumn(l_column, Qt::AscendingOrder);
            const auto l_less = [](const SearchResultListItem* a, const SearchResultListItem* b) { return *a < *b; };
            for (SearchResultListItem* a : l_rows) {
                QVERIFY(!l_less(a, a));
                for (SearchResultListItem* b : l_rows) {
                    QVERIFY(!(l_less(a, b) && l_less(b, a)));
                    for (SearchResultListItem* c : l_rows) {
                        if (l_less(a, b) && l_less(b, c))
                            QVERIFY(l_less(a, c));
                        // Two rows are equal for sorting when neither is less. This has to carry
                        // over from a to c just as "less" does.
                        const bool l_abEqual = !l_less(a, b) && !l_less(b, a);
                        const bool l_bcEqual = !l_less(b, c) && !l_less(c, b);
                        if (l_abEqual && l_bcEqual)
                            QVERIFY(!l_less(a, c) && !l_less(c, a));
                    }
                }
            }
        }
    }

    void OneSortPerBurstASecondAfterTheFirstAnswer()
    {
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = mp_client->OpenSearch(QStringLiteral("burst"), &l_token);
        QTreeWidget* lp_tree = lp_view->searchResults();
        // SLOT turns the signature into a string; the view and this string together name the
        // pending call.
        const QString l_sort = QString::fromLatin1(SLOT(Sort()));
        QVERIFY(PendingTimers().isEmpty());

        // At 0, 400 and 800 ms: one call pending, started by the first, neither restarted nor doubled.
        Client::Receive(l_token, Answer{QStringLiteral("b"), false, 0, 5, {{"F", "b"}}});
        QCOMPARE(PendingTimers().size(), 1);
        QTimer* lp_timer = PendingTimers().first();
        QCOMPARE(lp_timer->interval(), SearchResultsForm::kSortDelayMilliseconds);
        QVERIFY(lp_timer->isSingleShot());
        Client::Receive(l_token, Answer{QStringLiteral("a"), true, 0, 0, {{"F", "a"}}});
        Client::Receive(l_token, Answer{QStringLiteral("c"), false, 0, 1, {{"F", "c"}}});
        // The list still holds the first timer and no other, so the later answers made none of
        // their own.
        QCOMPARE(PendingTimers(), QList<QTimer*>{lp_timer});
        QVERIFY(delayedInvoker->IsPending(lp_view, l_sort));
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn), (QStringList{"b", "a", "c"}));

        // At 1000 ms the one sort runs.
        Fire(lp_timer);
        // "a" has a free slot, then come the queues of 1 for "c" and 5 for "b".
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn), (QStringList{"a", "c", "b"}));
        QVERIFY(!delayedInvoker->IsPending(lp_view, l_sort));

        // At 1500 ms a fourth answer asks for the next sort.
        Client::Receive(l_token, Answer{QStringLiteral("d"), true, 1024, 0, {{"F", "d"}}});
        QCOMPARE(PendingTimers().size(), 1);
        // A new timer may be given the address of a deleted one, so an equal pointer is accepted
        // as long as it is running.
        QVERIFY(PendingTimers().first() != lp_timer || PendingTimers().first()->isActive());
        // The new row goes to the end and leaves the sorted ones as they are.
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn), (QStringList{"a", "c", "b", "d"}));
        Fire(PendingTimers().first());
        // "d" and "a" are both free, and 1024 bytes per second put "d" ahead of 0.
        QCOMPARE(Texts(TopLevelRows(lp_tree), SearchResultListItem::kUserColumn), (QStringList{"d", "a", "c", "b"}));
    }

    void ClosedViewDropsItsPendingSort()
    {
        unsigned int l_token = 0;
        mp_client->OpenSearch(QStringLiteral("closing"), &l_token);
        Client::Receive(l_token, Answer{QStringLiteral("u"), true, 0, 0, {{"F", "f"}}});
        QCOMPARE(PendingTimers().size(), 1);
        mp_client->CloseAllTabs();
        // A call left behind would be aimed at a view that is gone.
        QVERIFY(PendingTimers().isEmpty());
    }

    void CompareSearchResultsByFolderThenName()
    {
        unsigned int l_token = 0;
        mp_client->OpenSearch(QStringLiteral("compare"), &l_token);
        // Store hands back the response item, so the comparison can be tested on the stored
        // results without reading any rows.
        const ItemPtr l_response = Client::Store(
            l_token, Answer{QStringLiteral("u"), true, 0, 0, {{"b", "A"}, {"B", "z"}, {"b", "B"}, {"B", "a"}}});
        QStringList l_order;
        for (const ItemPtr& l_result :
             l_response.GetItems("search_result").Sort(&SearchResultsForm::CompareSearchResults))
            l_order << l_result["search_result_file_folder"].AsString() + QLatin1Char('\\') +
                           l_result["search_result_file_name"].AsString();
        // The folder decides first, and "B" and "b" are different folders. If they counted as
        // equal, the names of both would mix as a, A, B, z.
        QCOMPARE(l_order, (QStringList{"B\\a", "B\\z", "b\\A", "b\\B"}));
    }
};

QTEST_MAIN(TestSearchOrdering)
#include "tst_SearchOrdering.moc"
