#pragma once

#include <QtGlobal>

class QHBoxLayout;
class QTabWidget;
class QTreeWidget;
class QWidget;

// The diagnostics window's widget tree: a "Tracked Users" page and a "Logs"
// page holding one tab per log area.
class Ui_DiagnosticsForm final
{
public:
    QHBoxLayout* horizontalLayout = nullptr;
    QTabWidget* tabWidget = nullptr;
    QWidget* tab_2 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QTreeWidget* trackedUsersTree = nullptr;
    QWidget* tab = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QTabWidget* logTabWidget = nullptr;

    Ui_DiagnosticsForm() = default;

    void setupUi(QWidget* ip_form);
    void retranslateUi(QWidget* ip_form);

private:
    Q_DISABLE_COPY(Ui_DiagnosticsForm)
};
