#include "shares/LoadedIndexBuilder.h"

#include "shares/LoadedShareIndex.h"
#include "store/base/SliceBudget.h"

LoadedIndexBuilder::BuildDecision LoadedIndexBuilder::Decide(const BuildFacts& i_facts)
{
    BuildDecision l_decision;
    l_decision.m_takeOver = i_facts.m_built && !i_facts.m_changedSinceCopy && i_facts.m_indexEmpty;
    // Names the build could not read, or records changed meanwhile: the slices index what is left.
    l_decision.m_indexInSlices = !l_decision.m_takeOver || i_facts.m_builtFiles < i_facts.m_copiedFiles;
    return l_decision;
}

LoadedIndexBuilder::LoadedIndexBuilder(ShareTokenIndex& io_index, Tokenizer i_tokenize,
                                       std::function<SliceBudget()> i_budget,
                                       std::function<void(Item*, Item*, const Tokens&, const QString&)> i_indexFile)
    : m_index(io_index)
    , m_tokenize(i_tokenize)
    , m_budget(std::move(i_budget))
    , m_indexFile(std::move(i_indexFile))
    , mp_folderType(d["shared_file_folder"])
    , mp_fileType(d["shared_file"])
    , mp_fileNameType(d["shared_file_name"])
{
    m_pool.setMaxThreadCount(1);
}

LoadedIndexBuilder::~LoadedIndexBuilder()
{
    Stop();
}

void LoadedIndexBuilder::Stop()
{
    m_stop.store(true);
    m_pool.waitForDone();
}

bool LoadedIndexBuilder::StartBuild()
{
    if (m_building)
        return true;
    if (m_index.FileCount() != 0 || m_index.FolderCount() != 0 || !m_foldersToIndex.empty())
        return false;
    // A copy of the texts alone: the build never reads the store, which this thread goes on changing.
    auto lp_copy = std::make_shared<LoadedShareIndex>(m_tokenize);
    lp_copy->Reserve(mp_folderType->ItemCount(), mp_fileType->ItemCount());
    for (const ItemPtr l_folder : mp_folderType->GetItems()) {
        lp_copy->AddFolder(l_folder.GetItem(), l_folder.GetItem()->GetValue().Bytes());
        for (const ItemPtr l_file : l_folder.GetItem()->ConnectedItems(mp_fileType)) {
            if (Item* const lp_name = l_file.GetItem()->FirstConnected(mp_fileNameType))
                lp_copy->AddFile(l_file.GetItem(), lp_name->GetValue().Bytes());
        }
    }
    if (lp_copy->FileCount() == 0)
        return false;
    m_building = true;
    m_changesAtCopy = m_changes;
    m_pool.start([this, lp_copy] {
        auto lp_built = std::make_shared<std::unique_ptr<ShareTokenIndex>>(lp_copy->Build(m_stop));
        if (m_stop.load())
            return;
        // Handed to this thread; the builder waits for this task before it goes, and its pending calls
        // go with it.
        QMetaObject::invokeMethod(
            this, [this, lp_built, l_files = lp_copy->FileCount()] { OnBuilt(std::move(*lp_built), l_files); },
            Qt::QueuedConnection);
    });
    return true;
}

void LoadedIndexBuilder::OnBuilt(std::unique_ptr<ShareTokenIndex> ip_built, size_t i_copiedFiles)
{
    m_building = false;
    BuildFacts l_facts;
    l_facts.m_built = ip_built != nullptr;
    l_facts.m_changedSinceCopy = m_changes != m_changesAtCopy;
    l_facts.m_indexEmpty = m_index.FileCount() == 0 && m_index.FolderCount() == 0;
    l_facts.m_builtFiles = ip_built != nullptr ? ip_built->FileCount() : 0;
    l_facts.m_copiedFiles = i_copiedFiles;
    const BuildDecision l_decision = Decide(l_facts);
    if (l_decision.m_takeOver)
        m_index.TakeOver(std::move(ip_built));
    if (l_decision.m_indexInSlices)
        IndexInSlices();
}

void LoadedIndexBuilder::IndexInSlices()
{
    const bool l_idle = m_foldersToIndex.empty();
    for (const ItemPtr l_folder : mp_folderType->GetItems())
        m_foldersToIndex.push_back(l_folder.GetItem()->GetValue());
    if (l_idle && !m_foldersToIndex.empty())
        ScheduleSlice();
}

void LoadedIndexBuilder::ScheduleSlice()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!IndexSlice())
                ScheduleSlice();
        },
        Qt::QueuedConnection);
}

bool LoadedIndexBuilder::IndexSlice()
{
    SliceBudget l_budget = m_budget();
    Data::Operation l_operation(&d);
    for (; m_nextFolderToIndex < m_foldersToIndex.size(); ++m_nextFolderToIndex) {
        // A folder indexed already costs a look at each of its files: a million of them would take a
        // turn of their own. Counted once looked over, so that a slice always gets past a folder.
        if (l_budget.IsSpent())
            return false;
        // By value: the folder may have gone since the last slice.
        const ItemPtr l_folder = mp_folderType->HasItem(m_foldersToIndex[m_nextFolderToIndex]);
        if (l_folder.IsNull())
            continue;
        Tokens l_folderTokens;
        bool l_folderTokenized = false;
        for (const ItemPtr l_file : l_folder.GetItem()->ConnectedItems(mp_fileType)) {
            Item* const lp_file = l_file.GetItem();
            if (m_index.HasFile(lp_file))
                continue;
            if (!l_budget.Spend())
                return false;
            if (!l_folderTokenized) {
                l_folderTokens = m_tokenize(l_folder.AsString().toLower());
                l_folderTokenized = true;
            }
            m_indexFile(lp_file, l_folder.GetItem(), l_folderTokens,
                        ItemPtr(lp_file->FirstConnected(mp_fileNameType)).AsString());
        }
        l_budget.Spend();
    }
    m_foldersToIndex.clear();
    m_nextFolderToIndex = 0;
    return true;
}
