#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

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

}
