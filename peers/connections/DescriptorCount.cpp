#include "peers/connections/DescriptorCount.h"

#include <algorithm>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Opens up to i_count descriptors and closes them again: how many could be opened.
std::optional<qint64> Probe(int i_count)
{
    std::vector<int> l_taken;
    std::optional<qint64> l_spare;
    for (int l_index = 0; l_index < i_count; ++l_index) {
        const int l_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (l_descriptor < 0) {
            // Failing for another reason than a full table says nothing of the descriptors.
            if (errno == EMFILE || errno == ENFILE)
                l_spare = qint64(l_taken.size());
            break;
        }
        l_taken.push_back(l_descriptor);
    }
    for (int l_descriptor : l_taken)
        ::close(l_descriptor);
    if (l_taken.size() == size_t(i_count))
        l_spare = i_count;
    return l_spare;
}
#endif

}

qint64 DescriptorCount::RaiseLimit()
{
#ifdef Q_OS_UNIX
    rlimit l_limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &l_limit) != 0)
        return 0;
    if (l_limit.rlim_cur < l_limit.rlim_max) {
        rlimit l_raised = l_limit;
        l_raised.rlim_cur = l_limit.rlim_max;
        // Where the hard limit is unlimited the system may refuse it as a soft one: then as it was.
        if (::setrlimit(RLIMIT_NOFILE, &l_raised) == 0)
            l_limit = l_raised;
    }
    return l_limit.rlim_cur == RLIM_INFINITY ? 0 : qint64(l_limit.rlim_cur);
#else
    return 0;
#endif
}

std::optional<qint64> DescriptorCount::ReadSystem()
{
#ifdef Q_OS_UNIX
    rlimit l_limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &l_limit) != 0 || l_limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    const qint64 l_highest = qint64(l_limit.rlim_cur);
    DIR* const lp_listing = ::opendir("/proc/self/fd");
    if (lp_listing == nullptr) {
        if (errno == EMFILE || errno == ENFILE)
            return 0;
        return Probe(kProbedDescriptors);
    }
    // The listing's own descriptor is not counted: it is closed again at once.
    const int l_own = ::dirfd(lp_listing);
    qint64 l_open = 0;
    while (const dirent* const lp_entry = ::readdir(lp_listing)) {
        if (lp_entry->d_name[0] < '0' || lp_entry->d_name[0] > '9')
            continue;
        const long l_descriptor = std::strtol(lp_entry->d_name, nullptr, 10);
        // A new descriptor takes the lowest free number below the limit: those above take none of them.
        if (l_descriptor != l_own && l_descriptor < l_highest)
            ++l_open;
    }
    ::closedir(lp_listing);
    return std::max<qint64>(0, l_highest - l_open);
#else
    return std::nullopt;
#endif
}

void DescriptorCount::Count()
{
    m_checksSinceCount = 0;
    m_spare = m_reader ? m_reader().value_or(kUnknown) : kUnknown;
}

bool DescriptorCount::CountIfDue()
{
    if (m_spare != kUnknown && m_spare >= kNearSpare && ++m_checksSinceCount < kChecksWhenFar)
        return false;
    Count();
    return true;
}

void DescriptorCount::Opened()
{
    if (m_spare != kUnknown && m_spare > 0)
        --m_spare;
}

void DescriptorCount::Closed()
{
    if (m_spare != kUnknown)
        ++m_spare;
}
