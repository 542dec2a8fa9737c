#pragma once

#include "peers/wire/FileInfoMap.h"
#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class ShareForm;
class UploadForm;
class UserShareRemoval;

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
    // Takes a received share from its user and removes it over several turns of the event loop, the
    // first one at once, so that dropping a large list never holds the window for long.
    void RemoveShareInSlices(ItemPtr i_share);

    Ui::SharesForm& Form() const { return *mp_ui; }

public slots:
    void OnTabCloseRequested(int i_tabIndex);
    void OnToolBarActionTriggered(QWidget* ip_widget, QString i_action);
    void OnUserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_translationTable);
    void OnRemovalSlice();
    // Browses the user named in the field above the tabs.
    void OnBrowseUserClicked();

private:
    Ui::SharesForm* mp_ui = nullptr;
    // The shares being removed, oldest first, and the timer that brings their next slice.
    std::vector<std::unique_ptr<UserShareRemoval>> m_removals;
    QTimer m_removalTimer;
};

// The one SharesForm, null while none exists.
extern SharesForm* sharesForm;
