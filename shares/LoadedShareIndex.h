#pragma once

#include "shares/ShareTokenIndex.h"

#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Item;

// The token index of the shared records a load gave back, built on a thread of its own from a copy
// of their folders' paths and files' names while the window starts. The copy is taken on the
// window's thread; the build reads nothing else and keeps the records' addresses only to name them.
// A name that is not UTF-8 needs the code page, which lives on the window's thread: its file is left
// out, for the window's thread to index.
class LoadedShareIndex final
{
public:
    using Tokenizer = ShareTokenIndex::Tokens (*)(const QString& i_lowered);

    explicit LoadedShareIndex(Tokenizer i_tokenize);
    LoadedShareIndex(const LoadedShareIndex&) = delete;
    LoadedShareIndex& operator=(const LoadedShareIndex&) = delete;

    void Reserve(size_t i_folders, size_t i_files);
    // The folders in order, each followed by its files.
    void AddFolder(Item* ip_folder, std::string_view i_path);
    void AddFile(Item* ip_file, std::string_view i_name);
    size_t FileCount() const { return m_files.size(); }

    // The index of every folder holding a file, and of every file whose name and folder's path are
    // UTF-8, as the window's thread would index them; null when memory ran out or i_stop was set.
    std::unique_ptr<ShareTokenIndex> Build(const std::atomic<bool>& i_stop) const;

private:
    struct Folder
    {
        Item* mp_folder;
        std::string m_path;
        size_t m_firstFile;
    };
    struct File
    {
        Item* mp_file;
        std::string m_name;
    };

    // The tokens of a name or path as the window's thread makes them; false when it needs the code
    // page.
    bool TokensOf(const std::string& i_text, ShareTokenIndex::Tokens& o_tokens) const;

    Tokenizer m_tokenize;
    std::vector<Folder> m_folders;
    std::vector<File> m_files;
};
