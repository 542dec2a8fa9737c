#include "shell/Application.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSessionManager>

#include <unistd.h>

#include <utility>

namespace {

// The temporary folder may be shared between users; the user id keeps their
// instances apart.
QString InstanceName(const QString& i_id)
{
    return QDir(QDir::tempPath()).filePath(i_id + QLatin1Char('-') + QString::number(::getuid()));
}

}

Application::Application(const QString& i_id, int& io_argc, char** ip_argv)
    : QApplication(io_argc, ip_argv)
    , m_id(i_id)
{
    // The window class is the application name; without it, it would follow whatever name the
    // binary was started under.
    setApplicationName(Name());
    setDesktopFileName(Name());
    m_isRunning = !ClaimInstance();

#ifndef QT_NO_SESSIONMANAGER
    // By default Qt closes every window when the session asks us to save;
    // a save request must only save.
    QGuiApplication::setFallbackSessionManagementEnabled(false);
    connect(this, &QGuiApplication::commitDataRequest, this, &Application::commitData, Qt::DirectConnection);
#endif
}

Application::~Application()
{
    if (mp_server)
        mp_server->close();
    if (mp_lock)
        mp_lock->unlock();
}

QString Application::Name()
{
    return QStringLiteral("quillfen");
}

bool Application::isRunning() const
{
    return m_isRunning;
}

void Application::SetSaveDataHandler(std::function<void()> i_handler)
{
    m_saveDataHandler = std::move(i_handler);
}

void Application::commitData(QSessionManager& io_manager)
{
    Q_UNUSED(io_manager)
    if (m_saveDataHandler)
        m_saveDataHandler();
}

bool Application::ClaimInstance()
{
    const QString l_name = InstanceName(m_id);

    mp_lock = std::make_unique<QLockFile>(l_name + QStringLiteral(".lock"));
    // A running instance holds its lock however long it runs; only a lock
    // whose process is gone may be taken over.
    mp_lock->setStaleLockTime(0);
    if (!mp_lock->tryLock(0)) {
        if (mp_lock->error() == QLockFile::LockFailedError)
            return false;
        // The lock file cannot be made (temporary folder not writable): the
        // other instance, if any, is still reachable by its server.
        QLocalSocket l_probe;
        l_probe.connectToServer(l_name + QStringLiteral(".socket"));
        if (l_probe.waitForConnected(1000))
            return false;
        qWarning("Single instance lock %s.lock cannot be taken (error %d); starting anyway", qPrintable(l_name),
                 int(mp_lock->error()));
        mp_lock.reset();
    }

    // We own the name now, so a socket file left by a crash can go.
    QLocalServer::removeServer(l_name + QStringLiteral(".socket"));
    mp_server = new QLocalServer(this);
    connect(mp_server, &QLocalServer::newConnection, mp_server, [this] {
        // Nothing is exchanged with later starts: they only look.
        while (QLocalSocket* lp_socket = mp_server->nextPendingConnection()) {
            lp_socket->disconnectFromServer();
            lp_socket->deleteLater();
        }
    });
    if (!mp_server->listen(l_name + QStringLiteral(".socket")))
        qWarning("Single instance server %s: %s", qPrintable(l_name), qPrintable(mp_server->errorString()));
    return true;
}
