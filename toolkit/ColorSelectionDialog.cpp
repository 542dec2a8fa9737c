/*
 * Holds the pending colours in the form's line edits: the Base colour of each swatch's palette is
 * the choice itself, with no second copy. The constructor fills the swatches from the application
 * palette and Settings, the change slots go through ChangeSwatch, and OnSaveColors reads them
 * back. Two tables of member pointers pair the swatches by index with the key tables of
 * DefaultPalette, so loading, resetting and saving are plain loops over both.
 */
#include "toolkit/ColorSelectionDialog.h"

#include "store/Settings.h"
#include "toolkit/DefaultPalette.h"
#include "toolkit/ShellHooks.h"
#include "ui_ColorSelectionDialog.h"

#include <QApplication>
#include <QColorDialog>
#include <QLineEdit>
#include <QPalette>

#include <iterator>

ColorSelectionDialog* colorSelectionDialog = nullptr;

// Static, so one picker serves every dialog; while it is empty, ChangeSwatch falls back to
// DefaultColorPicker.
ColorSelectionDialog::ColorPicker ColorSelectionDialog::s_colorPicker;

namespace {

using Swatch = QLineEdit* Ui_ColorSelectionDialog::*;

// The swatches of kPaletteColorKeys, in its order.
const Swatch s_paletteSwatches[] = {
    &Ui_ColorSelectionDialog::windowBackgroundColor, &Ui_ColorSelectionDialog::windowTextColor,
    &Ui_ColorSelectionDialog::inputBackgroundColor,  &Ui_ColorSelectionDialog::inputTextColor,
    &Ui_ColorSelectionDialog::buttonBackgroundColor, &Ui_ColorSelectionDialog::buttonTextColor,
};
// Catches a difference in length only. Two swatches in the wrong order would still compile, and
// each colour would then be saved under the other's key.
static_assert(std::size(s_paletteSwatches) == std::size(kPaletteColorKeys), "one swatch per palette colour");

// The swatches of kFixedColorDefaults, in its order.
const Swatch s_fixedSwatches[] = {
    &Ui_ColorSelectionDialog::transferQueuedColor,     &Ui_ColorSelectionDialog::transferCompleteColor,
    &Ui_ColorSelectionDialog::transferInProgressColor, &Ui_ColorSelectionDialog::transferFailedColor,
    &Ui_ColorSelectionDialog::transferOtherColor,      &Ui_ColorSelectionDialog::chatUsernameColor,
    &Ui_ColorSelectionDialog::chatTimestampColor,      &Ui_ColorSelectionDialog::chatStatusColor,
};
static_assert(std::size(s_fixedSwatches) == std::size(kFixedColorDefaults), "one swatch per fixed colour");

// Blocks until the user answers. Cancelling gives an invalid colour, the same sign that a replaced
// picker uses.
QColor DefaultColorPicker(const QColor& i_initial, QWidget* ip_parent)
{
    return QColorDialog::getColor(i_initial, ip_parent);
}

// The index is not checked, so callers keep it below the size of the table.
QLineEdit* PaletteSwatch(const Ui_ColorSelectionDialog& i_form, size_t i_index)
{
    return i_form.*s_paletteSwatches[i_index];
}

QLineEdit* FixedSwatch(const Ui_ColorSelectionDialog& i_form, size_t i_index)
{
    return i_form.*s_fixedSwatches[i_index];
}

}

ColorSelectionDialog::ColorSelectionDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(std::make_unique<Ui_ColorSelectionDialog>())
{
    colorSelectionDialog = this;
    // Creates the line edits that the swatch tables lead to, so it has to run before the first
    // SetSwatchColor.
    mp_ui->setupUi(this);
    // Closing deletes the object, so a dialog has to be created with new, not on the stack.
    setAttribute(Qt::WA_DeleteOnClose);

    // The palette swatches show what is on screen now, not what was stored.
    const QPalette l_palette = QApplication::palette();
    for (size_t l_index = 0; l_index < std::size(kPaletteColorKeys); ++l_index)
        SetSwatchColor(PaletteSwatch(*mp_ui, l_index), l_palette.color(kPaletteColorKeys[l_index].m_role));
    for (size_t l_index = 0; l_index < std::size(kFixedColorDefaults); ++l_index) {
        // A stored name that is no colour (a damaged data file) shows the default instead.
        QColor l_stored(Settings::Read(kFixedColorDefaults[l_index].mp_key));
        if (!l_stored.isValid())
            l_stored = QColor(kFixedColorDefaults[l_index].m_default);
        SetSwatchColor(FixedSwatch(*mp_ui, l_index), l_stored);
    }
}

ColorSelectionDialog::~ColorSelectionDialog()
{
    colorSelectionDialog = nullptr;
}

void ColorSelectionDialog::SetColorPicker(ColorPicker i_picker)
{
    s_colorPicker = std::move(i_picker);
}

QColor ColorSelectionDialog::SwatchColor(const QLineEdit* ip_swatch)
{
    return ip_swatch->palette().color(QPalette::Base);
}

