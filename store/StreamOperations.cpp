#include "store/StreamOperations.h"

#include "store/ToQString.h"

#include <QByteArray>
#include <QDebug>

namespace StreamOperations {

void LogRefusedWrite(const char* ip_what, size_t i_length)
{
    qWarning().nospace() << "Refused to write a " << ip_what << " of " << i_length
                         << " (at most " << kMaxLength << " allowed).";
}

// The one place where received text is decoded: UTF-8 when it is, else the
// code page the user chose.
QString DecodeText(const std::string& i_bytes)
{
    return ToQString(i_bytes);
}

}
