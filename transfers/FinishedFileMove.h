#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>

class QThread;

// A finished download goes to its place by a rename, which is instant on one file system. A partial
// file left on another disk (the download folder changed while it was partial) must be copied, which
// for a file of gigabytes takes seconds: that copy runs on a thread of its own into a hidden file
// beside the destination, so that the window never waits for it. Finished comes back on the thread
// that made the move, which then renames the copy in its folder.
class FinishedFileMove final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FinishedFileMove)

public:
    enum class Rename
    {
        Done,
        NameTaken,
        OtherFileSystem,
        Failed
    };
    // Read and written at a time: a stop is noticed between two, and a short write ends the copy.
    static constexpr qint64 kChunkBytes = 1024 * 1024;

    // A rename that never replaces a file: NameTaken when i_to exists, OtherFileSystem when the two
    // names lie on different file systems.
    static Rename RenameWithoutReplacing(const QString& i_from, const QString& i_to);
    // Tests: every finished download is copied, wherever its files lie.
    static void ForceCopyForTests(bool i_on);
    static bool IsCopyForced();

    // Copies i_source into a new hidden file in the existing folder i_folder once started.
    FinishedFileMove(QString i_source, QString i_folder, QObject* ip_parent = nullptr);
    // Stops the copy, waits for its thread (at most a chunk's time) and removes the copy unless taken.
    ~FinishedFileMove() override;

    void Start();
    // The copy stops at its next chunk and removes what it wrote; Finished still comes.
    void Cancel();
    // After Finished: the whole copy (empty when the copy failed or was stopped) and why it failed.
    QString CopyPath() const;
    QString Error() const;
    // The copy was renamed into place: the destructor leaves its name alone.
    void TakeCopy();

signals:
    void Finished();

private:
    struct Work;
    std::shared_ptr<Work> mp_work;
    QThread* mp_thread = nullptr;
    bool m_taken = false;
};
