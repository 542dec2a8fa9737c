#pragma once

#include <QDir>
#include <QString>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace TestSupport {

// Takes every descriptor the process may still open, under a limit lowered for the purpose, until
// destroyed: what a client meets when strangers or disks use up its descriptors.
class DescriptorFiller final
{
public:
    DescriptorFiller()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int l_highest = 0;
        for (const QString& l_name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
            l_highest = std::max(l_highest, l_name.toInt());
        // A low limit leaves few to take; enough above the highest open one that giving back a few
        // dozen frees them whether or not the lower numbers had gaps.
        rlimit l_low = m_saved;
        l_low.rlim_cur = rlim_t(l_highest + 64);
        ::setrlimit(RLIMIT_NOFILE, &l_low);
        for (;;) {
            const int l_descriptor = ::open("/dev/null", O_RDONLY);
            if (l_descriptor < 0)
                break;
            m_descriptors.push_back(l_descriptor);
        }
    }
    ~DescriptorFiller()
    {
        for (int l_descriptor : m_descriptors)
            ::close(l_descriptor);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    // Gives back the last i_count descriptors taken.
    void Release(int i_count)
    {
        for (; i_count > 0 && !m_descriptors.empty(); --i_count) {
            ::close(m_descriptors.back());
            m_descriptors.pop_back();
        }
    }
    DescriptorFiller(const DescriptorFiller&) = delete;
    DescriptorFiller& operator=(const DescriptorFiller&) = delete;

private:
    rlimit m_saved = {};
    std::vector<int> m_descriptors;
};

}
