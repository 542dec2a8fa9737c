/*
 * Feeds searches to the shared receivedSearchesForm and reads its tree widget back. Searches come
 * in two ways: through the SearchProcessed signal of sharedFoldersManager, as in real use, or by
 * calling OnSearchProcessed directly. Pausing goes through the tool bar's ActionTriggered signal.
 * The form outlives the single tests, so cleanup empties the list between them, and a test that
 * pauses has to resume.
 */
#include <QLabel>
#include <QStackedWidget>
#include <QtTest>

#include "tests/support/CutNames.h"
#include "tests/ui/search/SearchTesting.h"
#include "toolkit/CutTextToolTips.h"
#include "toolkit/ActionSetToolBar.h"
#include "ui/search/ReceivedSearchesForm.h"
#include "ui_ReceivedSearchesForm.h"

using namespace SearchTesting;

// The list of other users' searches: newest first, at most 500, "Match" in green, and a pause that
// drops what arrives meanwhile.
class TestReceivedSearches final : public QObject
{
    Q_OBJECT

    std::unique_ptr<ActionSetToolBar> mp_actionBar;
    std::unique_ptr<Client> mp_client;

    QTreeWidget* List() { return receivedSearchesForm->Ui()->searchList; }

private slots:
    void initTestCase()
    {
        // The tool bar is made before the client and released after it, so it is there for the
        // client's whole life.
        mp_actionBar = std::make_unique<ActionSetToolBar>();
        mp_client = std::make_unique<Client>();
        QVERIFY(receivedSearchesForm != nullptr);
    }

    void cleanupTestCase()
    {
        mp_client.reset();
        mp_actionBar.reset();
    }

    // Clearing removes the rows but keeps the header, which the column checks rely on. It does not
    // touch the paused state.
    void cleanup() { List()->clear(); }

    void ShowsWhatTheSharesProcessed()
    {
        QCOMPARE(List()->headerItem()->text(0), QString("Search"));
        QCOMPARE(List()->headerItem()->text(1), QString("Match"));
        // The designed 320 pixels, widened for a font wider than the design's.
        QVERIFY(List()->columnWidth(0) >= 320);
        emit sharedFoldersManager->SearchProcessed(QStringLiteral("blue train"), true);
        emit sharedFoldersManager->SearchProcessed(QStringLiteral("nothing here"), false);
        // The same search twice in a row must give two rows, not one.
        emit sharedFoldersManager->SearchProcessed(QStringLiteral("nothing here"), false);
        QCOMPARE(Texts(TopLevelRows(List()), 0), QStringList({"nothing here", "nothing here", "blue train"}));
        QCOMPARE(Texts(TopLevelRows(List()), 1), QStringList({"", "", "Match"}));
        // The first search sent has sunk to row 2 by now; its colour sits on the Match column.
        QCOMPARE(List()->topLevelItem(2)->foreground(1).color(), QColor("#005500"));
        // Arriving rows must not make themselves the current one.
        QVERIFY(List()->currentItem() == nullptr);
    }

    // Searches of more than 80 characters, alike but for their end, read whole in the default window
    // and filling the screen: the match marks keep a narrow column, the searches the rest.
    void LongSearchesReadWhole_data() { CutNames::WindowSizes(); }

