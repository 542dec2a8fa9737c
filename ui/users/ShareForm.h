#pragma once

#include <QString>
#include <QWidget>

// One user's browse page. Until that user's share arrives it only remembers the folder to go to.
class ShareForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ShareForm)

public:
    ShareForm(QString i_userName, QWidget* ip_parent);

    QString UserName() const { return m_userName; }
    // Goes to the folder once the share is there; before that, remembers it.
    void BrowseToFolder(QString i_folder);
    QString PendingFolder() const { return m_pendingFolder; }

private:
    QString m_userName;
    QString m_pendingFolder;
};
