#include "store/ConfigurationImporter.h"

#include "store/graph/Data.h"
#include "store/streams/InputStream.h"
#include "store/streams/QFileStreamer.h"

#include <QFile>

namespace {

// Declared by the server connection's schema.
constexpr char kUserType[] = "user";
constexpr char kInUserListType[] = "in_user_list";

}

bool ConfigurationImporter::ReadUserList(InputStream& io_stream, std::set<std::string>& o_names)
{
    // A set of byte strings is exactly the file's layout; the count is refused above the stream
    // limit, and a negative one, read as unsigned, lands above it too.
    if (!io_stream.Read(o_names))
        return false;
    // A user without a name cannot be looked up or messaged; it would only clutter the list.
    o_names.erase(std::string());
    return true;
}

bool ConfigurationImporter::ImportUserList(const QString& i_path)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::ReadOnly))
        return false;

    // Everything is read before the first store change, so a bad file changes nothing.
    std::set<std::string> l_names;
    {
        QFileStreamer l_streamer(l_file);
        if (!ReadUserList(l_streamer, l_names))
            return false;
    }
    l_file.close();

    Type* lp_users = d.GetType(kUserType);
    Type* lp_listEntries = d.GetType(kInUserListType);
    for (const std::string& l_name : l_names) {
        // The groups hang from the user's list entry: a new entry would silently drop them.
        const ItemPtr l_known = lp_users->HasItem(l_name);
        if (l_known.IsNotNull() && l_known.IsConnected(kInUserListType))
            continue;
        const ItemPtr l_entry = lp_listEntries->NewItem();
        const ItemPtr l_user = lp_users->GetItem(l_name);
        l_user += l_entry;
    }
    return true;
}
