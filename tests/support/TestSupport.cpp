#include "tests/support/TestSupport.h"

#include <QProcessEnvironment>

namespace TestSupport {

QString ClientBinary()
{
    return QProcessEnvironment::systemEnvironment().value("QUILLFEN_CLIENT_BINARY");
}

}
