#pragma once

#include "store/streams/InputStream.h"
#include "store/streams/OutputStream.h"

// A stream that both reads and writes through a backing store of its own
// (a file, for instance); the subclass supplies both buffer operations.
class Stream : public InputStream, public OutputStream
{
public:
    ~Stream() override = default;
};
