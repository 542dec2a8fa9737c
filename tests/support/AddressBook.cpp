#include "tests/support/AddressBook.h"

#include "tests/support/ServerBytes.h"

namespace {

// Nobody listens on port 1; an offline user has no port at all.
constexpr qint32 kUnusedPort = 1;

}

AddressBook::AddressBook(TestServer& io_server, quint32 i_defaultAddress)
    : m_server(io_server)
    , m_defaultAddress(i_defaultAddress)
{
    connect(&m_server, &TestServer::FrameReceived, this, &AddressBook::OnFrame);
}

void AddressBook::SetAddress(const QString& i_user, quint32 i_address)
{
    m_addresses.insert(i_user, i_address);
}

void AddressBook::OnFrame(const TestServer::Frame& i_frame)
{
    if (i_frame.code != 3)
        return;
    const QString l_user = ServerBytes::FirstText(i_frame.payload);
    const quint32 l_address = m_addresses.value(l_user, m_defaultAddress);
    const QByteArray l_reply = ServerBytes::AddressReply(l_user.toUtf8(), l_address, l_address == 0 ? 0 : kUnusedPort);
    m_server.SendFrameTo(i_frame.connection, 3, l_reply.mid(8));
}
