#pragma once

#include "store/graph/ItemPtr.h"
#include "store/graph/PathNodeRelation.h"

#include <QtGlobal>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Data;
class Type;

// One node of a path pattern: a type, or one item of it, hanging from a parent node by a relation.
// A node bound to an item keeps the item's value, not the item, so it also matches an item of the
// same value made after the first is gone. A node owns its children: deleting the root deletes the
// pattern. Build a pattern with new, root first, and hand the root to Data::AddPathEventHandler.
class PathNode final
{
    Q_DISABLE_COPY(PathNode)

public:
    using Child = std::pair<PathNode*, PathNodeRelation>;
    // In creation order, which is the nodes' identity order.
    using Children = std::vector<Child>;

    // A root matching any item of the named type; TypeNotFoundException.
    PathNode(Data* ip_store, const char* ip_typeName);
    // A root bound to the item (not null): its type and value.
    explicit PathNode(ItemPtr i_item);
    // A child of the parent matching any item of the named type; TypeNotFoundException.
    PathNode(PathNode* ip_parent, const char* ip_typeName, PathNodeRelation i_relation);
    // A child of the parent bound to the item (not null).
    PathNode(PathNode* ip_parent, ItemPtr i_item, PathNodeRelation i_relation);
    ~PathNode();

    PathNode* Parent() const { return mp_parent; }
    PathNodeRelation Relation() const { return m_relation; }
    Type* GetType() const { return mp_type; }
    const Children& GetChildren() const { return m_children; }

    // The item's own test, leaving its links aside: its value when the node is bound.
    bool MatchesValue(std::string_view i_value) const { return !m_bound || i_value == m_value; }

private:
    void AttachTo(PathNode* ip_parent, PathNodeRelation i_relation);
    void BindTo(ItemPtr i_item);

    Data* mp_store = nullptr;  // where the children's type names are looked up
    PathNode* mp_parent = nullptr;
    PathNodeRelation m_relation = ConnectedTrigger;
    Type* mp_type = nullptr;
    bool m_bound = false;
    std::string m_value;
    Children m_children;
};
