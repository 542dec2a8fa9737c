#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

namespace Ui {
class NewVersionDialog;
}

// Offers a newer build: both builds, the change notes, a download button that
// opens the link in the browser and a button that skips this build for good.
class NewVersionDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(NewVersionDialog)

public:
    NewVersionDialog(qint64 i_version, const QString& i_link, const QStringList& i_description, QWidget* ip_parent);
    ~NewVersionDialog() override;

    // "Build 1/14/2013" for 20130114.
    static QString BuildText(qint64 i_build);

public slots:
    void OnDownloadButtonClicked();
    void OnSkipButtonClicked();

private:
    Ui::NewVersionDialog* mp_ui = nullptr;
    qint64 m_version = 0;
    QString m_link;
};
