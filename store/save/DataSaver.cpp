#include "store/save/DataSaver.h"

#include "store/save/ChunkedBuffer.h"
#include "store/graph/Data.h"
#include "store/save/DataFileBuffer.h"
#include "store/save/DataFileImage.h"
#include "store/save/DataFileReader.h"
#include "store/graph/Item.h"
#include "store/Log.h"
#include "store/save/SaveJournal.h"
#include "store/save/SaveSerialization.h"
#include "store/base/SliceBudget.h"
#include "store/graph/Type.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <limits>
#include <new>
#include <thread>

DataSaver* dataSaver = nullptr;

namespace {

const char g_logArea[] = "Configuration Data";

// Larger than any real data file, and within what one byte array can hold.
const qint64 g_maximumFileSize = qint64(1) << 30;

bool Exists(const QString& i_path)
{
    const QFileInfo l_info(i_path);
    return l_info.exists() || l_info.isSymLink();
}

// Makes the directory entry of a rename durable too; best effort, the data itself is synced.
void SyncDirectoryOf(const QString& i_path)
{
    const QByteArray l_directory = QFile::encodeName(QFileInfo(i_path).absolutePath());
    const int l_descriptor = ::open(l_directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (l_descriptor < 0)
        return;
    ::fsync(l_descriptor);
    ::close(l_descriptor);
}

// Moves an unreadable data file aside, under a name no earlier one has taken; the name, or empty.
QString MoveAside(const QString& i_path)
{
    for (int l_number = 1; l_number < 10000; ++l_number) {
        const QString l_target =
            l_number == 1 ? i_path + ".unreadable" : QString("%1.unreadable.%2").arg(i_path).arg(l_number);
        if (Exists(l_target))
            continue;
        // QFile::rename never replaces an existing file.
        if (QFile::rename(i_path, l_target))
            return l_target;
        if (!Exists(l_target))
            return QString();
    }
    return QString();
}

// A load's items by id, in zeroed memory of its own made resident in one step (a fault per small
// page would cost more than filling it), given back whole when the load ends.
class ItemTable final
{
    Q_DISABLE_COPY(ItemTable)

public:
    explicit ItemTable(size_t i_count)
        : m_bytes(std::max<size_t>(i_count, 1) * sizeof(Item*))
    {
        void* const lp_mapped = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (lp_mapped == MAP_FAILED)
            throw std::bad_alloc();
        mp_items = static_cast<Item**>(lp_mapped);
        DataFileBuffer::Populate(static_cast<char*>(lp_mapped), m_bytes);
    }
    ~ItemTable() { ::munmap(mp_items, m_bytes); }
    Item** Items() const { return mp_items; }

private:
    size_t m_bytes;
    Item** mp_items;
};

}  // namespace

// A save in the background: the image being made, then the thread writing it.
struct DataSaver::BackgroundSave
{
    QString m_path;
    std::function<void(bool)> m_done;
    ChunkedBuffer m_buffer;
    std::unique_ptr<SaveSerialization> mp_serialization;
    // Keeps what is removed meanwhile allocated until the image is made, so that the serialising
    // may go on holding it; what it kept is then freed a slice at a time.
    std::unique_ptr<Data::Operation> mp_operation;
    std::unique_ptr<SaveJournal> mp_journal;
    // The journal once the image is made: no longer told, freed by the writing thread.
    std::unique_ptr<SaveJournal> mp_finishedJournal;
    // Threads freeing what a fresh start dropped (a million ids, the image so far, the journal): a
    // free of that size would hold the window's thread for a turn.
    std::vector<std::thread> m_discarding;
    bool m_serialized = false;
    // Set once the writing thread is made: from then on this thread reads nothing it may touch.
    bool m_writing = false;
    // The store's change count when the serialising last began.
    quint64 m_changes = 0;
    int m_restarts = 0;
    // Tells this save's end from a later one's.
    quint64 m_serial = 0;
    std::thread m_writer;
    // Set by the writing thread, read once it has been joined.
    bool m_written = false;
    QString m_failure;

