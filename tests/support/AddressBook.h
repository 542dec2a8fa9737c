#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include "tests/support/TestServer.h"

// Teaches a TestServer to answer address requests (code 3) as the central server would: with the
// address the test gives for that user, or a default one for any other (0: the user is offline),
// and a port where nobody listens. The client takes a connection's claimed name at its word only
// from that address.
class AddressBook final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AddressBook)

public:
    explicit AddressBook(TestServer& io_server, quint32 i_defaultAddress = 0);

    void SetAddress(const QString& i_user, quint32 i_address);

private slots:
    void OnFrame(const TestServer::Frame& i_frame);

private:
    TestServer& m_server;
    quint32 m_defaultAddress = 0;
    QHash<QString, quint32> m_addresses;
};
