/*
 * Counts the address requests a test server receives and answers them at once, after a delay, or
 * when the test releases them. All three ways end in Answer, which looks the address up as it
 * sends, so a SetAddress made while an answer is waiting still takes effect.
 */
#include "tests/support/AddressBook.h"

#include "tests/support/ServerBytes.h"

#include <QTimer>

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

void AddressBook::HoldAnswers(const QString& i_user)
{
    m_held.insert(i_user);
}

void AddressBook::ReleaseAnswers(const QString& i_user)
{
    m_held.remove(i_user);
    // take empties the queue, so a second release does not answer the same questions again.
    for (const int l_connection : m_waiting.take(i_user))
        Answer(l_connection, i_user);
}

void AddressBook::OnFrame(const TestServer::Frame& i_frame)
{
    if (i_frame.code != 3)
        return;
    const QString l_user = ServerBytes::FirstText(i_frame.payload);
    ++m_asked[l_user];
    // Checked before the delay, so a held answer goes out on release without the late wait, even
    // for a user with no address.
    if (m_held.contains(l_user)) {
        m_waiting[l_user].append(i_frame.connection);
        return;
    }
    if (m_lateUnplacedMs > 0 && m_addresses.value(l_user, m_defaultAddress) == 0) {
        const int l_connection = i_frame.connection;
        QTimer::singleShot(m_lateUnplacedMs, this, [this, l_connection, l_user]() { Answer(l_connection, l_user); });
        return;
    }
    Answer(i_frame.connection, l_user);
}

void AddressBook::Answer(int i_connection, const QString& i_user)
{
    const quint32 l_address = m_addresses.value(i_user, m_defaultAddress);
    const QByteArray l_reply = ServerBytes::AddressReply(i_user.toUtf8(), l_address, l_address == 0 ? 0 : kUnusedPort);
    m_server.SendFrameTo(i_connection, 3, l_reply.mid(8));
}
