#pragma once

#include <QtGlobal>

// Flags of the run as a whole, shared by the shell and the toolkit.

// Set by the main window's destructor right after its exit save: the run is
// over, later saves and tool-bar reactions are ignored.
extern bool g_showIsOver;

// False until the data file's load attempt is over (loaded or failed).
extern bool g_dataLoaded;

// Set by the main window's destructor when its exit save failed: the run ends with status 1.
extern bool g_exitSaveFailed;

// This build's number: a date written year, month, day.
constexpr qint64 g_currentVersion = 20130114;
