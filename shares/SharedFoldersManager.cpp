#include "shares/SharedFoldersManager.h"

#include "store/SchemaDeclaration.h"
#include "store/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

#include <QDir>
#include <QStringList>

SharedFoldersManager* sharedFoldersManager = nullptr;

namespace {

// Every share type creates a missing item when looked up by value.
constexpr TypeDeclaration kShareTypes[] = {
    {"shared_folder", PrimacyRoot, false},
    {"shared_file", PrimacyPassing, true},
    {"shared_file_name", PrimacyPassing, false},
    {"shared_file_lowercase_name", PrimacyLeaf, false},
    {"shared_file_folder", PrimacyPassing, false},
    {"shared_file_folder_lowercase_name", PrimacyLeaf, false},
    {"shared_file_size", PrimacyLeaf, false},
    {"shared_public", PrimacyLeaf, true},
    {"shared_userlist", PrimacyLeaf, true},
    {"is_scanned", PrimacyLeaf, true},
    {"shared_folder_id", PrimacyLeaf, false},
};

constexpr TypeDeclaration kListingTypes[] = {
    {"user_share", PrimacyRoot, true},
    {"user_share_folder", PrimacyPassing, true},
    {"user_share_folder_parent", PrimacyPassing, true},
    {"user_share_folder_child", PrimacyPassing, true},
    {"user_share_folder_name", PrimacyLeaf, false},
    {"user_share_file", PrimacyPassing, true},
    {"user_share_file_name", PrimacyLeaf, false},
};

constexpr RelationDeclaration kShareRelations[] = {
    {"shared_file_folder", "shared_folder", Many, Many},
    {"shared_file", "shared_file_folder", Many, One},
    {"shared_file_folder", "shared_file_folder_lowercase_name", Many, One},
    {"shared_file", "shared_file_name", Many, One},
    {"shared_file_name", "shared_file_lowercase_name", Many, One},
    {"shared_file", "shared_file_size", Many, One},
    {"shared_folder", "shared_public", Many, One},
    {"shared_folder", "shared_userlist", Many, One},
    {"shared_file_folder", "is_scanned", Many, One},
    {"shared_folder", "user_list_group", Many, Many},
    {"shared_folder", "shared_folder_id", One, One},
};

constexpr RelationDeclaration kListingRelations[] = {
    {"user_share", "user", One, One},
    {"user_share", "user_share_folder", One, Many},
    {"user_share_folder", "user_share_folder_name", Many, One},
    {"user_share_folder", "user_share_file", One, Many},
    {"user_share_folder", "user_share_folder_parent", One, One},
    {"user_share_folder", "user_share_folder_child", One, Many},
    {"user_share_folder_parent", "user_share_folder_child", One, One},
    {"user_share_file", "user_share_file_name", Many, One},
    {"user_share_file", "file_size", Many, One},
};

constexpr TypeDeclaration kSearchTokenTypes[] = {
    {"search_token", PrimacyLeaf, false},
};

constexpr RelationDeclaration kSearchTokenRelations[] = {
    {"search_token", "shared_file", Many, Many},
};

// Users from whom nothing is shared carry the one shared flag.
constexpr TypeDeclaration kUnsharedTypes[] = {
    {"unshared", PrimacyLeaf, true},
};

constexpr RelationDeclaration kUnsharedRelations[] = {
    {"user", "unshared", Many, One},
};

constexpr const char* kSharedFileAttributes[] = {"mpeg_version", "channel_mode", "audio_frequency",
                                                 "bitrate_mode", "bitrate", "is_scanned"};
constexpr const char* kSavedWithSharedFile[] = {"shared_file_name", "shared_file_size", "mpeg_version", "channel_mode",
                                                "audio_frequency", "bitrate_mode", "bitrate"};
constexpr const char* kListingFileAttributes[] = {"bitrate_mode", "bitrate", "length_seconds"};

}

SharedFoldersManager::SharedFoldersManager(QObject* ip_parent)
    : QObject(ip_parent)
{
    m_workerThread.setObjectName(QStringLiteral("Share scanner"));
    sharedFoldersManager = this;
    CreateData();

    m_workerThread.start();
    m_scanner.moveToThread(&m_workerThread);

    Settings::Write(SettingKey::SharedFolderCounter, Value("1"));
}

SharedFoldersManager::~SharedFoldersManager()
{
    m_scanner.Quit();
    m_workerThread.quit();
    m_workerThread.wait();
    if (sharedFoldersManager == this)
        sharedFoldersManager = nullptr;
}

void SharedFoldersManager::CreateData()
{
    DeclareTypes(d, kShareTypes);
    dataSaver->AddSavedType("shared_folder");
    DeclareRelations(d, kShareRelations);
    dataSaver->AddSavedByConnectionType("shared_public", "shared_folder");
    dataSaver->AddSavedByConnectionType("shared_userlist", "shared_folder");
    dataSaver->AddSavedByConnectionType("shared_folder_id", "shared_folder");

    DeclareTypes(d, kListingTypes);
    DeclareRelations(d, kListingRelations);

    DeclareTypes(d, kSearchTokenTypes);
    DeclareRelations(d, kSearchTokenRelations);

    for (const char* lp_attribute : kSharedFileAttributes)
        d["shared_file"]->RelateToType(d[lp_attribute], Many, One);
    dataSaver->AddSavedType("is_scanned");
    dataSaver->AddSavedByConnectionType("shared_file_folder", "shared_folder");
    dataSaver->AddSavedByConnectionType("shared_file", "shared_file_folder");
    for (const char* lp_type : kSavedWithSharedFile)
        dataSaver->AddSavedByConnectionType(lp_type, "shared_file");
    for (const char* lp_attribute : kListingFileAttributes)
        d["user_share_file"]->RelateToType(d[lp_attribute], Many, One);

    DeclareTypes(d, kUnsharedTypes);
    DeclareRelations(d, kUnsharedRelations);
    dataSaver->AddSavedType("unshared");
    dataSaver->AddSavedByConnectionType("user", "unshared");
}

void SharedFoldersManager::Init()
{
    QStringList l_folders;
    for (const ItemPtr l_root : g("shared_folder"))
        l_folders.append(l_root.AsString());
    QMetaObject::invokeMethod(&m_scanner, "ScanFolders", Qt::AutoConnection, Q_ARG(QStringList, l_folders));
}

void SharedFoldersManager::RescanShares()
{
    m_filesAdded = 0;
    m_filesRemoved = 0;
    emit SharedFilesRescanned(m_filesAdded, m_filesRemoved);
}

ItemPtr SharedFoldersManager::AddSharedFolder(const QString& i_path)
{
    Type* const lp_rootType = d["shared_folder"];
    const ItemPtr l_existing = lp_rootType->HasItem(Value(i_path));
    if (l_existing.IsNotNull())
        return l_existing;

    const ItemPtr l_root = lp_rootType->NewItem(Value(i_path));
    const qint64 l_number = Settings::ReadInt64(SettingKey::SharedFolderCounter);
    Settings::Write(SettingKey::SharedFolderCounter, Value(l_number + 1));
    const QString l_id = QStringLiteral("[%1]%2").arg(l_number).arg(QDir(i_path).dirName());
    l_root += d["shared_folder_id"]->GetItem(Value(l_id));
    return l_root;
}
