/*
 * Defines the tables that pair each interface colour's setting key with its palette role or its
 * built-in default, and the palette that a reset reads.
 */
#include "toolkit/DefaultPalette.h"

#include "store/SettingKeys.h"

QPalette defaultPalette;

// ColorSelectionDialog pairs its swatches with these rows by index, so both lists have to change
// together.
const PaletteColorKey kPaletteColorKeys[] = {
    {QPalette::Window, SettingKey::ColorWindowBackground}, {QPalette::WindowText, SettingKey::ColorWindowText},
    {QPalette::Base, SettingKey::ColorInputBackground},    {QPalette::Text, SettingKey::ColorInputText},
    {QPalette::Button, SettingKey::ColorButtonBackground}, {QPalette::ButtonText, SettingKey::ColorButtonText},
};

const FixedColorDefault kFixedColorDefaults[] = {
    {SettingKey::ColorTransferQueued, qRgb(51, 102, 255)},  {SettingKey::ColorTransferComplete, qRgb(0, 100, 0)},
    {SettingKey::ColorTransferInProgress, qRgb(0, 0, 255)}, {SettingKey::ColorTransferFailed, qRgb(255, 10, 71)},
    {SettingKey::ColorTransferOther, qRgb(0, 0, 0)},        {SettingKey::ColorChatUsername, qRgb(0, 51, 255)},
    {SettingKey::ColorChatTimestamp, qRgb(0, 102, 255)},    {SettingKey::ColorChatStatus, qRgb(51, 153, 51)},
};
