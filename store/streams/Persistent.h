#pragma once

#include "store/streams/StreamReadable.h"
#include "store/streams/StreamWritable.h"

// A record that reads and writes itself on the binary encoding; an element
// of a list, set or map is read and written through these.
class Persistent : public StreamReadable, public StreamWritable
{
protected:
    ~Persistent() = default;
};
