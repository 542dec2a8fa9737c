/*
 * Feeds user-list files, built byte by byte, to the importer and compares the store before and
 * after. The importer is given only a path and works on the global store d, so the types are
 * declared once in initTestCase(), while init() and cleanup() fill and empty the items around each
 * row. Import() checks the resulting list, carol's untouched entry and, for a refused file, that
 * the recorder heard nothing.
 */
#include "store/ConfigurationImporter.h"
#include "store/Store.h"
#include "tests/store/EventRecorder.h"
#include "tests/support/ServerBytes.h"

#include <QtTest>

#include <memory>

namespace {

using ServerBytes::Int32;
using ServerBytes::String;
using ServerBytes::UserListFile;

// A file of i_count names, all empty but the last, which is "zed".
QByteArray ManyNames(qint32 i_count)
{
    // The count comes first, then a length before each name; an empty name is just a zero length.
    // ManyNames(3) gives the count 3, two zero lengths and "zed".
    QByteArray l_file = Int32(i_count);
    for (qint32 l_index = 1; l_index < i_count; ++l_index)
        l_file += Int32(0);
    return l_file + String("zed");
}

}

// The older client's user list: what it adds, what it refuses, and that a refused file and a user
// already on the list are left exactly as they were.
class TestConfigurationImporter final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The user-list corner of the server connection's schema, declared as it declares it.
        Type* lp_user = d.NewType("user", PrimacyRoot, false, true);
        Type* lp_listEntry = d.NewType("in_user_list", PrimacyLeaf, true, true);
        Type* lp_group = d.NewType("user_list_group", PrimacyRoot, false, true);
        // One on both ends gives each user a private list entry, so being on the list means having
        // such an entry.
        lp_user->RelateToType(lp_listEntry, One, One);
        lp_listEntry->RelateToType(lp_group, Many, Many);
        QVERIFY(m_folder.isValid());
    }

    void init()
    {
        // carol is on the list in a group; dave is known (seen online) but not listed.
        m_carolEntry = d["user"]->GetItem("carol").NewItem("in_user_list");
        m_carolEntry += d["user_list_group"]->GetItem("friends");
        d["user"]->GetItem("dave");
        // Made after carol and dave, so the recorded lines hold only what the import does.
        mp_recorder.reset(new EventRecorder(&d));
        mp_recorder->ListenToStore();
    }

    void cleanup()
    {
        // The recorder goes first, as emptying the store would otherwise tell it of each removal.
        mp_recorder.reset();
        d.RemoveAllItems();
    }

    void Import_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("listed");

        const QStringList l_before = {"carol"};
        // 131072 is the longest accepted name and also the highest accepted count; the rows below
        // try each limit and one above it.
        const QByteArray l_longest(131072, 'a');
        const QByteArray l_tooLong(131073, 'a');

        QTest::newRow("count 0") << Int32(0) << true << l_before;
        QTest::newRow("two names") << UserListFile({"bob", "ann"}) << true << QStringList({"ann", "bob", "carol"});
        QTest::newRow("duplicate imported once")
            << UserListFile({"bob", "bob"}) << true << QStringList({"bob", "carol"});
        // The first name is cut to "ann" at its zero byte, so the second is a duplicate only if
        // names are compared after the cut.
        QTest::newRow("cut at zero byte, then a duplicate")
            << UserListFile({QByteArray("ann\0xyz", 7), "ann"}) << true << QStringList({"ann", "carol"});
        QTest::newRow("empty name skipped")
            << UserListFile({"", QByteArray("\0x", 2), "bob"}) << true << QStringList({"bob", "carol"});
        QTest::newRow("known user gets listed") << UserListFile({"dave"}) << true << QStringList({"carol", "dave"});
        QTest::newRow("listed user keeps entry")
            << UserListFile({"carol", "bob"}) << true << QStringList({"bob", "carol"});
        QTest::newRow("bytes after the last name")
            << UserListFile({"bob"}) + "trailing" << true << QStringList({"bob", "carol"});
        QTest::newRow("length 131072") << UserListFile({l_longest}) << true
                                       << QStringList({QString::fromLatin1(l_longest), "carol"});
        // bob is good and comes first, yet must not be listed: the whole file has to pass before
        // anything is added.
        QTest::newRow("length 131073") << UserListFile({"bob", l_tooLong}) << false << l_before;
        // The length is negative when signed and 2147483649 when unsigned. Without its top bit it
        // would be 1 and fit the single byte "x", so a reader that masks the bit would wrongly
        // accept the file.
        QTest::newRow("length with top bit") << Int32(1) + Int32(qint32(0x80000001u)) + "x" << false << l_before;
        // The 131071 empty names count towards the limit although they add nobody.
        QTest::newRow("count 131072") << ManyNames(131072) << true << QStringList({"carol", "zed"});
        QTest::newRow("count 131073") << ManyNames(131073) << false << l_before;
        QTest::newRow("negative count") << Int32(-1) + String("bob") << false << l_before;
        QTest::newRow("empty file") << QByteArray() << false << l_before;
        QTest::newRow("cut in the count") << QByteArray("\1\0", 2) << false << l_before;
        // The second length has only two of its four bytes.
        QTest::newRow("cut in a length") << Int32(2) + String("bob") + QByteArray("\3\0", 2) << false << l_before;
        QTest::newRow("cut in a name") << Int32(2) + String("bob") + Int32(5) + "ab" << false << l_before;
        QTest::newRow("count above the names") << Int32(3) + String("ann") + String("bob") << false << l_before;
    }

    void Import()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, accepted);
        QFETCH(QStringList, listed);

        const QString l_path = WriteFile(file);
        QCOMPARE(ConfigurationImporter::ImportUserList(l_path), accepted);

        QCOMPARE(ListedUsers(), listed);
        QCOMPARE(d["in_user_list"]->ItemCount(), size_t(listed.size()));
        // The groups hang from the list entry, so carol must still have the one she had.
        QCOMPARE(d["user"]->HasItem("carol")["in_user_list"], m_carolEntry);
        QVERIFY(m_carolEntry.IsConnected(d["user_list_group"]->HasItem("friends")));
        // HasItem looks up without creating, so this shows that no empty name became a user.
        QVERIFY(d["user"]->HasItem("").IsNull());
        // No events at all means that a refusal adds nothing, not that it adds and then removes.
        if (!accepted)
            QCOMPARE(mp_recorder->m_lines, QStringList());
    }

    // The list entry is made before the user, and the two are connected last.
    void NewUserIsListedWithEvents()
    {
        QVERIFY(ConfigurationImporter::ImportUserList(WriteFile(UserListFile({"bob"}))));
        QVERIFY(d["user"]->HasItem("bob")["in_user_list"].IsNotNull());
        // The list entry carries no value, so it is written down with an empty name.
        QCOMPARE(mp_recorder->m_lines, QStringList({"store.added()", "store.added(bob)", "store.connected(bob,)"}));
    }

    void MissingFileFails()
    {
        QVERIFY(!ConfigurationImporter::ImportUserList(m_folder.filePath("no-such-hotlist.cfg")));
        QCOMPARE(mp_recorder->m_lines, QStringList());
    }

private:
    QString WriteFile(const QByteArray& i_content)
    {
        const QString l_path = m_folder.filePath("hotlist.cfg");
        // Truncating keeps bytes of an earlier, longer row out of this one. The file is closed
        // when l_file goes out of scope on return, so the content is written out before the
        // importer opens the path.
        QFile l_file(l_path);
        if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate) || l_file.write(i_content) != i_content.size())
            qFatal("cannot write the test file");
        return l_path;
    }

    // Goes from the list entries to their users, so dave, known but not listed, does not appear.
    static QStringList ListedUsers()
    {
        QStringList l_names;
        for (const ItemPtr& l_entry : d["in_user_list"]->GetItems())
            l_names << l_entry["user"].AsString();
        // Sorted because the store's own order is not alphabetical; the expected lists are written
        // in sorted order.
        l_names.sort();
        return l_names;
    }

    QTemporaryDir m_folder;
    ItemPtr m_carolEntry;
    std::unique_ptr<EventRecorder> mp_recorder;
};

QTEST_GUILESS_MAIN(TestConfigurationImporter)
#include "tst_ConfigurationImporter.moc"
