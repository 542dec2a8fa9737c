#include "store/save/SavedItemIds.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace {

// Ids a page of the array holds.
size_t IdsPerPage()
{
    static const size_t s_ids = size_t(sysconf(_SC_PAGESIZE)) / sizeof(qint32);
    return s_ids;
}

}  // namespace

SavedItemIds::~SavedItemIds()
{
    // Unmapping tens of megabytes of touched pages takes milliseconds: not on the window's thread.
    ItemRegion::UnmapLater(mp_ids, m_capacity * sizeof(qint32));
}

void SavedItemIds::Insert(const Item* ip_item, qint32 i_id)
{
    Q_ASSERT(i_id > 0);
    const size_t l_number = ItemRegion::Number(ip_item);
    if (l_number >= m_capacity)
        Grow(l_number);
    Q_ASSERT(mp_ids[l_number] == 0);
    mp_ids[l_number] = i_id;
    ++m_count;
}

void SavedItemIds::Grow(size_t i_number)
{
    const size_t l_page = IdsPerPage();
    size_t l_capacity = ItemRegion::NumberEnd();
    if (l_capacity <= i_number)
        l_capacity = i_number + 1;
    l_capacity = (l_capacity + l_page - 1) / l_page * l_page;
    const size_t l_bytes = l_capacity * sizeof(qint32);
    void* lp_ids;
    if (mp_ids == nullptr) {
        lp_ids = mmap(nullptr, l_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    } else {
        // The pages move as they are, the new ones zero: nothing is copied or touched.
        lp_ids = mremap(mp_ids, m_capacity * sizeof(qint32), l_bytes, MREMAP_MAYMOVE);
    }
    if (lp_ids == MAP_FAILED)
        throw std::bad_alloc();
    mp_ids = static_cast<qint32*>(lp_ids);
    m_capacity = l_capacity;
}
