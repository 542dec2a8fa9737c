// The Transfers tab before and after the client's transfers are loaded: nothing is listed before,
// then the saved downloads in their order, and one announced later joins its user's rows. The only
// test whose client is not loaded at its start.
#include <QtTest>

#include "tests/ui/transfers/TransfersTesting.h"
#include "transfers/TransferQueueManager.h"

using namespace TransfersTesting;

class TestTransfersFormLoad final : public QObject, private TransfersFormPage
{
    Q_OBJECT

private slots:
    void initTestCase() { StartClient(false); }
    void cleanupTestCase() { mp_client.reset(); }
    void cleanup() { mp_client->Clear(); }

    void SavedDownloadsAppearAfterTheLoadInDownloadOrder()
    {
        mp_client->Download("bob", "music\\albums\\live", "a.mp3", 10, "queued");
        mp_client->Download("alice", "docs", "b.txt", 10, "complete");
        mp_client->Download("bob", "music\\albums\\live", "c.mp3", 10, "queued");
        mp_client->Download("bob", "music\\other", "d.mp3", 10, "queued");
        // Saved without an order: never listed.
        const ItemPtr l_unordered = d["download_entry"]->NewItem();
        l_unordered += d["user"]->GetItem(Value("carol"));
        l_unordered += d["file_name"]->GetItem(Value("e.mp3"));
        l_unordered += d["remote_folder"]->GetItem(Value("x"));
        l_unordered += d["file_size"]->GetItem(Value(5));
        QCOMPARE(Downloads()->topLevelItemCount(), 0);

        emit transferQueueManager->TransfersLoaded();
        QCOMPARE(Outline(Downloads()), QStringList({"bob", "  live/albums/music", "    a.mp3", "    c.mp3",
                                                    "  other/music", "    d.mp3", "alice", "  docs", "    b.txt"}));
        QVERIFY(Downloads()->topLevelItem(0)->isExpanded());
        QVERIFY(Downloads()->topLevelItem(0)->child(0)->isExpanded());
        // One announced later joins its user's rows at the end.
        mp_client->Download("alice", "docs", "f.txt", 0, "queued");
        QCOMPARE(Outline(Downloads()).mid(6), QStringList({"alice", "  docs", "    b.txt", "    f.txt"}));
        // A file of 0 bytes shows an empty size.
        QCOMPARE(Downloads()->topLevelItem(1)->child(0)->child(1)->text(TransfersForm::ColumnSize), QString());
    }
};

QTEST_MAIN(TestTransfersFormLoad)
#include "tst_TransfersFormLoad.moc"
