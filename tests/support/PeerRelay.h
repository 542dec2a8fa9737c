#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include "tests/support/TestServer.h"

// Teaches a TestServer the central server's part in peer connections: it learns each client's
// name from its login and its ports from its port announcement, answers address requests (code 3),
// passes connection requests (code 18) on to the user asked for, and passes "cannot connect"
// notices (code 1001) back to the user who asked.
class PeerRelay final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PeerRelay)

public:
    explicit PeerRelay(TestServer& io_server);

    // What the server says of a user from now on, whatever the user announces: a user not logged
    // in, or a port where nobody listens. An obfuscated port of 0 means none.
    void SetUserAddress(const QString& i_user, quint32 i_address, qint32 i_port, qint32 i_obfuscatedPort);
    // The connection a user logged in on, 0 for none.
    int ConnectionOf(const QString& i_user) const;
    // A silent relay learns but neither answers nor passes anything on, like a server that is slow.
    void SetSilent(bool i_silent) { m_silent = i_silent; }
    // Requests to connect to users not logged in here go unanswered, as if their clients took them
    // and never connected; otherwise the asker is told at once that they cannot be reached.
    void SetLoseRequestsToAbsentUsers(bool i_lose) { m_loseRequestsToAbsent = i_lose; }

signals:
    // Every frame the relay sent, to the numbered connection.
    void Sent(int i_connection, quint32 i_code, const QByteArray& i_payload);

private slots:
    void OnFrame(const TestServer::Frame& i_frame);

private:
    struct User
    {
        int m_connection = 0;
        quint32 m_address = 0;
        qint32 m_port = 0;
        qint32 m_obfuscatedPort = 0;
        bool m_fixed = false;
    };

    QString NameOf(int i_connection) const;
    void Send(int i_connection, quint32 i_code, const QByteArray& i_payload);

    TestServer& m_server;
    QHash<QString, User> m_users;
    bool m_silent = false;
    bool m_loseRequestsToAbsent = false;
};
