/*
 * Logs refused writes out of line, so that the header's templates need not include QDebug.
 */
#include "store/streams/StreamOperations.h"

#include <QDebug>

namespace StreamOperations {

void LogRefusedWrite(const char* ip_what, size_t i_length)
{
    qWarning().nospace() << "Refused to write a " << ip_what << " of " << i_length << " (at most " << kMaxLength
                         << " allowed).";
}

}
