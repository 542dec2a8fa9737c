#pragma once

#include <QObject>
#include <QString>

class QMenu;
class QTreeWidgetItem;

// The download and browse entries of a search result row's context menu, carried out when chosen.
// Lives while its menu runs.
class SearchResultMenuOptions final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SearchResultMenuOptions)

public:
    static constexpr char kDownloadFileText[] = "Download File(s)";
    static constexpr char kDownloadFolderText[] = "Download Folder(s)";
    static constexpr char kBrowseFolderText[] = "Browse Folder";

    SearchResultMenuOptions(QMenu* ip_menu, QTreeWidgetItem* ip_row, QObject* ip_parent);

    QString SearchText() const { return m_searchText; }
    QString UserName() const { return m_userName; }
    QString FolderPath() const { return m_folderPath; }

public slots:
    void OnDownloadFile();
    void OnDownloadFolder();
    void OnBrowseFolder();

private:
    QTreeWidgetItem* mp_row = nullptr;
    QString m_searchText;
    QString m_userName;
    QString m_folderPath;
};
