#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace TestSupport {

// A loopback TCP connection made without an event loop, so a fuzz target reaches a manager's own
// read loop: the accepted end is a QTcpSocket the manager reads, the far end writes the fuzzed
// bytes. Header-only: the test support library does not link the store.
class FuzzConnection final
{
public:
    FuzzConnection()
    {
        const int l_listener = Listener();
        if (l_listener < 0)
            return;
        sockaddr_in l_address{};
        socklen_t l_length = sizeof(l_address);
        if (getsockname(l_listener, reinterpret_cast<sockaddr*>(&l_address), &l_length) != 0)
            return;
        m_far = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_far < 0 || connect(m_far, reinterpret_cast<sockaddr*>(&l_address), l_length) != 0)
            return;
        const int l_near = accept4(l_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (l_near < 0)
            return;
        // Closed by a reset, so thousands of runs a second leave no ports waiting.
        const linger l_reset{1, 0};
        setsockopt(m_far, SOL_SOCKET, SO_LINGER, &l_reset, sizeof(l_reset));
        setsockopt(l_near, SOL_SOCKET, SO_LINGER, &l_reset, sizeof(l_reset));
        mp_socket = new QTcpSocket;
        if (!mp_socket->setSocketDescriptor(l_near)) {
            close(l_near);
            delete mp_socket.data();
        }
    }
    ~FuzzConnection()
    {
        if (m_far >= 0)
            close(m_far);
        // Whatever the manager did not delete itself goes with the connection.
        delete mp_socket.data();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    Q_DISABLE_COPY(FuzzConnection)

    // Null when the loopback connection could not be made, or once the manager deleted it.
    QTcpSocket* Socket() const { return mp_socket.data(); }

    // Sends the bytes from the far end and lets the socket read them, as one arrival: the manager's
    // readyRead receivers run. False once the socket is gone or closed.
    bool Deliver(const char* ip_bytes, size_t i_size) { return Send(ip_bytes, i_size) && Receive(); }

    // Sends the bytes from the far end only, for a socket that another thread reads.
    bool Send(const char* ip_bytes, size_t i_size)
    {
        while (i_size > 0) {
            const ssize_t l_sent = send(m_far, ip_bytes, i_size, MSG_NOSIGNAL);
            if (l_sent <= 0)
                return false;
            ip_bytes += l_sent;
            i_size -= static_cast<size_t>(l_sent);
        }
        return true;
    }

    // The far end sends no more: the socket reads the end of the stream after what arrived.
    void EndSending()
    {
        if (m_far >= 0)
            shutdown(m_far, SHUT_WR);
    }

    // Lets the socket read what arrived (and notice a close); false once it is gone or closed.
    bool Receive()
    {
        if (!mp_socket || mp_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        mp_socket->waitForReadyRead(0);
        return mp_socket && mp_socket->state() == QAbstractSocket::ConnectedState;
    }

private:
    // One listening socket on loopback for the program's life.
    static int Listener()
    {
        static const int s_listener = [] {
            const int l_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in l_address{};
            l_address.sin_family = AF_INET;
            l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (l_socket < 0 || bind(l_socket, reinterpret_cast<sockaddr*>(&l_address), sizeof(l_address)) != 0 ||
                listen(l_socket, 16) != 0)
                return -1;
            return l_socket;
        }();
        return s_listener;
    }

    QPointer<QTcpSocket> mp_socket;
    int m_far = -1;
};

}
