#include "shell/Application.h"
#include "shell/Screenshot.h"
#include "shell/Ui_MainWindow.h"

#include <QMainWindow>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

int main(int argc, char* argv[])
{
    auto lp_application = std::make_unique<Application>(QStringLiteral("HxlkakrmAx"), argc, argv);
    if (lp_application->isRunning())
        return 0;

    if (QStyle* lp_style = QStyleFactory::create(QStringLiteral("Plastique")))
        QApplication::setStyle(lp_style);

    int l_status = 0;
    {
        // MAIN WINDOW: replace these lines with
        //   MainWindow l_mainWindow;
        //   l_mainWindow.show();
        //   l_mainWindow.Init();
        // and have the application's save handler call mainWindow->SaveData().
        QMainWindow l_mainWindow;
        Ui_MainWindow l_ui;
        l_ui.setupUi(&l_mainWindow);
        l_mainWindow.show();

        ScheduleScreenshotFromEnvironment(&l_mainWindow);
        l_status = lp_application->exec();
    }

    lp_application.reset();
    return l_status;
}