    void LongSearchesReadWhole()
    {
        QFETCH(QSize, window);
        // This start has 78 characters, so each search with its four digits has 82.
        const QString l_start =
            QStringLiteral("dawn chorus field recordings from the marsh at first light, north shore, take ");
        emit sharedFoldersManager->SearchProcessed(l_start + "0001", true);
        emit sharedFoldersManager->SearchProcessed(l_start + "0002", false);
        // The page shown in the Search tab's window, as the user opens it.
        for (QWidget* lp_page = receivedSearchesForm; lp_page->parentWidget() != nullptr;
             lp_page = lp_page->parentWidget()) {
            // A QTabWidget keeps its pages in an inner QStackedWidget, so this walk brings tab
            // pages to the front too. A page left behind would not be laid out at the window's
            // size.
            if (auto* lp_pages = qobject_cast<QStackedWidget*>(lp_page->parentWidget()))
                lp_pages->setCurrentWidget(lp_page);
        }
        QWidget* const lp_window = receivedSearchesForm->window();
        lp_window->resize(window);
        lp_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(lp_window));
        // Lets waiting resize and layout events run before widths are measured.
        QCoreApplication::processEvents();
        QStringList l_cut;
        for (int l_row = 0; l_row < 2; ++l_row) {
            const QModelIndex l_cell = CutNames::CellIndex(*List(), List()->topLevelItem(l_row), 0);
            QVERIFY(l_cell.isValid());
            // Cut rows are collected instead of failed at once, because a failed check leaves the
            // function and the window would stay open.
            if (CutTextToolTips::IsCut(List(), l_cell))
                l_cut << QStringLiteral("%1 cut at %2 px").arg(l_cell.data().toString()).arg(List()->columnWidth(0));
        }
        // Read while the window still has its tested size; the verdicts come after hiding.
        const int l_match = List()->columnWidth(1);
        lp_window->hide();
        QVERIFY2(l_cut.isEmpty(), qPrintable(l_cut.join('\n')));
        QVERIFY2(l_match < 100, qPrintable(QString::number(l_match)));
    }

    // While none came, the page says what comes there and when.
    void TheEmptyListSaysWhatItIsFor()
    {
        auto* const lp_hint = receivedSearchesForm->findChild<QLabel*>("receivedSearchesHintLabel");
        QVERIFY(lp_hint != nullptr);
        QVERIFY(List()->viewport()->isAncestorOf(lp_hint));
        // isHidden asks about the label itself. isVisible would also be false just because the
        // form's window is not shown.
        QVERIFY(!lp_hint->isHidden());
        QVERIFY(lp_hint->text().contains("searches other users send"));
        receivedSearchesForm->OnSearchProcessed(QStringLiteral("blue train"), false);
        QVERIFY(lp_hint->isHidden());
        // The hint has to follow the list's contents, not merely the first arrival.
        List()->clear();
        QVERIFY(!lp_hint->isHidden());
    }

    void KeepsTheNewest500()
    {
        // With 501 arrivals the oldest, "1", falls out: "501" is at row 0 and "2" at row 499.
        for (int l_number = 1; l_number <= 501; ++l_number)
            receivedSearchesForm->OnSearchProcessed(QString::number(l_number), false);
        QCOMPARE(List()->topLevelItemCount(), 500);
        QCOMPARE(List()->topLevelItem(0)->text(0), QString("501"));
        QCOMPARE(List()->topLevelItem(499)->text(0), QString("2"));
    }

    void PauseDropsWhatArrives()
    {
        receivedSearchesForm->OnSearchProcessed(QStringLiteral("before"), false);
        // The same action name sent for another widget, the wish list, must leave this form
        // running.
        receivedSearchesForm->OnActionTriggered(mp_client->Form().WishList(), QStringLiteral("pause_unpause"));
        QVERIFY(!receivedSearchesForm->IsPaused());
        emit actionBar->ActionTriggered(receivedSearchesForm, QStringLiteral("pause_unpause"));
        QVERIFY(receivedSearchesForm->IsPaused());
        QCOMPARE(actionBar->WidgetActionText(receivedSearchesForm, "pause_unpause"), QString("Resume"));
        // Dropped although it matches, and not kept for later: after resuming, the list goes from
        // "before" straight to "after".
        receivedSearchesForm->OnSearchProcessed(QStringLiteral("while paused"), true);
        emit actionBar->ActionTriggered(receivedSearchesForm, QStringLiteral("pause_unpause"));
        QCOMPARE(actionBar->WidgetActionText(receivedSearchesForm, "pause_unpause"), QString("Pause"));
        receivedSearchesForm->OnSearchProcessed(QStringLiteral("after"), false);
        QCOMPARE(Texts(TopLevelRows(List()), 0), QStringList({"after", "before"}));
    }
};

QTEST_MAIN(TestReceivedSearches)
#include "tst_ReceivedSearches.moc"
