#include "tests/support/ClientBesideStrangers.h"

#include <QFile>
#include <QtTest>

#include <algorithm>

ClientBesideStrangers::ClientBesideStrangers(Directory i_directory)
{
    if (i_directory == Directory::Relay) {
        mp_relay = std::make_unique<PeerRelay>(m_server);
        mp_presence = std::make_unique<UserPresence>(m_server);
    } else {
        mp_addresses = std::make_unique<AddressBook>(m_server);
    }
}

ClientBesideStrangers::~ClientBesideStrangers() = default;

bool ClientBesideStrangers::Listen()
{
    if (!m_server.Listen())
        return false;
    m_server.AcceptLogins();
    m_server.AnswerSilenceProbes();
    mp_client = std::make_unique<ClientHarness>(m_server.Address());
    return mp_client->IsValid();
}

void ClientBesideStrangers::KeepFewFreedBlocks()
{
    const QString l_asan = qEnvironmentVariable("ASAN_OPTIONS");
    mp_client->SetEnvironment(QStringLiteral("ASAN_OPTIONS"),
                              (l_asan.isEmpty() ? QString() : l_asan + ':') + QStringLiteral("quarantine_size_mb=16"));
}

bool ClientBesideStrangers::Start(const QByteArray& i_data)
{
    if (!mp_client->WriteHomeFile(QStringLiteral(".Quillfen"), i_data) || !mp_client->Start())
        return false;
    return QTest::qWaitFor([this] { return !m_server.FramesWithCode(2).isEmpty(); }, TestSupport::kSlowMachineWaitMs);
}

void ClientBesideStrangers::Place(const QString& i_user, const QHostAddress& i_at)
{
    mp_addresses->SetAddress(i_user, i_at.toIPv4Address());
}

qint64 ClientBesideStrangers::Pid() const
{
    return mp_client->Process().processId();
}

QString ClientBesideStrangers::Log(const QString& i_file) const
{
    QFile l_file(mp_client->HomePath() + QStringLiteral("/c:\\qlfn-client-logs\\%1.log").arg(i_file));
    return l_file.open(QIODevice::ReadOnly) ? QString::fromUtf8(l_file.readAll()) : QString();
}

QString ClientBesideStrangers::Tail() const
{
    return Log(QStringLiteral("Peer Messenger")).right(3000);
}

QString ClientBesideStrangers::LinesAbout(const QStringList& i_texts) const
{
    QStringList l_lines;
    for (const QString& l_line : Log(QStringLiteral("Peer Messenger")).split(QLatin1Char('\n')))
        if (std::any_of(i_texts.begin(), i_texts.end(), [&](const QString& i_text) { return l_line.contains(i_text); }))
            l_lines << l_line;
    return l_lines.join(QLatin1Char('\n')).right(3000);
}

bool BesideStrangers::Receives(TestPeer& io_peer, int i_link, const QByteArray& i_start)
{
    (void)QTest::qWaitFor([&] { return HasMessage(io_peer.Messages(i_link), i_start) || !io_peer.IsOpen(i_link); },
                          TestSupport::kSlowMachineWaitMs);
    return HasMessage(io_peer.Messages(i_link), i_start);
}
