#include "toolkit/ColorSelectionDialog.h"

#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "toolkit/DefaultPalette.h"
#include "toolkit/ShellHooks.h"
#include "toolkit/Ui_ColorSelectionDialog.h"

#include <QApplication>
#include <QColorDialog>
#include <QLineEdit>
#include <QPalette>

ColorSelectionDialog* colorSelectionDialog = nullptr;

ColorSelectionDialog::ColorPicker ColorSelectionDialog::s_colorPicker;

namespace {

using Swatch = QLineEdit* Ui_ColorSelectionDialog::*;

// The palette colours: their swatch, setting and role, in the order they are stored.
struct PaletteColor
{
    Swatch m_swatch;
    const char* mp_key;
    QPalette::ColorRole m_role;
};

const PaletteColor s_paletteColors[] = {
    {&Ui_ColorSelectionDialog::windowBackgroundColor, SettingKey::ColorWindowBackground, QPalette::Window},
    {&Ui_ColorSelectionDialog::windowTextColor, SettingKey::ColorWindowText, QPalette::WindowText},
    {&Ui_ColorSelectionDialog::inputBackgroundColor, SettingKey::ColorInputBackground, QPalette::Base},
    {&Ui_ColorSelectionDialog::inputTextColor, SettingKey::ColorInputText, QPalette::Text},
    {&Ui_ColorSelectionDialog::buttonBackgroundColor, SettingKey::ColorButtonBackground, QPalette::Button},
    {&Ui_ColorSelectionDialog::buttonTextColor, SettingKey::ColorButtonText, QPalette::ButtonText},
};

// The colours read elsewhere, with their built-in defaults, in the order they are stored.
struct FixedColor
{
    Swatch m_swatch;
    const char* mp_key;
    QRgb m_default;
};

const FixedColor s_fixedColors[] = {
    {&Ui_ColorSelectionDialog::transferQueuedColor, SettingKey::ColorTransferQueued, qRgb(51, 102, 255)},
    {&Ui_ColorSelectionDialog::transferCompleteColor, SettingKey::ColorTransferComplete, qRgb(0, 100, 0)},
    {&Ui_ColorSelectionDialog::transferInProgressColor, SettingKey::ColorTransferInProgress, qRgb(0, 0, 255)},
    {&Ui_ColorSelectionDialog::transferFailedColor, SettingKey::ColorTransferFailed, qRgb(255, 10, 71)},
    {&Ui_ColorSelectionDialog::transferOtherColor, SettingKey::ColorTransferOther, qRgb(0, 0, 0)},
    {&Ui_ColorSelectionDialog::chatUsernameColor, SettingKey::ColorChatUsername, qRgb(0, 51, 255)},
    {&Ui_ColorSelectionDialog::chatTimestampColor, SettingKey::ColorChatTimestamp, qRgb(0, 102, 255)},
    {&Ui_ColorSelectionDialog::chatStatusColor, SettingKey::ColorChatStatus, qRgb(51, 153, 51)},
};

QColor DefaultColorPicker(const QColor& i_initial, QWidget* ip_parent)
{
    return QColorDialog::getColor(i_initial, ip_parent);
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
    for (const PaletteColor& l_color : s_paletteColors)
        SetSwatchColor((*mp_ui).*l_color.m_swatch, l_palette.color(l_color.m_role));
    for (const FixedColor& l_color : s_fixedColors) {
        // A stored name that is no colour (a damaged data file) shows the default instead.
        QColor l_stored(Settings::Read(l_color.mp_key));
        if (!l_stored.isValid())
            l_stored = QColor(l_color.m_default);
        SetSwatchColor((*mp_ui).*l_color.m_swatch, l_stored);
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

void ColorSelectionDialog::OnChangeWindowBackground() { ChangeSwatch(mp_ui->windowBackgroundColor); }
void ColorSelectionDialog::OnChangeWindowText() { ChangeSwatch(mp_ui->windowTextColor); }
void ColorSelectionDialog::OnChangeInputBackground() { ChangeSwatch(mp_ui->inputBackgroundColor); }
void ColorSelectionDialog::OnChangeInputText() { ChangeSwatch(mp_ui->inputTextColor); }
void ColorSelectionDialog::OnChangeButtonBackground() { ChangeSwatch(mp_ui->buttonBackgroundColor); }
void ColorSelectionDialog::OnChangeButtonText() { ChangeSwatch(mp_ui->buttonTextColor); }
void ColorSelectionDialog::OnChangeTransferComplete() { ChangeSwatch(mp_ui->transferCompleteColor); }
void ColorSelectionDialog::OnChangeTransferQueued() { ChangeSwatch(mp_ui->transferQueuedColor); }
void ColorSelectionDialog::OnChangeTransferInProgress() { ChangeSwatch(mp_ui->transferInProgressColor); }
void ColorSelectionDialog::OnChangeTransferFailed() { ChangeSwatch(mp_ui->transferFailedColor); }
void ColorSelectionDialog::OnChangeTransferOther() { ChangeSwatch(mp_ui->transferOtherColor); }
void ColorSelectionDialog::OnChangeChatUsername() { ChangeSwatch(mp_ui->chatUsernameColor); }
void ColorSelectionDialog::OnChangeChatTimestamp() { ChangeSwatch(mp_ui->chatTimestampColor); }
void ColorSelectionDialog::OnChangeChatStatus() { ChangeSwatch(mp_ui->chatStatusColor); }

void ColorSelectionDialog::OnResetToDefaults()
{
    for (const PaletteColor& l_color : s_paletteColors)
        SetSwatchColor((*mp_ui).*l_color.m_swatch, defaultPalette.color(l_color.m_role));
    for (const FixedColor& l_color : s_fixedColors)
        SetSwatchColor((*mp_ui).*l_color.m_swatch, QColor(l_color.m_default));
}

void ColorSelectionDialog::OnSaveColors()
{
    QPalette l_palette = QApplication::palette();
    for (const PaletteColor& l_color : s_paletteColors)
        l_palette.setColor(l_color.m_role, SwatchColor((*mp_ui).*l_color.m_swatch));
    QApplication::setPalette(l_palette);

    for (const PaletteColor& l_color : s_paletteColors)
        Settings::Write(l_color.mp_key, Value(l_palette.color(l_color.m_role).name()));
    for (const FixedColor& l_color : s_fixedColors)
        Settings::Write(l_color.mp_key, Value(SwatchColor((*mp_ui).*l_color.m_swatch).name()));

    shellHooks.RecolorTransferEntries();

    accept();
}
