#pragma once

#include "store/save/DataFileWriter.h"
#include "store/graph/IdentityOrderRuns.h"
#include "store/save/SavedItemIds.h"
#include "store/base/SliceBudget.h"
#include "store/graph/TypeIdentityLess.h"
#include "store/graph/TypeSnapshot.h"

#include <QtGlobal>

#include <deque>
#include <set>
#include <utility>
#include <vector>

class Item;
class QIODevice;
class SaveJournal;
class Type;

// The saved sections written into a data file's writer a unit of work at a time: Run resumes where
// the last call stopped. With a journal, the store is written as it was when the save began,
// whatever changed between the calls. Touches the store until the sections are written; the rest
// (links, ids) reads only what it gathered.
class SaveSerialization final
{
    Q_DISABLE_COPY(SaveSerialization)

public:
    using TypeSet = std::set<Type*, TypeIdentityLess>;

    // A section to write: the type, and null for every item or the qualifying types.
    struct Section
    {
        Type* mp_type;
        const TypeSet* mp_qualifiers;
    };

    // ip_journal null for a save in one call.
    SaveSerialization(std::vector<Section> i_sections, QIODevice& io_device, const SaveJournal* ip_journal);

    // True once all is written; DataSaveFailure when the store does not fit the file.
    bool Run(SliceBudget& io_budget);
    // The journal is no longer told of changes (the sections are written).
    void ForgetJournal() { mp_journal = nullptr; }
    // Stops reading the store, so that what is left may be freed on another thread.
    void LetGoOfStore() { m_snapshot.Clear(); }

    // Whether an item of a type saved by connection is connected to one of the qualifying types now.
    static bool QualifiesNow(const Item* ip_item, const TypeSet& i_qualifiers);

private:
    // As it was when the save began, when the store has changed since.
    static bool QualifiedThen(const Item* ip_item, const TypeSet& i_qualifiers, const SaveJournal* ip_journal);

    std::vector<Section> m_sections;
    DataFileWriter m_writer;
    // A save in slices writes the store as it was when it began, told by this of what changed since;
    // null for a save in one call.
    const SaveJournal* mp_journal;
    bool m_started = false;
    size_t m_section = 0;
    // The current section's items: read from a snapshot and gathered into identity order a unit at
    // a time (with those removed since the save began, up to the snapshot), then checked one by one.
    enum class Listing
    {
        NotTaken,
        Gathering,
        Checking
    };
    Listing m_listing = Listing::NotTaken;
    TypeSnapshot m_snapshot;
    size_t m_removedTaken = 0;
    size_t m_removedAtSnapshot = 0;
    IdentityOrderRuns m_candidates;
    // The current section's saved items, once its header is written, and the next to write.
    bool m_inSection = false;
    std::vector<Item*> m_items;
    size_t m_item = 0;
    SavedItemIds m_ids;
    std::vector<Item*> m_written;
    // The next written item whose links are gathered, its partners once gathered, the next of them
    // to look up, and where its links begin.
    size_t m_linkItem = 0;
    bool m_partnersGathered = false;
    std::vector<const Item*> m_partners;
    size_t m_partner = 0;
    size_t m_itemLinksFirst = 0;
    // In chunks: a million links never grow by copying themselves in one unit.
    std::deque<std::pair<qint32, qint32>> m_links;
    bool m_linksCounted = false;
    size_t m_link = 0;
};
