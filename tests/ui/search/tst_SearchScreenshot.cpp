#include <QtTest>

#include "tests/ui/search/SearchTesting.h"

#include <QLineEdit>
#include <QPixmap>

using namespace SearchTesting;

// Draws the Search tab with a grouped, sorted and filtered result view. With QUILLFEN_SEARCH_SCREENSHOT
// naming a file the picture is saved there (tools/screenshot-search.sh runs it under a virtual X server).
class TestSearchScreenshot final : public QObject
{
    Q_OBJECT

private slots:
    void GroupedResultsAreDrawn()
    {
        Client l_client;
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
        QTest::qWait(50);

        QTreeWidget* lp_tree = lp_view->searchResults();
        QCOMPARE(lp_tree->topLevelItemCount(), 4);
        QCOMPARE(lp_tree->topLevelItem(0)->text(0), QStringLiteral("mara"));

        const QPixmap l_picture = l_form.grab();
        QVERIFY(!l_picture.isNull());
        const QString l_path = qEnvironmentVariable("QUILLFEN_SEARCH_SCREENSHOT");
        if (!l_path.isEmpty())
            QVERIFY(l_picture.save(l_path, "PNG"));
    }
};

QTEST_MAIN(TestSearchScreenshot)
#include "tst_SearchScreenshot.moc"
