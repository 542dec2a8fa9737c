#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>
#include <utility>

namespace TestSupport {

// A connected socket whose far end is a byte array, so that a fuzz target drives a manager's own
// reader of a connection without a kernel socket per input: what the far end says arrives when the
// target lets it (or when a reader waits for it), what is written to it is dropped, and once all is
// said and read the far end closes. Header-only: the test support library does not link the store.
class FuzzMemorySocket final : public QTcpSocket
{
public:
    explicit FuzzMemorySocket(QByteArray i_said)
        : m_said(std::move(i_said))
    {
        setOpenMode(QIODevice::ReadWrite);
        setSocketState(QAbstractSocket::ConnectedState);
    }
    Q_DISABLE_COPY(FuzzMemorySocket)

    // The next bytes of what the far end said arrive, and the readers are told. False once the
    // socket is closed.
    bool Arrive(qint64 i_bytes)
    {
        if (state() != QAbstractSocket::ConnectedState)
            return false;
        m_arrived = std::min<qint64>(m_said.size(), m_arrived + std::max<qint64>(i_bytes, 0));
        emit readyRead();
        return state() == QAbstractSocket::ConnectedState;
    }
    bool IsAllArrived() const { return m_arrived == m_said.size(); }
    // Where the far end seems to be; none unless set.
    void SetPeer(const QHostAddress& i_address, quint16 i_port)
    {
        setPeerAddress(i_address);
        setPeerPort(i_port);
    }

    qint64 bytesAvailable() const override { return QIODevice::bytesAvailable() + m_arrived - m_read; }
    qint64 bytesToWrite() const override { return 0; }
    bool waitForBytesWritten(int) override { return true; }
    // A reader that waits gets the rest at once; with nothing left, the far end closes.
    bool waitForReadyRead(int) override
    {
        if (state() != QAbstractSocket::ConnectedState)
            return false;
        if (m_arrived > m_read || !IsAllArrived())
            return Arrive(m_said.size());
        disconnectFromHost();
        return false;
    }

protected:
    qint64 readData(char* op_data, qint64 i_most) override
    {
        const qint64 l_count = std::min(i_most, m_arrived - m_read);
        if (l_count <= 0)
            return state() == QAbstractSocket::ConnectedState ? 0 : -1;
        std::memcpy(op_data, m_said.constData() + m_read, static_cast<size_t>(l_count));
        m_read += l_count;
        return l_count;
    }
    qint64 writeData(const char*, qint64 i_size) override { return i_size; }

private:
    QByteArray m_said;
    qint64 m_arrived = 0;
    qint64 m_read = 0;
};

}