    ~BackgroundSave()
    {
        for (std::thread& l_thread : m_discarding)
            l_thread.join();
    }
};

DataSaver::DataSaver()
    : DataSaver(&d)
{}

DataSaver::DataSaver(Data* ip_store)
    : mp_store(ip_store)
    , mp_context(new QObject)
{
    dataSaver = this;
}

DataSaver::~DataSaver()
{
    FinishBackgroundSave(false);
    RemoveDataHandlers();
    if (dataSaver == this)
        dataSaver = nullptr;
}

void DataSaver::AddSavedType(const std::string& i_typeName)
{
    m_savedTypes.insert(mp_store->GetType(i_typeName));
    ++m_changes;
}

void DataSaver::AddSavedByConnectionType(const std::string& i_typeName, const std::string& i_connectedTypeName)
{
    Type* const lp_connected = mp_store->GetType(i_connectedTypeName);
    Type* const lp_type = mp_store->GetType(i_typeName);
    m_savedByConnectionTypes[lp_type].insert(lp_connected);
    ++m_changes;
}

void DataSaver::AddDataLoadedEventHandler(DataLoadedEventHandler* ip_listener)
{
    if (!ip_listener || std::find(m_listeners.begin(), m_listeners.end(), ip_listener) != m_listeners.end())
        return;
    m_listeners.push_back(ip_listener);
}

void DataSaver::RemoveDataLoadedEventHandler(DataLoadedEventHandler* ip_listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), ip_listener), m_listeners.end());
}

void DataSaver::Save(const QString& i_path)
{
    // Cut short: its caller hears of this save's outcome instead, from here.
    FinishBackgroundSave(false);
    QString l_failure;
    if (!WriteFileAtomically(
            i_path, [this](QIODevice& io_file) { WriteSections(io_file, SavedSections()); }, l_failure)) {
        Log(g_logArea, 1, l_failure);
        m_lastFailure = l_failure;
        throw DataSaveFailure();
    }
    m_lastFailure.clear();
}

