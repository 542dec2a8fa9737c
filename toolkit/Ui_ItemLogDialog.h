#pragma once

class QDialog;
class QHBoxLayout;
class QTabWidget;

// The item log dialog's widget tree: one tab widget that the dialog fills with its views.
class Ui_ItemLogDialog final
{
public:
    QHBoxLayout* horizontalLayout = nullptr;
    QTabWidget* logTabWidget = nullptr;

    void setupUi(QDialog* ip_dialog);
    void retranslateUi(QDialog* ip_dialog);
};
