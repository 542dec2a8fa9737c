#include "ui/chat/RoomsForm.h"

RoomsForm::RoomsForm(QWidget* ip_parent)
    : QWidget(ip_parent)
{
}

RoomsForm::~RoomsForm() = default;

void RoomsForm::Init()
{
}
