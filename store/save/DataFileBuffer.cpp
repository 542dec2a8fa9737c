#include "store/save/DataFileBuffer.h"

#include <QFileDevice>

#include <sys/mman.h>
#include <unistd.h>

DataFileBuffer::~DataFileBuffer()
{
    if (mp_bytes)
        ::munmap(mp_bytes, m_mapped);
}

void DataFileBuffer::Populate(char* ip_start, size_t i_size)
{
#ifdef MADV_HUGEPAGE
    ::madvise(ip_start, i_size, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    if (::madvise(ip_start, i_size, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    // Older systems: the reads below fault the pages in.
    Q_UNUSED(ip_start)
    Q_UNUSED(i_size)
}

bool DataFileBuffer::Read(QFileDevice& io_file, qint64 i_size)
{
    if (i_size < 0)
        return false;
    m_size = 0;
    if (i_size == 0) {
        char l_byte = 0;
        return io_file.read(&l_byte, 1) == 0;
    }
    // Pages of its own rather than the heap's, so that parts of it can be given back; large pages
    // where the system has them, and mapped in one step rather than touched a page at a time: a
    // fault per small page costs more than reading the bytes.
    void* const lp_mapped = ::mmap(nullptr, size_t(i_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (lp_mapped == MAP_FAILED)
        return false;
    mp_bytes = static_cast<char*>(lp_mapped);
    m_mapped = size_t(i_size);
    Populate(mp_bytes, m_mapped);
    while (m_size < i_size) {
        const qint64 l_read = io_file.read(mp_bytes + m_size, i_size - m_size);
        if (l_read < 0)
            return false;
        if (l_read == 0)
            break;
        m_size += l_read;
    }
    // A file that grew while it was read is not the file whose size was checked.
    char l_byte = 0;
    return io_file.read(&l_byte, 1) == 0;
}

void DataFileBuffer::Release(qint64 i_upTo)
{
    static const size_t s_pageSize = size_t(::sysconf(_SC_PAGESIZE));
    if (!mp_bytes || i_upTo <= 0)
        return;
    // A few megabytes at a time: each call costs the system a flush of its address caches.
    static const size_t s_step = size_t(4) << 20;
    const size_t l_end = (qMin(size_t(i_upTo), m_mapped) / s_pageSize) * s_pageSize;
    if (l_end < m_released + s_step && l_end < (m_mapped / s_pageSize) * s_pageSize)
        return;
    if (l_end <= m_released)
        return;
    // Best effort: pages that stay are freed with the rest at the end.
    ::madvise(mp_bytes + m_released, l_end - m_released, MADV_DONTNEED);
    m_released = l_end;
}
