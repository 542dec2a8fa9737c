#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class Ui_SharedFilesRescannedDialog;

// A plain-text report to which lines are appended in order. Deletes itself when closed.
class SharedFilesRescannedDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SharedFilesRescannedDialog)

public:
    explicit SharedFilesRescannedDialog(QWidget* ip_parent);
    ~SharedFilesRescannedDialog() override;

    // Adds the text as a new paragraph, as plain text.
    void Append(const QString& i_text);

    Ui_SharedFilesRescannedDialog* Form() const { return mp_ui.get(); }

private:
    // The field shows that many lines without scrolling; the window grows with it.
    void FitLines(int i_lines);

    std::unique_ptr<Ui_SharedFilesRescannedDialog> mp_ui;
    qreal m_lineHeight = 0;
    // The lines the paragraphs appended so far take.
    int m_lines = 0;
};
