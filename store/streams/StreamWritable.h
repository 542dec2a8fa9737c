#pragma once

class OutputStream;

// A record that writes its own fields to a stream. Never deleted through
// this interface, hence the protected, non-virtual destructor.
class StreamWritable
{
public:
    // Stops at the first field that fails to write.
    virtual bool Write(OutputStream& io_stream) const = 0;

protected:
    ~StreamWritable() = default;
};
