#include <QLabel>
#include <QtTest>

#include "tests/ui/search/SearchTesting.h"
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
        mp_actionBar = std::make_unique<ActionSetToolBar>();
        mp_client = std::make_unique<Client>();
        QVERIFY(receivedSearchesForm != nullptr);
    }

    void cleanupTestCase()
    {
        mp_client.reset();
        mp_actionBar.reset();
    }

    void cleanup() { List()->clear(); }

    void ShowsWhatTheSharesProcessed()
    {
        QCOMPARE(List()->headerItem()->text(0), QString("Search"));
        QCOMPARE(List()->headerItem()->text(1), QString("Match"));
        // The designed 320 pixels, widened for a font wider than the design's.
        QVERIFY(List()->columnWidth(0) >= 320);
        emit sharedFoldersManager->SearchProcessed(QStringLiteral("blue train"), true);
        emit sharedFoldersManager->SearchProcessed(QStringLiteral("nothing here"), false);
        emit sharedFoldersManager->SearchProcessed(QStringLiteral("nothing here"), false);
        QCOMPARE(Texts(TopLevelRows(List()), 0), QStringList({"nothing here", "nothing here", "blue train"}));
        QCOMPARE(Texts(TopLevelRows(List()), 1), QStringList({"", "", "Match"}));
        QCOMPARE(List()->topLevelItem(2)->foreground(1).color(), QColor("#005500"));
        QVERIFY(List()->currentItem() == nullptr);
    }

    // While none came, the page says what comes there and when.
    void TheEmptyListSaysWhatItIsFor()
    {
        auto* const lp_hint = receivedSearchesForm->findChild<QLabel*>("receivedSearchesHintLabel");
        QVERIFY(lp_hint != nullptr);
        QVERIFY(List()->viewport()->isAncestorOf(lp_hint));
        QVERIFY(!lp_hint->isHidden());
        QVERIFY(lp_hint->text().contains("searches other users send"));
        receivedSearchesForm->OnSearchProcessed(QStringLiteral("blue train"), false);
        QVERIFY(lp_hint->isHidden());
        List()->clear();
        QVERIFY(!lp_hint->isHidden());
    }

    void KeepsTheNewest500()
    {
        for (int l_number = 1; l_number <= 501; ++l_number)
            receivedSearchesForm->OnSearchProcessed(QString::number(l_number), false);
        QCOMPARE(List()->topLevelItemCount(), 500);
        QCOMPARE(List()->topLevelItem(0)->text(0), QString("501"));
        QCOMPARE(List()->topLevelItem(499)->text(0), QString("2"));
    }

    void PauseDropsWhatArrives()
    {
        receivedSearchesForm->OnSearchProcessed(QStringLiteral("before"), false);
        receivedSearchesForm->OnActionTriggered(mp_client->Form().WishList(), QStringLiteral("pause_unpause"));
        QVERIFY(!receivedSearchesForm->IsPaused());
        emit actionBar->ActionTriggered(receivedSearchesForm, QStringLiteral("pause_unpause"));
        QVERIFY(receivedSearchesForm->IsPaused());
        QCOMPARE(actionBar->WidgetActionText(receivedSearchesForm, "pause_unpause"), QString("Resume"));
        receivedSearchesForm->OnSearchProcessed(QStringLiteral("while paused"), true);
        emit actionBar->ActionTriggered(receivedSearchesForm, QStringLiteral("pause_unpause"));
        QCOMPARE(actionBar->WidgetActionText(receivedSearchesForm, "pause_unpause"), QString("Pause"));
        receivedSearchesForm->OnSearchProcessed(QStringLiteral("after"), false);
        QCOMPARE(Texts(TopLevelRows(List()), 0), QStringList({"after", "before"}));
    }
};

QTEST_MAIN(TestReceivedSearches)
#include "tst_ReceivedSearches.moc"
