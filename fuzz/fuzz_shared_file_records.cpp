// Arbitrary bytes read as the shared-file records a peer sends (a file, a share list with its
// table, a folder's contents), inflated as a compressed body under a small cap, and read as a
// share list under a small cost bound, whose real heap use must stay within that bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "peers/wire/AttributeTranslationTable.h"
#include "peers/wire/CompressedBody.h"
#include "peers/wire/FileInfo.h"
#include "peers/wire/FileInfoMap.h"
#include "peers/wire/ShareListReader.h"
#include "shares/SharedFolderInfo.h"
#include "store/streams/InputStream.h"
#include "store/streams/MemStream.h"
#include "store/streams/OutputStream.h"
#include "tests/support/PeakMemory.h"

namespace {

// Small enough that a list of a few kilobytes can reach it.
constexpr qint64 kParsedBound = 16 * 1024;
// Beside the entries' estimate: a string read takes its announced length (at most the wire's
// limit) before it knows the bytes are there, and the containers keep some bookkeeping.
constexpr int64_t kSlack = 2 * int64_t(StreamOperations::kMaxLength) + 64 * 1024;

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 1)
        return 0;
    MemStream l_stream;
    l_stream.WriteBuffer(ip_data + 1, i_size - 1);
    switch (ip_data[0] % 5) {
    case 0: {
        FileInfo l_file;
        if (l_stream.Read(l_file)) {
            // What was read writes back.
            MemStream l_out;
            l_out.Write(l_file);
        }
        break;
    }
    case 1: {
        FileInfoMap l_share;
        AttributeTranslationTable l_table;
        if (l_stream.Read(l_share))
            l_stream.Read(l_table);
        break;
    }
    case 2: {
        SharedFolderInfo l_folder;
        l_stream.Read(l_folder);
        break;
    }
    case 3: {
        MemStream l_body;
        CompressedBody::Inflate(l_stream, l_body, 1 << 20);
        break;
    }
    case 4: {
        TestSupport::PeakMemory::Start();
        {
            FileInfoMap l_share;
            ShareListReader::Cost l_cost;
            ShareListReader::Read(l_stream, l_share, l_cost, ShareListReader::kMaxEntries, kParsedBound);
        }
        if (TestSupport::PeakMemory::Stop() > 2 * kParsedBound + kSlack)
            std::abort();
        break;
    }
    }
    return 0;
}
