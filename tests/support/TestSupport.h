#pragma once

#include <QString>

namespace TestSupport {

// The client binary built alongside the tests, for end-to-end runs.
QString ClientBinary();

}
