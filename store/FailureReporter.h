#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>

// Files of the user's that could not be written (the data file, chat logs). The diagnostics log is
// off by default, so such a failure is also told here: the window shows every Notice, and what is
// still unwritten at the end of the run goes to standard error. Knows no widget.
class FailureReporter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FailureReporter)

public:
    // A save that keeps failing is told again at most this often.
    static constexpr qint64 kRepeatIntervalMs = 60000;

    // Makes this the global failureReporter.
    explicit FailureReporter(QObject* ip_parent = nullptr);
    ~FailureReporter() override;

    // A save of the file failed; i_failure names the file and the reason. Told at once, then at
    // most once per interval while the saves keep failing.
    void SaveFailed(const QString& i_path, const QString& i_failure);
    // A save of the file reached it: a later failure is told at once again, and when this one had
    // failed before, Recovered says that the changes are saved now.
    void SaveSucceeded(const QString& i_path);
    bool IsSaveFailing(const QString& i_path) const { return m_failingSaves.count(i_path) > 0; }

    // A line could not be written to the file and is held for a later try: told once while the
    // file keeps refusing. The notice counts every file that waits, since it replaces the last.
    void WriteFailed(const QString& i_path, const QString& i_reason);
    // Each file took every line held for it, and lost as many as it is given to the holding bound.
    // Told in one notice, which names what still waits.
    void WritesRecovered(const std::map<QString, int>& i_droppedPerPath);

    // For standard error at the end of the run: the saves failing still, and every file a write
    // failed on; empty when all went well.
    QStringList Unwritten() const;

signals:
    void Notice(QString i_text);
    // What an earlier Notice told is over; shown for a while in its place.
    void Recovered(QString i_text);

private:
    struct FailingSave
    {
        QString m_failure;
        QDateTime m_toldAt;
    };
    std::map<QString, FailingSave> m_failingSaves;
    // Each file refusing lines now, with the first reason.
    std::map<QString, QString> m_failedWrites;
    // Each file that lost held lines to the bound in this run, with how many.
    std::map<QString, int> m_droppedWrites;
};

// The one reporter, null while none exists.
extern FailureReporter* failureReporter;
