#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace TestSupport {

// A figure of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"): what a client started by a test holds.
// -1 when it cannot be read. Header-only.
inline qint64 ProcessFigure(qint64 i_pid, const QByteArray& i_name)
{
    QFile l_status(QStringLiteral("/proc/%1/status").arg(i_pid));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n')) {
        if (l_line.startsWith(i_name + ':'))
            return l_line.mid(i_name.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

}
