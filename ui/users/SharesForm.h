#pragma once

#include "peers/FileInfoMap.h"
#include "store/DataHandler.h"
#include "store/ItemPtr.h"

#include <QString>
#include <QWidget>

class ShareForm;
class UploadForm;

namespace Ui {
class SharesForm;
}

// The browse tab: one closable tab per browse view and per upload view; asks users for their share
// lists, turns lists into share graphs and relays the expand actions to the view in front.
class SharesForm final : public QWidget, public DataHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(SharesForm)

public:
    explicit SharesForm(QWidget* ip_parent);
    ~SharesForm() override;

    void Init();

    ShareForm* OpenShareBrowse(QString i_user);
    UploadForm* OpenUploadBrowse(QString i_user);
    // A new share graph of the map's folders and files, connected to no user.
    ItemPtr CreateUserShareData(FileInfoMap& i_share, AttributeTranslationTable& i_table);

    Ui::SharesForm& Form() const { return *mp_ui; }

public slots:
    void OnTabCloseRequested(int i_tabIndex);
    void OnToolBarActionTriggered(QWidget* ip_widget, QString i_action);
    void OnUserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_translationTable);

private:
    Ui::SharesForm* mp_ui = nullptr;
};

// The one SharesForm, null while none exists.
extern SharesForm* sharesForm;
