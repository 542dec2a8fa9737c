#pragma once

#include "store/streams/Persistent.h"

#include <QtGlobal>

// A user's statistics as the server sends them: 20 bytes on the wire.
class UserStats final : public Persistent
{
public:
    // Reads the fields in order and stops at the first that fails; the
    // fields read before it keep what was read.
    bool Read(InputStream& io_stream) override;
    bool Write(OutputStream& io_stream) const override;

    qint32 m_averageSpeed = 0;
    quint64 m_secondValue = 0;  // not interpreted
    qint32 m_sharedFileCount = 0;
    qint32 m_fourthValue = 0;  // not interpreted
};
