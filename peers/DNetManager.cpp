/*
 * Declares in the store the types and relations for the distributed network's parent candidates,
 * children and key-value pairs, and publishes the instance through dnetManager.
 */
#include "peers/DNetManager.h"

#include "store/SchemaDeclaration.h"

DNetManager* dnetManager = nullptr;

namespace {

constexpr TypeDeclaration kDNetTypes[] = {
    // Every user asked for a parent connection in this run carries the one shared flag.
    {"attempted_dnet_connection", PrimacyLeaf, true},
    {DNetManager::kKeyType, PrimacyRoot, false},
    {DNetManager::kValueType, PrimacyLeaf, false},
    {"dnet_child", PrimacyRoot, false},
    {"dnet_child_depth", PrimacyLeaf, false},
    {"dnet_parent_candidate", PrimacyRoot, false},
    {"dnet_candidate_level", PrimacyLeaf, false},
    {"dnet_candidate_leader", PrimacyLeaf, false},
};

// With Many, One several items on the left may share one on the right, while each has at most one:
// several candidates may name the same user.
constexpr RelationDeclaration kDNetRelations[] = {
    {"user", "attempted_dnet_connection", Many, One},
    {DNetManager::kKeyType, DNetManager::kValueType, Many, One},
    {"dnet_child", "user", One, One},
    {"dnet_child", "dnet_child_depth", Many, One},
    {"dnet_parent_candidate", "user", Many, One},
    {"dnet_parent_candidate", "dnet_candidate_level", Many, One},
    {"dnet_parent_candidate", "dnet_candidate_leader", Many, One},
};

}

DNetManager::DNetManager()
{
    dnetManager = this;
    CreateData();
}

DNetManager::~DNetManager()
{
    // A later instance may have taken the pointer over, and then it is left alone.
    if (dnetManager == this)
        dnetManager = nullptr;
}

void DNetManager::CreateData()
{
    DeclareTypes(d, kDNetTypes);
    DeclareRelations(d, kDNetRelations);
}
