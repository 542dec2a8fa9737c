#pragma once

#include "store/DataHandler.h"
#include "store/ItemPtr.h"

#include <QDialog>
#include <QPoint>

class QListWidget;
class QLineEdit;
class QPushButton;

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

    QListWidget* extensionListWidget = nullptr;
    QLineEdit* newExtensionEdit = nullptr;
    QPushButton* newExtensionButton = nullptr;

public slots:
    void OnNewExtensionButtonClicked();
    void OnExtensionListContextMenuRequested(QPoint i_point);
    void OnRemoveExcludedExtension();
};

extern ExcludedExtensionsDialog* excludedExtensionsDialog;
