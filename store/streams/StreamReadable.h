#pragma once

class InputStream;

// A record that reads its own fields from a stream. Never deleted through
// this interface, hence the protected, non-virtual destructor.
class StreamReadable
{
public:
    // Fields read before a failure keep what was read.
    virtual bool Read(InputStream& io_stream) = 0;

protected:
    ~StreamReadable() = default;
};
