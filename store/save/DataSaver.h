#pragma once

#include "store/graph/ConnectionInfo.h"
#include "store/graph/DataHandler.h"
#include "store/save/DataLoadFailure.h"
#include "store/save/DataLoadedEventHandler.h"
#include "store/save/DataSaveFailure.h"
#include "store/save/SaveSerialization.h"
#include "store/base/SliceBudget.h"
#include "store/graph/TypeIdentityLess.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Data;
struct DataFileImage;
class Item;
class QIODevice;
class QObject;
class Type;

// The data file: which types are saved, the writer and the reader, and the components told when
// the file has been loaded.
//
// The file: 32-bit little-endian integers, 1-byte flags, strings as a byte count and the bytes.
// A type count; per type, in byte order of the names, its name, its value-less flag, an item count
// and per item an id (1, 2, 3 and on across the file) and, unless value-less, the value; then a link
// count and one (smaller id, larger id) record per connection between two written items, sorted.
//
// Saving never damages the previous file: the data goes to a new numbered file (path.1, path.2, ...
// the first free), readable by the user alone, is flushed and synced, and only then replaces the
// data file in one rename. Loading reads the whole file before anything reaches the store; a file
// that cannot be read to its end is moved aside (path.unreadable, path.unreadable.2, ...), the store
// keeps what it had and the caller gets DataLoadFailure.
//
// It also knows which changes reach the file, so that a change can be saved soon after it is made.
class DataSaver final : public DataHandler
{
    Q_DISABLE_COPY(DataSaver)

public:
    // On the program's store d; also makes this the global dataSaver.
    DataSaver();
    // On the given store (tests, tools); also makes this the global dataSaver.
    explicit DataSaver(Data* ip_store);
    ~DataSaver() override;

    // Every item of the type is saved. TypeNotFoundException; twice changes nothing.
    void AddSavedType(const std::string& i_typeName);
    // Items of the type are saved when connected to an item of the connected type, or of any other
    // type registered for it this way. TypeNotFoundException for either name.
    void AddSavedByConnectionType(const std::string& i_typeName, const std::string& i_connectedTypeName);
    // Told by Load; a listener added twice is told once.
    void AddDataLoadedEventHandler(DataLoadedEventHandler* ip_listener);
    void RemoveDataLoadedEventHandler(DataLoadedEventHandler* ip_listener);

    // Writes the saved types to the path. Throws DataSaveFailure when anything fails (the temporary
    // file cannot be made, a write falls short, the sync or the rename fails); the previous data
    // file is then untouched and the partial temporary file removed. The caller logs it.
    // A save in the background still under way is finished first (its write waited for, its
    // serialising dropped), so that a save never replaces the file with an older state; its callback
    // is not told, this call's outcome being the word on the file.
    void Save(const QString& i_path);
    // Saves as Save does without holding the caller's thread for long: the saved items are written
    // into memory a slice per turn of the event loop, started again whenever a change that reaches
    // the file is made meanwhile (so the file is what the store held at one moment), and the bytes
    // go to a new numbered file, synced and renamed, on a thread of their own. i_done is told on
    // this thread once it ends, true when the file was replaced; not told when Save or the saver's
    // end cuts it short. False, with nothing started, while one runs already.
    bool SaveInBackground(const QString& i_path, std::function<void(bool)> i_done);
    // Why the last save that ended failed, naming the file; empty when it succeeded.
    const QString& LastFailure() const { return m_lastFailure; }
    bool IsSavingInBackground() const { return mp_background != nullptr; }
    // How much each slice of a background save may do (a budget of the default length unless set);
    // tests make it a few units.
    void SetSlice(std::function<SliceBudget()> i_slice);
    // Told each time a background save begins its image, at its start and at each fresh start,
    // before it reads the store: the file it writes is the store as it stood at the last telling.
    // For tests; an empty function stops the telling.
    void SetImageStartListener(std::function<void()> i_listener);
    // What Save writes, in one call, to the device; DataSaveFailure as Save.
    void WriteSaved(QIODevice& io_device) const;
    // Restores the file's items and connections into the store, then tells every listener
    // DataLoaded. No file: every listener DataLoaded, then every listener NoData. A file that cannot
    // be read to its end: the store is left as it was, the file moved aside, the listeners told as
    // for no file, and DataLoadFailure thrown for the caller to tell the user.
    void Load(const QString& i_path);
    // The whole store in the same format, straight to the path or device (a diagnostic dump);
    // false when it cannot be opened or written.
    bool SaveAll(const QString& i_path);
    bool SaveAll(QIODevice& io_device);

