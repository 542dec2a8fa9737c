#pragma once

#include <QObject>
#include <QString>

#include <functional>

class SaveScheduler;

// Keeps the store in its data file: loads it once at start-up, saves each change soon after it is
// made (in the background), every hour and at exit, and tells the failure reporter how each save
// ended so that the window can say so. Knows no widget: the window asks and tells the user.
class DataFileKeeper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DataFileKeeper)

public:
    explicit DataFileKeeper(QString i_path, QObject* ip_parent = nullptr);
    ~DataFileKeeper() override;

    // The usual data file: the home path followed by "/.Quillfen".
    static QString DefaultPath();
    const QString& Path() const { return m_path; }

    // Reads the file into the store and from then on saves changes soon. When the file is there but
    // cannot be read, the run starts from scratch: i_tellFailure tells the user, before anything
    // could save over the file.
    void Load(const std::function<void()>& i_tellFailure);

    // Collects garbage and writes the file now; ignored once the run is over.
    void SaveNow();

    // Null until the load.
    SaveScheduler* Scheduler() const { return mp_saveScheduler; }

    // The files still unwritten, on standard error, as the run ends; a failing exit save also
    // marks the exit status.
    void ReportUnwrittenAtExit() const;

    // Stops the soon-saves: the store's change listener and the scheduler go.
    void Stop();

private:
    void Write(bool i_collectGarbage);
    // Tells the reporter how a save ended; a failed one is tried again soon.
    void ReportSave(bool i_saved);
    // Tells the scheduler that the background save under way has ended, however it ended.
    void EndBackgroundSave();

    QString m_path;
    SaveScheduler* mp_saveScheduler = nullptr;
    // The scheduler's word for the background save under way; a whole save that cuts it short
    // (its callback then untold) says it in its place.
    std::function<void()> m_backgroundFinished;
};
