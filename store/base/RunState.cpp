/*
 * Starts the run-wide flags at false, before main runs.
 */
#include "store/base/RunState.h"

bool g_showIsOver = false;
bool g_dataLoaded = false;
bool g_exitSaveFailed = false;
