#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a desktop logout, Ctrl+C, a closed
// terminal) into an orderly quit of the event loop, so the main window's
// destructor still saves the data file.
class TerminationSignalWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TerminationSignalWatcher)

public:
    explicit TerminationSignalWatcher(QObject* ip_parent = nullptr);
    ~TerminationSignalWatcher() override;

    // A signal that arrived while start-up still ran: the event loop is then not entered.
    static bool WasSignalled();

private slots:
    void OnSignalReceived();

private:
    static void HandleSignal(int i_signal);

    QSocketNotifier* mp_notifier = nullptr;
};
