#pragma once

#include <QTcpSocket>

// The socket of every connection this client opens to another client. Whoever deletes it, it never
// leaves a store item naming it behind.
class PeerSocket final : public QTcpSocket
{
    Q_OBJECT
    Q_DISABLE_COPY(PeerSocket)

public:
    PeerSocket() = default;
    ~PeerSocket() override;
};
