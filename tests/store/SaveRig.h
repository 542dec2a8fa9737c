#pragma once

#include "store/save/DataSaver.h"
#include "store/graph/Item.h"
#include "store/Store.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// A store of several kinds of items, with a plain model of it kept beside, for saves made while it
// changes. Types in section order (by name):
//   a_key     valued, saved whole; holds one b_value
//   b_value   valued, saved by connection to a_key (a leaf: collected when no key holds it)
//   c_entry   value-less, saved whole; one to one with d_user
//   d_user    valued, saved by connection to c_entry or e_note; holds one f_online
//   e_note    valued, saved whole; many to many with d_user and i_tag
//   f_online  value-less, run-only
//   g_room    valued, saved by connection to h_joined; many to many with d_user
//   h_joined  valued, not saved: it only qualifies rooms
//   i_tag     value-less, saved whole (a leaf)
// The model knows which items live and which pairs are linked; removals the store makes on its own
// (a collection) reach it through the store's removal event.
class SaveRig final : public DataHandler
{
public:
    enum TypeIndex
    {
        Key,
        Value_,
        Entry,
        User,
        Note,
        Online,
        Room,
        Joined,
        Tag,
        TypeCount
    };

    struct Relation
    {
        int m_first;
        int m_second;
        bool m_firstHoldsOne;
        bool m_secondHoldsOne;
    };

    // What the model holds at one moment.
    struct Model
    {
        struct Thing
        {
            int m_type;
            std::string m_value;
            bool m_alive;
        };
        std::vector<Thing> m_things;
        std::set<std::pair<int, int>> m_links;
    };

    SaveRig()
        : m_saver(&m_store)
    {
        Declare(m_store, m_saver);
        for (int l_type = 0; l_type < TypeCount; ++l_type)
            mp_types[l_type] = m_store.GetType(Names()[l_type]);
        m_store.ItemRemovedEvent().AddHandler(new EventHandler<SaveRig, ItemPtr>(this, &SaveRig::OnRemoved));
    }

    static const std::vector<std::string>& Names()
    {
        static const std::vector<std::string> s_names = {"a_key",    "b_value", "c_entry",  "d_user", "e_note",
                                                         "f_online", "g_room",  "h_joined", "i_tag"};
        return s_names;
    }
    static bool IsValueLess(int i_type) { return i_type == Entry || i_type == Online || i_type == Tag; }
    static const std::vector<Relation>& Relations()
    {
        static const std::vector<Relation> s_relations = {{Key, Value_, true, false},   {User, Entry, true, true},
                                                          {User, Note, false, false},   {User, Online, true, false},
                                                          {Room, Joined, false, false}, {Room, User, false, false},
                                                          {Note, Tag, false, false}};
        return s_relations;
    }

    // The schema and the saver's rules, on any store (the rig's own, or one a file is loaded into).
    static void Declare(Data& io_store, DataSaver& io_saver)
    {
        const Primacy l_primacy[TypeCount] = {PrimacyRoot,    PrimacyLeaf, PrimacyPassing, PrimacyRoot, PrimacyRoot,
                                              PrimacyPassing, PrimacyRoot, PrimacyLeaf,    PrimacyLeaf};
        Type* l_types[TypeCount];
        for (int l_type = 0; l_type < TypeCount; ++l_type)
            l_types[l_type] = io_store.NewType(Names()[size_t(l_type)], l_primacy[l_type], IsValueLess(l_type), true);
        for (const Relation& l_relation : Relations())
            l_types[l_relation.m_first]->RelateToType(l_types[l_relation.m_second],
                                                      l_relation.m_secondHoldsOne ? One : Many,
                                                      l_relation.m_firstHoldsOne ? One : Many);
        io_saver.AddSavedType("a_key");
        io_saver.AddSavedByConnectionType("b_value", "a_key");
        io_saver.AddSavedType("c_entry");
        io_saver.AddSavedByConnectionType("d_user", "c_entry");
        io_saver.AddSavedByConnectionType("d_user", "e_note");
        io_saver.AddSavedType("e_note");
        io_saver.AddSavedByConnectionType("g_room", "h_joined");
        io_saver.AddSavedType("i_tag");
    }

    static bool IsSavedWhole(int i_type) { return i_type == Key || i_type == Entry || i_type == Note || i_type == Tag; }
    static std::vector<int> QualifiersOf(int i_type)
    {
        switch (i_type) {
        case Value_: return {Key};
        case User: return {Entry, Note};
        case Room: return {Joined};
        default: return {};
        }
    }

