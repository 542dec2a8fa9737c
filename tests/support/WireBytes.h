#pragma once

#include "tests/support/ServerBytes.h"

#include <QByteArray>
#include <QString>

// The short names the peer-message and transfer tests build their bytes with;
// the bytes themselves come from ServerBytes.
namespace TestSupport {

inline QByteArray U32(quint32 i_value)
{
    return ServerBytes::UInt32(i_value);
}

inline QByteArray I64(qint64 i_value)
{
    return ServerBytes::Int64(i_value);
}

inline QByteArray Str(const QByteArray& i_bytes)
{
    return ServerBytes::String(i_bytes);
}

inline QByteArray Str(const QString& i_text)
{
    return ServerBytes::String(i_text);
}

inline QByteArray Str(const char* i_text)
{
    return ServerBytes::String(i_text);
}

}
