#pragma once

#include "store/graph/Data.h"
#include "store/graph/Primacy.h"
#include "store/graph/RelationInfo.h"

#include <cstddef>

// A component's store types and relations written as tables, declared in table order.

struct TypeDeclaration
{
    const char* mp_name;
    Primacy m_primacy;
    bool m_isNull;
    bool m_autoCreate = true;
};

struct RelationDeclaration
{
    const char* mp_type;
    const char* mp_related;
    OneOrMany m_thisEnd;   // how many items of the type one related item holds
    OneOrMany m_otherEnd;  // how many related items one item of the type holds
    bool m_owns = false;
};

inline void DeclareType(Data& io_store, const TypeDeclaration& i_type)
{
    io_store.NewType(i_type.mp_name, i_type.m_primacy, i_type.m_isNull, i_type.m_autoCreate);
}

inline void DeclareRelation(Data& io_store, const RelationDeclaration& i_relation)
{
    io_store[i_relation.mp_type]->RelateToType(io_store[i_relation.mp_related], i_relation.m_thisEnd,
                                               i_relation.m_otherEnd, i_relation.m_owns);
}

template <size_t N>
void DeclareTypes(Data& io_store, const TypeDeclaration (&i_types)[N])
{
    for (const TypeDeclaration& l_type : i_types)
        DeclareType(io_store, l_type);
}

template <size_t N>
void DeclareRelations(Data& io_store, const RelationDeclaration (&i_relations)[N])
{
    for (const RelationDeclaration& l_relation : i_relations)
        DeclareRelation(io_store, l_relation);
}