void ColorSelectionDialog::SetSwatchColor(QLineEdit* ip_swatch, const QColor& i_color)
{
    // Starts from the swatch's own palette, so that its other roles stay as they are.
    QPalette l_palette = ip_swatch->palette();
    // Without a colour group, setColor covers the active, inactive and disabled groups, so
    // SwatchColor reads the same colour back whatever state the swatch is in.
    l_palette.setColor(QPalette::Base, i_color);
    ip_swatch->setPalette(l_palette);
}

// The common path of all the change slots: the swatch's present colour is where the picker starts,
// and a cancelled choice leaves the swatch as it was.
void ColorSelectionDialog::ChangeSwatch(QLineEdit* ip_swatch)
{
    const QColor l_initial = SwatchColor(ip_swatch);
    const QColor l_chosen = s_colorPicker ? s_colorPicker(l_initial, this) : DefaultColorPicker(l_initial, this);
    if (!l_chosen.isValid())
        return;
    SetSwatchColor(ip_swatch, l_chosen);
}

// This slot and the other change slots below differ only in the swatch they hand on; none of them
// touches the application palette or Settings.
void ColorSelectionDialog::OnChangeWindowBackground()
{
    ChangeSwatch(mp_ui->windowBackgroundColor);
}
void ColorSelectionDialog::OnChangeWindowText()
{
    ChangeSwatch(mp_ui->windowTextColor);
}
void ColorSelectionDialog::OnChangeInputBackground()
{
    ChangeSwatch(mp_ui->inputBackgroundColor);
}
void ColorSelectionDialog::OnChangeInputText()
{
    ChangeSwatch(mp_ui->inputTextColor);
}
void ColorSelectionDialog::OnChangeButtonBackground()
{
    ChangeSwatch(mp_ui->buttonBackgroundColor);
}
void ColorSelectionDialog::OnChangeButtonText()
{
    ChangeSwatch(mp_ui->buttonTextColor);
}
void ColorSelectionDialog::OnChangeTransferComplete()
{
    ChangeSwatch(mp_ui->transferCompleteColor);
}
void ColorSelectionDialog::OnChangeTransferQueued()
{
    ChangeSwatch(mp_ui->transferQueuedColor);
}
void ColorSelectionDialog::OnChangeTransferInProgress()
{
    ChangeSwatch(mp_ui->transferInProgressColor);
}
void ColorSelectionDialog::OnChangeTransferFailed()
{
    ChangeSwatch(mp_ui->transferFailedColor);
}
void ColorSelectionDialog::OnChangeTransferOther()
{
    ChangeSwatch(mp_ui->transferOtherColor);
}
void ColorSelectionDialog::OnChangeChatUsername()
{
    ChangeSwatch(mp_ui->chatUsernameColor);
}
void ColorSelectionDialog::OnChangeChatTimestamp()
{
    ChangeSwatch(mp_ui->chatTimestampColor);
}
void ColorSelectionDialog::OnChangeChatStatus()
{
    ChangeSwatch(mp_ui->chatStatusColor);
}

// Changes the swatches only, so closing the dialog without saving drops the reset too.
void ColorSelectionDialog::OnResetToDefaults()
{
    for (size_t l_index = 0; l_index < std::size(kPaletteColorKeys); ++l_index)
        SetSwatchColor(PaletteSwatch(*mp_ui, l_index), defaultPalette.color(kPaletteColorKeys[l_index].m_role));
    for (size_t l_index = 0; l_index < std::size(kFixedColorDefaults); ++l_index)
        SetSwatchColor(FixedSwatch(*mp_ui, l_index), QColor(kFixedColorDefaults[l_index].m_default));
}

void ColorSelectionDialog::OnSaveColors()
{
    // Starts from the palette in use, so that roles without a swatch keep their colours when the
    // whole palette is set again.
    QPalette l_palette = QApplication::palette();
    for (size_t l_index = 0; l_index < std::size(kPaletteColorKeys); ++l_index)
        l_palette.setColor(kPaletteColorKeys[l_index].m_role, SwatchColor(PaletteSwatch(*mp_ui, l_index)));
    QApplication::setPalette(l_palette);

    // Colours are stored as text by name(), in the form #rrggbb without alpha: red 51, green 102,
    // blue 255 becomes "#3366ff". The constructor turns such a name back into a colour.
    for (const PaletteColorKey& l_color : kPaletteColorKeys)
        Settings::Write(l_color.mp_key, Value(l_palette.color(l_color.m_role).name()));
    for (size_t l_index = 0; l_index < std::size(kFixedColorDefaults); ++l_index)
        Settings::Write(kFixedColorDefaults[l_index].mp_key, Value(SwatchColor(FixedSwatch(*mp_ui, l_index)).name()));

    // Comes after the writes, so that code reading the transfer colours from Settings while it
    // recolours gets the new ones.
    shellHooks.RecolorTransferEntries();

    // Finishing a dialog that has WA_DeleteOnClose also deletes it, so this stays the last step.
    accept();
}
