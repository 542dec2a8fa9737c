/*
 * Builds the diagnostics window as two tab pages, one with a tree and one with a nested tab
 * widget, both left empty here. Texts come last, from retranslateUi, once the pages exist.
 */
#include "toolkit/Ui_DiagnosticsForm.h"

#include <QHBoxLayout>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

namespace {

// Returns the object with its own type, so creating and naming it fit in one assignment.
template <typename T>
T* Named(T* ip_object, const char* ip_name)
{
    ip_object->setObjectName(QString::fromLatin1(ip_name));
    return ip_object;
}

}

void Ui_DiagnosticsForm::setupUi(QWidget* ip_form)
{
    if (ip_form->objectName().isEmpty())
        ip_form->setObjectName(QString::fromLatin1("DiagnosticsForm"));
    ip_form->resize(437, 331);

    horizontalLayout = Named(new QHBoxLayout(ip_form), "horizontalLayout");
    tabWidget = Named(new QTabWidget(ip_form), "tabWidget");

    // No parent yet: addTab takes ownership of the page.
    tab_2 = Named(new QWidget(), "tab_2");
    horizontalLayout_8 = Named(new QHBoxLayout(tab_2), "horizontalLayout_8");
    trackedUsersTree = Named(new QTreeWidget(tab_2), "trackedUsersTree");
    horizontalLayout_8->addWidget(trackedUsersTree);
    tabWidget->addTab(tab_2, QString());

    tab = Named(new QWidget(), "tab");
    horizontalLayout_2 = Named(new QHBoxLayout(tab), "horizontalLayout_2");
    logTabWidget = Named(new QTabWidget(tab), "logTabWidget");
    horizontalLayout_2->addWidget(logTabWidget);
    tabWidget->addTab(tab, QString());

    horizontalLayout->addWidget(tabWidget);

    retranslateUi(ip_form);
    // Pages count from 0 in the order added, so 1 opens "Logs".
    tabWidget->setCurrentIndex(1);
}

void Ui_DiagnosticsForm::retranslateUi(QWidget* ip_form)
{
    ip_form->setWindowTitle("Form");
    tabWidget->setTabText(tabWidget->indexOf(tab_2), "Tracked Users");
    tabWidget->setTabText(tabWidget->indexOf(tab), "Logs");
}
