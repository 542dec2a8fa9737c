#pragma once

#include <numeric>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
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
    // A busy server answers names it does not place (no address) this much later; 0: at once.
    void SetLateUnplacedMs(int i_delayMs) { m_lateUnplacedMs = i_delayMs; }
    // The answers about the user wait until released, as behind a slow server's queue.
    void HoldAnswers(const QString& i_user);
    void ReleaseAnswers(const QString& i_user);
    // How often the server was asked where the user is.
    int TimesAsked(const QString& i_user) const { return m_asked.value(i_user); }
    // How often the server was asked where anybody is.
    int QuestionCount() const { return std::accumulate(m_asked.begin(), m_asked.end(), 0); }

private slots:
    void OnFrame(const TestServer::Frame& i_frame);

private:
    void Answer(int i_connection, const QString& i_user);

    TestServer& m_server;
    quint32 m_defaultAddress = 0;
    QHash<QString, quint32> m_addresses;
    int m_lateUnplacedMs = 0;
    QSet<QString> m_held;
    // The connections that asked about a held user, in the order asked.
    QHash<QString, QList<int>> m_waiting;
    QHash<QString, int> m_asked;
};
