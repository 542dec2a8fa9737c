/*
 * Builds a pattern tree from the root down: a constructor settles the node's type and store, by
 * name or from an item, then a child joins its parent's list.
 */
#include "store/graph/PathNode.h"

#include "store/graph/Data.h"
#include "store/graph/Item.h"
#include "store/graph/Type.h"

PathNode::PathNode(Data* ip_store, const char* ip_typeName)
    : mp_store(ip_store)
    , mp_type(ip_store->GetType(ip_typeName))
{}

PathNode::PathNode(ItemPtr i_item)
{
    BindTo(i_item);
}

PathNode::PathNode(PathNode* ip_parent, const char* ip_typeName, PathNodeRelation i_relation)
    : mp_store(ip_parent->mp_store)
    , mp_type(ip_parent->mp_store->GetType(ip_typeName))
{
    // Comes after the type lookup, so a lookup that throws leaves no dangling entry in the parent.
    AttachTo(ip_parent, i_relation);
}

PathNode::PathNode(PathNode* ip_parent, ItemPtr i_item, PathNodeRelation i_relation)
{
    BindTo(i_item);
    AttachTo(ip_parent, i_relation);
}

PathNode::~PathNode()
{
    for (const Child& l_child : m_children)
        delete l_child.first;
}

void PathNode::AttachTo(PathNode* ip_parent, PathNodeRelation i_relation)
{
    mp_parent = ip_parent;
    m_relation = i_relation;
    ip_parent->m_children.emplace_back(this, i_relation);
}

void PathNode::BindTo(ItemPtr i_item)
{
    Q_ASSERT_X(i_item.IsNotNull(), "PathNode", "a bound node needs an item");
    mp_type = i_item.GetType();
    mp_store = mp_type->GetData();
    // A separate flag, so a node bound to an empty value matches only empty values, not
    // everything.
    m_bound = true;
    m_value = i_item.GetValue().Bytes();
}
