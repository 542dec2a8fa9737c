#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>

namespace TestSupport {

QString ClientBinary()
{
    return QProcessEnvironment::systemEnvironment().value("QUILLFEN_CLIENT_BINARY");
}

bool StopProcess(QProcess& io_process, int i_timeoutMs)
{
    if (io_process.state() == QProcess::NotRunning)
        return true;
    io_process.terminate();
    if (io_process.waitForFinished(i_timeoutMs))
        return true;
    io_process.kill();
    io_process.waitForFinished(i_timeoutMs);
    return false;
}

quint16 FreePort()
{
    QTcpServer l_probe;
    return l_probe.listen(QHostAddress::LocalHost, 0) ? l_probe.serverPort() : 0;
}

bool WriteFile(const QString& i_path, const QByteArray& i_bytes)
{
    QDir().mkpath(QFileInfo(i_path).absolutePath());
    QFile l_file(i_path);
    return l_file.open(QIODevice::WriteOnly) && l_file.write(i_bytes) == i_bytes.size();
}

bool WriteFile(const QString& i_path, int i_size)
{
    return WriteFile(i_path, QByteArray(i_size, 'x'));
}

QByteArray ReadFile(const QString& i_path)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray("<missing>");
}

QByteArray ReadBytes(QTcpSocket& io_socket, int i_count, int i_timeoutMs)
{
    QByteArray l_bytes;
    QElapsedTimer l_timer;
    l_timer.start();
    while (l_bytes.size() < i_count && l_timer.elapsed() < i_timeoutMs) {
        if (io_socket.bytesAvailable() == 0 && !io_socket.waitForReadyRead(50) &&
            io_socket.state() != QAbstractSocket::ConnectedState && io_socket.bytesAvailable() == 0)
            break;
        l_bytes += io_socket.read(i_count - l_bytes.size());
    }
    return l_bytes;
}

}
