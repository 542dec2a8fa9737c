#include "shares/SharedFilesRescannedDialog.h"

#include "ui_SharedFilesRescannedDialog.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <cmath>

namespace {

// The report the main window writes has two lines.
constexpr int kReportLines = 2;

}

SharedFilesRescannedDialog::SharedFilesRescannedDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(std::make_unique<Ui_SharedFilesRescannedDialog>())
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);

    // Room for every line of the report in whatever font the desktop gives (an empty field still
    // lays out one line); the window's layout grows the window with the field.
    QPlainTextEdit* const lp_text = mp_ui->plainTextEdit;
    QTextDocument* const lp_document = lp_text->document();
    const qreal l_lineHeight = lp_document->documentLayout()->blockBoundingRect(lp_document->firstBlock()).height();
    const qreal l_margins = 2 * (lp_text->frameWidth() + lp_document->documentMargin());
    lp_text->setMinimumHeight(static_cast<int>(std::ceil(kReportLines * l_lineHeight + l_margins)));
    resize(size().expandedTo(minimumSizeHint()));
}

SharedFilesRescannedDialog::~SharedFilesRescannedDialog() = default;

void SharedFilesRescannedDialog::Append(const QString& i_text)
{
    mp_ui->plainTextEdit->appendPlainText(i_text);
}
