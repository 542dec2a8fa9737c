#pragma once

#include "peers/PeerMessenger.h"
#include "shares/FolderWalkResult.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "tests/support/NeighbourTypes.h"

#include <QObject>

#include <memory>

namespace TestSupport {

// A walk of one shared root with 40 folders of 250 files each (or as many as given), "<stem> <folder>
// <file>.ogg", large enough that its merge takes several turns of the event loop.
inline FolderWalkResult LargeWalk(const QString& i_root, const QString& i_fileStem, int i_filesPerFolder = 250)
{
    FolderWalkResult l_walk;
    FolderWalkResult::Root l_root{i_root, true, {}};
    for (int l_folder = 0; l_folder < 40; ++l_folder) {
        FolderWalkResult::Folder l_entry{i_root + QStringLiteral("/f%1").arg(l_folder), {}};
        for (int l_file = 0; l_file < i_filesPerFolder; ++l_file)
            l_entry.m_files.append({QStringLiteral("%1 %2 %3.ogg").arg(i_fileStem).arg(l_folder).arg(l_file), 1});
        l_root.m_folders.append(l_entry);
    }
    l_walk.m_roots.append(l_root);
    return l_walk;
}

// The shared folders manager over the store and the peer messenger it writes to, for the share
// tests. A test class inherits it after QObject, calls StartShareManagers() from initTestCase()
// and StopShareManagers() from cleanupTestCase(). Header-only: the test support library does not
// link the managers.
class ShareManagers
{
protected:
    std::unique_ptr<DataSaver> mp_dataSaver;
    std::unique_ptr<PeerMessenger> mp_messenger;
    QObject m_mainWindow;
    SharedFoldersManager* mp_manager = nullptr;

    void StartShareManagers()
    {
        mp_dataSaver = std::make_unique<DataSaver>();
        DeclareNeighbourTypes();
        mp_messenger = std::make_unique<PeerMessenger>();
        mp_manager = new SharedFoldersManager(&m_mainWindow);
    }

    // Deletes the manager (which clears sharedFoldersManager), then what it wrote to.
    void StopShareManagers()
    {
        delete mp_manager;
        mp_manager = nullptr;
        mp_messenger.reset();
        mp_dataSaver.reset();
    }
};

}
