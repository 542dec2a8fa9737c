#pragma once

#include "store/graph/Value.h"

class QObject;

// Widgets and actions are known to the store by the address of their QObject part: a destroyed
// widget is reported as a QObject whose widget part is already gone, and must still find its record.
inline Value ObjectAddress(const QObject* ip_object)
{
    return Value(ip_object);
}
