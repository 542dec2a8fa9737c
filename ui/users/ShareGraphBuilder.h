#pragma once

#include "peers/wire/FileInfoMap.h"
#include "store/graph/ItemPtr.h"

#include <QtGlobal>

class SliceBudget;

// Turns a received share list into a share graph a slice at a time, so that a list of tens of
// thousands of files never holds the window for long. The graph grows under its `user_share` item
// from the start and is whole once Build returns true.
class ShareGraphBuilder final
{
    Q_DISABLE_COPY(ShareGraphBuilder)

public:
    // Folders nested deeper than this many levels below a top folder are left out: no real share goes
    // near it, and a stranger's list of thousands of levels would cost the views quadratic time in
    // its paths and Qt's tree one call deeper per level.
    static constexpr int kMaxFolderLevel = 256;

    // i_owner: the user the share belongs to from the start, or null for a share of no user.
    ShareGraphBuilder(FileInfoMap i_list, ItemPtr i_owner);

    ItemPtr Share() const { return m_share; }
    // How many folders of the list were left out for their depth.
    int TooDeepFolders() const { return m_tooDeepFolders; }
    // Adds folders and files until the budget is spent; true once every one is in the graph.
    bool Build(SliceBudget& io_budget);

private:
    void AddFolder(const std::string& i_path);
    void AddFile(const FileInfo& i_info);

    FileInfoMap m_list;
    FileInfoMap::const_iterator m_nextFolder;
    std::set<FileInfo>::const_iterator m_nextFile;
    bool m_inFolder = false;
    ItemPtr m_share;
    ItemPtr m_folder;
    int m_tooDeepFolders = 0;
};