    // An item of the type: for a valued one, the live item of the value or a new one.
    int Make(int i_type, const std::string& i_value = std::string())
    {
        if (!IsValueLess(i_type)) {
            const auto l_live = m_byValue.find(std::make_pair(i_type, i_value));
            if (l_live != m_byValue.end())
                return l_live->second;
        }
        const ItemPtr l_item =
            IsValueLess(i_type) ? mp_types[i_type]->NewItem() : mp_types[i_type]->GetItem(Value(i_value));
        const int l_id = int(m_model.m_things.size());
        m_model.m_things.push_back(Model::Thing{i_type, IsValueLess(i_type) ? std::string() : i_value, true});
        m_items.push_back(l_item.GetItem());
        m_ids[l_item.GetItem()] = l_id;
        if (!IsValueLess(i_type))
            m_byValue[std::make_pair(i_type, i_value)] = l_id;
        return l_id;
    }

    void Remove(int i_id)
    {
        if (Item* const lp_item = m_items[size_t(i_id)])
            lp_item->Remove();
    }

    // Connects as the store does: a One end that holds a partner lets it go first.
    void Link(int i_first, int i_second)
    {
        Item* const lp_first = m_items[size_t(i_first)];
        Item* const lp_second = m_items[size_t(i_second)];
        if (!lp_first || !lp_second)
            return;
        const Relation* const lp_relation =
            RelationOf(m_model.m_things[size_t(i_first)].m_type, m_model.m_things[size_t(i_second)].m_type);
        if (!lp_relation || m_model.m_links.count(PairOf(i_first, i_second)) != 0) {
            lp_first->Connect(lp_second);
            return;
        }
        const bool l_firstIsFirst = lp_relation->m_first == m_model.m_things[size_t(i_first)].m_type;
        const bool l_firstHoldsOne = l_firstIsFirst ? lp_relation->m_firstHoldsOne : lp_relation->m_secondHoldsOne;
        const bool l_secondHoldsOne = l_firstIsFirst ? lp_relation->m_secondHoldsOne : lp_relation->m_firstHoldsOne;
        if (l_firstHoldsOne)
            DropLinksOfType(i_first, m_model.m_things[size_t(i_second)].m_type);
        if (l_secondHoldsOne)
            DropLinksOfType(i_second, m_model.m_things[size_t(i_first)].m_type);
        m_model.m_links.insert(PairOf(i_first, i_second));
        lp_first->Connect(lp_second);
    }

    // Whether a link was removed, as the store says; the model agrees or the rig is wrong.
    bool Unlink(int i_first, int i_second)
    {
        Item* const lp_first = m_items[size_t(i_first)];
        Item* const lp_second = m_items[size_t(i_second)];
        if (!lp_first || !lp_second)
            return false;
        m_model.m_links.erase(PairOf(i_first, i_second));
        return lp_first->Disconnect(lp_second);
    }

    bool IsAlive(int i_id) const { return m_items[size_t(i_id)] != nullptr; }
    int TypeOf(int i_id) const { return m_model.m_things[size_t(i_id)].m_type; }
    std::vector<int> Alive(int i_type) const
    {
        std::vector<int> l_alive;
        for (size_t l_id = 0; l_id < m_items.size(); ++l_id) {
            if (m_items[l_id] && m_model.m_things[l_id].m_type == i_type)
                l_alive.push_back(int(l_id));
        }
        return l_alive;
    }
    const Relation* RelationOf(int i_first, int i_second) const
    {
        for (const Relation& l_relation : Relations()) {
            if ((l_relation.m_first == i_first && l_relation.m_second == i_second) ||
                (l_relation.m_first == i_second && l_relation.m_second == i_first))
                return &l_relation;
        }
        return nullptr;
    }
    const Model& CurrentModel() const { return m_model; }

    // What Save would write now.
    QByteArray SavedBytes() const
    {
        QBuffer l_buffer;
        l_buffer.open(QIODevice::WriteOnly);
        m_saver.WriteSaved(l_buffer);
        return l_buffer.data();
    }