bool DataSaver::WriteFileAtomically(const QString& i_path, const std::function<void(QIODevice&)>& i_write,
                                    QString& o_failure)
{
    // A new numbered file, made here and nowhere else: an earlier leftover is never written into.
    QString l_temporaryPath;
    QFile l_file;
    for (int l_number = 1;; ++l_number) {
        l_temporaryPath = QString("%1.%2").arg(i_path).arg(l_number);
        l_file.setFileName(l_temporaryPath);
        if (l_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            break;
        if (!Exists(l_temporaryPath) || l_number == std::numeric_limits<int>::max()) {
            o_failure = QString("Cannot create %1: %2").arg(l_temporaryPath, l_file.errorString());
            return false;
        }
    }

    // Why it failed, for the log; the device's own error unless a step says better.
    QString l_reason;
    try {
        // It holds the password: the user's alone, before anything is written to it.
        if (!l_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw DataSaveFailure();
        i_write(l_file);
        if (!l_file.flush())
            throw DataSaveFailure();
        if (::fsync(l_file.handle()) != 0) {
            l_reason = QString::fromLocal8Bit(std::strerror(errno));
            throw DataSaveFailure();
        }
        l_file.close();
        if (l_file.error() != QFileDevice::NoError)
            throw DataSaveFailure();
        // Replaces the old file in one step: a reader sees the old file or the new, never a part.
        if (::rename(QFile::encodeName(l_temporaryPath).constData(), QFile::encodeName(i_path).constData()) != 0) {
            l_reason = QString::fromLocal8Bit(std::strerror(errno));
            throw DataSaveFailure();
        }
    } catch (const DataSaveFailure&) {
        if (l_reason.isEmpty())
            l_reason = l_file.errorString();
        l_file.close();
        QFile::remove(l_temporaryPath);
        o_failure = QString("Cannot save %1 (%2); the previous file is kept").arg(i_path, l_reason);
        return false;
    }
    SyncDirectoryOf(i_path);
    return true;
}

bool DataSaver::SaveInBackground(const QString& i_path, std::function<void(bool)> i_done)
{
    if (mp_background)
        return false;
    WatchChanges();
    mp_background.reset(new BackgroundSave);
    mp_background->m_path = i_path;
    mp_background->m_done = std::move(i_done);
    mp_background->m_serial = ++m_backgroundSaves;
    mp_background->mp_operation.reset(new Data::Operation(mp_store));
    StartSerializing();
    PostSlice();
    return true;
}

void DataSaver::PostSlice()
{
    // The slice of a save that has ended meanwhile, and a later save started in its place, finds
    // nothing to do: each save runs one chain of slices.
    const quint64 l_serial = mp_background->m_serial;
    QTimer::singleShot(0, mp_context.get(), [this, l_serial] { RunBackgroundSlice(l_serial); });
}

void DataSaver::DropBackground()
{
    mp_store->SetLinkWatcher(nullptr);
    mp_background.reset();
}

void DataSaver::StartSerializing()
{
    BackgroundSave& l_save = *mp_background;
    if (l_save.mp_serialization) {
        // The snapshot is the one part that touches the store: it lets go here.
        l_save.mp_serialization->LetGoOfStore();
        l_save.m_discarding.emplace_back([lp_serialization = std::move(l_save.mp_serialization),
                                          lp_journal = std::move(l_save.mp_journal),
                                          l_chunks = l_save.m_buffer.TakeChunks()]() mutable {
            lp_serialization.reset();
            lp_journal.reset();
            std::vector<QByteArray>().swap(l_chunks);
        });
    }
    l_save.m_buffer.close();
    l_save.m_buffer.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    l_save.m_changes = m_changes;
    l_save.mp_journal.reset(new SaveJournal(mp_store->UpcomingItemSerial()));
    l_save.mp_serialization.reset(new SaveSerialization(SavedSections(), l_save.m_buffer, l_save.mp_journal.get()));
    // Told of each link as it changes, before any handler may change it back: the journal then
    // knows how every pair stood when the serialising began.
    mp_store->SetLinkWatcher(
        [this](Item* ip_first, Item* ip_second, bool i_linkedNow) { Journal(ip_first, ip_second, i_linkedNow); });
    if (m_imageStartListener)
        m_imageStartListener();
}

void DataSaver::SetSlice(std::function<SliceBudget()> i_slice)
{
    m_slice = std::move(i_slice);
}

void DataSaver::SetImageStartListener(std::function<void()> i_listener)
{
    m_imageStartListener = std::move(i_listener);
}

void DataSaver::WriteSaved(QIODevice& io_device) const
{
    WriteSections(io_device, SavedSections());
}

void DataSaver::RunBackgroundSlice(quint64 i_serial)
{
    // Beyond this many fresh starts, changes no longer start it again: it goes on writing the store
    // as it was at the last start, and the changes since are the next save's. A store that changes
    // all the time is still saved, a slice at a time.
    const int l_mostRestarts = 3;
    if (!mp_background || mp_background->m_serial != i_serial || mp_background->m_writing)
        return;
    BackgroundSave& l_save = *mp_background;
    SliceBudget l_budget = m_slice ? m_slice() : SliceBudget();
    if (l_save.m_serialized) {
        FreeRemovedThenWrite(l_budget);
        return;
    }
    // A change soon after the start is worth the fresh start: the file then holds it.
    if (l_save.m_changes != m_changes && l_save.m_restarts < l_mostRestarts) {
        ++l_save.m_restarts;
        StartSerializing();
    }
    bool l_complete = false;
    try {
        l_complete = l_save.mp_serialization->Run(l_budget);
    } catch (const DataSaveFailure&) {
        m_lastFailure =
            QString("Cannot save %1 (it does not fit the file); the previous file is kept").arg(l_save.m_path);
        Log(g_logArea, 1, m_lastFailure);
        const std::function<void(bool)> l_done = std::move(l_save.m_done);
        DropBackground();
        if (l_done)
            l_done(false);
        return;
    }
    if (!l_complete) {
        PostSlice();
        return;
    }
    l_save.m_serialized = true;
    l_save.mp_serialization->ForgetJournal();
    mp_store->SetLinkWatcher(nullptr);
    l_save.mp_finishedJournal = std::move(l_save.mp_journal);
    FreeRemovedThenWrite(l_budget);
}

void DataSaver::FreeRemovedThenWrite(SliceBudget& io_budget)
{
    BackgroundSave& l_save = *mp_background;
    // What was removed while the image was made goes a slice at a time, while nothing else holds
    // it; else whoever ends last frees it.
    while (mp_store->FreeOneRemovedItem()) {
        if (!io_budget.Spend()) {
            PostSlice();
            return;
        }
    }
    l_save.mp_operation.reset();
    l_save.m_buffer.close();
    // The image is whole and the store no longer needed: the disk work leaves this thread, and so
    // does freeing what the serialising gathered (it never touches the store).
    BackgroundSave* const lp_save = &l_save;
    QObject* const lp_context = mp_context.get();
    Q_ASSERT(!l_save.m_writer.joinable());
    l_save.m_writing = true;
    l_save.m_writer = std::thread([this, lp_save, lp_context] {
        lp_save->mp_serialization.reset();
        lp_save->mp_finishedJournal.reset();
        const std::vector<QByteArray>& l_chunks = lp_save->m_buffer.Chunks();
        lp_save->m_written = WriteFileAtomically(
            lp_save->m_path,
            [&l_chunks](QIODevice& io_file) {
                for (const QByteArray& l_chunk : l_chunks) {
                    if (io_file.write(l_chunk) != l_chunk.size())
                        throw DataSaveFailure();
                }
            },
            lp_save->m_failure);
        lp_save->m_buffer.Clear();
        const quint64 l_serial = lp_save->m_serial;
        QMetaObject::invokeMethod(
            lp_context, [this, l_serial] { EndBackgroundSave(l_serial); }, Qt::QueuedConnection);
    });
}

void DataSaver::EndBackgroundSave(quint64 i_serial)
{
    // The word of a save that Save or the saver's end has finished already finds nothing to end.
    if (!mp_background || mp_background->m_serial != i_serial || !mp_background->m_writer.joinable())
        return;
    FinishBackgroundSave(true);
}

void DataSaver::FinishBackgroundSave(bool i_tell)
{
    if (!mp_background)
        return;
    BackgroundSave& l_save = *mp_background;
    // Still serialising: dropped, the caller writing a newer state itself.
    bool l_written = false;
    if (l_save.m_writer.joinable()) {
        l_save.m_writer.join();
        l_written = l_save.m_written;
        if (!l_written)
            Log(g_logArea, 1, l_save.m_failure);
        m_lastFailure = l_written ? QString() : l_save.m_failure;
    }
    // Told last: the callback may start the next save.
    const std::function<void(bool)> l_done = std::move(l_save.m_done);
    DropBackground();
    if (i_tell && l_done)
        l_done(l_written);
}

void DataSaver::SetChangeListener(std::function<void()> i_listener)
{
    m_changeListener = std::move(i_listener);
    if (m_changeListener)
        WatchChanges();
}

void DataSaver::WatchChanges()
{
    if (m_watchingChanges)
        return;
    m_watchingChanges = true;
    mp_store->ItemAddedEvent().AddHandler(new EventHandler<DataSaver, ItemPtr>(this, &DataSaver::OnItemAddedOrRemoved));
    mp_store->ItemRemovedEvent().AddHandler(new EventHandler<DataSaver, ItemPtr>(this, &DataSaver::OnItemRemoved));
    mp_store->ConnectedEvent().AddHandler(new EventHandler<DataSaver, ConnectionInfo>(this, &DataSaver::OnConnected));
    mp_store->DisconnectedEvent().AddHandler(
        new EventHandler<DataSaver, ConnectionInfo>(this, &DataSaver::OnDisconnected));
}

bool DataSaver::IsSaved(const Item* ip_item) const
{
    Type* const lp_type = ip_item->GetType();
    if (m_savedTypes.count(lp_type) != 0)
        return true;
    const auto l_rule = m_savedByConnectionTypes.find(lp_type);
    return l_rule != m_savedByConnectionTypes.end() && SaveSerialization::QualifiesNow(ip_item, l_rule->second);
}

bool DataSaver::QualifiesBy(const Type* ip_type, const Type* ip_qualifier) const
{
    Type* const lp_type = const_cast<Type*>(ip_type);
    if (m_savedTypes.count(lp_type) != 0)
        return false;
    const auto l_rule = m_savedByConnectionTypes.find(lp_type);
    return l_rule != m_savedByConnectionTypes.end() && l_rule->second.count(const_cast<Type*>(ip_qualifier)) != 0;
}

void DataSaver::OnItemAddedOrRemoved(ItemPtr i_item)
{
    // An item saved by connection counts once it is connected to what qualifies it, or when it loses
    // that connection; on its own it is not written.
    if ((!m_changeListener && !mp_background) || m_savedTypes.count(i_item.GetItem()->GetType()) == 0)
        return;
    OnFileChanged();
}

void DataSaver::OnItemRemoved(ItemPtr i_item)
{
    if (SaveJournal* const lp_journal = mp_background ? mp_background->mp_journal.get() : nullptr) {
        if (IsWritten(i_item.GetItem()->GetType()))
            lp_journal->OnRemoved(i_item.GetItem());
    }
    OnItemAddedOrRemoved(i_item);
}

bool DataSaver::IsWritten(const Type* ip_type) const
{
    Type* const lp_type = const_cast<Type*>(ip_type);
    return m_savedTypes.count(lp_type) != 0 || m_savedByConnectionTypes.count(lp_type) != 0;
}

bool DataSaver::IsQualifier(const Type* ip_type) const
{
    return std::any_of(m_savedByConnectionTypes.begin(), m_savedByConnectionTypes.end(),
                       [ip_type](const std::pair<Type* const, TypeSet>& i_rule) {
                           return i_rule.second.count(const_cast<Type*>(ip_type)) != 0;
                       });
}

void DataSaver::OnConnected(ConnectionInfo i_connection)
{
    OnConnectionChanged(i_connection);
}

void DataSaver::OnDisconnected(ConnectionInfo i_connection)
{
    // Two items that were never connected: nothing changed.
    if (i_connection.m_linkChanged)
        OnConnectionChanged(i_connection);
}

void DataSaver::Journal(Item* ip_first, Item* ip_second, bool i_connectedNow)
{
    SaveJournal* const lp_journal = mp_background ? mp_background->mp_journal.get() : nullptr;
    if (lp_journal == nullptr)
        return;
    Item* const lp_first = ip_first;
    Item* const lp_second = ip_second;
    // Only a link the file may hold, or one that makes an item saved.
    const auto l_matters = [this](const Type* ip_type) { return IsWritten(ip_type) || IsQualifier(ip_type); };
    if (l_matters(lp_first->GetType()) && l_matters(lp_second->GetType()))
        lp_journal->OnConnectionChanged(lp_first, lp_second, i_connectedNow);
}

void DataSaver::OnFileChanged()
{
    ++m_changes;
    if (!m_restoring && m_changeListener)
        m_changeListener();
}

void DataSaver::OnConnectionChanged(ConnectionInfo i_connection)
{
    if (!m_changeListener && !mp_background)
        return;
    const Item* const lp_first = i_connection.m_item.GetItem();
    const Item* const lp_second = i_connection.m_connectedItem.GetItem();
    const Type* const lp_firstType = lp_first->GetType();
    const Type* const lp_secondType = lp_second->GetType();
    // A link that makes one end saved or unsaved, or a link between two saved items, is written.
    const bool l_touchesFile = QualifiesBy(lp_firstType, lp_secondType) || QualifiesBy(lp_secondType, lp_firstType) ||
                               (IsSaved(lp_first) && IsSaved(lp_second));
    if (l_touchesFile)
        OnFileChanged();
}

int DataSaver::RemoveLeftoverTemporaryFiles(const QString& i_path)
{
    const QFileInfo l_dataFile(i_path);
    QDir l_folder = l_dataFile.absoluteDir();
    // Exactly the names Save gives its temporary files: the data file's name, a dot and a number.
    const QRegularExpression l_temporaryName(
        QStringLiteral("\\A%1\\.[1-9][0-9]*\\z").arg(QRegularExpression::escape(l_dataFile.fileName())));
    int l_removed = 0;
    const QStringList l_names =
        l_folder.entryList(QStringList(l_dataFile.fileName() + ".*"), QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& l_name : l_names) {
        if (!l_temporaryName.match(l_name).hasMatch())
            continue;
        if (l_folder.remove(l_name)) {
            ++l_removed;
            Log(g_logArea, 1, QString("Removed %1, left by a save that did not finish").arg(l_folder.filePath(l_name)));
        }
    }
    return l_removed;
}

void DataSaver::Load(const QString& i_path)
{
    QFile l_file(i_path);
    if (!Exists(i_path)) {
        EmitDataLoaded();
        EmitNoData();
        return;
    }
    if (!l_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return FailLoad(i_path, l_file.errorString());
    if (l_file.size() > g_maximumFileSize)
        return FailLoad(i_path, QString("it is %1 bytes long").arg(l_file.size()));
    {
        DataFileBuffer l_bytes;
        if (!l_bytes.Read(l_file, l_file.size())) {
            return FailLoad(i_path, l_file.error() != QFileDevice::NoError ? l_file.errorString()
                                                                           : QString("it changed while it was read"));
        }
        l_file.close();

        DataFileImage l_image;
        QString l_reason;
        DataFileReader l_reader(*mp_store, l_bytes.Bytes(), l_bytes.Size());
        if (!l_reader.Read(l_image, l_reason))
            return FailLoad(i_path, l_reason);
        if (l_image.m_trailingBytes > 0)
            Log(g_logArea, 1,
                QString("Ignored %1 bytes after the last link of %2").arg(l_image.m_trailingBytes).arg(i_path));
        RestoreQuietly(l_image, [&l_bytes](qint64 i_upTo) { l_bytes.Release(i_upTo); });
    }
    EmitDataLoaded();
}

bool DataSaver::SaveAll(const QString& i_path)
{
    QFile l_file(i_path);
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    // The dump holds the password as much as the data file does.
    l_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!SaveAll(l_file))
        return false;
    l_file.close();
    return l_file.error() == QFileDevice::NoError;
}

bool DataSaver::SaveAll(QIODevice& io_device)
{
    try {
        WriteSections(io_device, AllSections());
    } catch (const DataSaveFailure&) {
        return false;
    }
    return true;
}

void DataSaver::LoadBytes(const QByteArray& i_bytes)
{
    DataFileImage l_image;
    QString l_reason;
    DataFileReader l_reader(*mp_store, i_bytes);
    if (!l_reader.Read(l_image, l_reason))
        throw DataLoadFailure();
    RestoreQuietly(l_image, [](qint64) {});
}

void DataSaver::RestoreQuietly(const DataFileImage& i_image, const std::function<void(qint64)>& i_release)
{
    const bool l_wasRestoring = m_restoring;
    m_restoring = true;
    try {
        Restore(i_image, i_release);
    } catch (...) {
        m_restoring = l_wasRestoring;
        throw;
    }
    m_restoring = l_wasRestoring;
}

void DataSaver::EmitDataLoaded()
{
    // A copy: a listener may add another while it is told.
    const std::vector<DataLoadedEventHandler*> l_listeners = m_listeners;
    for (DataLoadedEventHandler* const lp_listener : l_listeners)
        lp_listener->DataLoaded();
}

void DataSaver::EmitNoData()
{
    const std::vector<DataLoadedEventHandler*> l_listeners = m_listeners;
    for (DataLoadedEventHandler* const lp_listener : l_listeners)
        lp_listener->NoData();
}

std::vector<SaveSerialization::Section> DataSaver::SavedSections() const
{
    std::map<std::string, Section> l_byName;
    for (Type* const lp_type : m_savedTypes)
        l_byName[lp_type->Name()] = Section{lp_type, nullptr};
    // A type registered both ways is saved whole.
    for (const auto& l_entry : m_savedByConnectionTypes) {
        if (m_savedTypes.count(l_entry.first) == 0)
            l_byName[l_entry.first->Name()] = Section{l_entry.first, &l_entry.second};
    }
    std::vector<Section> l_sections;
    l_sections.reserve(l_byName.size());
    for (const auto& l_section : l_byName)
        l_sections.push_back(l_section.second);
    return l_sections;
}

std::vector<SaveSerialization::Section> DataSaver::AllSections() const
{
    Data::TypeMap l_types;
    mp_store->GetTypes(l_types);
    std::vector<Section> l_sections;
    l_sections.reserve(l_types.size());
    for (const auto& l_type : l_types)
        l_sections.push_back(Section{l_type.second, nullptr});
    return l_sections;
}

void DataSaver::WriteSections(QIODevice& io_device, const std::vector<Section>& i_sections) const
{
    SaveSerialization l_serialization(i_sections, io_device, nullptr);
    SliceBudget l_budget = SliceBudget::Unlimited();
    l_serialization.Run(l_budget);
}

void DataSaver::Restore(const DataFileImage& i_image, const std::function<void(qint64)>& i_release)
{
    using Cursor = DataFileImage::Cursor;
    using Record = DataFileImage::Record;
    const char* const lp_bytes = i_image.mp_bytes;

    // Removed items stay allocated until this ends, so the pointers below stay valid whatever the
    // handlers do.
    Data::Operation l_operation(mp_store);
    const auto l_create = [](Type* ip_type, const Record& i_record) -> Item* {
        // A value-less item is always new; a valued one reuses the item of that value (a default).
        if (ip_type->IsNull())
            return ip_type->NewItem().GetItem();
        return ip_type->NewItem(Value(std::string_view(i_record.mp_value, size_t(i_record.m_valueLength)))).GetItem();
    };

    // The items made, in id order. A file as the writer numbers it has an item slot per record, the
    // id being its place. Any other has the ids of its records alongside, once each.
    std::vector<Item*> l_items;
    std::vector<qint32> l_ids;
    std::unique_ptr<ItemTable> lp_table;
    Item** lp_byId = nullptr;
    if (i_image.m_idsInOrder) {
        lp_table.reset(new ItemTable(size_t(i_image.m_recordCount)));
        lp_byId = lp_table->Items();
        // Valued records a few at a time: the index slots of a batch are fetched together, so that
        // its lookups do not wait for memory one after another.
        const size_t l_batchSize = 16;
        std::vector<Value> l_values(l_batchSize);
        std::vector<qint32> l_batchIds(l_batchSize);
        for (const DataFileImage::Section& l_section : i_image.m_sections) {
            Type* const lp_type = l_section.mp_type;
            const bool l_valueLess = lp_type->IsNull();
            lp_type->Reserve(size_t(l_section.m_count));
            Cursor l_cursor(lp_bytes, l_section.m_offset);
            for (qint32 l_done = 0; l_done < l_section.m_count;) {
                const size_t l_batch = size_t(qMin<qint64>(l_batchSize, l_section.m_count - l_done));
                for (size_t l_index = 0; l_index < l_batch; ++l_index) {
                    const Record l_record = l_cursor.ReadRecord(l_valueLess);
                    l_batchIds[l_index] = l_record.m_id;
                    if (l_valueLess)
                        continue;
                    l_values[l_index] = Value(std::string_view(l_record.mp_value, size_t(l_record.m_valueLength)));
                    lp_type->Prefetch(l_values[l_index]);
                }
                for (size_t l_index = 0; l_index < l_batch; ++l_index) {
                    const ItemPtr l_item =
                        l_valueLess ? lp_type->NewItem() : lp_type->NewItem(std::move(l_values[l_index]));
                    lp_byId[size_t(l_batchIds[l_index]) - 1] = l_item.GetItem();
                }
                l_done += qint32(l_batch);
                // The bytes read so far are in the store now.
                i_release(l_cursor.Offset());
            }
        }
    } else {
        // Records by id, the later of two with the same id standing.
        struct Place
        {
            qint32 m_id;
            Type* mp_type;
            qint64 m_offset;
        };
        std::vector<Place> l_places;
        for (const DataFileImage::Section& l_section : i_image.m_sections) {
            Cursor l_cursor(lp_bytes, l_section.m_offset);
            for (qint32 l_index = 0; l_index < l_section.m_count; ++l_index) {
                const qint64 l_offset = l_cursor.Offset();
                l_places.push_back(
                    Place{l_cursor.ReadRecord(l_section.mp_type->IsNull()).m_id, l_section.mp_type, l_offset});
            }
        }
        std::stable_sort(l_places.begin(), l_places.end(),
                         [](const Place& i_left, const Place& i_right) { return i_left.m_id < i_right.m_id; });
        l_ids.reserve(l_places.size());
        l_items.reserve(l_places.size());
        for (size_t l_index = 0; l_index < l_places.size(); ++l_index) {
            const Place& l_place = l_places[l_index];
            if (l_index + 1 < l_places.size() && l_places[l_index + 1].m_id == l_place.m_id)
                continue;
            Cursor l_cursor(lp_bytes, l_place.m_offset);
            l_ids.push_back(l_place.m_id);
            l_items.push_back(l_create(l_place.mp_type, l_cursor.ReadRecord(l_place.mp_type->IsNull())));
        }
    }
    // Only the links are read from here on.
    i_release(i_image.m_linksOffset);

    const auto l_itemOf = [&](qint32 i_id) -> Item* {
        if (i_image.m_idsInOrder)
            return i_id >= 1 && i_id <= i_image.m_recordCount ? lp_byId[size_t(i_id) - 1] : nullptr;
        const auto l_found = std::lower_bound(l_ids.begin(), l_ids.end(), i_id);
        return l_found == l_ids.end() || *l_found != i_id ? nullptr : l_items[size_t(l_found - l_ids.begin())];
    };
    std::map<std::pair<std::string, std::string>, int> l_unrelated;
    const auto l_link = [&](qint32 i_first, qint32 i_second) {
        Item* const lp_first = l_itemOf(i_first);
        Item* const lp_second = l_itemOf(i_second);
        if (!lp_first || !lp_second || lp_first->IsRemoved() || lp_second->IsRemoved())
            return;
        // The types may have changed since the file was written; such a link cannot be restored.
        if (!lp_first->GetType()->IsRelated(lp_second->GetType())) {
            ++l_unrelated[std::make_pair(lp_first->GetType()->Name(), lp_second->GetType()->Name())];
            return;
        }
        ItemPtr(lp_first) += ItemPtr(lp_second);
    };
    // Links by the first id and then the second, once each: as the writer sorts them, or sorted here.
    Cursor l_cursor(lp_bytes, i_image.m_linksOffset);
    if (i_image.m_linksInOrder) {
        for (qint32 l_index = 0; l_index < i_image.m_linkCount; ++l_index) {
            const qint32 l_first = l_cursor.ReadInt();
            l_link(l_first, l_cursor.ReadInt());
        }
    } else {
        std::vector<std::pair<qint32, qint32>> l_links;
        l_links.reserve(size_t(i_image.m_linkCount));
        for (qint32 l_index = 0; l_index < i_image.m_linkCount; ++l_index) {
            const qint32 l_first = l_cursor.ReadInt();
            l_links.emplace_back(l_first, l_cursor.ReadInt());
        }
        std::sort(l_links.begin(), l_links.end());
        l_links.erase(std::unique(l_links.begin(), l_links.end()), l_links.end());
        for (const std::pair<qint32, qint32>& l_pair : l_links)
            l_link(l_pair.first, l_pair.second);
    }
    for (const auto& l_skipped : l_unrelated) {
        Log(g_logArea, 1,
            QString("Skipped %1 stored links between \"%2\" and \"%3\", which are not related")
                .arg(l_skipped.second)
                .arg(QString::fromStdString(l_skipped.first.first), QString::fromStdString(l_skipped.first.second)));
    }
}

void DataSaver::FailLoad(const QString& i_path, const QString& i_reason)
{
    Log(g_logArea, 1, QString("Cannot load %1: %2").arg(i_path, i_reason));
    const QString l_aside = MoveAside(i_path);
    if (l_aside.isEmpty())
        Log(g_logArea, 1, QString("Cannot move %1 aside").arg(i_path));
    else
        Log(g_logArea, 1, QString("Moved %1 aside to %2").arg(i_path, l_aside));
    // The program goes on with its defaults, as when there is no file.
    EmitDataLoaded();
    EmitNoData();
    throw DataLoadFailure();
}
