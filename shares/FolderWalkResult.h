#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

// What one background walk of the shared roots found, handed from the scanner thread to the
// interface thread with the walk's signal: every root the walk was given, in order, with the folders
// listed under it and their files. Plain values, so that the hand-over shares nothing.
struct FolderWalkResult
{
    struct File
    {
        QString m_name;
        qint64 m_size = 0;
    };

    struct Folder
    {
        QString m_path;
        QVector<File> m_files;
    };

    struct Root
    {
        QString m_path;
        // False when the root was missing or unreadable (an unmounted drive): its records stay as
        // they are.
        bool m_available = false;
        // A folder reachable from two roots is listed once, under the first root whose walk
        // reached it.
        QVector<Folder> m_folders;
    };

    QVector<Root> m_roots;
    // False for a part of a long walk still going: the walk's later parts follow in order, the last
    // one complete. A root whose folders span parts is listed in each, with the folders of that part.
    bool m_complete = true;
};

Q_DECLARE_METATYPE(FolderWalkResult)
