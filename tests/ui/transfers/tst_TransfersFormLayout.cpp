// The Transfers tab's trees laid out for reading at the default window and larger: names that share
// their start or end told apart, every value of every row whole, the followed columns in view and the
// columns of values as wide as their widest shown value.
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>
#include <QScopeGuard>
#include <QtTest>

#include "tests/support/AlbumNames.h"
#include "tests/support/CountingDelegate.h"
#include "tests/support/CutNames.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WidgetTesting.h"
#include "tests/ui/transfers/TransfersTesting.h"
#include "server/ServerReach.h"
#include "toolkit/NameColumnFit.h"
#include "transfers/DiskSpace.h"
#include "transfers/TransferQueueManager.h"
#include "ui/transfers/TransferProgressDelegate.h"
#include "ui/transfers/TransferStatusColors.h"
#include "ui/transfers/TransferText.h"

using namespace TransfersTesting;

using TestSupport::CountingDelegate;

class TestTransfersFormLayout final : public QObject, private TransfersFormPage
{
    Q_OBJECT

private slots:
    void initTestCase() { StartClient(); }
    void cleanupTestCase() { mp_client.reset(); }
    void cleanup() { mp_client->Clear(); }

    // Tracks of one album share the start of their names: cut at the end they would all read alike.
    // The File column takes the width the other columns leave, and a cut status shows whole as a
    // tooltip.
    void LongNamesAreToldApart_data() { CutNames::WindowSizes(); }

    void LongNamesAreToldApart()
    {
        QFETCH(QSize, window);
        Client& l_client = *mp_client;
        const QByteArray l_folder = AlbumNames::FolderName().toUtf8();
        // At the default size the File column holds a third of such a name or less: the titles end
        // these names. At the widest window, names too long even for it.
        const int l_repeats = window.width() >= 1920 ? 4 : 1;
        const QByteArray l_first = AlbumNames::TrackName(6, 1, false).repeated(l_repeats).toUtf8();
        const QByteArray l_second = AlbumNames::TrackName(7, 1, false).repeated(l_repeats).toUtf8();
        l_client.Download("keeper", l_folder.constData(), l_first.constData(), 1000, "queued");
        l_client.Download("keeper", l_folder.constData(), l_second.constData(), 1000, "queued");
        const ItemPtr l_cut = l_client.Download("keeper", l_folder.constData(), "refused.flac", 1000, nullptr);
        d["denial_reason"]->GetItem(Value("not enough disk space, and not enough of anything else either")) += l_cut;
        Client::SetStatus(l_cut, "denied");
        QTabWidget& l_window = l_client.Tabs();
        QVERIFY(ShowDownloadsAt(window));
        const QList<QTreeWidgetItem*> l_files = Downloads()->findItems(
            QStringLiteral("harbour"), Qt::MatchStartsWith | Qt::MatchRecursive, TransfersForm::ColumnFile);
        QCOMPARE(l_files.size(), 2);
        const QString l_apart =
            CutNames::CutNamesToldApart(*Downloads(), l_files.at(0), l_files.at(1), TransfersForm::ColumnFile);
        const QModelIndex l_status = CutNames::CellIndex(*Downloads(), DownloadRow(l_cut), TransfersForm::ColumnStatus);
        const QString l_statusTip = CutTextToolTips::ToolTip(Downloads(), l_status);
        const QString l_filled = CutNames::ColumnsFillTheView(*Downloads());
        l_window.hide();
        QVERIFY2(l_apart.isEmpty(), qPrintable(l_apart));
        QCOMPARE(l_statusTip, QStringLiteral("not enough disk space, and not enough of anything else either"));
        QVERIFY2(l_filled.isEmpty(), qPrintable(l_filled));
    }

    // Folders of one user alike but for their end (the discs of an album): the folder column, read
    // from its start, shows where they differ.
    void FoldersAlikeButForTheirEndReadApart_data() { CutNames::WindowSizes(); }

