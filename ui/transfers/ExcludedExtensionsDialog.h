#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QDialog>
#include <QPoint>

class Ui_ExcludedExtensionsDialog;

// Edits the file-name endings that folder downloads skip. At most one exists:
// `excludedExtensionsDialog` points to it while it is open.
class ExcludedExtensionsDialog final : public QDialog, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(ExcludedExtensionsDialog)

public:
    explicit ExcludedExtensionsDialog(QWidget* ip_parent);
    ~ExcludedExtensionsDialog() override;

    void OnExtensionAdded(ItemPtr i_extension);

    Ui_ExcludedExtensionsDialog* Ui() const { return mp_ui; }

public slots:
    void OnNewExtensionButtonClicked();
    void OnExtensionListContextMenuRequested(QPoint i_point);
    void OnRemoveExcludedExtension();

private:
    Ui_ExcludedExtensionsDialog* mp_ui = nullptr;
};

extern ExcludedExtensionsDialog* excludedExtensionsDialog;
