#pragma once

#include "tests/store/SaveRig.h"

#include <QtGlobal>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

// Random changes to a rig, chosen by a generator or by a fuzzer's bytes.
class SaveChanger final
{
public:
    SaveChanger(SaveRig& io_rig, std::function<quint32(quint32)> i_pick)
        : m_rig(io_rig)
        , m_pick(std::move(i_pick))
    {}

    std::string ValueOf(int i_type) { return "v" + std::to_string(m_pick(i_type == SaveRig::Key ? 60 : 30)); }

    int AnyAlive(int i_type)
    {
        const std::vector<int> l_alive = m_rig.Alive(i_type);
        return l_alive.empty() ? -1 : l_alive[m_pick(quint32(l_alive.size()))];
    }

    int AnyValuedType()
    {
        static const int s_valued[] = {SaveRig::Key,  SaveRig::Value_, SaveRig::User,
                                       SaveRig::Note, SaveRig::Room,   SaveRig::Joined};
        return s_valued[m_pick(6)];
    }

    void Populate(int i_size)
    {
        for (int l_index = 0; l_index < i_size; ++l_index)
            Change(m_pick(4));
    }

    // A note with many tags: a save looks up such an item's partners over several units of work,
    // and the store may change between them.
    void PopulateHub(int i_tags)
    {
        const int l_note = m_rig.Make(SaveRig::Note, ValueOf(SaveRig::Note));
        for (int l_index = 0; l_index < i_tags; ++l_index)
            m_rig.Link(l_note, m_rig.Make(SaveRig::Tag));
    }

    // One change; i_kind below 4 only makes and links.
    void Change(quint32 i_kind)
    {
        switch (i_kind % 12) {
        case 0: {
            const int l_type = AnyValuedType();
            m_rig.Make(l_type, ValueOf(l_type));
            break;
        }
        case 1: m_rig.Make(m_pick(2) ? SaveRig::Entry : SaveRig::Tag); break;
        case 2:
        case 3:
        case 4: {
            const SaveRig::Relation& l_relation = SaveRig::Relations()[m_pick(quint32(SaveRig::Relations().size()))];
            const int l_first = AnyAlive(l_relation.m_first);
            const int l_second = AnyAlive(l_relation.m_second);
            if (l_first >= 0 && l_second >= 0)
                m_rig.Link(l_first, l_second);
            break;
        }
        case 5: {
            // Unlinks a pair, linked or never linked.
            const SaveRig::Relation& l_relation = SaveRig::Relations()[m_pick(quint32(SaveRig::Relations().size()))];
            const int l_first = AnyAlive(l_relation.m_first);
            const int l_second = AnyAlive(l_relation.m_second);
            if (l_first >= 0 && l_second >= 0)
                m_rig.Unlink(l_first, l_second);
            break;
        }
        case 6: {
            const auto& l_links = m_rig.CurrentModel().m_links;
            if (!l_links.empty()) {
                auto l_link = l_links.begin();
                std::advance(l_link, m_pick(quint32(l_links.size())));
                const std::pair<int, int> l_pair = *l_link;
                m_rig.Unlink(l_pair.first, l_pair.second);
                // Sometimes linked again at once.
                if (m_pick(2))
                    m_rig.Link(l_pair.first, l_pair.second);
            }
            break;
        }
        case 7: {
            const int l_id = AnyAlive(int(m_pick(SaveRig::TypeCount)));
            if (l_id >= 0)
                m_rig.Remove(l_id);
            break;
        }
        case 8: {
            // Removed and made again under the same value, linked to one of its partners.
            const int l_type = AnyValuedType();
            const int l_id = AnyAlive(l_type);
            if (l_id < 0)
                break;
            const std::string l_value = m_rig.CurrentModel().m_things[size_t(l_id)].m_value;
            int l_partner = -1;
            for (const std::pair<int, int>& l_link : m_rig.CurrentModel().m_links) {
                if (l_link.first == l_id || l_link.second == l_id)
                    l_partner = l_link.first == l_id ? l_link.second : l_link.first;
            }
            m_rig.Remove(l_id);
            const int l_again = m_rig.Make(l_type, l_value);
            if (l_partner >= 0 && m_rig.IsAlive(l_partner))
                m_rig.Link(l_again, l_partner);
            break;
        }
        case 9: {
            // A key moves to another value: its One end lets the old one go.
            const int l_key = AnyAlive(SaveRig::Key);
            if (l_key >= 0)
                m_rig.Link(l_key, m_rig.Make(SaveRig::Value_, ValueOf(SaveRig::Value_)));
            break;
        }
        case 10: {
            // Many at once: a third of one type.
            const std::vector<int> l_alive = m_rig.Alive(int(m_pick(SaveRig::TypeCount)));
            for (const int l_id : l_alive) {
                if (m_pick(3) == 0)
                    m_rig.Remove(l_id);
            }
            break;
        }
        case 11:
            // What nothing reaches goes, a few items a turn.
            if (!m_rig.m_store.IsCollecting()) {
                m_rig.m_store.SetCollectionSlice(0, int(2 + m_pick(6)));
                m_rig.m_store.RemoveDisconnectedItemsInSlices([](int) {});
            }
            break;
        }
    }

private:
    SaveRig& m_rig;
    std::function<quint32(quint32)> m_pick;
};