    void FoldersAlikeButForTheirEndReadApart()
    {
        QFETCH(QSize, window);
        Client& l_client = *mp_client;
        const QString l_base =
            QStringLiteral("Music\\album - field recordings from the marsh at dawn, north shore, spring migration, "
                           "complete sessions")
                .repeated(window.width() >= 1920 ? 2 : 1) +
            QStringLiteral(", disc %1");
        for (int l_disc : {1, 2}) {
            const QByteArray l_folder = l_base.arg(l_disc).toUtf8();
            l_client.Download("keeper", l_folder.constData(), "track 01.flac", 1000, "queued");
        }
        QTabWidget& l_window = l_client.Tabs();
        QVERIFY(ShowDownloadsAt(window));
        const QList<QTreeWidgetItem*> l_folders = Downloads()->findItems(
            QStringLiteral("album"), Qt::MatchStartsWith | Qt::MatchRecursive, TransfersForm::ColumnFolder);
        QCOMPARE(l_folders.size(), 2);
        const QString l_apart =
            CutNames::CutNamesToldApart(*Downloads(), l_folders.at(0), l_folders.at(1), TransfersForm::ColumnFolder);
        l_window.hide();
        QVERIFY2(l_apart.isEmpty(), qPrintable(l_apart));
    }

    // The twenty tracks of an album share the start and the end of their names. At the default
    // window each row still reads apart, its track number and title whole, nothing scrolls
    // sideways, and the folder, shown nearest folder first, keeps that folder whole; maximised, the
    // folder column shows the album's folder too.
    void AlbumRowsReadApart_data() { CutNames::WindowSizes(); }

    void AlbumRowsReadApart()
    {
        QFETCH(QSize, window);
        Client& l_client = *mp_client;
        emit transferQueueManager->TransfersLoaded();
        d["user"]->GetItem(Value("harbour_listener")).NewItem("is_online");
        const QByteArray l_folder = AlbumNames::FolderName().toUtf8();
        for (int l_track = 0; l_track < AlbumNames::kTrackCount; ++l_track) {
            const QByteArray l_name = AlbumNames::TrackName(l_track).toUtf8();
            const qint64 l_size = 31457280 + l_track * 524288;
            const bool l_running = l_track % 3 == 0;
            const ItemPtr l_entry = l_client.Download("harbour_listener", l_folder.constData(), l_name.constData(),
                                                      l_size, l_running ? "downloading" : "queued");
            if (l_running)
                l_client.Progress(l_entry, l_size / 3, 183500);
        }
        QTabWidget& l_window = l_client.Tabs();
        QVERIFY(ShowDownloadsAt(window));
        const QList<QTreeWidgetItem*> l_files = Downloads()->findItems(
            QStringLiteral("harbour"), Qt::MatchStartsWith | Qt::MatchRecursive, TransfersForm::ColumnFile);
        QCOMPARE(l_files.size(), AlbumNames::kTrackCount);
        QStringList l_shown;
        QStringList l_unreadable;
        for (int l_track = 0; l_track < AlbumNames::kTrackCount; ++l_track) {
            const QString l_text = CutNames::ShownText(*Downloads(), l_files.at(l_track), TransfersForm::ColumnFile);
            const QString l_telling = QStringLiteral("%1 - %2")
                                          .arg(l_track + 1, 2, 10, QLatin1Char('0'))
                                          .arg(AlbumNames::TrackTitle(l_track));
            if (!l_text.contains(l_telling))
                l_unreadable << l_text;
            l_shown << l_text;
        }
        l_shown.removeDuplicates();
        const QString l_folderShown =
            CutNames::ShownText(*Downloads(), l_files.first()->parent(), TransfersForm::ColumnFolder);
        const int l_sideways = Downloads()->horizontalScrollBar()->maximum();
        const QString l_widths = ShownColumnWidths(l_window);
        l_window.hide();
        QVERIFY2(l_unreadable.isEmpty(), qPrintable(l_unreadable.join(QStringLiteral(" | ")) + '\n' + l_widths));
        QCOMPARE(l_shown.size(), AlbumNames::kTrackCount);
        QVERIFY2(l_sideways == 0, qPrintable(l_widths));
        const QString l_nearest = window.width() >= 1920
                                      ? QStringLiteral("Disc 1/Complete Master Recordings (Remastered 2019)/")
                                      : QStringLiteral("Disc 1/");
        QVERIFY2(l_folderShown.startsWith(l_nearest), qPrintable(l_folderShown + '\n' + l_widths));
    }

