// Token index benchmark: the shared files' search-token index alone, as a share of 100,000 and then
// of 1,000,000 files in folders of 100 fills it and as unsharing three files in four empties it.
// Each change is one call on the window's thread: prints the longest single change beside the
// average one, for adding and for removing, where the index grows its tables and renews its
// numbers; and the longest and the average in processor time, which a busy machine does not stretch. Beside it, the
// memory the index holds per file once full, as the growth of the resident set, and as its baseline a
// prototype that adds the same tokens to a hash of plain sorted lists, each one copied whole as it
// grows. Each runs in a process of its own, so that neither starts with pages the other freed. Run a
// release build by hand:
//   bench_token_index [files...]

#include "shares/ShareTokenIndex.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class Item;

namespace {

constexpr size_t kFilesPerFolder = 100;

// Distinct addresses stand for the items: the index only hands them back to the token sources.
struct Cell
{
    char m_bytes[16];
};

ShareTokenIndex::Tokens FileTokens(size_t i_file)
{
    ShareTokenIndex::Tokens l_tokens = {"all", "flac", "track" + std::to_string(i_file),
                                        "word" + std::to_string(i_file % 997), std::to_string(i_file % 100)};
    std::sort(l_tokens.begin(), l_tokens.end());
    return l_tokens;
}

ShareTokenIndex::Tokens FolderTokens(size_t i_folder)
{
    ShareTokenIndex::Tokens l_tokens = {"album" + std::to_string(i_folder), "artist" + std::to_string(i_folder / 10),
                                        "music"};
    std::sort(l_tokens.begin(), l_tokens.end());
    return l_tokens;
}

// Processor time of the calling thread, in nanoseconds.
qint64 ThreadNanoseconds()
{
    timespec l_time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &l_time);
    return qint64(l_time.tv_sec) * 1000000000 + l_time.tv_nsec;
}

// Resident bytes of the process, all and anonymous: the anonymous ones are the allocator's and the
// index's tables mapped apart from it; the rest are pages of the program's code and libraries, mapped
// in a run of pages at once as code first runs (a hundred thousand files' index looked some 13 bytes
// a file larger for them). Freed tables are unmapped on a thread of their own; a moment lets it catch
// up.
struct Resident
{
    size_t m_all = 0;
    size_t m_anonymous = 0;
};

Resident ResidentBytes()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Resident l_resident;
    std::ifstream l_status("/proc/self/status");
    for (std::string l_line; std::getline(l_status, l_line);) {
        size_t* const lp_field = l_line.rfind("VmRSS:", 0) == 0     ? &l_resident.m_all
                                 : l_line.rfind("RssAnon:", 0) == 0 ? &l_resident.m_anonymous
                                                                    : nullptr;
        if (lp_field != nullptr)
            *lp_field = size_t(std::stoull(l_line.substr(l_line.find(':') + 1))) * 1024;
    }
    return l_resident;
}

void PrintResident(const Resident& i_before, const Resident& i_full, size_t i_files)
{
    std::printf("  %-24s %8.1f bytes per file (anonymous, the index's own)\n", "resident when full",
                double(i_full.m_anonymous - i_before.m_anonymous) / double(i_files));
    std::printf("  %-24s %8.1f bytes per file (code pages included)\n", "all resident when full",
                double(i_full.m_all - i_before.m_all) / double(i_files));
}

// Runs the function in a child process, so that it starts from a fresh heap.
template <typename Function>
void InChild(const Function& i_function)
{
    std::fflush(stdout);
    const pid_t l_child = fork();
    if (l_child == 0) {
        i_function();
        std::fflush(stdout);
        _exit(0);
    }
    int l_status = 0;
    if (l_child > 0)
        waitpid(l_child, &l_status, 0);
}

// The longest and the total time of a run of changes.
struct Changes
{
    qint64 m_longest = 0;
    size_t m_longestAt = 0;
    qint64 m_longestProcessor = 0;
    qint64 m_total = 0;
    qint64 m_totalProcessor = 0;
    size_t m_count = 0;

    void Add(qint64 i_nanoseconds, qint64 i_processorNanoseconds)
    {
        if (i_nanoseconds > m_longest)
            m_longestAt = m_count;
        m_longest = std::max(m_longest, i_nanoseconds);
        m_longestProcessor = std::max(m_longestProcessor, i_processorNanoseconds);
        m_total += i_nanoseconds;
        m_totalProcessor += i_processorNanoseconds;
        ++m_count;
    }
    void Print(const char* ip_what) const
    {
        // The processor's average is the one to compare on a busy machine: waits to be scheduled
        // stretch the other.
        std::printf("  %-24s longest change %8.3f ms (the %zuth; processor %8.3f ms), average %6.2f us (processor "
                    "%6.2f us), %8.1f ms in all\n",
                    ip_what, m_longest / 1e6, m_longestAt + 1, m_longestProcessor / 1e6,
                    m_count == 0 ? 0.0 : m_total / 1e3 / double(m_count),
                    m_count == 0 ? 0.0 : m_totalProcessor / 1e3 / double(m_count), m_total / 1e6);
    }
};

