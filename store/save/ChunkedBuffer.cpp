/*
 * Keeps written bytes in chunks of one megabyte, filling the last to its exact size before adding
 * another, so that bytes already held are never moved to make room.
 */
#include "store/save/ChunkedBuffer.h"

#include <algorithm>

void ChunkedBuffer::Clear()
{
    std::vector<QByteArray>().swap(m_chunks);
}

std::vector<QByteArray> ChunkedBuffer::TakeChunks()
{
    std::vector<QByteArray> l_chunks;
    l_chunks.swap(m_chunks);
    return l_chunks;
}

qint64 ChunkedBuffer::writeData(const char* ip_bytes, qint64 i_length)
{
    qint64 l_written = 0;
    while (l_written < i_length) {
        if (m_chunks.empty() || m_chunks.back().size() == kChunkBytes) {
            m_chunks.emplace_back();
            m_chunks.back().reserve(kChunkBytes);
        }
        QByteArray& l_chunk = m_chunks.back();
        // With 1,048,000 bytes in the last chunk, a write of 1,000 puts 576 there and 424 in a new
        // one.
        const int l_part = int(std::min<qint64>(kChunkBytes - l_chunk.size(), i_length - l_written));
        l_chunk.append(ip_bytes + l_written, l_part);
        l_written += l_part;
    }
    return l_written;
}