    // At the default window, with downloads of 4 to 40 GB running (one slow enough for years),
    // queued, finished, stopped, refused and failed, every track of the album shows its number and
    // title, and every value of every file, folder and user row is whole: nothing scrolls sideways.
    void RowsInEveryStateReadWholeAtTheDefaultWindow()
    {
        Client& l_client = *mp_client;
        emit transferQueueManager->TransfersLoaded();
        QCoreApplication::sendPostedEvents();
        const QString l_user = QStringLiteral("transfer_user_000000");
        d["user"]->GetItem(Value(l_user)).NewItem("is_online");
        const char* const lp_states[] = {"downloading", "queued", "complete", "aborted", "denied", "local error"};
        constexpr qint64 kGigabyte = 1073741824LL;
        for (int l_track = 0; l_track < AlbumNames::kTrackCount + 2; ++l_track) {
            const int l_disc = l_track < AlbumNames::kTrackCount ? 1 : 2;
            const QByteArray l_name = AlbumNames::TrackName(l_track, l_disc).toUtf8();
            const QByteArray l_folder = AlbumNames::FolderName(l_disc).toUtf8();
            const qint64 l_size = 4 * kGigabyte + l_track * 36 * kGigabyte / 21 + l_track * 7919;
            const ItemPtr l_entry =
                l_client.Download(l_user, l_folder.constData(), l_name.constData(), l_size, "downloading");
            // A run of 100 bytes a second has years left; the others move near 100 MB a second.
            l_client.Progress(l_entry, l_size / 3 + l_track, l_track % 4 == 0 ? 100 : 102000000);
            const char* const lp_state = l_disc == 2 ? "downloading" : lp_states[l_track % 6];
            if (qstrcmp(lp_state, "downloading") == 0)
                continue;
            if (qstrcmp(lp_state, "denied") == 0)
                d["denial_reason"]->GetItem(Value("not enough disk space")) += l_entry;
            if (qstrcmp(lp_state, "complete") == 0)
                l_client.Progress(l_entry, l_size, 102000000);
            Client::SetStatus(l_entry, lp_state);
            if (qstrcmp(lp_state, "queued") == 0)
                l_entry += d["place_in_line"]->GetItem(Value(9999999 - l_track));
        }
        QTabWidget& l_window = l_client.Tabs();
        QVERIFY(ShowDownloadsAt(QSize(1000, 600)));
        QStringList l_wrong;
        for (QTreeWidgetItemIterator l_row(Downloads()); *l_row != nullptr; ++l_row) {
            QTreeWidgetItem* const lp_row = *l_row;
            Downloads()->scrollToItem(lp_row);
            const QString l_file = lp_row->text(TransfersForm::ColumnFile);
            if (!l_file.isEmpty()) {
                const int l_track = l_file.section(QStringLiteral(" - "), 1, 1).toInt() - 1;
                const QString l_telling = QStringLiteral("%1 - %2")
                                              .arg(l_track + 1, 2, 10, QLatin1Char('0'))
                                              .arg(AlbumNames::TrackTitle(l_track));
                const QString l_shown = CutNames::ShownText(*Downloads(), lp_row, TransfersForm::ColumnFile);
                if (!l_shown.contains(l_telling))
                    l_wrong << QStringLiteral("file shows \"%1\"").arg(l_shown);
            }
            for (int l_column : {TransfersForm::ColumnStatus, TransfersForm::ColumnTimeLeft, TransfersForm::ColumnSpeed,
                                 TransfersForm::ColumnSize, TransfersForm::ColumnPlace}) {
                const QString l_cut = ColumnCutsText(*Downloads(), l_column, lp_row->text(l_column));
                if (!lp_row->text(l_column).isEmpty() && !l_cut.isEmpty())
                    l_wrong << l_cut;
            }
            const QString l_bar = BarText(Downloads(), lp_row);
            if (l_bar == QLatin1String("<no bar>"))
                continue;
            QStyleOptionViewItem l_option;
            l_option.font = Downloads()->font();
            l_option.rect = QRect(0, 0, Downloads()->columnWidth(TransfersForm::ColumnProgress), 20);
            const QModelIndex l_index = CutNames::CellIndex(*Downloads(), lp_row, TransfersForm::ColumnProgress);
            const QString l_shown = TransferProgressDelegate::ShownText(l_option, l_index);
            if (l_shown != l_bar)
                l_wrong << QStringLiteral("bar shows \"%1\" of \"%2\"").arg(l_shown, l_bar);
        }
        const int l_sideways = Downloads()->horizontalScrollBar()->maximum();
        const QString l_widths = ShownColumnWidths(l_window);
        l_window.hide();
        l_wrong.removeDuplicates();
        QVERIFY2(l_wrong.isEmpty(), qPrintable(l_wrong.join(QLatin1Char('\n')) + '\n' + l_widths));
        QVERIFY2(l_sideways == 0, qPrintable(l_widths));
    }

