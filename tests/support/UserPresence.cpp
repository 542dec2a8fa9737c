/*
 * Answers presence traffic on behalf of a TestServer: received frames reach OnFrame, which records
 * logins and watch requests, while a test drives later changes through SetOffline and SetOnline.
 * Each change is made in the online set first and then sent by Tell, which reads the state back
 * from that set, so telling before changing would report the old state.
 */
#include "tests/support/UserPresence.h"

#include "tests/support/ServerBytes.h"

namespace {

constexpr qint32 kOnline = 2;

}

UserPresence::UserPresence(TestServer& io_server)
    : m_server(io_server)
{
    connect(&m_server, &TestServer::FrameReceived, this, &UserPresence::OnFrame);
}

void UserPresence::SetOffline(const QString& i_user)
{
    m_online.remove(i_user);
    for (const int l_connection : m_watchers.value(i_user))
        Tell(l_connection, i_user);
}

void UserPresence::SetOnline(const QString& i_user)
{
    m_online.insert(i_user);
    for (const int l_connection : m_watchers.value(i_user))
        Tell(l_connection, i_user);
}

void UserPresence::Tell(int i_connection, const QString& i_user)
{
    using namespace ServerBytes;
    m_server.SendFrameTo(i_connection, 7, String(i_user) + Int32(m_online.contains(i_user) ? kOnline : 0) + Byte(0));
}

void UserPresence::OnFrame(const TestServer::Frame& i_frame)
{
    using namespace ServerBytes;
    const QString l_user = ServerBytes::FirstText(i_frame.payload);
    if (i_frame.code == 1) {
        m_online.insert(l_user);
        for (const int l_connection : m_watchers.value(l_user))
            Tell(l_connection, l_user);
    } else if (i_frame.code == 5) {
        // The watchers are a set, so a connection that asks twice for the same user still gets one
        // report per change.
        m_watchers[l_user].insert(i_frame.connection);
        // The user exists; its state, the four statistics, and a country while online.
        QByteArray l_reply = String(l_user) + Byte(1);
        if (m_online.contains(l_user))
            l_reply += Int32(kOnline) + Int32(0) + UInt32(0) + UInt32(0) + Int32(0) + Int32(0) + String("NL");
        else
            l_reply += Int32(0) + Int32(0) + UInt32(0) + UInt32(0) + Int32(0) + Int32(0);
        m_server.SendFrameTo(i_frame.connection, 5, l_reply);
    }
}
