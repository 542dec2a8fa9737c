#include "ui/users/ShareForm.h"

ShareForm::ShareForm(QString i_userName, QWidget* ip_parent)
    : QWidget(ip_parent)
    , m_userName(i_userName)
{
}

void ShareForm::BrowseToFolder(QString i_folder)
{
    m_pendingFolder = i_folder;
}
