#include "peers/DNetManager.h"

DNetManager* dnetManager = nullptr;

DNetManager::DNetManager()
{
    dnetManager = this;
    CreateData();
}

DNetManager::~DNetManager()
{
    if (dnetManager == this)
        dnetManager = nullptr;
}

void DNetManager::CreateData()
{
    // Every user asked for a parent connection in this run carries the one shared flag.
    d.NewType("attempted_dnet_connection", PrimacyLeaf, true, true);
    d["user"]->RelateToType(d["attempted_dnet_connection"], Many, One);

    d.NewType(kKeyType, PrimacyRoot, false, true);
    d.NewType(kValueType, PrimacyLeaf, false, true);
    d.NewType("dnet_child", PrimacyRoot, false, true);
    d.NewType("dnet_child_depth", PrimacyLeaf, false, true);
    d.NewType("dnet_parent_candidate", PrimacyRoot, false, true);
    d.NewType("dnet_candidate_level", PrimacyLeaf, false, true);
    d.NewType("dnet_candidate_leader", PrimacyLeaf, false, true);

    d[kKeyType]->RelateToType(d[kValueType], Many, One);
    d["dnet_child"]->RelateToType(d["user"], One, One);
    d["dnet_child"]->RelateToType(d["dnet_child_depth"], Many, One);
    d["dnet_parent_candidate"]->RelateToType(d["user"], Many, One);
    d["dnet_parent_candidate"]->RelateToType(d["dnet_candidate_level"], Many, One);
    d["dnet_parent_candidate"]->RelateToType(d["dnet_candidate_leader"], Many, One);
}
