#pragma once

#include <QString>

class QProcess;

namespace TestSupport {

// The client binary built alongside the tests, for end-to-end runs.
QString ClientBinary();

// Asks the process to end (SIGTERM) and waits; kills it when it does not end in
// time. True when it ended by itself or was not running.
bool StopProcess(QProcess& io_process, int i_timeoutMs);

// A loopback port nothing listened on a moment ago (0 when none could be had).
quint16 FreePort();

}
