#include "peers/connections/DescriptorCount.h"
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

int main(int argc, char* argv[])
{
    // Before anything opens a descriptor; the peer messenger sizes its caps and places from the result.
    DescriptorCount::RaiseLimit();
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
