#include "shell/Application.h"
#include "shell/CrowdMemoryReturn.h"
#include "shell/MainWindow.h"
#include "shell/Screenshot.h"
#include "shell/TerminationSignalWatcher.h"
#include "shell/UiScript.h"
#include "store/base/RunState.h"

#include <QStyle>
#include <QStyleFactory>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// Every peer connection, transfer and saved file takes a descriptor: take all the system allows,
// before anything opens one. The peer messenger sizes its caps from the result.
void RaiseDescriptorLimit()
{
#ifdef Q_OS_UNIX
    rlimit l_limit = {};
    if (getrlimit(RLIMIT_NOFILE, &l_limit) != 0 || l_limit.rlim_cur >= l_limit.rlim_max)
        return;
    l_limit.rlim_cur = l_limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l_limit);
#endif
}

}

int main(int argc, char* argv[])
{
    RaiseDescriptorLimit();
    auto lp_application = std::make_unique<Application>(QStringLiteral("QuillfenQt"), argc, argv);
    if (lp_application->isRunning())
        return 0;

    if (QStyle* lp_style = QStyleFactory::create(QStringLiteral("Plastique")))
        QApplication::setStyle(lp_style);

    TerminationSignalWatcher l_terminationWatcher;
    int l_status = 0;
    {
        MainWindow l_mainWindow;
        l_mainWindow.show();
        l_mainWindow.Init();
        // Ends before the window, which ends the messenger it counts.
        const std::unique_ptr<CrowdMemoryReturn> lp_crowdMemoryReturn = CrowdMemoryReturn::OfPeers();
        lp_application->SetSaveDataHandler([] {
            if (mainWindow != nullptr)
                mainWindow->SaveData();
        });

        ScheduleScreenshotFromEnvironment(&l_mainWindow);
        UiScript::StartFromEnvironment(&l_mainWindow);
        // A quit asked for during start-up would be lost when the loop starts.
        if (!TerminationSignalWatcher::WasSignalled())
            l_status = lp_application->exec();
        lp_application->SetSaveDataHandler(nullptr);
    }

    lp_application.reset();
    // What the user changed is lost: the exit must not look like a clean one.
    if (g_exitSaveFailed && l_status == 0)
        l_status = 1;
    return l_status;
}
