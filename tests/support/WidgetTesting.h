#pragma once

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

// Shows the window, makes it the active one and waits until it is: focus
// only moves inside an active window. Header-only: the test support library
// does not link the widgets.
inline bool ShowActive(QWidget& io_window)
{
    io_window.show();
    QApplication::setActiveWindow(&io_window);
    return QTest::qWaitForWindowActive(&io_window);
}

// Empty when column i_column of the tree shows i_text whole, margins of the style's item drawing
// included; else what is missing, for the failure message.
inline QString ColumnCutsText(const QTreeWidget& i_tree, int i_column, const QString& i_text, bool i_bold = false)
{
    QFont l_font = i_tree.font();
    l_font.setBold(i_bold);
    const int l_margins = 2 * (i_tree.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &i_tree) + 1);
    const int l_needed = QFontMetrics(l_font).horizontalAdvance(i_text) + l_margins;
    const int l_width = i_tree.columnWidth(i_column);
    if (l_width >= l_needed)
        return QString();
    return QStringLiteral("column %1 is %2 wide, \"%3\" needs %4").arg(i_column).arg(l_width).arg(i_text).arg(l_needed);
}

// The column widths of the window's shown trees, one line per tree: "name: width width ...".
inline QString ShownColumnWidths(const QWidget& i_window)
{
    QString l_lines;
    for (const QTreeWidget* lp_tree : i_window.findChildren<QTreeWidget*>()) {
        if (!lp_tree->isVisible())
            continue;
        l_lines += lp_tree->objectName() + QLatin1Char(':');
        for (int l_column = 0; l_column < lp_tree->columnCount(); ++l_column)
            l_lines += QLatin1Char(' ') + QString::number(lp_tree->columnWidth(l_column));
        l_lines += QLatin1Char('\n');
    }
    return l_lines;
}

// With QUILLFEN_LARGE_SCREENSHOTS naming a path prefix, draws the window at the default size of the
// main window and at a full-HD screen's, each saved as "<prefix>-<width>x<height>.png", with the
// widths of the shown columns beside it in "<prefix>-<width>x<height>.txt". Empty when all went
// well, else what failed.
inline QString SaveAtBothSizes(QWidget& io_window)
{
    const QString l_prefix = qEnvironmentVariable("QUILLFEN_LARGE_SCREENSHOTS");
    for (const QSize& l_size : {QSize(1000, 600), QSize(1920, 1080)}) {
        io_window.resize(l_size);
        io_window.show();
        if (!QTest::qWaitForWindowExposed(&io_window))
            return QStringLiteral("not exposed");
        QTest::qWait(100);
        // A change in the wait's last turn (a notice going as the counts come in) has asked for a new
        // layout that no turn has run yet: run it, or the picture shows the old places of the widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QString l_path = QStringLiteral("%1-%2x%3").arg(l_prefix).arg(l_size.width()).arg(l_size.height());
        if (!io_window.grab().save(l_path + QStringLiteral(".png"), "PNG"))
            return QStringLiteral("not saved: ") + l_path;
        // Trees wider than the window are drawn once more scrolled to their right end.
        const QList<QTreeWidget*> l_trees = io_window.findChildren<QTreeWidget*>();
        bool l_scrolled = false;
        for (QTreeWidget* lp_tree : l_trees) {
            if (lp_tree->isVisible() && lp_tree->horizontalScrollBar()->maximum() > 0) {
                lp_tree->horizontalScrollBar()->setValue(lp_tree->horizontalScrollBar()->maximum());
                l_scrolled = true;
            }
        }
        if (l_scrolled) {
            QTest::qWait(50);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (!io_window.grab().save(l_path + QStringLiteral("-scrolled.png"), "PNG"))
                return QStringLiteral("not saved: ") + l_path + QStringLiteral("-scrolled.png");
            for (QTreeWidget* lp_tree : l_trees)
                lp_tree->horizontalScrollBar()->setValue(0);
        }
        QFile l_widths(l_path + QStringLiteral(".txt"));
        if (!l_widths.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("not saved: ") + l_widths.fileName();
        l_widths.write(ShownColumnWidths(io_window).toUtf8() + "font: " + io_window.font().toString().toUtf8() + '\n');
    }
    io_window.hide();
    return QString();
}
