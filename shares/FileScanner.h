#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>

// The shared folders manager's worker: lives in its own thread and never touches the store; its
// results go back to the interface thread by queued signals.
class FileScanner final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FileScanner)

public:
    FileScanner() = default;

    // Asks a walk under way to stop at the next folder; any thread.
    void Quit();
    bool IsQuitting() const;

signals:
    void FoldersScanned();

public slots:
    void ScanFolders(QStringList i_folders);

private:
    mutable QMutex m_quitMutex;
    bool m_quit = false;
};
