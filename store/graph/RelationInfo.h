#pragma once

// The multiplicity of one end of a relation between two types.
enum OneOrMany
{
    One = 0,
    Many = 1
};

// What a type knows about one type related to it. The two records of a relation mirror each other:
// the ends are swapped and owns / owned-by are swapped.
struct RelationInfo
{
    OneOrMany m_thisEnd = Many;   // how many items of this type one item of the other type may hold
    OneOrMany m_otherEnd = Many;  // how many items of the other type one item of this type may hold
    bool m_owns = false;          // this type owns the other type
    bool m_ownedBy = false;       // the other type owns this type
};
