#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include "tests/support/TestServer.h"

// Teaches a TestServer the central server's part in users' online state: a user is online from its
// login until the test says otherwise; a request to watch a user (code 5) is answered with the user's
// state, and every change is reported (code 7) to each connection that watches that user.
class UserPresence final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UserPresence)

public:
    explicit UserPresence(TestServer& io_server);

    // The user went away (its client was killed, say): its watchers are told.
    void SetOffline(const QString& i_user);
    // The user is back (as at a login): its watchers are told.
    void SetOnline(const QString& i_user);

private slots:
    void OnFrame(const TestServer::Frame& i_frame);

private:
    void Tell(int i_connection, const QString& i_user);

    TestServer& m_server;
    QSet<QString> m_online;
    QHash<QString, QSet<int>> m_watchers;
};
