#include "store/Store.h"

#include <QtTest>

#include <memory>

// Garbage collection over small graphs described as text. Types: "root" (primacy 0), "pass" and
// "pass2" (1), "leaf" (2), "flag" (1, value-less, one item shared), "owner" (0) and "owned"
// (0, owned by "owner"). An item is "type:value" ("flag" alone for the flag); a line "a b"
// connects two items, a line "a" just makes one.
class TestGarbageCollection final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Data> mp_store;

    ItemPtr Item(const QString& i_name)
    {
        const QString l_type = i_name.section(':', 0, 0);
        Type* const lp_type = mp_store->GetType(l_type.toStdString());
        if (lp_type->IsNull())
            return lp_type->GetGlobalNullItem();
        return lp_type->NewItem(Value(i_name.section(':', 1)));
    }

    void Build(const QStringList& i_lines)
    {
        for (const QString& l_line : i_lines) {
            const QStringList l_ends = l_line.split(' ');
            const ItemPtr l_first = Item(l_ends[0]);
            if (l_ends.size() == 2)
                l_first += Item(l_ends[1]);
        }
    }

    // Every item left, as "type:value", types in name order, items in identity order.
    QStringList Remaining() const
    {
        QStringList l_items;
        Data::TypeMap l_types;
        mp_store->GetTypes(l_types);
        for (const auto& l_type : l_types) {
            for (const ItemPtr& l_item : l_type.second->GetItems())
                l_items << QString::fromStdString(l_type.first) +
                               (l_type.second->IsNull() ? "" : ":" + l_item.AsString());
        }
        return l_items;
    }

