#pragma once

// A type's role in garbage collection.
enum Primacy
{
    PrimacyRoot = 0,     // its items are where reachability starts
    PrimacyPassing = 1,  // kept while reachable, and passes reachability on
    PrimacyLeaf = 2      // kept while reachable, passes nothing on
};
