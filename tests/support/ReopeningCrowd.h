#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>

#include <functional>

class QTcpSocket;

// Strangers at a set of addresses, each holding one connection at a time and opening another from
// the same address as soon as the client closes it. Each says what i_opening gives for its serial
// as it connects; nothing makes a silent one.
class ReopeningCrowd final : public QObject
{
public:
    using Opening = std::function<QByteArray(int i_serial)>;

    ReopeningCrowd(quint16 i_port, const QList<QHostAddress>& i_addresses, Opening i_opening);
    ~ReopeningCrowd() override;

    // Connections the client took and closed, and connections made.
    int Closed() const { return m_closed; }
    int Opened() const { return m_opened; }

private:
    void Open(const QHostAddress& i_from);

    quint16 m_port = 0;
    Opening m_opening;
    int m_closed = 0;
    int m_opened = 0;
};
