#include "toolkit/ColorSelectionDialog.h"

#include "store/Settings.h"
#include "toolkit/DefaultPalette.h"
#include "toolkit/ShellHooks.h"
#include "toolkit/Ui_ColorSelectionDialog.h"

#include <QApplication>
#include <QColorDialog>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <iterator>

ColorSelectionDialog* colorSelectionDialog = nullptr;

ColorSelectionDialog::ColorPicker ColorSelectionDialog::s_colorPicker;

namespace {

using Swatch = QLineEdit* Ui_ColorSelectionDialog::*;
using ChangeButton = QPushButton* Ui_ColorSelectionDialog::*;

// A colour's swatch and its "Change" button.
struct ColorRow
{
    Swatch m_swatch;
    ChangeButton m_button;
};

// The rows of kPaletteColorKeys, in its order.
const ColorRow s_paletteRows[] = {
    {&Ui_ColorSelectionDialog::windowBackgroundColor, &Ui_ColorSelectionDialog::windowBackgroundButton},
    {&Ui_ColorSelectionDialog::windowTextColor, &Ui_ColorSelectionDialog::windowTextButton},
    {&Ui_ColorSelectionDialog::inputBackgroundColor, &Ui_ColorSelectionDialog::inputBackgroundButton},
    {&Ui_ColorSelectionDialog::inputTextColor, &Ui_ColorSelectionDialog::inputTextButton},
    {&Ui_ColorSelectionDialog::buttonBackgroundColor, &Ui_ColorSelectionDialog::buttonBackgroundButton},
    {&Ui_ColorSelectionDialog::buttonTextColor, &Ui_ColorSelectionDialog::buttonTextButton},
};
static_assert(std::size(s_paletteRows) == std::size(kPaletteColorKeys), "one row per palette colour");

// The rows of kFixedColorDefaults, in its order.
const ColorRow s_fixedRows[] = {
    {&Ui_ColorSelectionDialog::transferQueuedColor, &Ui_ColorSelectionDialog::transferQueuedButton},
    {&Ui_ColorSelectionDialog::transferCompleteColor, &Ui_ColorSelectionDialog::transferCompleteButton},
    {&Ui_ColorSelectionDialog::transferInProgressColor, &Ui_ColorSelectionDialog::transferInProgressButton},
    {&Ui_ColorSelectionDialog::transferFailedColor, &Ui_ColorSelectionDialog::transferFailedButton},
    {&Ui_ColorSelectionDialog::transferOtherColor, &Ui_ColorSelectionDialog::transferOtherButton},
    {&Ui_ColorSelectionDialog::chatUsernameColor, &Ui_ColorSelectionDialog::chatUsernameButton},
    {&Ui_ColorSelectionDialog::chatTimestampColor, &Ui_ColorSelectionDialog::chatTimestampButton},
    {&Ui_ColorSelectionDialog::chatStatusColor, &Ui_ColorSelectionDialog::chatStatusButton},
};
static_assert(std::size(s_fixedRows) == std::size(kFixedColorDefaults), "one row per fixed colour");

QColor DefaultColorPicker(const QColor& i_initial, QWidget* ip_parent)
{
    return QColorDialog::getColor(i_initial, ip_parent);
}

QLineEdit* PaletteSwatch(const Ui_ColorSelectionDialog& i_form, size_t i_index)
{
    return i_form.*s_paletteRows[i_index].m_swatch;
}

QLineEdit* FixedSwatch(const Ui_ColorSelectionDialog& i_form, size_t i_index)
{
    return i_form.*s_fixedRows[i_index].m_swatch;
}

}

ColorSelectionDialog::ColorSelectionDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(std::make_unique<Ui_ColorSelectionDialog>())
{
    colorSelectionDialog = this;
    mp_ui->setupUi(this);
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

    const auto l_connectChangeButton = [this](const ColorRow& i_row) {
        QLineEdit* const lp_swatch = (*mp_ui).*i_row.m_swatch;
        connect((*mp_ui).*i_row.m_button, &QPushButton::clicked, this, [this, lp_swatch] { ChangeSwatch(lp_swatch); });
    };
    std::for_each(std::begin(s_paletteRows), std::end(s_paletteRows), l_connectChangeButton);
    std::for_each(std::begin(s_fixedRows), std::end(s_fixedRows), l_connectChangeButton);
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
    QPalette l_palette = ip_swatch->palette();
    l_palette.setColor(QPalette::Base, i_color);
    ip_swatch->setPalette(l_palette);
}

void ColorSelectionDialog::ChangeSwatch(QLineEdit* ip_swatch)
{
    const QColor l_initial = SwatchColor(ip_swatch);
    const QColor l_chosen = s_colorPicker ? s_colorPicker(l_initial, this) : DefaultColorPicker(l_initial, this);
    if (!l_chosen.isValid())
        return;
    SetSwatchColor(ip_swatch, l_chosen);
}

void ColorSelectionDialog::OnResetToDefaults()
{
    for (size_t l_index = 0; l_index < std::size(kPaletteColorKeys); ++l_index)
        SetSwatchColor(PaletteSwatch(*mp_ui, l_index), defaultPalette.color(kPaletteColorKeys[l_index].m_role));
    for (size_t l_index = 0; l_index < std::size(kFixedColorDefaults); ++l_index)
        SetSwatchColor(FixedSwatch(*mp_ui, l_index), QColor(kFixedColorDefaults[l_index].m_default));
}

void ColorSelectionDialog::OnSaveColors()
{
    QPalette l_palette = QApplication::palette();
    for (size_t l_index = 0; l_index < std::size(kPaletteColorKeys); ++l_index)
        l_palette.setColor(kPaletteColorKeys[l_index].m_role, SwatchColor(PaletteSwatch(*mp_ui, l_index)));
    QApplication::setPalette(l_palette);

    for (const PaletteColorKey& l_color : kPaletteColorKeys)
        Settings::Write(l_color.mp_key, Value(l_palette.color(l_color.m_role).name()));
    for (size_t l_index = 0; l_index < std::size(kFixedColorDefaults); ++l_index)
        Settings::Write(kFixedColorDefaults[l_index].mp_key, Value(SwatchColor(FixedSwatch(*mp_ui, l_index)).name()));

    shellHooks.RecolorTransferEntries();

    accept();
}
