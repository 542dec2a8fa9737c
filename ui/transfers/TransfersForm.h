#pragma once

#include <QWidget>

// The transfers tab: downloads and uploads.
class TransfersForm final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TransfersForm)

public:
    explicit TransfersForm(QWidget* ip_parent);
    ~TransfersForm() override;

    void Init();

    // Recolours every transfer row from the colour settings.
    void RecolorEntries();
};

// The one TransfersForm, null while none exists.
extern TransfersForm* transfersForm;
