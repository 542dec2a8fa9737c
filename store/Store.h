#pragma once

// Everything a subsystem needs to use the store: include this one header.
#include "store/ConnectionInfo.h"
#include "store/Data.h"
#include "store/DataHandler.h"
#include "store/Events.h"
#include "store/ExtendedAsciiTranslator.h"
#include "store/Item.h"
#include "store/ItemPtr.h"
#include "store/ItemSet.h"
#include "store/Primacy.h"
#include "store/RelationInfo.h"
#include "store/StoreExceptions.h"
#include "store/ToQString.h"
#include "store/Type.h"
#include "store/TypeItemsMap.h"
#include "store/Value.h"
