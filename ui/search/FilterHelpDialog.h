#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class FilterHelpDialog;
}

// The help page of the result filter language, shared by every view's "Filter Help" button. At most
// one exists, filterHelpDialog; it deletes itself when closed.
class FilterHelpDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(FilterHelpDialog)

public:
    explicit FilterHelpDialog(QWidget* ip_parent);
    ~FilterHelpDialog() override;

    // Shows the one dialog, made with ip_parent when none is open.
    static FilterHelpDialog* ShowHelp(QWidget* ip_parent);

private:
    void FitText();

    std::unique_ptr<Ui::FilterHelpDialog> mp_ui;
};

// The open help dialog, null while none is open.
extern FilterHelpDialog* filterHelpDialog;
