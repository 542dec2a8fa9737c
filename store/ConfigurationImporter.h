#pragma once

#include <QString>

#include <set>
#include <string>

class InputStream;

// Brings the user list of the network's older client ("hotlist.cfg") into the store.
class ConfigurationImporter final
{
public:
    ConfigurationImporter() = delete;

    // Reads the whole file, then puts every name on the user list. False when the file cannot be
    // opened, ends early or holds a count or length out of bounds; the store is then untouched.
    // Users already on the list keep their list entry, and with it their groups; empty names are
    // skipped.
    static bool ImportUserList(const QString& i_path);

    // The file's content: a count and that many names, each bounded as every stream length is.
    // Names are cut at their first zero byte and collapse into ascending byte order; empty ones
    // are left out. On false o_names holds nothing usable.
    static bool ReadUserList(InputStream& io_stream, std::set<std::string>& o_names);
};
