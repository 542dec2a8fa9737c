#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "tests/support/LimitedProcess.h"
#include "tests/support/TestSupport.h"

// Runs the real client binary for end-to-end tests: headless, with a home
// folder of its own that the test may fill before the start, pointed at a
// loopback test server through QUILLFEN_SERVER.
class ClientHarness final
{
    Q_DISABLE_COPY(ClientHarness)

public:
    // Below this much free space a started client is warned about: it keeps 64 MiB free for the
    // rest of the system and refuses downloads beyond.
    static constexpr qint64 kLowDiskSpace = qint64(256) << 20;

    // i_serverAddress: where a TestServer listens, as TestServer::Address() gives it.
    explicit ClientHarness(const QString& i_serverAddress);
    ~ClientHarness();

    // Whether the temporary home folder could be made.
    bool IsValid() const { return m_home.isValid(); }
    QString HomePath() const { return m_home.path(); }
    // Writes a file under the home folder (for instance the data file
    // "/.Quillfen") before Start; folders on the way are made. False on any failure.
    bool WriteHomeFile(const QString& i_relativePath, const QByteArray& i_bytes);
    // The answers to the client's boxes and dialogs, one line each ("question:yes",
    // "information:ok", "dialog:reject", ...); anything unscripted is answered no/cancel.
    bool SetPromptScript(const QStringList& i_lines);

    // The client starts with this limit on open descriptors, which it cannot raise (0: the test's).
    void SetDescriptorLimit(int i_limit) { m_process.SetDescriptorLimit(i_limit); }

    // Adds or replaces one variable of the client's environment before Start.
    void SetEnvironment(const QString& i_name, const QString& i_value);

    // The waits end as soon as the client has started or ended: a sanitizer build on a busy machine
    // may take far longer than ten seconds to save its data and exit.
    bool Start(const QStringList& i_arguments = QStringList(), int i_timeoutMs = TestSupport::kSlowMachineWaitMs);
    bool IsRunning() const;
    // Asks the client to end (SIGTERM) and waits; kills it when it does not end in time. The client
    // saves its data on the way out and the leak checker scans it: both are slow on a busy machine.
    bool Stop(int i_timeoutMs = TestSupport::kSlowMachineWaitMs);
    int ExitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus ExitStatus() const { return m_process.exitStatus(); }
    // Everything the client wrote to standard output and standard error so far.
    QByteArray Output();
    // Waits until the output after its first i_from bytes holds i_text; false when the client ended
    // or the time ran out first. The test's event loop runs meanwhile, so a server in the test answers.
    bool WaitForOutput(const QByteArray& i_text, int i_timeoutMs = TestSupport::kSlowMachineWaitMs, int i_from = 0);
    QProcess& Process() { return m_process; }

private:
    QTemporaryDir m_home;
    LimitedProcess m_process;
    QProcessEnvironment m_environment;
    QByteArray m_output;
};
