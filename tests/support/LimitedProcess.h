#pragma once

#include <QProcess>

// A process whose child starts with a lower limit on open descriptors, soft and hard alike, so that
// the child cannot raise it again.
class LimitedProcess final : public QProcess
{
    Q_OBJECT
    Q_DISABLE_COPY(LimitedProcess)

public:
    LimitedProcess() = default;

    // 0: the child inherits the test's limit.
    void SetDescriptorLimit(int i_limit) { m_descriptorLimit = i_limit; }

protected:
    void setupChildProcess() override;

private:
    int m_descriptorLimit = 0;
};
