/*
 * Drives the update dialog through its widgets, found by object name, and checks the effects of
 * each button. The download click is seen through a handler registered for http links, the skip
 * click through the skip_version setting. The store is reset before each test, so a setting found
 * afterwards comes from that test. The build text is checked apart, against a table.
 */
#include <QDesktopServices>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include "server/NewVersionDialog.h"
#include "store/Settings.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestSupport.h"

// Catches the link the dialog hands to the browser.
class LinkCatcher final : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> m_urls;

public slots:
    // Called by its name, given as text to setUrlHandler, so it must stay a slot taking one QUrl,
    // and a rename must be made there too.
    void OnUrl(const QUrl& i_url) { m_urls << i_url; }
};

// The dialog that offers a newer build.
class TestNewVersionDialog final : public QObject
{
    Q_OBJECT

    const QString m_link = "http://www.quillfen.net/files/Linux/QuillfenQT-0.2-64bit.tgz";

    NewVersionDialog* Open(const QStringList& i_description = QStringList())
    {
        // Without a parent nothing else owns the dialog: the test deletes it, or the dialog goes
        // by itself when closed.
        NewVersionDialog* lp_dialog = new NewVersionDialog(20130201, m_link, i_description, nullptr);
        lp_dialog->show();
        return lp_dialog;
    }

private slots:
    void init() { ServerFixture::ResetStore(); }

    void ShowsBothBuildsAndThePlainNotes()
    {
        QPointer<NewVersionDialog> lp_dialog = Open({"<b>Bold?</b>", "", "<img src=\"http://tracker.example/x.png\">"});
        QCOMPARE(lp_dialog->windowTitle(), QString("QuillfenQt Update"));
        QCOMPARE(lp_dialog->size(), QSize(429, 305));
        QCOMPARE(lp_dialog->findChild<QLineEdit*>("currentVersionEdit")->text(), QString("Build 1/14/2013"));
        QCOMPARE(lp_dialog->findChild<QLineEdit*>("newVersionEdit")->text(), QString("Build 2/1/2013"));
        QTextEdit* lp_notes = lp_dialog->findChild<QTextEdit*>("descriptionEdit");
        QVERIFY(lp_notes->isReadOnly());
        // Markup from the network stays text: one paragraph per line.
        QCOMPARE(lp_notes->toPlainText(), QString("<b>Bold?</b>\n\n<img src=\"http://tracker.example/x.png\">"));
        QCOMPARE(lp_notes->document()->blockCount(), 3);
        QCOMPARE(lp_notes->textCursor().position(), 0);
        delete lp_dialog;
    }

    void BuildText_data()
    {
        QTest::addColumn<qint64>("build");
        QTest::addColumn<QString>("text");
        // The digits are year, month, day: 20130114 gives 2013, 01 and 14, shown month first and
        // without leading zeros.
        QTest::newRow("january") << qint64(20130114) << "Build 1/14/2013";
        QTest::newRow("december") << qint64(20121231) << "Build 12/31/2012";
        QTest::newRow("zero") << qint64(0) << "Build 0/0/0";
    }

    void BuildText()
    {
        QFETCH(qint64, build);
        QFETCH(QString, text);
        QCOMPARE(NewVersionDialog::BuildText(build), text);
    }

    void DownloadOpensTheLinkAndStays()
    {
        LinkCatcher l_catcher;
        QDesktopServices::setUrlHandler("http", &l_catcher, "OnUrl");
        QPointer<NewVersionDialog> lp_dialog = Open();
        lp_dialog->findChild<QPushButton*>("downloadButton")->click();
        // The handler is registered for the whole process, so it is taken off while l_catcher
        // still lives.
        QDesktopServices::unsetUrlHandler("http");
        QCOMPARE(l_catcher.m_urls, QList<QUrl>({QUrl(m_link)}));
        QVERIFY(lp_dialog->isVisible());
        QVERIFY(!Settings::HasValue("skip_version"));
        delete lp_dialog;
    }

    void SkipRemembersTheBuildAndCloses()
    {
        QPointer<NewVersionDialog> lp_dialog = Open();
        lp_dialog->findChild<QPushButton*>("skipButton")->click();
        QCOMPARE(Settings::Read("skip_version"), QString("20130201"));
        // Closing also destroys the dialog, perhaps only in a later event loop pass, hence the
        // wait and no delete here.
        QTRY_VERIFY_WITH_TIMEOUT(lp_dialog.isNull(), TestSupport::kSlowMachineWaitMs);
    }
};

QTEST_MAIN(TestNewVersionDialog)
#include "tst_NewVersionDialog.moc"