private slots:
    void init()
    {
        mp_store.reset(new Data);
        Type* const lp_root = mp_store->NewType("root", PrimacyRoot, false, true);
        Type* const lp_pass = mp_store->NewType("pass", PrimacyPassing, false, true);
        Type* const lp_pass2 = mp_store->NewType("pass2", PrimacyPassing, false, true);
        Type* const lp_leaf = mp_store->NewType("leaf", PrimacyLeaf, false, true);
        Type* const lp_flag = mp_store->NewType("flag", PrimacyPassing, true, false);
        Type* const lp_owner = mp_store->NewType("owner", PrimacyRoot, false, true);
        Type* const lp_owned = mp_store->NewType("owned", PrimacyRoot, false, true);
        lp_root->RelateToType(lp_pass, Many, Many);
        lp_root->RelateToType(lp_leaf, Many, Many);
        lp_root->RelateToType(lp_flag, Many, One);
        lp_pass->RelateToType(lp_pass2, Many, Many);
        lp_leaf->RelateToType(lp_pass2, Many, Many);
        lp_owner->RelateToType(lp_owned, Many, Many, true);
        lp_owned->RelateToType(lp_pass, Many, Many);
    }

    void cleanup() { mp_store.reset(); }

    void collection_data()
    {
        QTest::addColumn<QStringList>("graph");
        QTest::addColumn<QStringList>("removeFirst");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QStringList>("remaining");

        QTest::newRow("empty store") << QStringList() << QStringList() << 0 << QStringList();
        QTest::newRow("a lone root stays") << QStringList{"root:r"} << QStringList() << 0 << QStringList{"root:r"};
        QTest::newRow("an orphaned primacy-1 pair goes")
            << QStringList{"root:r", "pass:p pass2:q"} << QStringList() << 2 << QStringList{"root:r"};
        QTest::newRow("reached through primacy 1 stays")
            << QStringList{"root:r pass:p", "pass:p pass2:q"} << QStringList() << 0
            << QStringList{"pass:p", "pass2:q", "root:r"};
        QTest::newRow("primacy 2 is kept but passes nothing on")
            << QStringList{"root:r leaf:l", "leaf:l pass2:q"} << QStringList() << 1 << QStringList{"leaf:l", "root:r"};
        QTest::newRow("a shared flag stays while a root reaches it")
            << QStringList{"root:a flag", "root:b flag"} << QStringList{"root:a"} << 0 << QStringList{"flag", "root:b"};
        QTest::newRow("a flag no root reaches goes")
            << QStringList{"root:a flag"} << QStringList{"root:a"} << 1 << QStringList();
        QTest::newRow("an owned root without its owner goes, and what hangs from it")
            << QStringList{"owner:o owned:x", "owned:x pass:p", "root:r"} << QStringList{"owner:o"} << 2
            << QStringList{"root:r"};
        QTest::newRow("an owned root with its owner stays")
            << QStringList{"owner:o owned:x", "owned:x pass:p"} << QStringList() << 0
            << QStringList{"owned:x", "owner:o", "pass:p"};
    }

    void collection()
    {
        QFETCH(QStringList, graph);
        QFETCH(QStringList, removeFirst);
        QFETCH(int, removed);
        QFETCH(QStringList, remaining);

        Build(graph);
        for (const QString& l_name : removeFirst)
            Item(l_name).Remove();
        QCOMPARE(mp_store->RemoveDisconnectedItems(), removed);
        QCOMPARE(Remaining(), remaining);
        // A second pass finds nothing more.
        QCOMPARE(mp_store->RemoveDisconnectedItems(), 0);
    }

    // Owner, owned, owned by the owned (a search, its result sets, their results): gone within two
    // passes of the owner's removal.
    void ownershipChainEmptiesWithinTwoPasses()
    {
        Type* const lp_owned = mp_store->GetType("owned");
        Type* const lp_result = mp_store->NewType("result", PrimacyRoot, false, true);
        lp_owned->RelateToType(lp_result, Many, Many, true);
        Build({"owner:o owned:x"});
        Item("owned:x") += lp_result->NewItem("hit");
        Item("owner:o").Remove();
        const int l_removed = mp_store->RemoveDisconnectedItems() + mp_store->RemoveDisconnectedItems();
        QCOMPARE(l_removed, 2);
        QCOMPARE(Remaining(), QStringList());
    }

    // Removal handlers that remove and create items during the pass: items removed meanwhile are
    // skipped, new ones stay, and nothing freed is touched (the sanitizers watch).
    void handlersChangingTheStoreDuringCollection()
    {
        class Remover final : public DataHandler
        {
        public:
            explicit Remover(Data* ip_store)
                : mp_store(ip_store)
            {}
            void OnRemoved(ItemPtr i_item)
            {
                if (i_item.AsString() != "p")
                    return;
                mp_store->GetType("pass2")->GetItem("q").Remove();
                mp_store->GetType("root")->NewItem("born");
                // Asked for inside the running one: does nothing.
                m_nested = mp_store->RemoveDisconnectedItems();
            }
            Data* mp_store;
            int m_nested = -1;
        };
        Build({"pass:p pass2:q", "root:r"});
        Remover l_remover(mp_store.get());
        mp_store->ItemRemovedEvent().AddHandler(new EventHandler<Remover, ItemPtr>(&l_remover, &Remover::OnRemoved));
        QCOMPARE(mp_store->RemoveDisconnectedItems(), 1);
        QCOMPARE(l_remover.m_nested, 0);
        QCOMPARE(Remaining(), (QStringList{"root:r", "root:born"}));
    }

    // A long chain is walked without running the stack out.
    void longChainIsMarked()
    {
        Type* const lp_pass = mp_store->GetType("pass");
        Type* const lp_pass2 = mp_store->GetType("pass2");
        ItemPtr l_previous = mp_store->GetType("root")->NewItem("r");
        l_previous += lp_pass->NewItem(0);
        l_previous = lp_pass->NewItem(0);
        const int l_length = 100000;
        for (int l_index = 1; l_index < l_length; ++l_index) {
            const ItemPtr l_next = (l_index % 2 ? lp_pass2 : lp_pass)->NewItem(l_index);
            l_previous += l_next;
            l_previous = l_next;
        }
        QCOMPARE(mp_store->RemoveDisconnectedItems(), 0);
        l_previous += lp_pass->NewItem("tail");
        mp_store->GetType("root")->GetItem("r").Remove();
        QCOMPARE(mp_store->RemoveDisconnectedItems(), l_length + 1);
    }
};

QTEST_GUILESS_MAIN(TestGarbageCollection)
#include "tst_GarbageCollection.moc"
