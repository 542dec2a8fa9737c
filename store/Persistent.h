#pragma once

#include "store/StreamReadable.h"
#include "store/StreamWritable.h"

// A record that reads and writes itself on the binary encoding; an element
// of a list, set or map is read and written through these.
class Persistent : public StreamReadable, public StreamWritable
{
protected:
    ~Persistent() = default;
};
