// Drives the data-file reader with untrusted bytes against a small set of types. A file that reads
// must restore into a fresh store, dump, restore again and dump to the same bytes; one that does
// not read must leave the store as it was. Path handlers and a garbage collection run over whatever
// was restored.

#include "store/Store.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

class Watcher final : public DataHandler
{
public:
    void OnMatch(ItemPtr i_root)
    {
        if (i_root.IsNull())
            std::abort();
        ++m_calls;
    }
    int m_calls = 0;
};

// Short names, so that the fuzzer finds them.
std::unique_ptr<Data> NewStore()
{
    std::unique_ptr<Data> lp_store(new Data);
    Type* const lp_a = lp_store->NewType("a", PrimacyRoot, false, true);
    Type* const lp_b = lp_store->NewType("b", PrimacyPassing, false, true);
    Type* const lp_n = lp_store->NewType("n", PrimacyPassing, true, false);
    Type* const lp_m = lp_store->NewType("m", PrimacyLeaf, true, false);
    Type* const lp_s = lp_store->NewType("s", PrimacyPassing, false, true);
    lp_a->RelateToType(lp_b, Many, Many);
    lp_a->RelateToType(lp_n, Many, One);
    lp_b->RelateToType(lp_m, One, One);
    lp_n->RelateToType(lp_m, Many, Many, true);
    lp_s->RelateToType(lp_s, Many, Many);
    lp_s->RelateToType(lp_a, One, Many);
    return lp_store;
}

QByteArray Dump(DataSaver& io_saver)
{
    QBuffer l_buffer;
    l_buffer.open(QIODevice::WriteOnly);
    if (!io_saver.SaveAll(l_buffer))
        std::abort();
    return l_buffer.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    const QByteArray l_bytes(reinterpret_cast<const char*>(ip_data), int(i_size));

    std::unique_ptr<Data> lp_store = NewStore();
    DataSaver l_saver(lp_store.get());
    Watcher l_watcher;
    PathNode* const lp_root = new PathNode(lp_store.get(), "a");
    new PathNode(new PathNode(lp_root, "b", ConnectedCondition), "m", ConnectedTrigger);
    new PathNode(lp_root, "n", NotConnectedTrigger);
    lp_store->AddPathEventHandler(lp_root, new EventHandler<Watcher, ItemPtr>(&l_watcher, &Watcher::OnMatch));
    lp_store->GetType("a")->GetItem("default");
    const QByteArray l_before = Dump(l_saver);

    try {
        l_saver.LoadBytes(l_bytes);
    } catch (const DataLoadFailure&) {
        if (Dump(l_saver) != l_before)
            std::abort();
        return 0;
    }

    const QByteArray l_first = Dump(l_saver);
    std::unique_ptr<Data> lp_again = NewStore();
    DataSaver l_againSaver(lp_again.get());
    try {
        l_againSaver.LoadBytes(l_first);
    } catch (const DataLoadFailure&) {
        std::abort();
    }
    if (Dump(l_againSaver) != l_first)
        std::abort();

    lp_store->RemoveDisconnectedItems();
    if (lp_store->RemoveDisconnectedItems() != 0)
        std::abort();
    return 0;
}
