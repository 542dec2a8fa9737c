/*
 * Keeps a per-path record of failed saves and refused lines, and turns changes in it into texts
 * for the user. Saves and line writes are tracked apart: a failure enters a path in its map, a
 * success or recovery takes it out, and the presence of an entry decides whether the next report
 * is news. Lines that were lost go into a third map that nothing here empties, so the closing
 * summary can still list them after their file has recovered.
 */
#include "store/FailureReporter.h"

#include "store/base/Clock.h"

FailureReporter* failureReporter = nullptr;

FailureReporter::FailureReporter(QObject* ip_parent)
    : QObject(ip_parent)
{
    failureReporter = this;
}

FailureReporter::~FailureReporter()
{
    // A newer reporter may have taken over the global pointer; only the one it still names may
    // clear it.
    if (failureReporter == this)
        failureReporter = nullptr;
}

void FailureReporter::SaveFailed(const QString& i_path, const QString& i_failure)
{
    const QDateTime l_now = Clock::Now();
    const auto l_failing = m_failingSaves.find(i_path);
    if (l_failing != m_failingSaves.end()) {
        // The text is replaced even when no notice follows, so that Unwritten gives the latest
        // reason.
        l_failing->second.m_failure = i_failure;
        const qint64 l_since = l_failing->second.m_toldAt.msecsTo(l_now);
        // Failures at 0, 5 and 60 seconds give notices at 0 and 60. A negative difference means
        // the clock was set back; it is told at once, since otherwise the silence could last far
        // beyond the interval.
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
    // The usual case: a path with no failure on record stays silent.
    if (m_failingSaves.erase(i_path) == 0)
        return;
    emit Recovered(QStringLiteral("Your changes are saved now (%1).").arg(i_path));
}

void FailureReporter::WriteFailed(const QString& i_path, const QString& i_reason)
{
    // emplace leaves an existing entry alone, so a repeated failure neither notifies nor replaces
    // the first reason.
    if (!m_failedWrites.emplace(i_path, i_reason).second)
        return;
    // The count includes the file just entered: with three waiting, the text speaks of 2 others.
    const int l_waiting = static_cast<int>(m_failedWrites.size());
    const QString l_others = l_waiting == 1   ? QString()
                             : l_waiting == 2 ? QStringLiteral(" 1 other file waits too.")
                                              : QStringLiteral(" %1 other files wait too.").arg(l_waiting - 1);
    emit Notice(QStringLiteral("Cannot write to %1 (%2). Its lines are kept and written once it takes them again.%3")
                    .arg(i_path, i_reason, l_others));
}

void FailureReporter::WritesRecovered(const std::map<QString, int>& i_droppedPerPath)
{
    int l_recovered = 0;
    int l_dropped = 0;
    for (const auto& l_path : i_droppedPerPath) {
        const bool l_wasFailing = m_failedWrites.erase(l_path.first) > 0;
        // Nothing to tell of a file that was neither known as failing nor lost lines. One that
        // lost lines counts even without a recorded failure.
        if (!l_wasFailing && l_path.second == 0)
            continue;
        ++l_recovered;
        l_dropped += l_path.second;
        // Losses add up over the run: 3 lines now and 4 later are listed as 7.
        if (l_path.second > 0)
            m_droppedWrites[l_path.first] += l_path.second;
    }
    if (l_recovered == 0)
        return;
    QString l_text = l_recovered == 1 ? QStringLiteral("%1 is written again").arg(i_droppedPerPath.begin()->first)
                                      : QStringLiteral("%1 files are written again").arg(l_recovered);
    if (l_dropped > 0)
        l_text += QStringLiteral("; %1 of the lines kept were too many to keep and are lost").arg(l_dropped);
    l_text += QLatin1Char('.');
    if (!m_failedWrites.empty())
        l_text += QStringLiteral(" %1 still cannot be written (%2).")
                      .arg(m_failedWrites.begin()->first, m_failedWrites.begin()->second);
    emit Notice(l_text);
}

QStringList FailureReporter::Unwritten() const
{
    QStringList l_lines;
    for (const auto& l_save : m_failingSaves)
        l_lines << l_save.second.m_failure;
    for (const auto& l_write : m_failedWrites)
        l_lines << QStringLiteral("Cannot write to %1 (%2)").arg(l_write.first, l_write.second);
    // The path is filled in last, so a percent sign followed by a digit in it is not taken for a
    // placeholder.
    for (const auto& l_dropped : m_droppedWrites)
        l_lines << QStringLiteral("%1 lines meant for %2 were lost").arg(l_dropped.second).arg(l_dropped.first);
    return l_lines;
}
