#include "shell/Screenshot.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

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
    QTimer::singleShot(0, ip_window, [lp_window, l_path] {
        if (!lp_window)
            return;
        bool l_saved = lp_window->grab().save(l_path, "PNG");
        l_saved = SaveOptionsPages(lp_window, l_path) && l_saved;
        if (!l_saved)
            qWarning("Could not save the screenshot to %s", qPrintable(l_path));
        QCoreApplication::exit(l_saved ? 0 : 1);
    });
}
