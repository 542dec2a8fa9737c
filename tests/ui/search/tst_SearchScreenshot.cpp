/*
 * Feeds made-up answers from several users into a search form and draws it, mainly to give
 * pictures to look at. The test functions share one client and close no tabs, so the later ones
 * bring their own view to the front before drawing. A search is opened first; the token it yields
 * then addresses the answers, and sorting and drawing follow. Environment variables decide what is
 * saved, and two of the three functions skip when theirs is empty.
 */
#include <QtTest>

#include "tests/support/AlbumNames.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/search/SearchTesting.h"

#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>

#include <deque>
#include <memory>
#include <string>

using namespace SearchTesting;

// Draws the Search tab with a grouped, sorted and filtered result view. With QUILLFEN_SEARCH_SCREENSHOT
// naming a file the picture is saved there (tools/screenshot-search.sh runs it under a virtual X server).
class TestSearchScreenshot final : public QObject
{
    Q_OBJECT

    // One client for the run: the store's types are declared once.
    std::unique_ptr<Client> mp_client;

private slots:
    void initTestCase() { mp_client = std::make_unique<Client>(); }
    void cleanupTestCase() { mp_client.reset(); }

    void GroupedResultsAreDrawn()
    {
        Client& l_client = *mp_client;
        SearchForm& l_form = l_client.Form();
        l_form.resize(1100, 520);
        l_form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_form));

        unsigned int l_token = 0;
        SearchResultsForm* lp_view = l_client.OpenSearch(QStringLiteral("lackluster container"), &l_token);
        Client::Receive(l_token,
                        Answer{QStringLiteral("mara"),
                               true,
                               48230,
                               0,
                               {{"Music\\Lackluster\\Container (2004)", "01 - Container.mp3", 8123456, 320, "cbr"},
                                {"Music\\Lackluster\\Container (2004)", "02 - Lackluster.mp3", 7340032, 320, "cbr"},
                                {"Music\\Lackluster\\Container (2004)", "03 - Outro.mp3", 4404019, 256, "vbr"},
                                {"Music\\Lackluster\\Live", "Container (live).mp3", 9012345, 192, "cbr"}}});
        Client::Receive(l_token, Answer{QStringLiteral("Oskar"),
                                        false,
                                        12800,
                                        3,
                                        {{"shared\\mp3\\lackluster", "lackluster - container.mp3", 6123456, 192, "vbr"},
                                         {"shared\\mp3\\lackluster", "lackluster - blue.mp3", 5023456, 192, "vbr"}}});
        Client::Receive(
            l_token,
            Answer{QStringLiteral("birch"), true, 1536, 0, {{"Downloads\\container", "container.flac", 31234567}}});
        Client::Receive(l_token, Answer{QStringLiteral("quill"),
                                        false,
                                        0,
                                        12,
                                        {{"old\\tapes", "Lackluster Container demo.mp3", 3000000, 128, "cbr"}}});
        lp_view->Sort();
        lp_view->filterEdit()->setText(QStringLiteral("-live"));
        // Runs the event loop for 50 ms, so that work the filter edit posts or puts on a short
        // timer can finish before the rows are counted.
        QTest::qWait(50);

        QTreeWidget* lp_tree = lp_view->searchResults();
        // The word "live" occurs in one of mara's four files, in its folder and its name, and in
        // no other user's. She keeps three files, so four users still give four top-level rows.
        QCOMPARE(lp_tree->topLevelItemCount(), 4);
        QCOMPARE(lp_tree->topLevelItem(0)->text(0), QStringLiteral("mara"));

        const QPixmap l_picture = l_form.grab();
        QVERIFY(!l_picture.isNull());
        // An unset variable reads as an empty string: the form is still drawn and the picture
        // checked, and only the saving is left out.
        const QString l_path = qEnvironmentVariable("QUILLFEN_SEARCH_SCREENSHOT");
        if (!l_path.isEmpty())
            QVERIFY(l_picture.save(l_path, "PNG"));
    }

    // A hundred users each sharing the same twenty-track album, of 1 to 40 GB a file, whose names
    // differ only at their end, drawn at both window sizes when QUILLFEN_LARGE_SCREENSHOTS names where.
    void LargeResultsAtBothSizes()
    {
        if (qEnvironmentVariableIsEmpty("QUILLFEN_LARGE_SCREENSHOTS"))
            QSKIP("no large pictures asked for");
        Client& l_client = *mp_client;
        SearchForm& l_form = l_client.Form();
        unsigned int l_token = 0;
        SearchResultsForm* lp_view = l_client.OpenSearch(QStringLiteral("harbour lighthouse"), &l_token);
        constexpr qint64 kGigabyte = 1073741824LL;
        // The answers point at their texts until they are received.
        std::deque<std::string> l_texts;
        for (int l_user = 0; l_user < 100; ++l_user) {
            // The values vary by user. User 10 is "quillsearch_user_010" with false (10 % 3 is 1),
            // 900000 + 975310 = 1875310 and 10 % 7 * 1234 = 3702.
            Answer l_answer{QStringLiteral("quillsearch_user_%1").arg(l_user, 3, 10, QLatin1Char('0')),
                            l_user % 3 == 0,
                            900000 + l_user * 97531,
                            l_user % 7 * 1234,
                            {}};
            for (int l_file = 0; l_file < AlbumNames::kTrackCount; ++l_file) {
                // With twenty tracks a user the files number 0 to 1999, so sizes run from 1 GB to
                // just under 40. Multiplying comes before dividing, as 39 / 2000 alone would be 0,
                // and the 64-bit kGigabyte gives the product, up to about 8.4e13, room. The last
                // term adds a few bytes a track.
                const qint64 l_size = kGigabyte + (l_user * 20 + l_file) * 39 * kGigabyte / 2000 + l_file * 7919;
                l_texts.push_back(AlbumNames::FolderName(l_user % 2 + 1).toStdString());
                // A deque's push_back leaves its existing strings where they are, so pointers
                // taken here outlast later additions. A growing vector could move them, and short
                // texts stored inside the string objects would move too.
                const char* lp_folder = l_texts.back().c_str();
                l_texts.push_back(AlbumNames::TrackName(l_file, l_user % 2 + 1).toStdString());
                l_answer.m_files.push_back({lp_folder, l_texts.back().c_str(), l_size, 320, "cbr"});
            }
            Client::Receive(l_token, l_answer);
        }
        lp_view->Sort();
        l_form.findChild<QTabWidget*>(QStringLiteral("searchTabControl"))->setCurrentWidget(lp_view);
        const QString l_failure = SaveAtBothSizes(l_form);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
    }

    // A search nobody answered, once its time for first answers has passed ("-none" added), and one
    // made while not connected ("-offline"), drawn at both window sizes when QUILLFEN_LARGE_SCREENSHOTS
    // names where.
    void NoResultsAndNotSentAtBothSizes()
    {
        const QByteArray l_prefix = qgetenv("QUILLFEN_LARGE_SCREENSHOTS");
        if (l_prefix.isEmpty())
            QSKIP("no large pictures asked for");
        Client& l_client = *mp_client;
        SearchForm& l_form = l_client.Form();
        auto* const lp_tabs = l_form.findChild<QTabWidget*>(QStringLiteral("searchTabControl"));
        SearchResultsForm* lp_view = l_client.OpenSearch(QStringLiteral("zyxxy quartet bootleg"));
        lp_view->OnAnswerWaitOver();
        lp_tabs->setCurrentWidget(lp_view);
        qputenv("QUILLFEN_LARGE_SCREENSHOTS", l_prefix + "-none");
        QString l_failure = SaveAtBothSizes(l_form);
        // The probe has to say false while the search is opened, as that is when it is made
        // unconnected. It goes back to true at once, so that later searches are not affected.
        ServerReach::SetProbe([] { return false; });
        lp_view = l_client.OpenSearch(QStringLiteral("kind of blue"));
        ServerReach::SetProbe([] { return true; });
        lp_tabs->setCurrentWidget(lp_view);
        qputenv("QUILLFEN_LARGE_SCREENSHOTS", l_prefix + "-offline");
        if (l_failure.isEmpty())
            l_failure = SaveAtBothSizes(l_form);
        // The variable is put back before the check, because a failing QVERIFY2 returns at once.
        // That is also why the first failure is kept in l_failure and not checked where it occurs.
        qputenv("QUILLFEN_LARGE_SCREENSHOTS", l_prefix);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
    }
};

QTEST_MAIN(TestSearchScreenshot)
#include "tst_SearchScreenshot.moc"
