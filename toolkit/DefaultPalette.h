#pragma once

#include <QPalette>

// The application palette as it was at start-up, before any saved colour was applied. The shell
// assigns it; "Reset to Defaults" of the colour settings reads it.
extern QPalette defaultPalette;
