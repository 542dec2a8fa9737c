/*
 * Answers the frames a TestServer receives from what earlier frames taught it about each user.
 * OnFrame handles every frame: logins and port announcements fill m_users, and the other handled
 * codes look users up there and answer through Send. Users are keyed by name while frames arrive
 * by connection number, so a login has to come before anything that needs the sender's name.
 * Entries set through SetUserAddress keep their address and ports whatever the user announces.
 */
#include "tests/support/PeerRelay.h"

#include <QtEndian>

#include "tests/support/ServerBytes.h"

namespace {

// Reads the fields of a frame in order; a field past the end reads as empty or 0.
class FieldReader
{
public:
    explicit FieldReader(const QByteArray& i_payload)
        : m_payload(i_payload)
    {}

    quint32 UInt32()
    {
        // Moving to the end makes later number reads give 0 too. With 6 bytes, the first read
        // takes 4; the second finds 8 > 6 and returns 0.
        if (m_position + 4 > m_payload.size()) {
            m_position = m_payload.size();
            return 0;
        }
        const quint32 l_value = qFromLittleEndian<quint32>(m_payload.constData() + m_position);
        m_position += 4;
        return l_value;
    }

    QString String()
    {
        const quint32 l_length = UInt32();
        // Checked against the bytes left before the casts to int below, so a huge announced length
        // cannot turn negative.
        if (l_length > static_cast<quint32>(m_payload.size() - m_position))
            return QString();
        const QString l_text = QString::fromUtf8(m_payload.mid(m_position, static_cast<int>(l_length)));
        m_position += static_cast<int>(l_length);
        return l_text;
    }

private:
    QByteArray m_payload;
    int m_position = 0;
};

QByteArray UInt16(quint16 i_value)
{
    char l_bytes[2];
    qToLittleEndian<quint16>(i_value, l_bytes);
    return QByteArray(l_bytes, 2);
}

}

PeerRelay::PeerRelay(TestServer& io_server)
    : m_server(io_server)
{
    connect(&m_server, &TestServer::FrameReceived, this, &PeerRelay::OnFrame);
}

void PeerRelay::SetUserAddress(const QString& i_user, quint32 i_address, qint32 i_port, qint32 i_obfuscatedPort)
{
    // Creates the entry if the name is new; its connection stays 0, so the user still counts as
    // not logged in.
    User& l_user = m_users[i_user];
    l_user.m_address = i_address;
    l_user.m_port = i_port;
    l_user.m_obfuscatedPort = i_obfuscatedPort;
    l_user.m_fixed = true;
}

int PeerRelay::ConnectionOf(const QString& i_user) const
{
    // An unknown name yields a default User, hence connection 0.
    return m_users.value(i_user).m_connection;
}

QString PeerRelay::NameOf(int i_connection) const
{
    for (auto l_user = m_users.constBegin(); l_user != m_users.constEnd(); ++l_user)
        if (l_user.value().m_connection == i_connection)
            return l_user.key();
    return QString();
}

void PeerRelay::Send(int i_connection, quint32 i_code, const QByteArray& i_payload)
{
    // Sent is emitted only for frames the server reports as sent.
    if (m_server.SendFrameTo(i_connection, i_code, i_payload))
        emit Sent(i_connection, i_code, i_payload);
}

void PeerRelay::OnFrame(const TestServer::Frame& i_frame)
{
    using namespace ServerBytes;
    // Logins and ports still get through, so the relay can answer correctly once silence is
    // lifted.
    if (m_silent && i_frame.code != 1 && i_frame.code != 2)
        return;
    FieldReader l_fields(i_frame.payload);
    switch (i_frame.code) {
    case 1:  // login: the name
    {
        User& l_user = m_users[l_fields.String()];
        // Recorded for fixed users as well, so that requests can reach them; a second login under
        // the same name takes over from the first.
        l_user.m_connection = i_frame.connection;
        if (!l_user.m_fixed)
            l_user.m_address = m_server.PeerAddressOf(i_frame.connection);
        return;
    }
    case 2:  // the listening ports: plain, obfuscation type, obfuscated
    {
        const QString l_name = NameOf(i_frame.connection);
        // Ports announced before a login have no name to be stored under and are dropped.
        if (l_name.isEmpty() || m_users[l_name].m_fixed)
            return;
        User& l_user = m_users[l_name];
        l_user.m_port = static_cast<qint32>(l_fields.UInt32());
        const quint32 l_type = l_fields.UInt32();
        const qint32 l_obfuscatedPort = static_cast<qint32>(l_fields.UInt32());
        l_user.m_obfuscatedPort = l_type == 1 ? l_obfuscatedPort : 0;
        return;
    }
    case 3:  // where a user is
    {
        const QString l_name = l_fields.String();
        // A user never heard of is still answered, with address and ports of 0.
        const User l_user = m_users.value(l_name);
        const bool l_obfuscated = l_user.m_obfuscatedPort != 0;
        Send(i_frame.connection, 3,
             String(l_name) + UInt32(l_user.m_address) + Int32(l_user.m_port) + Int32(l_obfuscated ? 1 : 0) +
                 UInt16(static_cast<quint16>(l_user.m_obfuscatedPort)));
        return;
    }
    case 18:  // a user asks that another connect to it
    {
        const quint32 l_token = l_fields.UInt32();
        const QString l_target = l_fields.String();
        const QString l_type = l_fields.String();
        const QString l_requesterName = NameOf(i_frame.connection);
        const User l_requester = m_users.value(l_requesterName);
        const int l_targetConnection = m_users.value(l_target).m_connection;
        // True also for users known only through SetUserAddress. The asker gets its own token
        // back, to match the refusal to its request.
        if (l_targetConnection == 0) {
            if (!m_loseRequestsToAbsent)
                Send(i_frame.connection, 1001, UInt32(l_token));
            return;
        }
        const bool l_obfuscated = l_requester.m_obfuscatedPort != 0;
        // The frame passed on describes the asker, not the target, so that the target knows where
        // to connect.
        QByteArray l_payload = String(l_requesterName) + String(l_type) + UInt32(l_requester.m_address) +
                               Int32(l_requester.m_port) + UInt32(l_token) + Byte(0) + Int32(l_obfuscated ? 1 : 0);
        // Added only when the field before it is 1; otherwise the frame ends there.
        if (l_obfuscated)
            l_payload += Int32(l_requester.m_obfuscatedPort);
        Send(l_targetConnection, 18, l_payload);
        return;
    }
    case 1001:  // the asked user cannot reach the one who asked
    {
        const quint32 l_token = l_fields.UInt32();
        // The name in this frame is the original asker's; only the token goes on, and nothing is
        // sent if the asker is not logged in.
        const int l_requester = m_users.value(l_fields.String()).m_connection;
        if (l_requester != 0)
            Send(l_requester, 1001, UInt32(l_token));
        return;
    }
    default: return;
    }
}
