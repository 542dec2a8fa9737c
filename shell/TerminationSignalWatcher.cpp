/*
 * Carries a termination signal out of its handler and into the event loop over a pair of connected
 * sockets. The handler sets a flag and writes one byte to the first socket; the notifier on the
 * second wakes the loop, whose slot takes the byte and quits. Flag and sockets are file-wide
 * because a signal handler gets no object to work on.
 */
#include "shell/TerminationSignalWatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal handler may only write to a descriptor; the event loop reads the other end.
int g_signalSockets[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;

}

TerminationSignalWatcher::TerminationSignalWatcher(QObject* ip_parent)
    : QObject(ip_parent)
{
    // The sockets must exist before the handlers do; without them the signals keep their previous
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalSockets) != 0)
        return;
    mp_notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, this);
    connect(mp_notifier, &QSocketNotifier::activated, this, &TerminationSignalWatcher::OnSignalReceived);

    struct sigaction l_action = {};
    l_action.sa_handler = &TerminationSignalWatcher::HandleSignal;
    sigemptyset(&l_action.sa_mask);
    l_action.sa_flags = SA_RESTART;
    for (int l_signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(l_signal, &l_action, nullptr);
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    // Handlers go first, so no signal writes to a closed descriptor.
    for (int l_signal : {SIGTERM, SIGINT, SIGHUP})
        ::signal(l_signal, SIG_DFL);
    for (int& l_socket : g_signalSockets) {
        if (l_socket >= 0)
            ::close(l_socket);
        l_socket = -1;
    }
}

void TerminationSignalWatcher::HandleSignal(int i_signal)
{
    g_signalled = 1;
    const char l_byte = static_cast<char>(i_signal);
    const ssize_t l_written = ::write(g_signalSockets[0], &l_byte, 1);
    (void)l_written;
}

bool TerminationSignalWatcher::WasSignalled()
{
    return g_signalled != 0;
}

void TerminationSignalWatcher::OnSignalReceived()
{
    char l_byte = 0;
    const ssize_t l_read = ::read(g_signalSockets[1], &l_byte, 1);
    (void)l_read;
    QCoreApplication::quit();
}
