// Feeds untrusted bytes to the reader of the older client's user list. Whatever it accepts must
// be a set of non-empty names, none longer than a stream length, none holding a zero byte.

#include "store/ConfigurationImporter.h"
#include "store/streams/MemStream.h"
#include "store/streams/StreamOperations.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    MemStream l_input;
    l_input.WriteBuffer(ip_data, i_size);

    std::set<std::string> l_names;
    if (!ConfigurationImporter::ReadUserList(l_input, l_names))
        return 0;
    if (l_names.size() > StreamOperations::kMaxLength)
        std::abort();
    for (const std::string& l_name : l_names) {
        if (l_name.empty() || l_name.size() > StreamOperations::kMaxLength || l_name.find('\0') != std::string::npos)
            std::abort();
    }
    return 0;
}
