#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

// What the download queue remembers about the disk beyond its own entries, kept in two settings so
// that it outlives a restart: the download folders the client has written in (most recent first),
// and the partial files that removed downloads left, by who they were (user, remote path, size).
// A download asked for again resumes such a file, in whichever of those folders it lies.
class KeptPartialFiles final
{
public:
    // Enough for every folder a user keeps coming back to; older ones are forgotten first.
    static constexpr int kMaxFolders = 16;
    // Partial files kept by removed downloads; the oldest note goes first.
    static constexpr int kMaxFiles = 1000;
    // A longer line is no note of ours: it is skipped when read and never written.
    static constexpr int kMaxLineBytes = 8192;

    struct File
    {
        QString m_path;  // store form (backslashes)
        qint64 m_length = 0;
        qint64 m_modifiedMs = 0;  // milliseconds since the epoch, UTC
    };

    // Reads both settings anew, dropping what was held.
    void Load();
    // The folders written in, store form, most recent first.
    const QStringList& Folders() const { return m_folders; }
    // Puts the folder first, forgetting the oldest beyond kMaxFolders; saved when it changed.
    void NoteFolder(const QString& i_folder);
    // The notes of the download's key, oldest first.
    QVector<File> FilesOf(const QByteArray& i_key) const;
    // Adds a note, replacing one of the same key and path.
    void Remember(const QByteArray& i_key, const File& i_file);
    void Forget(const QByteArray& i_key, const QString& i_path);
    int FileCount() const { return m_files.size(); }
    // Writes the partial files' setting when a note changed since the last write; the owner calls it
    // once a turn, so that removing thousands of downloads writes the text once.
    void SaveIfChanged();

    // The setting texts, and back; malformed lines are skipped, counts bounded.
    static QString FoldersText(const QStringList& i_folders);
    static QStringList ParseFolders(const QString& i_text);
    struct Note
    {
        QByteArray m_key;
        File m_file;
    };
    static QString FilesText(const QVector<Note>& i_notes);
    static QVector<Note> ParseFiles(const QString& i_text);

private:
    QStringList m_folders;
    // In the order noted, so that the oldest goes first at the bound.
    QVector<Note> m_files;
    bool m_filesChanged = false;
};
