/*
 * Keeps one QTcpSocket per given address connecting to a local port, driven by the event loop.
 * Each socket's signals lead back to Open(), after a close or a failed connect, so an address has
 * one live attempt at a time. The opened count also numbers the connections, from 0, as they come
 * up.
 */
#include "tests/support/ReopeningCrowd.h"

#include <QTcpSocket>
#include <QTimer>

ReopeningCrowd::ReopeningCrowd(quint16 i_port, const QList<QHostAddress>& i_addresses, Opening i_opening)
    : m_port(i_port)
    , m_opening(std::move(i_opening))
{
    for (const QHostAddress& l_address : i_addresses)
        Open(l_address);
}

ReopeningCrowd::~ReopeningCrowd()
{
    for (QTcpSocket* lp_socket : findChildren<QTcpSocket*>()) {
        // Cut off first, since abort() can emit disconnected, whose handler would open a fresh
        // socket during destruction.
        lp_socket->disconnect(this);
        lp_socket->abort();
    }
}

void ReopeningCrowd::Open(const QHostAddress& i_from)
{
    auto* const lp_socket = new QTcpSocket(this);
    lp_socket->bind(i_from);
    connect(lp_socket, &QTcpSocket::connected, this, [this, lp_socket]() {
        lp_socket->setProperty("up", true);
        const QByteArray l_bytes = m_opening(m_opened++);
        if (!l_bytes.isEmpty())
            lp_socket->write(l_bytes);
    });
    connect(lp_socket, &QTcpSocket::disconnected, this, [this, lp_socket, i_from]() {
        ++m_closed;
        lp_socket->disconnect(this);
        lp_socket->deleteLater();
        Open(i_from);
    });
    // Refused before it was up: tried again on the next turn.
    connect(lp_socket, &QAbstractSocket::errorOccurred, this, [this, lp_socket, i_from]() {
        // A drop after connecting can raise an error as well as disconnected; acting on both would
        // open two replacements.
        if (lp_socket->property("up").toBool())
            return;
        lp_socket->disconnect(this);
        lp_socket->deleteLater();
        QTimer::singleShot(0, this, [this, i_from]() { Open(i_from); });
    });
    lp_socket->connectToHost(QHostAddress::LocalHost, m_port);
}
