#pragma once

#include "ui_ChangeListeningPortDialog.h"

#include <QDialog>

// Asks for a new plain listening port; it takes effect at the next start.
class ChangeListeningPortDialog final : public QDialog, public Ui_ChangeListeningPortDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ChangeListeningPortDialog)

public:
    explicit ChangeListeningPortDialog(QWidget* ip_parent);

    // The obfuscated port is the plain one plus 1, so the plain one stops short of 65535.
    static constexpr int kHighestPort = 65534;

public slots:
    void accept() override;
};
