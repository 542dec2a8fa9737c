/*
 * Holds the program's shared set of callbacks, empty until installed.
 */
#include "toolkit/ShellHooks.h"

ShellHooks shellHooks;