    // At the default window size the columns a user follows are in view without scrolling; in a
    // large window every column is.
    void FollowedColumnsFitTheDefaultWindow_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("everyColumn");
        QTest::newRow("1000 x 600") << QSize(1000, 600) << false;
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << true;
    }

    void FollowedColumnsFitTheDefaultWindow()
    {
        QFETCH(QSize, window);
        QFETCH(bool, everyColumn);
        Client& l_client = *mp_client;
        const QByteArray l_name = AlbumNames::TrackName(6).toUtf8();
        const ItemPtr l_entry = l_client.Download("transfer_user_000000", AlbumNames::FolderName().toUtf8().constData(),
                                                  l_name.constData(), 4294967296LL, "downloading");
        l_client.Progress(l_entry, 1431655765, 6000);
        QTabWidget& l_window = l_client.Tabs();
        l_window.resize(window);
        l_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_window));
        QHeaderView* lp_header = Downloads()->header();
        const int l_view = Downloads()->viewport()->width();
        QStringList l_outside;
        QList<int> l_followed{TransfersForm::ColumnFile, TransfersForm::ColumnStatus, TransfersForm::ColumnProgress,
                              TransfersForm::ColumnSpeed, TransfersForm::ColumnTimeLeft};
        if (everyColumn)
            l_followed << TransfersForm::ColumnUser << TransfersForm::ColumnFolder << TransfersForm::ColumnSize
                       << TransfersForm::ColumnPlace;
        for (int l_column : l_followed) {
            if (lp_header->sectionViewportPosition(l_column) < 0 ||
                lp_header->sectionViewportPosition(l_column) + lp_header->sectionSize(l_column) > l_view)
                l_outside << Downloads()->headerItem()->text(l_column);
        }
        // The file's name gets more of the width than the user's and the folder's, which give way.
        const int l_file = Downloads()->columnWidth(TransfersForm::ColumnFile);
        const int l_others = qMax(Downloads()->columnWidth(TransfersForm::ColumnUser),
                                  Downloads()->columnWidth(TransfersForm::ColumnFolder));
        l_window.hide();
        QVERIFY2(l_outside.isEmpty(), qPrintable(l_outside.join(QStringLiteral(", "))));
        QVERIFY2(l_file >= l_others, qPrintable(QStringLiteral("file %1 < %2").arg(l_file).arg(l_others)));
    }

    // The columns of values are as wide as the widest value their rows show, up to the widest of
    // its kind, so that the names get the rest: each shown value is whole, a column with nothing
    // long to show stays narrow.
    void ColumnsHoldTheirWidestShownValues_data()
    {
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("widest");
        for (bool l_downloads : {true, false}) {
            const QByteArray l_tree = l_downloads ? "downloads " : "uploads ";
            QTest::newRow(l_tree + "status")
                << l_downloads << int(TransfersForm::ColumnStatus) << (l_downloads ? "downloading" : "connecting");
            QTest::newRow(l_tree + "time left") << l_downloads << int(TransfersForm::ColumnTimeLeft) << "   41d:15h";
            QTest::newRow(l_tree + "speed") << l_downloads << int(TransfersForm::ColumnSpeed) << "99999.9";
            QTest::newRow(l_tree + "size") << l_downloads << int(TransfersForm::ColumnSize) << "931.3 GB";
            QTest::newRow(l_tree + "progress")
                << l_downloads << int(TransfersForm::ColumnProgress) << "931.3 GB (100.0%)";
        }
        QTest::newRow("downloads place") << true << int(TransfersForm::ColumnPlace) << "9999999";
    }

    void ColumnsHoldTheirWidestShownValues()
    {
        QFETCH(bool, downloads);
        QFETCH(int, column);
        QFETCH(QString, widest);
        Client& l_client = *mp_client;
        emit transferQueueManager->TransfersLoaded();
        QTreeWidget& l_tree = downloads ? *Downloads() : *Uploads();
        // The rows of the test before went; their columns narrow in the next turn.
        QCoreApplication::sendPostedEvents();
        const int l_narrow = l_tree.columnWidth(column);
        // Slow: a thousand hours left; fast: a hundred megabytes a second; and one waiting far back.
        const qint64 l_size = 999999999999LL;
        const qint32 l_slow = 6000;
        const qint32 l_fast = 102399898;
        ItemPtr l_slowEntry;
        ItemPtr l_fastEntry;
        if (downloads) {
            l_slowEntry = l_client.Download("widest", "Music", "slow.flac", l_size, "downloading");
            l_fastEntry = l_client.Download("widest", "Music", "fast.flac", 1000000, "downloading");
            const ItemPtr l_waiting = l_client.Download("widest", "Music", "waiting.flac", 1000, "queued");
            l_waiting += d["place_in_line"]->GetItem(Value(9999999));
            l_client.Download("widest", "Music", "connecting.flac", 1000, "connecting");
        } else {
            l_slowEntry = l_client.Upload("widest", "/music", "/music/slow.flac", l_size, "uploading");
            l_fastEntry = l_client.Upload("widest", "/music", "/music/fast.flac", 1000000, "uploading");
            l_client.Upload("widest", "/music", "/music/connecting.flac", 1000, "connecting");
        }
        l_client.Progress(l_slowEntry, l_size - 3599999LL * l_slow, l_slow);
        l_client.Progress(l_fastEntry, 500000, l_fast);
        const QList<QTreeWidgetItem*> l_shown = l_tree.findItems(widest, Qt::MatchExactly | Qt::MatchRecursive, column);
        const QString l_cut = ColumnCutsText(l_tree, column, widest);
        QVERIFY2(column == TransfersForm::ColumnProgress || !l_shown.isEmpty(), qPrintable(widest));
        QVERIFY2(l_cut.isEmpty(), qPrintable(l_cut));
        QVERIFY2(
            l_narrow < l_tree.columnWidth(column),
            qPrintable(QStringLiteral("%1 before the rows, %2 after").arg(l_narrow).arg(l_tree.columnWidth(column))));
    }

    // Users whose names differ only at their end are told apart at the default window, however much
    // room the values of their rows take.
    void UsersReadApartAtTheDefaultWindow()
    {
        Client& l_client = *mp_client;
        emit transferQueueManager->TransfersLoaded();
        QCoreApplication::sendPostedEvents();
        const QByteArray l_folder = AlbumNames::FolderName().toUtf8();
        for (const char* lp_user : {"transfer_user_000000", "transfer_user_000001"}) {
            const QByteArray l_name = AlbumNames::TrackName(0).toUtf8();
            const ItemPtr l_entry =
                l_client.Download(lp_user, l_folder.constData(), l_name.constData(), 42949672960LL, "downloading");
            // Five hundred hours left.
            l_client.Progress(l_entry, 1431655765, 6000);
            const ItemPtr l_waiting = l_client.Download(lp_user, l_folder.constData(), "waiting.flac", 1000, "queued");
            l_waiting += d["place_in_line"]->GetItem(Value(9999998));
        }
        QVERIFY(ShowDownloadsAt(QSize(1000, 600)));
        QTreeWidgetItem* const lp_first = Downloads()->topLevelItem(0);
        QTreeWidgetItem* const lp_second = Downloads()->topLevelItem(1);
        QVERIFY(lp_first != nullptr && lp_second != nullptr);
        Downloads()->clearSelection();
        Downloads()->setCurrentItem(nullptr);
        const bool l_alike = CutNames::CellPicture(*Downloads(), lp_first, TransfersForm::ColumnUser) ==
                             CutNames::CellPicture(*Downloads(), lp_second, TransfersForm::ColumnUser);
        const QString l_shown = CutNames::ShownText(*Downloads(), lp_first, TransfersForm::ColumnUser);
        mp_client->Tabs().hide();
        QVERIFY2(!l_alike, qPrintable(QStringLiteral("both users drawn as \"%1\"").arg(l_shown)));
    }

    // What the client itself says of a download it stopped is read whole at the default size, as wide
    // as the column may grow for any status.
    void OwnLocalErrorIsShownWhole()
    {
        Client& l_client = *mp_client;
        emit transferQueueManager->TransfersLoaded();
        // The rows of the test before went; their columns narrow in the next turn.
        QCoreApplication::sendPostedEvents();
        l_client.Tabs().resize(1000, 600);
        const ItemPtr l_entry = l_client.Download("widest", "Music", "large.flac", 42949672960LL, nullptr);
        l_entry += d["local_error_reason"]->GetItem(Value(TransferQueueManager::kNoDiskSpaceReason));
        Client::SetStatus(l_entry, "local error");
        const QString l_text = QString::fromLatin1(TransferQueueManager::kNoDiskSpaceReason);
        QVERIFY(!Downloads()
                     ->findItems(l_text, Qt::MatchExactly | Qt::MatchRecursive, TransfersForm::ColumnStatus)
                     .isEmpty());
        const QString l_cut = ColumnCutsText(*Downloads(), TransfersForm::ColumnStatus, l_text);
        QVERIFY2(l_cut.isEmpty(), qPrintable(l_cut));
    }

    // The bar's text is the count and the percentage whole, for the largest files shown.
    void ProgressColumnHoldsTheWholeText()
    {
        const QString l_widest = QStringLiteral("931.3 GB (100.0%)");
        emit transferQueueManager->TransfersLoaded();
        mp_client->Download("widest", "Music", "largest.flac", 999999999999LL, "downloading");
        mp_client->Upload("widest", "/music", "/music/largest.flac", 999999999999LL, "uploading");
        for (QTreeWidget* lp_tree : {Downloads(), Uploads()}) {
            const QRect l_cell(0, 0, lp_tree->columnWidth(TransfersForm::ColumnProgress), 20);
            const int l_room =
                TransferProgressDelegate::BarRect(l_cell).width() - 2 * TransferProgressDelegate::kTextMargin;
            QCOMPARE(TransferProgressDelegate::FittedText(l_widest, lp_tree->fontMetrics(), l_room), l_widest);
        }
    }
};

QTEST_MAIN(TestTransfersFormLayout)
#include "tst_TransfersFormLayout.moc"
