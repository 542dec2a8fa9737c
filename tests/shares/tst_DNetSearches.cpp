// Searches that come down the distributed search tree reach the shared folders manager and are
// answered like the ones the server relays.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "peers/dnet/DNetManager.h"
#include "peers/PeerMessenger.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/NeighbourTypes.h"
#include "tests/support/ServerBytes.h"
#include "tests/support/UnsentPeerMessages.h"

#include <memory>

namespace {

using namespace ServerBytes;

// A distributed message as the server's code 93 carries it, the stream standing at its code.
MemStream Relayed(const QByteArray& i_message)
{
    MemStream l_stream;
    l_stream.WriteBuffer(i_message.constData(), static_cast<size_t>(i_message.size()));
    return l_stream;
}

// The operands are joined in wire order: the code 3 as one byte, a 32-bit number, the asking user,
// the token, then the text. Moving one would make the reader take the later fields from the wrong
// bytes.
QByteArray SearchRequest(const QByteArray& i_user, quint32 i_token, const QByteArray& i_text)
{
    return Byte(3) + UInt32(49) + String(i_user) + UInt32(i_token) + String(i_text);
}

}

class TestDNetSearches final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<PeerMessenger> mp_messenger;
    std::unique_ptr<DNetManager> mp_dnetManager;
    QObject m_owner;
    // A child of m_owner, yet cleanupTestCase() deletes it by hand; a deleted QObject leaves its
    // parent's list, so it is not deleted twice.
    SharedFoldersManager* mp_shares = nullptr;
    QTemporaryDir m_tree;

private slots:
    void initTestCase()
    {
        mp_dataSaver = std::make_unique<DataSaver>();
        TestSupport::DeclareNeighbourTypes();
        mp_messenger = std::make_unique<PeerMessenger>();
        mp_dnetManager = std::make_unique<DNetManager>();
        mp_shares = new SharedFoldersManager(&m_owner);
        // OwnSearchComingBackIsIgnored() relies on this name: a search from "alice" is the user's
        // own, one from "dora" is not.
        Settings::Write(SettingKey::Username, Value("alice"));
        const QString l_music = m_tree.path() + "/Music";
        QVERIFY(QDir().mkpath(l_music));
        QFile l_file(l_music + "/Blue Harbour.mp3");
        // The file is closed before its folder is shared, so its name and four bytes are on disk
        // by then.
        QVERIFY(l_file.open(QIODevice::WriteOnly) && l_file.write("xxxx") == 4);
        l_file.close();
        mp_shares->AddSharedFolder(l_music).NewItem("shared_public");
    }

    void cleanupTestCase()
    {
        // Goes in the reverse of the order of making. Left to m_owner, it would outlive the
        // messenger, the tree's manager and the data saver.
        delete mp_shares;
        mp_dnetManager.reset();
        mp_messenger.reset();
        mp_dataSaver.reset();
    }

    // Runs before each test. Without it the answer that TreeSearchIsAnswered() leaves for dora
    // would still be there when the next test expects none.
    void init() { d["unsent_message"]->GetItems().Remove(); }

    void TreeSearchIsAnswered()
    {
        QSignalSpy l_processed(mp_shares, &SharedFoldersManager::SearchProcessed);
        MemStream l_message = Relayed(SearchRequest("dora", 5, "blue harbour"));

        mp_dnetManager->OnDNetMessage(l_message);

        // Checked with no wait for the event loop: the search must be handled before
        // OnDNetMessage() returns.
        QCOMPARE(l_processed.count(), 1);
        QCOMPARE(l_processed.first().at(0).toString(), QStringLiteral("blue harbour"));
        QCOMPARE(l_processed.first().at(1).toBool(), true);
        const QList<QByteArray> l_sent = TestSupport::UnsentPeerMessages(QStringLiteral("dora"));
        QCOMPARE(l_sent.size(), 1);
        // Just the leading 32-bit number of the queued message is compared, not the files it
        // lists.
        QVERIFY(l_sent.first().startsWith(UInt32(9)));
    }

    void TreeSearchWithoutMatchIsReportedUnanswered()
    {
        QSignalSpy l_processed(mp_shares, &SharedFoldersManager::SearchProcessed);
        MemStream l_message = Relayed(SearchRequest("dora", 6, "nothing here"));

        mp_dnetManager->OnDNetMessage(l_message);

        // A search without a match still emits the signal, once, with false as its second
        // argument; it is the peer who hears nothing.
        QCOMPARE(l_processed.count(), 1);
        QCOMPARE(l_processed.first().at(1).toBool(), false);
        QVERIFY(TestSupport::UnsentPeerMessages(QStringLiteral("dora")).isEmpty());
    }

    void OwnSearchComingBackIsIgnored()
    {
        QSignalSpy l_processed(mp_shares, &SharedFoldersManager::SearchProcessed);
        // The text is the one that matches in TreeSearchIsAnswered(), so the silence can come from
        // the user name alone.
        MemStream l_message = Relayed(SearchRequest("alice", 7, "blue harbour"));

        mp_dnetManager->OnDNetMessage(l_message);

        QCOMPARE(l_processed.count(), 0);
        QVERIFY(TestSupport::UnsentPeerMessages(QStringLiteral("alice")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDNetSearches)
#include "tst_DNetSearches.moc"
