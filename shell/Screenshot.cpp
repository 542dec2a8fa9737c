#include "shell/Screenshot.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTabWidget>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace {

// Besides the window as it opens, one picture per options page: "<stem>-options-<n>.png".
bool SaveOptionsPages(QWidget* ip_window, const QString& i_path)
{
    QTabWidget* lp_mainTabs = ip_window->findChild<QTabWidget*>(QStringLiteral("tabControl"));
    QTabWidget* lp_optionsTabs = ip_window->findChild<QTabWidget*>(QStringLiteral("optionsTabControl"));
    if (lp_mainTabs == nullptr || lp_optionsTabs == nullptr)
        return true;
    for (int l_index = 0; l_index < lp_mainTabs->count(); ++l_index)
        if (lp_mainTabs->tabText(l_index) == QLatin1String("Options"))
            lp_mainTabs->setCurrentIndex(l_index);
    const QFileInfo l_file(i_path);
    bool l_saved = true;
    for (int l_page = 0; l_page < lp_optionsTabs->count(); ++l_page) {
        lp_optionsTabs->setCurrentIndex(l_page);
        // The page brings its own set of actions to the tool bar: let it be laid out first.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QString l_pagePath =
            l_file.path() + QStringLiteral("/%1-options-%2.png").arg(l_file.completeBaseName()).arg(l_page + 1);
        l_saved = ip_window->grab().save(l_pagePath, "PNG") && l_saved;
    }
    return l_saved;
}

}

void ScheduleScreenshotFromEnvironment(QWidget* ip_window)
{
    const QString l_path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("QUILLFEN_SCREENSHOT"));
    if (l_path.isEmpty() || !ip_window)
        return;

    QPointer<QWidget> lp_window(ip_window);
    const auto l_draw = [lp_window, l_path] {
        if (!lp_window)
            return;
        bool l_saved = lp_window->grab().save(l_path, "PNG");
        l_saved = SaveOptionsPages(lp_window, l_path) && l_saved;
        if (!l_saved)
            qWarning("Could not save the screenshot to %s", qPrintable(l_path));
        QCoreApplication::exit(l_saved ? 0 : 1);
    };
    // The first turns still hold what the start-up left for later (the tool bar's buttons, the
    // status bar's layout): the picture waits until the window is on the screen and the loop has
    // nothing left to do, then runs the layouts asked for meanwhile.
    auto lp_wait = std::make_shared<QMetaObject::Connection>();
    *lp_wait = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                ip_window, [lp_window, l_draw, lp_wait] {
                                    if (lp_window && lp_window->windowHandle() != nullptr &&
                                        !lp_window->windowHandle()->isExposed())
                                        return;
                                    QObject::disconnect(*lp_wait);
                                    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                                    l_draw();
                                });
}
