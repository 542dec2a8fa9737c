/*
 * Delivers made-up share lists through peerMessenger's UserShare signal, as though a browsed user
 * had answered, and grabs the browse tabs as a picture. The first test draws a small share and
 * checks it on every run; the two large ones are skipped unless QUILLFEN_LARGE_SCREENSHOTS is set.
 * In each test the tab is opened first, the list is sent, and the picture is taken once the rows
 * are there. The fixture is shared, so tabs opened by one test are still open in the next.
 */
#include <QImage>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "tests/support/AlbumNames.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/users/UsersFixture.h"
#include "ui/users/ShareForm.h"
#include "ui_ShareForm.h"
#include "ui_SharesForm.h"

#include <memory>

namespace {

// The attributes are pairs of key and value: 0 the bitrate, 1 the length in seconds, 2 whether the
// bitrate varies. A bitrate of 0 leaves them out altogether, as for cover.jpg, which is no sound
// file.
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

    // One fixture for the run: the store's types are declared once.
    std::unique_ptr<UsersFixture> mp_fixture;

private slots:
    void initTestCase() { mp_fixture = std::make_unique<UsersFixture>(); }
    void cleanupTestCase() { mp_fixture.reset(); }

    void BrowseViewOfAReceivedShare()
    {
        UsersFixture& l_fixture = *mp_fixture;
        Settings::Write(SettingKey::ExpandNewShares, Value("yes"));
        SharesForm* lp_tabs = l_fixture.mp_shares.get();
        lp_tabs->resize(900, 480);
        lp_tabs->setWindowTitle(QStringLiteral("Browse"));
        lp_tabs->show();
        // Opened before the list is sent, because a list from a user who is not being browsed is
        // ignored.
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
        // value(0) gives a null pointer when no row matches, where first() on an empty list would
        // be undefined. The file list then stays without the folder's rows and the count below
        // fails.
        lp_tree->setCurrentItem(
            lp_tree->findItems(QStringLiteral("Rock"), Qt::MatchExactly | Qt::MatchRecursive).value(0));
        lp_view->Form().splitter->setSizes({250, 650});
        // The offscreen platform need not report the window as exposed, so there a wait that runs
        // out is accepted.
        QVERIFY(QTest::qWaitForWindowExposed(lp_tabs) || qgetenv("QT_QPA_PLATFORM") == "offscreen");
        // Gives outstanding layout and paint events time to run before the picture is taken.
        QTest::qWait(50);

        const QImage l_picture = lp_tabs->grab().toImage();
        QVERIFY(!l_picture.isNull());
        // Music\Rock is the one folder with four files, so this also shows that the choice of
        // folder took effect.
        QCOMPARE(lp_view->Form().fileList->topLevelItemCount(), 4);
        const QString l_path = qEnvironmentVariable("QUILLFEN_BROWSE_SCREENSHOT");
        if (!l_path.isEmpty())
            QVERIFY(l_picture.save(l_path, "PNG"));
        lp_tabs->hide();
    }

