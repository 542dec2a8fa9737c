#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QWidget;

// Drives the window from a file named by QUILLFEN_UI_SCRIPT, so that end-to-end
// tests and screenshot scripts can use the real binary as a person would. One
// step per line, each retried every 100 ms until it can be done:
//   doubleclick <object name> <row text>   a row of a visible tree, by any column's text
//   menu <object name> <row text>|<entry>  the entry of a row's context menu in a visible tree
//   type <object name> <text>              typed into a visible line edit (or editable combo box), then Return
//   set <object name> <number>             a visible spin box set to the number, as if typed
//   wait <object name> <text>              until a visible text view or tree shows the text
//   online                                 until the client is logged in (what it sends before is lost)
//   screenshot <path>                      a PNG of the window
// Every step done is written to standard error as "ui-script: done <line>", the end
// as "ui-script: finished"; a step not done within 60 s ends the script with
// "ui-script: gave up at <line>".
class UiScript final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UiScript)

public:
    // Starts the script of the environment, if any, on the window.
    static void StartFromEnvironment(QWidget* ip_window);

    UiScript(QStringList i_steps, QWidget* ip_window);

public slots:
    void OnTick();

private:
    bool RunStep(const QString& i_step);

    QStringList m_steps;
    QPointer<QWidget> mp_window;
    QTimer m_timer;
    int m_ticksOnStep = 0;
};
