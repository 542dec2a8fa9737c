#include "shares/SharedFilesRescannedDialog.h"

#include "ui_SharedFilesRescannedDialog.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QLayout>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

// The report the main window writes has two lines, and one more for each shared folder missing:
// room for them all up to a dozen, beyond which the field scrolls.
constexpr int kReportLines = 2;
constexpr int kMostReportLines = 12;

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
    m_lineHeight = lp_document->documentLayout()->blockBoundingRect(lp_document->firstBlock()).height();
    FitLines(kReportLines);
}

SharedFilesRescannedDialog::~SharedFilesRescannedDialog() = default;

void SharedFilesRescannedDialog::FitLines(int i_lines)
{
    QPlainTextEdit* const lp_text = mp_ui->plainTextEdit;
    const qreal l_margins = 2 * (lp_text->frameWidth() + lp_text->document()->documentMargin());
    lp_text->setMinimumHeight(static_cast<int>(std::ceil(i_lines * m_lineHeight + l_margins)));
    resize(size().expandedTo(minimumSizeHint()));
}

void SharedFilesRescannedDialog::Append(const QString& i_text)
{
    QPlainTextEdit* const lp_text = mp_ui->plainTextEdit;
    lp_text->appendPlainText(i_text);
    // A long paragraph wraps at the field's width, about the window's before it is shown (the field
    // is laid out only then): it counts the lines it takes there.
    const int l_width = std::max(1, width() - 2 * (layout()->contentsMargins().left() + lp_text->frameWidth() +
                                                   int(lp_text->document()->documentMargin())));
    m_lines += std::max(1, int(std::ceil(qreal(lp_text->fontMetrics().horizontalAdvance(i_text)) / l_width)));
    if (m_lines > kReportLines)
        FitLines(std::min(m_lines, kMostReportLines));
}
