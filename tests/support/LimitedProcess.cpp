#include "tests/support/LimitedProcess.h"

#include <sys/resource.h>

void LimitedProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: system calls only.
    if (m_descriptorLimit <= 0)
        return;
    rlimit l_limit = {};
    l_limit.rlim_cur = rlim_t(m_descriptorLimit);
    l_limit.rlim_max = rlim_t(m_descriptorLimit);
    setrlimit(RLIMIT_NOFILE, &l_limit);
}
