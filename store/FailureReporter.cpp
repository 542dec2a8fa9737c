#include "store/FailureReporter.h"

#include "store/Clock.h"

FailureReporter* failureReporter = nullptr;

FailureReporter::FailureReporter(QObject* ip_parent)
    : QObject(ip_parent)
{
    failureReporter = this;
}

FailureReporter::~FailureReporter()
{
    if (failureReporter == this)
        failureReporter = nullptr;
}

void FailureReporter::SaveFailed(const QString& i_path, const QString& i_failure)
{
    const QDateTime l_now = Clock::Now();
    const auto l_failing = m_failingSaves.find(i_path);
    if (l_failing != m_failingSaves.end()) {
        l_failing->second.m_failure = i_failure;
        const qint64 l_since = l_failing->second.m_toldAt.msecsTo(l_now);
        if (l_since >= 0 && l_since < kRepeatIntervalMs)
            return;
        l_failing->second.m_toldAt = l_now;
    } else {
        m_failingSaves[i_path] = FailingSave{i_failure, l_now};
    }
    emit Notice(
        QStringLiteral("Your changes could not be saved. %1. Saving is tried again in a few seconds.").arg(i_failure));
}

void FailureReporter::SaveSucceeded(const QString& i_path)
{
    if (m_failingSaves.erase(i_path) == 0)
        return;
    emit Recovered(QStringLiteral("Your changes are saved now (%1).").arg(i_path));
}

void FailureReporter::WriteFailed(const QString& i_path, const QString& i_reason)
{
    if (!m_failedWrites.emplace(i_path, i_reason).second)
        return;
    emit Notice(QStringLiteral("Cannot write to %1 (%2); lines meant for it are not kept.").arg(i_path, i_reason));
}

QStringList FailureReporter::Unwritten() const
{
    QStringList l_lines;
    for (const auto& l_save : m_failingSaves)
        l_lines << l_save.second.m_failure;
    for (const auto& l_write : m_failedWrites)
        l_lines << QStringLiteral("Cannot write to %1 (%2)").arg(l_write.first, l_write.second);
    return l_lines;
}
