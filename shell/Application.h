#pragma once

#include <QApplication>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QSessionManager;

// The application object. Only one instance runs per user: the first holds a
// lock file and a local server named after the identifier in the temporary
// folder; a later start sees them and is told isRunning().
class Application final : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY(Application)

public:
    Application(const QString& i_id, int& io_argc, char** ip_argv);
    ~Application() override;

    // The program's name as the desktop knows it: the executable, the desktop entry and the
    // window class, which the desktop entry's StartupWMClass names.
    static QString Name();

    // True when another instance of this user already holds the identifier.
    bool isRunning() const;

    // The desktop session asks us to save before it ends: the handler saves
    // the data; the window stays open either way.
    void SetSaveDataHandler(std::function<void()> i_handler);
    void commitData(QSessionManager& io_manager);

private:
    bool ClaimInstance();

    QString m_id;
    std::unique_ptr<QLockFile> mp_lock;
    QLocalServer* mp_server = nullptr;
    bool m_isRunning = false;
    std::function<void()> m_saveDataHandler;
};