    // Restores a whole data file image into the store; DataLoadFailure, with the store untouched,
    // when it cannot be read to its end. Tells no listener and touches no file.
    void LoadBytes(const QByteArray& i_bytes);

    void EmitDataLoaded();
    void EmitNoData();

    // Told of every change to what Save would write: an item of a type saved whole added or
    // removed, an item that starts or stops being saved by connection, a connection between two
    // saved items made or broken. A change to run-only items, and the restoring of a load, are not
    // told. An empty function stops the telling.
    void SetChangeListener(std::function<void()> i_listener);
    // Whether Save writes the item now.
    bool IsSaved(const Item* ip_item) const;

    // Removes the numbered temporary files (path.1, path.2, ...) that a save cut short by the end
    // of the process left behind; never the data file itself or the files set aside as unreadable.
    // Only while no save runs, that is before the first save of a run. Returns how many it removed.
    int RemoveLeftoverTemporaryFiles(const QString& i_path);

private:
    using TypeSet = SaveSerialization::TypeSet;
    using Section = SaveSerialization::Section;

    struct BackgroundSave;

    std::vector<Section> SavedSections() const;
    std::vector<Section> AllSections() const;
    void WriteSections(QIODevice& io_device, const std::vector<Section>& i_sections) const;
    // Writes a new numbered file with the given writing, syncs it and renames it over the path;
    // false with a line for the log when any step fails. Touches nothing of the store's.
    static bool WriteFileAtomically(const QString& i_path, const std::function<void(QIODevice&)>& i_write,
                                    QString& o_failure);
    void StartSerializing();
    // Posts the next slice of the save under way, for it alone.
    void PostSlice();
    void RunBackgroundSlice(quint64 i_serial);
    // Ends the save under way without a word, its journal no longer told.
    void DropBackground();
    // Once the image is made: frees what the save kept allocated, then hands the bytes to the
    // writing thread.
    void FreeRemovedThenWrite(SliceBudget& io_budget);
    void EndBackgroundSave(quint64 i_serial);
    // Waits for a background write under way, or drops a serialisation, telling its caller when
    // asked to.
    void FinishBackgroundSave(bool i_tell);
    void WatchChanges();
    // Restores the image's items and links; told of how far the bytes have been read, for good.
    void Restore(const DataFileImage& i_image, const std::function<void(qint64)>& i_release);
    // Restore, without telling the change listener.
    void RestoreQuietly(const DataFileImage& i_image, const std::function<void(qint64)>& i_release);
    void FailLoad(const QString& i_path, const QString& i_reason);
    void OnItemAddedOrRemoved(ItemPtr i_item);
    void OnItemRemoved(ItemPtr i_item);
    void OnConnected(ConnectionInfo i_connection);
    void OnDisconnected(ConnectionInfo i_connection);
    void OnConnectionChanged(ConnectionInfo i_connection);
    // Tells the background save's journal of a link made or removed that the file may hold; the
    // store tells it of each as it happens.
    void Journal(Item* ip_first, Item* ip_second, bool i_connectedNow);
    // Whether the type's items are written, whole or by connection; whether it qualifies another's.
    bool IsWritten(const Type* ip_type) const;
    bool IsQualifier(const Type* ip_type) const;
    // A change that reaches the file: counted, and told unless a load is restoring it.
    void OnFileChanged();
    // Whether the item's type is saved by connection to the other type (and not saved whole).
    bool QualifiesBy(const Type* ip_type, const Type* ip_qualifier) const;

    Data* mp_store;
    TypeSet m_savedTypes;
    std::map<Type*, TypeSet, TypeIdentityLess> m_savedByConnectionTypes;
    std::vector<DataLoadedEventHandler*> m_listeners;
    std::function<void()> m_changeListener;
    bool m_watchingChanges = false;
    // Counts the changes that reach the file, for a background save to know its image is stale.
    quint64 m_changes = 0;
    std::unique_ptr<BackgroundSave> mp_background;
    quint64 m_backgroundSaves = 0;
    std::function<SliceBudget()> m_slice;
    std::function<void()> m_imageStartListener;
    // Delivers the background save's slices and its end; going with the saver, it takes them along.
    std::unique_ptr<QObject> mp_context;
    // Set while a load restores the file: what it writes is on disk already.
    bool m_restoring = false;
    QString m_lastFailure;
};

// The program's one saver, made by the main window at start-up.
extern DataSaver* dataSaver;
