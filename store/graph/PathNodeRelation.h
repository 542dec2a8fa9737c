#pragma once

// How a pattern node stands to its parent: whether the items must be connected or must not be,
// and which event on the link is watched. An exclusive link is the only one through which its
// pattern fires.
enum PathNodeRelation
{
    ConnectedTrigger = 0,             // connected; fires on connection
    ConnectedCondition = 1,           // connected; watches nothing
    ConnectedExclusiveTrigger = 2,    // connected; fires on connection, and only through this link
    NotConnectedTrigger = 3,          // not connected; fires on disconnection
    NotConnectedCondition = 4,        // not connected; watches nothing
    NotConnectedExclusiveTrigger = 5  // not connected; fires on disconnection, and only through this link
};

inline bool IsExclusive(PathNodeRelation i_relation)
{
    return i_relation == ConnectedExclusiveTrigger || i_relation == NotConnectedExclusiveTrigger;
}

inline bool IsConnectedRelation(PathNodeRelation i_relation)
{
    return i_relation == ConnectedTrigger || i_relation == ConnectedCondition ||
           i_relation == ConnectedExclusiveTrigger;
}

inline bool WatchesConnection(PathNodeRelation i_relation)
{
    return i_relation == ConnectedTrigger || i_relation == ConnectedExclusiveTrigger;
}

inline bool WatchesDisconnection(PathNodeRelation i_relation)
{
    return i_relation == NotConnectedTrigger || i_relation == NotConnectedExclusiveTrigger;
}
