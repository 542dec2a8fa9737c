#include "shell/Screenshot.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>

void ScheduleScreenshotFromEnvironment(QWidget* ip_window)
{
    const QString l_path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("QUILLFEN_SCREENSHOT"));
    if (l_path.isEmpty() || !ip_window)
        return;

    QPointer<QWidget> lp_window(ip_window);
    QTimer::singleShot(0, ip_window, [lp_window, l_path] {
        if (!lp_window)
            return;
        const bool l_saved = lp_window->grab().save(l_path, "PNG");
        if (!l_saved)
            qWarning("Could not save the screenshot to %s", qPrintable(l_path));
        QCoreApplication::exit(l_saved ? 0 : 1);
    });
}
