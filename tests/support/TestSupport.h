#pragma once

#include <QByteArray>
#include <QString>

class QProcess;
class QTcpSocket;

namespace TestSupport {

// How long a test waits for work it started to be done (a merge, a worker, a client's answer): far
// longer than a busy machine with two cores takes under the sanitizers. A wait ends as soon as the
// work is done, so a long one costs a passing test nothing.
constexpr int kSlowMachineWaitMs = 120000;
// The default of QTRY_VERIFY and QTRY_COMPARE (tests/support/SlowMachineWaits.h): shorter, since a
// failing one waits twice as long again before it reports.
constexpr int kDefaultTryWaitMs = 30000;

// The client binary built alongside the tests, for end-to-end runs.
QString ClientBinary();

// Asks the process to end (SIGTERM) and waits; kills it when it does not end in
// time. True when it ended by itself or was not running.
bool StopProcess(QProcess& io_process, int i_timeoutMs);

// This test process may open as many descriptors as its hard limit allows: the crowd tests open more
// connections than a usual soft limit does.
void RaiseOwnDescriptorLimit();

// A port nothing listened on a moment ago, below the kernel's range for outgoing connections
// (0 when none could be had).
quint16 FreePort();
// The first port of the kernel's range for the local ends of outgoing connections.
int EphemeralPortsStart();

// Writes the file, making the folders on the way; false on any failure.
bool WriteFile(const QString& i_path, const QByteArray& i_bytes);
// The same with i_size bytes of 'x'.
bool WriteFile(const QString& i_path, int i_size);
// The file's bytes, or "<missing>" when it cannot be read.
QByteArray ReadFile(const QString& i_path);

// Reads exactly i_count bytes from the socket, or what came before it closed or the time ran out.
QByteArray ReadBytes(QTcpSocket& io_socket, int i_count, int i_timeoutMs = kSlowMachineWaitMs);

// A non-blocking connection from the loopback address i_from to the port on 127.0.0.1, begun with
// plain system calls and not waited for; its descriptor, -1 when it could not be begun.
int ConnectWithoutWaiting(quint32 i_from, quint16 i_port);

}
