/*
 * Turns a list of folders and files into linked graph items, stopping whenever the budget runs
 * out. Build takes the folders in list order: AddFolder makes the folder item and links it to its
 * parent, then AddFile hangs the folder's files on it. The place reached is kept in members, so
 * the caller repeats Build until it returns true.
 */
#include "ui/users/ShareGraphBuilder.h"

#include "store/base/GeneralFunctions.h"
#include "store/Store.h"
#include "store/base/SliceBudget.h"
#include "ui/users/ShareViewTree.h"

#include <algorithm>

namespace {

enum AttributeCode : quint32
{
    kBitrateAttribute = 0,
    kLengthAttribute = 1,
    kVbrAttribute = 2
};

}

ShareGraphBuilder::ShareGraphBuilder(FileInfoMap i_list, ItemPtr i_owner)
    : m_list(std::move(i_list))
{
    m_nextFolder = m_list.cbegin();
    m_share = d["user_share"]->NewItem();
    if (i_owner.IsNotNull())
        m_share += i_owner;
}

bool ShareGraphBuilder::Build(SliceBudget& io_budget)
{
    while (m_nextFolder != m_list.cend()) {
        const std::string& l_path = m_nextFolder->first;
        // The level is the number of backslashes: A\B\C is at level 2. A path with 256 of them is
        // kept, one with 257 is skipped.
        if (std::count(l_path.begin(), l_path.end(), '\\') > kMaxFolderLevel) {
            ++m_tooDeepFolders;
            ++m_nextFolder;
            if (!io_budget.Spend())
                return false;
            continue;
        }
        // Already true when the last call ran out of budget among this folder's files; adding the
        // folder again would double it.
        if (!m_inFolder) {
            AddFolder(l_path);
            m_nextFile = m_nextFolder->second.cbegin();
            m_inFolder = true;
            if (!io_budget.Spend())
                return false;
        }
        while (m_nextFile != m_nextFolder->second.cend()) {
            // Steps on before the budget is asked, so that the next call begins with the next
            // file.
            AddFile(*m_nextFile++);
            if (!io_budget.Spend())
                return false;
        }
        m_inFolder = false;
        ++m_nextFolder;
    }
    return true;
}

void ShareGraphBuilder::AddFolder(const std::string& i_path)
{
    m_folder = d["user_share_folder"]->NewItem();
    m_share += m_folder;
    m_folder += d["user_share_folder_name"]->GetItem(Value(i_path));
    const std::string l_parentPath = GetParentFolder(i_path);
    if (l_parentPath == i_path)
        return;
    // The list is in path order, so a folder's parent, when listed, is in the graph already.
    const ItemPtr l_parent = ShareViewTree::FolderByPath(m_share, l_parentPath);
    if (l_parent.IsNull())
        return;
    // A link is two joined records: the child folder holds the parent record, the parent folder
    // holds the child record. ShareViewTree::Subfolders follows it downwards.
    const ItemPtr l_parentRecord = d["user_share_folder_parent"]->NewItem();
    const ItemPtr l_childRecord = d["user_share_folder_child"]->NewItem();
    m_folder += l_parentRecord;
    l_parent += l_childRecord;
    l_childRecord += l_parentRecord;
}

void ShareGraphBuilder::AddFile(const FileInfo& i_info)
{
    const ItemPtr l_file = d["user_share_file"]->NewItem();
    m_folder += l_file;
    l_file += d["user_share_file_name"]->GetItem(Value(i_info.m_fileName));
    l_file += d["file_size"]->GetItem(Value(static_cast<long long>(i_info.m_size)));
    for (const auto& l_attribute : i_info.m_attributes.m_attributes) {
        const int l_value = static_cast<qint32>(l_attribute.second);
        switch (l_attribute.first) {
        case kBitrateAttribute: l_file += d["bitrate"]->GetItem(Value(l_value)); break;
        case kLengthAttribute: l_file += d["length_seconds"]->GetItem(Value(l_value)); break;
        case kVbrAttribute: l_file += d["bitrate_mode"]->GetItem(Value(l_value != 0 ? "vbr" : "cbr")); break;
        default: break;
        }
    }
}
