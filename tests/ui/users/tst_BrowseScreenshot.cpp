#include <QImage>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "tests/ui/users/UsersFixture.h"
#include "ui/users/ShareForm.h"
#include "ui_ShareForm.h"

namespace {

FileInfo Track(const char* ip_name, qint64 i_size, quint32 i_bitrate, quint32 i_seconds, bool i_vbr)
{
    FileInfo l_file;
    l_file.m_fileName = ip_name;
    l_file.m_size = i_size;
    if (i_bitrate != 0)
        l_file.m_attributes.m_attributes = {{0, i_bitrate}, {1, i_seconds}, {2, i_vbr ? 1u : 0u}};
    return l_file;
}

}

// Draws the browse tab with a received share, folder chosen: tools/screenshot-browse.sh keeps the
// picture (QUILLFEN_BROWSE_SCREENSHOT names the file); run as a test it checks the picture is drawn.
class TestBrowseScreenshot final : public QObject
{
    Q_OBJECT

private slots:
    void BrowseViewOfAReceivedShare()
    {
        UsersFixture l_fixture;
        Settings::Write(SettingKey::ExpandNewShares, Value("yes"));
        SharesForm* lp_tabs = l_fixture.mp_shares.get();
        lp_tabs->resize(900, 480);
        lp_tabs->setWindowTitle(QStringLiteral("Browse"));
        lp_tabs->show();
        ShareForm* lp_view = lp_tabs->OpenShareBrowse(QStringLiteral("melody"));

        FileInfoMap l_share;
        l_share["Music"] = {Track("Overture.mp3", 4812345, 320, 245, false)};
        l_share["Music\\Jazz"] = {Track("Blue in Green.mp3", 5512000, 256, 337, false),
                                  Track("So What.mp3", 8900321, 320, 562, false)};
        l_share["Music\\Rock"] = {
            Track("Anthem.mp3", 7000123, 192, 301, true), Track("Ballad.mp3", 6100999, 224, 276, true),
            Track("Encore (live).mp3", 9200444, 320, 412, false), Track("cover.jpg", 84211, 0, 0, false)};
        l_share["Music\\Rock\\Live"] = {Track("Opening.mp3", 3100000, 160, 198, false)};
        l_share["Documents"] = {Track("notes.txt", 1200, 0, 0, false)};
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare(QStringLiteral("melody"), l_share, l_table);

        QTreeWidget* lp_tree = lp_view->Form().folderTree;
        lp_tree->setCurrentItem(
            lp_tree->findItems(QStringLiteral("Rock"), Qt::MatchExactly | Qt::MatchRecursive).value(0));
        lp_view->Form().splitter->setSizes({250, 650});
        QVERIFY(QTest::qWaitForWindowExposed(lp_tabs) || qgetenv("QT_QPA_PLATFORM") == "offscreen");
        QTest::qWait(50);

        const QImage l_picture = lp_tabs->grab().toImage();
        QVERIFY(!l_picture.isNull());
        QCOMPARE(lp_view->Form().fileList->topLevelItemCount(), 4);
        const QString l_path = qEnvironmentVariable("QUILLFEN_BROWSE_SCREENSHOT");
        if (!l_path.isEmpty())
            QVERIFY(l_picture.save(l_path, "PNG"));
        lp_tabs->hide();
    }
};

QTEST_MAIN(TestBrowseScreenshot)
#include "tst_BrowseScreenshot.moc"
