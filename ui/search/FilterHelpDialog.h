#pragma once

#include <QDialog>

namespace Ui {
class FilterHelpDialog;
}

// The filter syntax help; one at a time, filterHelpDialog while it exists.
class FilterHelpDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(FilterHelpDialog)

public:
    explicit FilterHelpDialog(QWidget* ip_parent);
    ~FilterHelpDialog() override;

private:
    Ui::FilterHelpDialog* mp_ui = nullptr;
};

extern FilterHelpDialog* filterHelpDialog;
