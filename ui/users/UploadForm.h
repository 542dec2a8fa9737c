#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"
#include "toolkit/ColumnSortingModel.h"

#include <QString>
#include <QWidget>

#include <functional>

class FilterParser;
class QTreeWidgetItem;

namespace Ui {
class UploadForm;
}

// An upload view: the own shares as one other user may see them; queues uploads of files and whole
// folders to that user.
class UploadForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(UploadForm)

public:
    static constexpr char kUploadIcon[] = ":/icons/upload_icon";
    // Queues one upload of a shared path (backslashes) to a user; true when it was queued.
    using Uploader = std::function<bool(const QString& i_user, const QString& i_path)>;

    UploadForm(QString i_user, QWidget* ip_parent);
    ~UploadForm() override;

    void SetShare(ItemPtr i_share);
    void Delete();
    void ExpandLevel();
    void ExpandAll();
    void CollapseAll();

    void UploadFolder(ItemPtr i_folder);
    bool FilterFolderNode(QTreeWidgetItem* ip_row, FilterParser& io_filter);

    // Replaces the transfer queue as the receiver of uploads (tests).
    void SetUploader(Uploader i_uploader) { m_uploader = std::move(i_uploader); }

    ItemPtr Share() const { return m_share; }
    int DeepestLevel() const { return m_deepestLevel; }
    Ui::UploadForm& Form() const { return *mp_ui; }

public slots:
    void OnCurrentItemChanged(QTreeWidgetItem* ip_current, QTreeWidgetItem* ip_previous);
    void OnFilterTextChanged(QString i_text);
    void OnFilterHelpClicked();
    void OnActionBarTriggered(QWidget* ip_widget, QString i_action);

private:
    bool UploadFile(ItemPtr i_file);
    void ShowTrees(bool i_shown);

    Ui::UploadForm* mp_ui = nullptr;
    QString m_user;
    ItemPtr m_share;
    int m_deepestLevel = 0;
    int m_expandLevel = 0;
    ColumnSortingModel m_sortingModel;
    Uploader m_uploader;
};
