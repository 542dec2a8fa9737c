#include "tests/support/ClientHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTest>

#include "tests/support/TestSupport.h"

ClientHarness::ClientHarness(const QString& i_serverAddress)
    : m_environment(QProcessEnvironment::systemEnvironment())
{
    m_environment.insert("QT_QPA_PLATFORM", "offscreen");
    m_environment.insert("HOME", m_home.path());
    m_environment.insert("QUILLFEN_SERVER", i_serverAddress);
    // The single-instance lock lives in the temporary folder: one per test client.
    m_environment.insert("TMPDIR", m_home.path());
    m_environment.insert("XDG_RUNTIME_DIR", m_home.path());
    // Web pages and the update check stay on this machine.
    m_environment.insert("QUILLFEN_WEB_HOST", "127.0.0.1:9");
    // UPnP reads its gateway from loopback: no client a test starts sends discovery.
    m_environment.insert("QUILLFEN_UPNP_GATEWAY", "http://127.0.0.1:9/rootDesc.xml");
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // No box may ever wait for a person: an empty script answers every prompt no/cancel.
    SetPromptScript(QStringList());
}

bool ClientHarness::SetPromptScript(const QStringList& i_lines)
{
    const QString l_name = QStringLiteral("prompt-script");
    m_environment.insert("QUILLFEN_PROMPT_SCRIPT", QDir(m_home.path()).filePath(l_name));
    return WriteHomeFile(l_name, i_lines.join('\n').toUtf8() + '\n');
}

ClientHarness::~ClientHarness()
{
    if (IsRunning())
        Stop();
}

bool ClientHarness::WriteHomeFile(const QString& i_relativePath, const QByteArray& i_bytes)
{
    if (!IsValid())
        return false;
    const QString l_path =
        QDir(m_home.path()).filePath(i_relativePath.startsWith('/') ? i_relativePath.mid(1) : i_relativePath);
    if (!QDir().mkpath(QFileInfo(l_path).absolutePath()))
        return false;
    QFile l_file(l_path);
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return l_file.write(i_bytes) == i_bytes.size();
}

void ClientHarness::SetEnvironment(const QString& i_name, const QString& i_value)
{
    m_environment.insert(i_name, i_value);
}

bool ClientHarness::Start(const QStringList& i_arguments, int i_timeoutMs)
{
    const QString l_binary = TestSupport::ClientBinary();
    if (!IsValid() || l_binary.isEmpty() || IsRunning())
        return false;
    // The client keeps a reserve free on the disk and refuses downloads that would eat into it: on
    // a nearly full disk a test's downloads fail for that reason alone, so say so beside the failure.
    const qint64 l_free = QStorageInfo(m_home.path()).bytesAvailable();
    if (l_free >= 0 && l_free < kLowDiskSpace)
        qWarning("ClientHarness: only %lld MiB free under %s; the client refuses downloads there",
                 static_cast<long long>(l_free >> 20), qPrintable(m_home.path()));
    m_process.setProcessEnvironment(m_environment);
    m_process.setWorkingDirectory(m_home.path());
    m_process.start(l_binary, i_arguments);
    return m_process.waitForStarted(i_timeoutMs);
}

bool ClientHarness::IsRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

bool ClientHarness::Stop(int i_timeoutMs)
{
    return TestSupport::StopProcess(m_process, i_timeoutMs);
}

QByteArray ClientHarness::Output()
{
    m_output.append(m_process.readAll());
    return m_output;
}

bool ClientHarness::WaitForOutput(const QByteArray& i_text, int i_timeoutMs, int i_from)
{
    const auto l_seen = [&] { return Output().indexOf(i_text, i_from) >= 0; };
    // The output the client wrote just before it ended is read when the end is noticed, so look once more.
    QTest::qWaitFor([&] { return l_seen() || !IsRunning(); }, i_timeoutMs);
    return l_seen();
}