    // The model's items and links that a file of that moment holds, one line each, sorted; a link
    // once from each end. Value-less items are named by their type alone.
    static QStringList Expected(const Model& i_model)
    {
        const auto l_written = [&i_model](int i_id) {
            const Model::Thing& l_thing = i_model.m_things[size_t(i_id)];
            if (!l_thing.m_alive)
                return false;
            if (IsSavedWhole(l_thing.m_type))
                return true;
            for (const int l_qualifier : QualifiersOf(l_thing.m_type)) {
                for (const std::pair<int, int>& l_link : i_model.m_links) {
                    const int l_other = l_link.first == i_id    ? l_link.second
                                        : l_link.second == i_id ? l_link.first
                                                                : -1;
                    if (l_other >= 0 && i_model.m_things[size_t(l_other)].m_alive &&
                        i_model.m_things[size_t(l_other)].m_type == l_qualifier)
                        return true;
                }
            }
            return false;
        };
        const auto l_name = [&i_model](int i_id) {
            const Model::Thing& l_thing = i_model.m_things[size_t(i_id)];
            return QString::fromStdString(Names()[size_t(l_thing.m_type)] +
                                          (IsValueLess(l_thing.m_type) ? std::string() : ":" + l_thing.m_value));
        };
        QStringList l_lines;
        for (size_t l_id = 0; l_id < i_model.m_things.size(); ++l_id) {
            if (l_written(int(l_id)))
                l_lines << "item " + l_name(int(l_id));
        }
        for (const std::pair<int, int>& l_link : i_model.m_links) {
            if (l_written(l_link.first) && l_written(l_link.second)) {
                l_lines << "link " + l_name(l_link.first) + " " + l_name(l_link.second);
                l_lines << "link " + l_name(l_link.second) + " " + l_name(l_link.first);
            }
        }
        l_lines.sort();
        return l_lines;
    }

    // The same lines for what a file holds, loaded into a store of its own.
    static QStringList Loaded(const QByteArray& i_bytes)
    {
        Data l_store;
        DataSaver l_saver(&l_store);
        Declare(l_store, l_saver);
        try {
            l_saver.LoadBytes(i_bytes);
        } catch (const DataLoadFailure&) {
            return QStringList("unreadable");
        }
        const auto l_name = [](const Item* ip_item) {
            return QString::fromStdString(
                ip_item->GetType()->Name() +
                (ip_item->GetType()->IsNull() ? std::string() : ":" + std::string(ip_item->GetValue().Bytes())));
        };
        QStringList l_lines;
        for (const std::string& l_typeName : Names()) {
            std::vector<Item*> l_items;
            l_store.GetType(l_typeName)->GetItemList(l_items);
            for (const Item* const lp_item : l_items) {
                l_lines << "item " + l_name(lp_item);
                const TypeItemsMap& l_connections = lp_item->Connections();
                for (TypeItemsMap::Iterator l_entry = l_connections.Begin(); l_entry != l_connections.End();
                     ++l_entry) {
                    for (const ItemPtr& l_other : *l_entry.Set())
                        l_lines << "link " + l_name(lp_item) + " " + l_name(l_other.GetItem());
                }
            }
        }
        l_lines.sort();
        return l_lines;
    }

    Data m_store;
    DataSaver m_saver;
    Type* mp_types[TypeCount] = {};

private:
    static std::pair<int, int> PairOf(int i_first, int i_second)
    {
        return i_first < i_second ? std::make_pair(i_first, i_second) : std::make_pair(i_second, i_first);
    }

    void DropLinksOfType(int i_id, int i_type)
    {
        for (auto l_link = m_model.m_links.begin(); l_link != m_model.m_links.end();) {
            const int l_other = l_link->first == i_id ? l_link->second : l_link->second == i_id ? l_link->first : -1;
            if (l_other >= 0 && m_model.m_things[size_t(l_other)].m_type == i_type)
                l_link = m_model.m_links.erase(l_link);
            else
                ++l_link;
        }
    }

    void OnRemoved(ItemPtr i_item)
    {
        const auto l_found = m_ids.find(i_item.GetItem());
        if (l_found == m_ids.end())
            return;
        const int l_id = l_found->second;
        m_ids.erase(l_found);
        m_items[size_t(l_id)] = nullptr;
        Model::Thing& l_thing = m_model.m_things[size_t(l_id)];
        l_thing.m_alive = false;
        if (!IsValueLess(l_thing.m_type))
            m_byValue.erase(std::make_pair(l_thing.m_type, l_thing.m_value));
        for (auto l_link = m_model.m_links.begin(); l_link != m_model.m_links.end();) {
            if (l_link->first == l_id || l_link->second == l_id)
                l_link = m_model.m_links.erase(l_link);
            else
                ++l_link;
        }
    }

    Model m_model;
    std::vector<Item*> m_items;
    std::unordered_map<const Item*, int> m_ids;
    std::map<std::pair<int, std::string>, int> m_byValue;
};
