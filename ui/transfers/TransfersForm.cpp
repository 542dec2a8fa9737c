#include "ui/transfers/TransfersForm.h"

TransfersForm* transfersForm = nullptr;

TransfersForm::TransfersForm(QWidget* ip_parent)
    : QWidget(ip_parent)
{
    transfersForm = this;
}

TransfersForm::~TransfersForm()
{
    if (transfersForm == this)
        transfersForm = nullptr;
}

void TransfersForm::Init()
{
}

void TransfersForm::RecolorEntries()
{
    // The download and upload trees hold no rows yet: nothing to recolour.
}
