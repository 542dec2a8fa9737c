// Arbitrary bytes read as the shared-file records a peer sends (a file, a share list with its
// table, a folder's contents) and inflated as a compressed body under a small cap.
#include <cstddef>
#include <cstdint>

#include "peers/AttributeTranslationTable.h"
#include "peers/CompressedBody.h"
#include "peers/FileInfo.h"
#include "peers/FileInfoMap.h"
#include "shares/SharedFolderInfo.h"
#include "store/InputStream.h"
#include "store/MemStream.h"
#include "store/OutputStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    if (i_size < 1)
        return 0;
    MemStream l_stream;
    l_stream.WriteBuffer(ip_data + 1, i_size - 1);
    switch (ip_data[0] % 4) {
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
    }
    return 0;
}
