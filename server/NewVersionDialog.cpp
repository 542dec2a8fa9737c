/*
 * Shows the running and the offered build with the change notes, and acts on the user's choice.
 * Downloading hands the link to the desktop and leaves the dialog open; skipping records the build
 * number and closes, which also deletes the dialog.
 */
#include "server/NewVersionDialog.h"

#include "ui_NewVersionDialog.h"

#include <QDesktopServices>
#include <QTextCursor>
#include <QUrl>

#include "store/base/RunState.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

NewVersionDialog::NewVersionDialog(qint64 i_version, const QString& i_link, const QStringList& i_description,
                                   QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::NewVersionDialog)
    , m_version(i_version)
    , m_link(i_link)
{
    setAttribute(Qt::WA_DeleteOnClose);
    mp_ui->setupUi(this);
    mp_ui->currentVersionEdit->setText(BuildText(g_currentVersion));
    mp_ui->newVersionEdit->setText(BuildText(i_version));

    // The notes come from the network: one plain paragraph per line, never markup.
    QTextEdit* lp_view = mp_ui->descriptionEdit;
    lp_view->setUpdatesEnabled(false);
    QTextCursor l_cursor(lp_view->document());
    for (int l_index = 0; l_index < i_description.size(); ++l_index) {
        // Breaks go between lines only, so three lines give three paragraphs and no empty one at
        // the end.
        if (l_index > 0)
            l_cursor.insertBlock();
        l_cursor.insertText(i_description[l_index]);
    }
    // Inserting left the cursor at the end; moving it back shows the notes from the top.
    l_cursor.movePosition(QTextCursor::Start);
    lp_view->setTextCursor(l_cursor);
    lp_view->ensureCursorVisible();
    lp_view->setUpdatesEnabled(true);
}

NewVersionDialog::~NewVersionDialog()
{
    delete mp_ui;
}

QString NewVersionDialog::BuildText(qint64 i_build)
{
    // For 20130114: 20130114 % 10000 = 114 and 114 / 100 = 1, the month; % 100 gives 14, the day;
    // / 10000 gives 2013.
    return QStringLiteral("Build %1/%2/%3").arg(i_build % 10000 / 100).arg(i_build % 100).arg(i_build / 10000);
}

void NewVersionDialog::OnDownloadButtonClicked()
{
    QDesktopServices::openUrl(QUrl(m_link));
}

void NewVersionDialog::OnSkipButtonClicked()
{
    Settings::Write(SettingKey::SkipVersion, Value(QString::number(m_version)));
    close();
}
