/*
 * Gives tests what they need from the operating system: processes, descriptor limits, ports, files
 * and raw connections. The functions stand alone, and the only state kept between calls is
 * FreePort's place in its port range, which makes successive calls move on instead of offering the
 * same port again.
 */
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace TestSupport {

QString ClientBinary()
{
    return QProcessEnvironment::systemEnvironment().value("QUILLFEN_CLIENT_BINARY");
}

void RaiseOwnDescriptorLimit()
{
    rlimit l_limit = {};
    if (getrlimit(RLIMIT_NOFILE, &l_limit) == 0 && l_limit.rlim_cur < l_limit.rlim_max) {
        l_limit.rlim_cur = l_limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l_limit);
    }
}

// Each wait has the full timeout, so this can block for twice that. False also covers a process
// that ended after the kill.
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

int EphemeralPortsStart()
{
    QFile l_range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!l_range.open(QIODevice::ReadOnly))
        return 32768;
    bool l_ok = false;
    // The file holds two numbers parted by a tab, such as 32768 and 60999; the first is the one
    // wanted.
    const int l_start = QString::fromLatin1(l_range.readAll()).split(QLatin1Char('\t')).value(0).trimmed().toInt(&l_ok);
    return l_ok ? l_start : 32768;
}

quint16 FreePort()
{
    // The kernel hands ports of its own range to outgoing connections, and the tests make thousands
    // of them: a port probed there may be taken before the client binds it. Ports below that range
    // are only ever taken by a bind. Each process starts probing at its own place, so that tests
    // running side by side rarely probe the same ports.
    constexpr int kLowest = 10000;
    const int l_span = EphemeralPortsStart() - kLowest;
    static int s_next = -1;
    if (l_span >= 1000) {
        if (s_next < 0)
            s_next = int(QCoreApplication::applicationPid() * 7919 % l_span);
        for (int l_try = 0; l_try < 500; ++l_try) {
            const quint16 l_port = quint16(kLowest + s_next);
            s_next = (s_next + 1) % l_span;
            QTcpServer l_probe;
            // Probing every IPv4 address also turns down a port listened on at just one of them.
            // The probe closes on return, so the port is not reserved.
            if (l_probe.listen(QHostAddress::AnyIPv4, l_port))
                return l_port;
        }
    }
    // Reached when there is too little room below the kernel's range or 500 probes fail; port 0
    // lets the kernel choose.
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
        // Waiting in slices of 50 ms lets the total timeout be checked. Bytes are looked for again
        // after a failed wait, as the last ones may have come along with the close.
        if (io_socket.bytesAvailable() == 0 && !io_socket.waitForReadyRead(50) &&
            io_socket.state() != QAbstractSocket::ConnectedState && io_socket.bytesAvailable() == 0)
            break;
        l_bytes += io_socket.read(i_count - l_bytes.size());
    }
    return l_bytes;
}

int ConnectWithoutWaiting(quint32 i_from, quint16 i_port)
{
    const int l_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (l_socket < 0)
        return -1;
    sockaddr_in l_local = {};
    l_local.sin_family = AF_INET;
    l_local.sin_addr.s_addr = htonl(i_from);
    sockaddr_in l_remote = {};
    l_remote.sin_family = AF_INET;
    l_remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    l_remote.sin_port = htons(i_port);
    // The local port stays 0, so the kernel picks one. On a non-blocking socket EINPROGRESS means
    // the handshake is under way, which counts as begun; the caller must close the descriptor
    // returned.
    if (::bind(l_socket, reinterpret_cast<sockaddr*>(&l_local), sizeof(l_local)) != 0 ||
        (::connect(l_socket, reinterpret_cast<sockaddr*>(&l_remote), sizeof(l_remote)) != 0 && errno != EINPROGRESS)) {
        ::close(l_socket);
        return -1;
    }
    return l_socket;
}

}
