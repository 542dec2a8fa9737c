#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "shares/SharedFoldersManager.h"

namespace TestSupport {

// A small shared folder at a fixed place, so that paths in a fuzz corpus stay meaningful from run to
// run, scanned into the shared folders manager. Several fuzz programs may share it: files are only
// written when missing. Header-only: the test support library does not link the managers.
inline QString ShareFuzzFolder(SharedFoldersManager& io_manager)
{
    const QString l_root = QStringLiteral("/tmp/quillfen-fuzz-shares/Music");
    const QStringList l_files = {QStringLiteral("Rock/Live at the Hall - Song One.mp3"),
                                 QStringLiteral("Rock/Song Two.mp3"), QStringLiteral("Jazz/abc def.flac"),
                                 QStringLiteral("a/b/c/deep song.ogg"), QStringLiteral("readme.txt")};
    for (const QString& l_file : l_files) {
        const QString l_path = l_root + QLatin1Char('/') + l_file;
        if (QFileInfo::exists(l_path))
            continue;
        QDir().mkpath(QFileInfo(l_path).absolutePath());
        QFile l_out(l_path);
        if (l_out.open(QIODevice::WriteOnly))
            l_out.write(QByteArray(1000 + l_file.size(), 'q'));
    }
    io_manager.AddSharedFolder(l_root);
    return l_root;
}

}
