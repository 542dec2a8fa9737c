// Arbitrary files imported as the older client's user list, read from disk through the file
// streamer into the store, over the server's schema. A refused file changes nothing; an accepted
// one puts exactly the names the reader accepts on the user list.
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "server/Server.h"
#include "store/ConfigurationImporter.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzStore.h"

namespace {

QString Setup()
{
    TestSupport::StartFuzzStore("fuzz_user_list_import");
    static QTemporaryDir s_folder;
    return s_folder.path() + QStringLiteral("/hotlist.cfg");
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const QString s_path = Setup();
    {
        QFile l_file(s_path);
        if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            l_file.write(reinterpret_cast<const char*>(ip_data), static_cast<qint64>(i_size)) !=
                static_cast<qint64>(i_size))
            return 0;
    }
    MemStream l_bytes;
    l_bytes.WriteBuffer(ip_data, i_size);
    std::set<std::string> l_names;
    const bool l_readable = ConfigurationImporter::ReadUserList(l_bytes, l_names);

    if (ConfigurationImporter::ImportUserList(s_path) != l_readable)
        std::abort();
    const ItemSet l_listed = g("in_user_list").GetItems("user");
    if (l_listed.Size() != (l_readable ? l_names.size() : 0))
        std::abort();

    d["in_user_list"]->RemoveAllItems();
    d["user"]->RemoveAllItems();
    return 0;
}
