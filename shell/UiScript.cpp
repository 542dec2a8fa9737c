/*
 * Plays a script of user actions against the running window, one step per timer tick, and reports
 * progress on stderr. The script is read once at start into a list of lines; each tick tries the
 * first line and removes it only when it succeeds. A step that returns false is simply tried again
 * on the next tick, which is how the script waits for widgets, rows or a connection to appear.
 * Widgets are found by object name among all those of the application, so dialogs can be reached
 * as well as the main window.
 */
#include "shell/UiScript.h"

#include "server/Server.h"
#include "toolkit/WidgetFocus.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QSpinBox>
#include <QProcessEnvironment>
#include <QTextEdit>
#include <QTimer>
#include <QHeaderView>
#include <QTreeWidget>

#include <cstdio>

namespace {

constexpr int kTickMs = 100;
// Tries allowed for one step: 600 ticks of 100 ms give it about a minute before the script stops.
constexpr int kMaxTicksOnStep = 600;

void Report(const QString& i_text)
{
    std::fprintf(stderr, "ui-script: %s\n", qPrintable(i_text));
    std::fflush(stderr);
}

// The visible widget of that class and name; a hidden one (a tab not shown) is brought forward.
template <typename T>
T* FindWidget(const QString& i_name)
{
    T* lp_hidden = nullptr;
    for (QWidget* lp_widget : QApplication::allWidgets()) {
        T* lp_match = qobject_cast<T*>(lp_widget);
        if (lp_match == nullptr || lp_match->objectName() != i_name)
            continue;
        if (lp_match->isVisible())
            return lp_match;
        lp_hidden = lp_match;
    }
    // Null is returned even after bringing the widget forward, so the step fails now and finds it
    // visible on a later tick.
    if (lp_hidden != nullptr)
        FocusWidgetAndParents(lp_hidden);
    return nullptr;
}

void SendMouse(QWidget* ip_target, QEvent::Type i_type, const QPoint& i_point)
{
    // The held buttons are those left after the event: none once the left button is released,
    // though it is still named as the cause.
    QMouseEvent l_event(i_type, i_point, ip_target->mapToGlobal(i_point), Qt::LeftButton,
                        i_type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ip_target, &l_event);
}

bool DoubleClick(const QString& i_name, const QString& i_text)
{
    QTreeWidget* lp_tree = FindWidget<QTreeWidget>(i_name);
    if (lp_tree == nullptr)
        return false;
    for (int l_column = 0; l_column < lp_tree->columnCount(); ++l_column) {
        const QList<QTreeWidgetItem*> l_rows =
            lp_tree->findItems(i_text, Qt::MatchExactly | Qt::MatchRecursive, l_column);
        if (l_rows.isEmpty())
            continue;
        // Scrolling comes before measuring, because the row's rectangle depends on the scroll
        // position.
        lp_tree->scrollToItem(l_rows.first());
        // On the text, as a person would click it, not in the middle of the row.
        const QPoint l_point(lp_tree->header()->sectionViewportPosition(l_column) + lp_tree->columnWidth(l_column) / 2,
                             lp_tree->visualItemRect(l_rows.first()).center().y());
        // Item views take mouse input on their viewport, and the header and row positions above
        // are in its coordinates.
        QWidget* lp_viewport = lp_tree->viewport();
        // The full sequence of a real double click: the second press arrives as the double-click
        // event, between two releases.
        SendMouse(lp_viewport, QEvent::MouseButtonPress, l_point);
        SendMouse(lp_viewport, QEvent::MouseButtonRelease, l_point);
        SendMouse(lp_viewport, QEvent::MouseButtonDblClick, l_point);
        SendMouse(lp_viewport, QEvent::MouseButtonRelease, l_point);
        return true;
    }
    return false;
}

// The first row of the tree showing that text in any column, or null.
QTreeWidgetItem* RowWithText(QTreeWidget* ip_tree, const QString& i_text)
{
    for (int l_column = 0; l_column < ip_tree->columnCount(); ++l_column) {
        const QList<QTreeWidgetItem*> l_rows =
            ip_tree->findItems(i_text, Qt::MatchExactly | Qt::MatchRecursive, l_column);
        if (!l_rows.isEmpty())
            return l_rows.first();
    }
    return nullptr;
}

// Opens the context menu of a row, by any column's text, and picks the menu entry of that text. Of
// several trees of that name (a room's user list and the user list), the one holding the row counts.
bool ChooseFromMenu(const QString& i_name, const QString& i_rowAndEntry)
{
    // Splits at the first bar: "bob|Send Message" gives the row "bob" and the entry "Send
    // Message". Further bars stay part of the entry.
    const QString l_rowText = i_rowAndEntry.section(QLatin1Char('|'), 0, 0);
    const QString l_entry = i_rowAndEntry.section(QLatin1Char('|'), 1);
    QTreeWidget* lp_tree = nullptr;
    QTreeWidget* lp_hidden = nullptr;
    for (QWidget* lp_widget : QApplication::allWidgets()) {
        QTreeWidget* lp_match = qobject_cast<QTreeWidget*>(lp_widget);
        if (lp_match == nullptr || lp_match->objectName() != i_name || RowWithText(lp_match, l_rowText) == nullptr)
            continue;
        if (lp_match->isVisible())
            lp_tree = lp_match;
        else
            lp_hidden = lp_match;
    }
    // A tree that holds the row but is hidden is brought forward, and the menu is left to the next
    // try.
    if (lp_tree == nullptr) {
        if (lp_hidden != nullptr)
            FocusWidgetAndParents(lp_hidden);
        return false;
    }
    QTreeWidgetItem* const lp_row = RowWithText(lp_tree, l_rowText);
    lp_tree->scrollToItem(lp_row);
    const QPoint l_point = lp_tree->visualItemRect(lp_row).center();
    // The menu runs its own event loop: the entry is picked from inside it.
    QTimer::singleShot(kTickMs, [l_entry]() {
        QMenu* lp_menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (lp_menu == nullptr)
            return;
        for (QAction* lp_action : lp_menu->actions()) {
            // An ampersand marks the shortcut letter, so "&Remove" is compared as "Remove". The
            // text is a copy; the action keeps its own.
            if (lp_action->text().remove(QLatin1Char('&')) != l_entry)
                continue;
            lp_menu->setActiveAction(lp_action);
            QKeyEvent l_return(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(lp_menu, &l_return);
            return;
        }
        // No entry matched: closing the menu ends its event loop, which would otherwise hold up
        // the script.
        lp_menu->close();
    });
    // Emitted only after the timer is set, since a slot that runs the menu does not return until
    // the menu closes.
    emit lp_tree->customContextMenuRequested(l_point);
    return true;
}

// Types into a line edit, or into the edit field of a combo box, and ends with Return. Text
// already there is not cleared first. A combo box that is not editable has no line edit, so the
// step fails.
bool Type(const QString& i_name, const QString& i_text)
{
    QLineEdit* lp_edit = FindWidget<QLineEdit>(i_name);
    if (lp_edit == nullptr)
        if (QComboBox* lp_box = FindWidget<QComboBox>(i_name))
            lp_edit = lp_box->lineEdit();
    if (lp_edit == nullptr)
        return false;
    lp_edit->setFocus();
    for (const QChar l_char : i_text) {
        // The key code is 0 because a line edit inserts the event's text, whatever the key.
        QKeyEvent l_press(QEvent::KeyPress, 0, Qt::NoModifier, QString(l_char));
        QApplication::sendEvent(lp_edit, &l_press);
    }
    QKeyEvent l_return(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(lp_edit, &l_return);
    return true;
}

// Sets a spin box as a user typing the number would; false while it is not shown or the text is no number.
bool SetValue(const QString& i_name, const QString& i_text)
{
    QSpinBox* lp_box = FindWidget<QSpinBox>(i_name);
    bool l_isNumber = false;
    const int l_value = i_text.toInt(&l_isNumber);
    if (lp_box == nullptr || !l_isNumber)
        return false;
    lp_box->setFocus();
    lp_box->setValue(l_value);
    // The box limits a value to its range: with a maximum of 10, setting 50 leaves 10, and the
    // step counts as failed.
    return lp_box->value() == l_value;
}

// Only looks, and never brings a hidden widget forward. Part of the text is enough, unlike the
// exact match used to pick rows; case counts in a text edit but not in a tree.
bool Shows(const QString& i_name, const QString& i_text)
{
    for (QWidget* lp_widget : QApplication::allWidgets()) {
        if (lp_widget->objectName() != i_name || !lp_widget->isVisible())
            continue;
        if (QTextEdit* lp_text = qobject_cast<QTextEdit*>(lp_widget))
            if (lp_text->toPlainText().contains(i_text))
                return true;
        if (QTreeWidget* lp_tree = qobject_cast<QTreeWidget*>(lp_widget))
            for (int l_column = 0; l_column < lp_tree->columnCount(); ++l_column)
                if (!lp_tree->findItems(i_text, Qt::MatchContains | Qt::MatchRecursive, l_column).isEmpty())
                    return true;
    }
    return false;
}

}

void UiScript::StartFromEnvironment(QWidget* ip_window)
{
    const QString l_path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("QUILLFEN_UI_SCRIPT"));
    if (l_path.isEmpty() || ip_window == nullptr)
        return;
    QFile l_file(l_path);
    if (!l_file.open(QIODevice::ReadOnly)) {
        Report(QStringLiteral("cannot read %1").arg(l_path));
        return;
    }
    QStringList l_steps;
    // Blank lines and those with # as their very first character are dropped. The others are kept
    // untrimmed, so spaces at the end belong to the step's text.
    for (const QString& l_line : QString::fromUtf8(l_file.readAll()).split(QLatin1Char('\n')))
        if (!l_line.trimmed().isEmpty() && !l_line.startsWith(QLatin1Char('#')))
            l_steps << l_line;
    // The window is the parent and deletes the script along with itself.
    new UiScript(l_steps, ip_window);
}

UiScript::UiScript(QStringList i_steps, QWidget* ip_window)
    : QObject(ip_window)
    , m_steps(std::move(i_steps))
    , mp_window(ip_window)
{
    connect(&m_timer, &QTimer::timeout, this, &UiScript::OnTick);
    m_timer.start(kTickMs);
}

void UiScript::OnTick()
{
    if (m_steps.isEmpty()) {
        m_timer.stop();
        Report(QStringLiteral("finished"));
        return;
    }
    const QString l_step = m_steps.first();
    if (RunStep(l_step)) {
        Report(QStringLiteral("done ") + l_step);
        m_steps.removeFirst();
        // Each step starts with its full allowance of tries.
        m_ticksOnStep = 0;
        return;
    }
    if (++m_ticksOnStep < kMaxTicksOnStep)
        return;
    m_timer.stop();
    Report(QStringLiteral("gave up at ") + l_step);
}

bool UiScript::RunStep(const QString& i_step)
{
    // "type searchBox hello world" gives the command "type", the name "searchBox" and the text
    // "hello world"; a name therefore cannot contain a space.
    const QString l_command = i_step.section(QLatin1Char(' '), 0, 0);
    const QString l_name = i_step.section(QLatin1Char(' '), 1, 1);
    const QString l_text = i_step.section(QLatin1Char(' '), 2);
    if (l_command == QLatin1String("doubleclick"))
        return DoubleClick(l_name, l_text);
    if (l_command == QLatin1String("menu"))
        return ChooseFromMenu(l_name, l_text);
    if (l_command == QLatin1String("type"))
        return Type(l_name, l_text);
    if (l_command == QLatin1String("set"))
        return SetValue(l_name, l_text);
    if (l_command == QLatin1String("online"))
        return gp_server != nullptr && gp_server->IsConnected();
    if (l_command == QLatin1String("wait"))
        return Shows(l_name, l_text);
    // The path is everything after the first space, so it may contain spaces itself.
    if (l_command == QLatin1String("screenshot"))
        return mp_window != nullptr && mp_window->grab().save(i_step.section(QLatin1Char(' '), 1), "PNG");
    Report(QStringLiteral("unknown step ") + i_step);
    // Counting an unknown step as done lets the script move on at once instead of retrying it for
    // a minute.
    return true;
}
