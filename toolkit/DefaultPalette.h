#pragma once

#include <QPalette>
#include <QRgb>

// The application palette as it was at start-up, before any saved colour was applied. The shell
// assigns it; "Reset to Defaults" of the colour settings reads it.
extern QPalette defaultPalette;

// A palette role the user may recolour and the setting that keeps its colour.
struct PaletteColorKey
{
    QPalette::ColorRole m_role;
    const char* mp_key;
};

// The six recoloured roles, in the order their settings are written.
extern const PaletteColorKey kPaletteColorKeys[6];

// A colour read outside the palette (transfer rows, chat) and its built-in default.
struct FixedColorDefault
{
    const char* mp_key;
    QRgb m_default;
};

// The eight fixed colours, in the order their settings are written.
extern const FixedColorDefault kFixedColorDefaults[8];
