#pragma once

// Qt Test's QTRY_* macros wait five seconds unless told otherwise, which a busy machine with two
// cores overruns in a sanitizer build. Every test is compiled with this header first (see
// quillfen_tests), so that their own default is the longer one: a wait ends as soon as its
// condition holds, and a passing test pays nothing for it.
#include <QtTest/qtestcase.h>

#include "tests/support/TestSupport.h"

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), TestSupport::kDefaultTryWaitMs)
#define QTRY_VERIFY2(expr, messageExpression)                                                                          \
    QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), TestSupport::kDefaultTryWaitMs)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT((expr), expected, TestSupport::kDefaultTryWaitMs)
