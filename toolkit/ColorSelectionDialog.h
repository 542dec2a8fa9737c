#pragma once

#include <QColor>
#include <QDialog>

#include <functional>
#include <memory>

class QLineEdit;
class Ui_ColorSelectionDialog;

// Lets the user choose the fourteen interface colours: six roles of the application palette, three
// chat colours and five transfer colours. Nothing leaves the dialog until "Save Colors", which
// applies the palette, stores all fourteen settings and recolours the transfer rows. Deletes itself
// when closed.
class ColorSelectionDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ColorSelectionDialog)

public:
    // Asks the user for a colour starting at the given one; an invalid answer means cancel.
    using ColorPicker = std::function<QColor(const QColor& i_initial, QWidget* ip_parent)>;

    explicit ColorSelectionDialog(QWidget* ip_parent = nullptr);
    ~ColorSelectionDialog() override;

    // Replaces the toolkit's colour picker (tests); an empty one restores it.
    static void SetColorPicker(ColorPicker i_picker);

    // The colour a swatch shows.
    static QColor SwatchColor(const QLineEdit* ip_swatch);

    Ui_ColorSelectionDialog* Form() const { return mp_ui.get(); }

public slots:
    void OnChangeWindowBackground();
    void OnChangeWindowText();
    void OnChangeInputBackground();
    void OnChangeInputText();
    void OnChangeButtonBackground();
    void OnChangeButtonText();
    void OnSaveColors();
    void OnResetToDefaults();
    void OnChangeTransferComplete();
    void OnChangeTransferQueued();
    void OnChangeTransferInProgress();
    void OnChangeTransferFailed();
    void OnChangeTransferOther();
    void OnChangeChatUsername();
    void OnChangeChatTimestamp();
    void OnChangeChatStatus();

private:
    void ChangeSwatch(QLineEdit* ip_swatch);
    static void SetSwatchColor(QLineEdit* ip_swatch, const QColor& i_color);

    std::unique_ptr<Ui_ColorSelectionDialog> mp_ui;
    static ColorPicker s_colorPicker;
};

// The newest colour dialog; cleared when one closes.
extern ColorSelectionDialog* colorSelectionDialog;
