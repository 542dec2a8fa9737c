#pragma once

#include "store/streams/MemStream.h"

#include <QString>

#include <functional>

// What the peer messenger needs of the shared files, declared on its own side so that it builds
// without them: the share list a user may see, and the query check that received search results
// pass again. The shared folders manager implements it.
class PeerShareService
{
public:
    using QueryCheck = std::function<bool(const QString&)>;

    // The complete share-list message (code and compressed body) for the user; an empty stream
    // when there is nothing to send now (a long list is sent to the user by the service once made).
    virtual MemStream GetSharedFilesMessage(QString i_user) = 0;
    // A check of a path against the search text; an empty function when the text is unusable.
    virtual QueryCheck SearchResultCheck(const QString& i_searchText) = 0;

protected:
    ~PeerShareService() = default;
};
