/*
 * Collects folder paths and file names, then turns them into a token index in one pass. AddFolder
 * and AddFile fill two flat arrays in which a folder's files follow one another, so each AddFile
 * must come after its folder's AddFolder. Build walks those ranges, tokenizes through TokensOf and
 * adds to a new index, which can ask for an item's tokens again through a lookup into the same
 * texts.
 */
#include "shares/LoadedShareIndex.h"

#include "store/base/ToQString.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <unordered_map>

LoadedShareIndex::LoadedShareIndex(Tokenizer i_tokenize)
    : m_tokenize(i_tokenize)
{}

void LoadedShareIndex::Reserve(size_t i_folders, size_t i_files)
{
    m_folders.reserve(i_folders);
    m_files.reserve(i_files);
}

void LoadedShareIndex::AddFolder(Item* ip_folder, std::string_view i_path)
{
    // The folder's files start at the present count. With three files in the first folder, the
    // second gets 3, and the first owns files 0 to 2.
    m_folders.push_back({ip_folder, std::string(i_path), m_files.size()});
}

void LoadedShareIndex::AddFile(Item* ip_file, std::string_view i_name)
{
    m_files.push_back({ip_file, std::string(i_name)});
}

// On false, o_tokens is left as it was.
bool LoadedShareIndex::TokensOf(const std::string& i_text, ShareTokenIndex::Tokens& o_tokens) const
{
    QString l_text;
    if (!Utf8Text(i_text, l_text))
        return false;
    o_tokens = m_tokenize(l_text.toLower());
    return true;
}

std::unique_ptr<ShareTokenIndex> LoadedShareIndex::Build(const std::atomic<bool>& i_stop) const
{
    try {
        // Only a token met twice asks for the tokens of what holds it already, and everything held is
        // in the copy.
        auto lp_texts = std::make_shared<std::unordered_map<const Item*, const std::string*>>();
        lp_texts->reserve(m_folders.size() + m_files.size());
        for (const Folder& l_folder : m_folders)
            lp_texts->emplace(l_folder.mp_folder, &l_folder.m_path);
        for (const File& l_file : m_files)
            lp_texts->emplace(l_file.mp_file, &l_file.m_name);
        const auto l_source = [this, lp_texts](const Item* ip_item, ShareTokenIndex::Tokens& o_tokens) {
            const auto l_found = lp_texts->find(ip_item);
            // Cleared first, so an unknown item or unreadable text gives no tokens rather than the
            // caller's old ones.
            o_tokens.clear();
            if (l_found != lp_texts->end())
                TokensOf(*l_found->second, o_tokens);
        };
        auto lp_index = std::make_unique<ShareTokenIndex>(l_source, l_source);

        ShareTokenIndex::Tokens l_folderTokens;
        ShareTokenIndex::Tokens l_nameTokens;
        ShareTokenIndex::Tokens l_own;
        for (size_t l_folderIndex = 0; l_folderIndex < m_folders.size(); ++l_folderIndex) {
            // Looked at once a folder, so a stop waits for the current folder's files at most.
            // Relaxed is enough, as no other data is passed through the flag.
            if (i_stop.load(std::memory_order_relaxed))
                return nullptr;
            const Folder& l_folder = m_folders[l_folderIndex];
            const size_t l_end =
                l_folderIndex + 1 < m_folders.size() ? m_folders[l_folderIndex + 1].m_firstFile : m_files.size();
            // An unreadable path leaves out all the folder's files. The index then counts fewer
            // files than the copy, which makes LoadedIndexBuilder::Decide ask for slices.
            if (l_folder.m_firstFile == l_end || !TokensOf(l_folder.m_path, l_folderTokens))
                continue;
            ShareTokenIndex::Number l_number = ShareTokenIndex::kNone;
            for (size_t l_fileIndex = l_folder.m_firstFile; l_fileIndex < l_end; ++l_fileIndex) {
                const File& l_file = m_files[l_fileIndex];
                if (!TokensOf(l_file.m_name, l_nameTokens))
                    continue;
                // As the window's thread does it: the folder is added with its first file.
                if (l_number == ShareTokenIndex::kNone)
                    l_number = lp_index->AddFolder(l_folder.mp_folder, l_folderTokens);
                l_own.clear();
                // A file keeps only the tokens its folder lacks: "live rock" in a folder "rock"
                // adds "live" alone. Both ranges must be sorted.
                std::set_difference(l_nameTokens.begin(), l_nameTokens.end(), l_folderTokens.begin(),
                                    l_folderTokens.end(), std::back_inserter(l_own));
                lp_index->AddFile(l_file.mp_file, l_number, l_own);
            }
        }
        return lp_index;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
