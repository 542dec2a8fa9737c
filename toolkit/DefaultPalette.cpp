#include "toolkit/DefaultPalette.h"

QPalette defaultPalette;