    // A share of forty thousand files of up to 40 GB, named as the discs of an album whose file names
    // differ only at their end, a folder of 4,000 chosen, drawn at both window
    // sizes when QUILLFEN_LARGE_SCREENSHOTS names where.
    void LargeShareAtBothSizes()
    {
        if (qEnvironmentVariableIsEmpty("QUILLFEN_LARGE_SCREENSHOTS"))
            QSKIP("no large pictures asked for");
        UsersFixture& l_fixture = *mp_fixture;
        Settings::Write(SettingKey::ExpandNewShares, Value("yes"));
        SharesForm* lp_tabs = l_fixture.mp_shares.get();
        lp_tabs->setWindowTitle(QStringLiteral("Browse"));
        ShareForm* lp_view = lp_tabs->OpenShareBrowse(QStringLiteral("share_owner_00000001"));

        constexpr qint64 kGigabyte = 1073741824LL;
        FileInfoMap l_share;
        for (int l_number = 0; l_number < 40000; ++l_number) {
            // Whole division spreads the files over ten folders of 4,000: file 3999 goes to Volume
            // 0, file 4000 to Volume 1, file 39999 to Volume 9.
            const QByteArray l_folder = "Archive\\Volume " + QByteArray::number(l_number / 4000);
            const QByteArray l_name = AlbumNames::TrackName(l_number, l_number / AlbumNames::kTrackCount + 1).toUtf8();
            // Every fourth file is a few bytes under 40 GB and the others grow with their number:
            // file 1 has 105,857 bytes. The LL keeps the product in 64 bits; 39999 * 104857 is
            // over four thousand million, more than an int holds.
            const qint64 l_size = l_number % 4 == 0 ? 40 * kGigabyte - l_number : 1000 + l_number * 104857LL;
            l_share[l_folder.constData()].insert(Track(l_name.constData(), l_size, 1411, 3600, l_number % 2 == 0));
        }
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare(QStringLiteral("share_owner_00000001"), l_share, l_table);

        QTreeWidget* lp_tree = lp_view->Form().folderTree;
        // Forty thousand rows are built across many turns of the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(
            !lp_tree->findItems(QStringLiteral("Volume 9"), Qt::MatchExactly | Qt::MatchRecursive).isEmpty(), 100000);
        lp_tree->setCurrentItem(
            lp_tree->findItems(QStringLiteral("Volume 9"), Qt::MatchExactly | Qt::MatchRecursive).value(0));
        QTRY_COMPARE_WITH_TIMEOUT(lp_view->Form().fileList->topLevelItemCount(), 4000, 100000);
        // The picture shows whichever tab is in front, and the first test's tab is open beside
        // this one.
        lp_tabs->Form().tabControl->setCurrentWidget(lp_view);
        const QString l_failure = SaveAtBothSizes(*lp_tabs);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
    }

    // A share of 3,316 folders and 6,000 files, as a large collection of albums and discs is, drawn
    // at both window sizes ("-folders" added to the prefix) when QUILLFEN_LARGE_SCREENSHOTS names where.
    void ManyFoldersAtBothSizes()
    {
        const QByteArray l_prefix = qgetenv("QUILLFEN_LARGE_SCREENSHOTS");
        if (l_prefix.isEmpty())
            QSKIP("no large pictures asked for");
        UsersFixture& l_fixture = *mp_fixture;
        Settings::Write(SettingKey::ExpandNewShares, Value("yes"));
        SharesForm* lp_tabs = l_fixture.mp_shares.get();
        // Closes what the earlier tests left, so that this share alone is drawn. The tabs move up
        // after each close, so index 0 is right until none is left.
        while (lp_tabs->Form().tabControl->count() > 0)
            lp_tabs->OnTabCloseRequested(0);
        ShareForm* lp_view = lp_tabs->OpenShareBrowse(QStringLiteral("album_collector"));
        FileInfoMap l_share;
        int l_folders = 0;
        int l_files = 0;
        // 276 artists with their albums and discs: 3,316 folders.
        for (int l_artist = 0; l_folders < 3316; ++l_artist) {
            const QByteArray l_artistPath = "Music\\Artist " + QByteArray::number(l_artist);
            // Naming the key is enough to enter the folder, with no files in it.
            l_share[l_artistPath.constData()];
            ++l_folders;
            // The limit is tested for each album as well, since an artist brings up to six folders
            // and the count has to stop at exactly 3,316: 552 full artists make 3,312, and the
            // next adds itself and three albums.
            for (int l_album = 0; l_album < 5 && l_folders < 3316; ++l_album) {
                const QByteArray l_albumPath = l_artistPath + "\\Album " + QByteArray::number(l_album);
                std::set<FileInfo>& l_tracks = l_share[l_albumPath.constData()];
                ++l_folders;
                for (int l_track = 0; l_track < 2 && l_files < 6000; ++l_track, ++l_files)
                    l_tracks.insert(Track(QByteArray("Track " + QByteArray::number(l_track) + ".flac").constData(),
                                          30000000 + l_track, 1411, 300, false));
            }
        }
        AttributeTranslationTable l_table;
        emit peerMessenger->UserShare(QStringLiteral("album_collector"), l_share, l_table);
        // The tree is kept hidden while its rows are being built, so its showing marks the end of
        // the build.
        QTRY_VERIFY_WITH_TIMEOUT(!lp_view->Form().folderTree->isHidden(), 100000);
        lp_tabs->Form().tabControl->setCurrentWidget(lp_view);
        // SaveAtBothSizes is handed only the widget, so the longer prefix goes through the
        // environment. It keeps these pictures from replacing those of the test above.
        qputenv("QUILLFEN_LARGE_SCREENSHOTS", l_prefix + "-folders");
        const QString l_failure = SaveAtBothSizes(*lp_tabs);
        // Put back before the check, because a failing QVERIFY2 returns at once and would leave
        // the longer prefix set.
        qputenv("QUILLFEN_LARGE_SCREENSHOTS", l_prefix);
        QVERIFY2(l_failure.isEmpty(), qPrintable(l_failure));
    }
};

QTEST_MAIN(TestBrowseScreenshot)
#include "tst_BrowseScreenshot.moc"