// The baseline: each token's files and folders in a sorted list of its own, grown by doubling.
class FlatPrototype final
{
public:
    void AddFolder(quint32 i_folder, const ShareTokenIndex::Tokens& i_tokens)
    {
        for (const std::string& l_token : i_tokens)
            Insert(m_folders[l_token], i_folder);
    }
    void AddFile(quint32 i_file, const ShareTokenIndex::Tokens& i_tokens)
    {
        for (const std::string& l_token : i_tokens)
            Insert(m_files[l_token], i_file);
    }

private:
    static void Insert(std::vector<quint32>& io_numbers, quint32 i_number)
    {
        io_numbers.insert(std::lower_bound(io_numbers.begin(), io_numbers.end(), i_number), i_number);
    }
    std::unordered_map<std::string, std::vector<quint32>> m_files;
    std::unordered_map<std::string, std::vector<quint32>> m_folders;
};

// Adds the files one by one, their tokens made beforehand, timing each addition alone.
template <typename Add>
Changes TimeAdding(size_t i_files, const Add& i_add)
{
    QElapsedTimer l_timer;
    Changes l_adding;
    for (size_t l_file = 0; l_file < i_files; ++l_file) {
        const size_t l_folder = l_file / kFilesPerFolder;
        const ShareTokenIndex::Tokens l_folderTokens = FolderTokens(l_folder);
        const ShareTokenIndex::Tokens l_tokens = FileTokens(l_file);
        const qint64 l_processor = ThreadNanoseconds();
        l_timer.start();
        i_add(l_file, l_folder, l_folderTokens, l_tokens);
        l_adding.Add(l_timer.nsecsElapsed(), ThreadNanoseconds() - l_processor);
    }
    return l_adding;
}

void RunPrototype(size_t i_files)
{
    const Resident l_residentBefore = ResidentBytes();
    FlatPrototype l_prototype;
    const Changes l_adding =
        TimeAdding(i_files, [&](size_t i_file, size_t i_folder, const ShareTokenIndex::Tokens& i_folderTokens,
                                const ShareTokenIndex::Tokens& i_tokens) {
            if (i_file % kFilesPerFolder == 0)
                l_prototype.AddFolder(quint32(i_folder), i_folderTokens);
            l_prototype.AddFile(quint32(i_file), i_tokens);
        });
    const Resident l_residentFull = ResidentBytes();
    std::printf("  baseline, a hash of plain sorted lists:\n");
    PrintResident(l_residentBefore, l_residentFull, i_files);
    l_adding.Print("adding each file");
    std::fflush(stdout);
}

void Run(size_t i_files)
{
    const size_t l_folders = (i_files + kFilesPerFolder - 1) / kFilesPerFolder;
    std::vector<Cell> l_cells(i_files + l_folders);
    const auto l_item = [&l_cells](size_t i_cell) { return reinterpret_cast<Item*>(&l_cells[i_cell]); };
    const auto l_cellOf = [&l_cells](const Item* ip_item) {
        return size_t(reinterpret_cast<const Cell*>(ip_item) - l_cells.data());
    };
    ShareTokenIndex l_index(
        [&](const Item* ip_file, ShareTokenIndex::Tokens& o_tokens) { o_tokens = FileTokens(l_cellOf(ip_file)); },
        [&](const Item* ip_folder, ShareTokenIndex::Tokens& o_tokens) {
            o_tokens = FolderTokens(l_cellOf(ip_folder) - i_files);
        });

    const Resident l_residentBefore = ResidentBytes();
    const Changes l_adding =
        TimeAdding(i_files, [&](size_t i_file, size_t i_folder, const ShareTokenIndex::Tokens& i_folderTokens,
                                const ShareTokenIndex::Tokens& i_tokens) {
            const ShareTokenIndex::Number l_number = l_index.AddFolder(l_item(i_files + i_folder), i_folderTokens);
            l_index.AddFile(l_item(i_file), l_number, i_tokens);
        });
    const Resident l_residentFull = ResidentBytes();
    QElapsedTimer l_timer;
    Changes l_removing;
    for (size_t l_file = 0; l_file < i_files; ++l_file) {
        if (l_file % 4 == 0)
            continue;
        const ShareTokenIndex::Tokens l_tokens = FileTokens(l_file);
        const qint64 l_processor = ThreadNanoseconds();
        l_timer.start();
        l_index.RemoveFile(l_item(l_file), l_tokens);
        l_removing.Add(l_timer.nsecsElapsed(), ThreadNanoseconds() - l_processor);
    }
    std::printf("%zu files in %zu folders, %zu left:\n", i_files, l_folders, l_index.FileCount());
    PrintResident(l_residentBefore, l_residentFull, i_files);
    l_adding.Print("adding each file");
    l_removing.Print("removing three in four");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[])
{
    std::vector<size_t> l_sizes;
    for (int l_arg = 1; l_arg < argc; ++l_arg)
        l_sizes.push_back(size_t(QByteArray(argv[l_arg]).toULongLong()));
    if (l_sizes.empty())
        l_sizes = {100000, 1000000};
    for (const size_t l_files : l_sizes) {
        InChild([l_files] { Run(l_files); });
        InChild([l_files] { RunPrototype(l_files); });
    }
    return 0;
}
