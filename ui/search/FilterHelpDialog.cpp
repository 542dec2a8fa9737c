#include "ui/search/FilterHelpDialog.h"

#include "ui_FilterHelpDialog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QtMath>

FilterHelpDialog* filterHelpDialog = nullptr;

FilterHelpDialog::FilterHelpDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(std::make_unique<Ui::FilterHelpDialog>())
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    FitText();
    filterHelpDialog = this;
}

FilterHelpDialog::~FilterHelpDialog()
{
    if (filterHelpDialog == this)
        filterHelpDialog = nullptr;
}

FilterHelpDialog* FilterHelpDialog::ShowHelp(QWidget* ip_parent)
{
    if (filterHelpDialog == nullptr)
        new FilterHelpDialog(ip_parent);
    filterHelpDialog->show();
    return filterHelpDialog;
}

void FilterHelpDialog::FitText()
{
    // The lines with filter examples never wrap, so a token such as "minbitrate:320" stays whole;
    // the page is made wide enough for the longest of them and tall enough to need no scrolling.
    QTextEdit* const lp_text = mp_ui->textEdit;
    QTextDocument* const lp_document = lp_text->document();
    lp_document->setTextWidth(0);
    const qreal l_width = lp_document->idealWidth();
    lp_document->setTextWidth(l_width);
    // Room for a scroll bar spare: one that shows for a moment while the page is laid out would
    // narrow it and so bring in the other.
    const int l_spare = 2 * lp_text->frameWidth() + lp_text->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    QSize l_needed(qCeil(l_width) + l_spare, qCeil(lp_document->size().height()) + l_spare);
    if (const QScreen* lp_screen = QGuiApplication::primaryScreen())
        l_needed = l_needed.boundedTo(lp_screen->availableSize() * 9 / 10);
    lp_text->setMinimumSize(l_needed);
    resize(size().expandedTo(minimumSizeHint()));
}
