/*
 * Checks the form that offers the own shares to one user: the order of its folder tree and file
 * list, and which files it passes on for upload. One UsersFixture lasts for the whole run, while
 * init() gives each test a new view for "wes" over a small share map. A recording uploader stands
 * behind the view and fills m_uploads or m_refused, so its return value decides which files get a
 * mark. Tests choose a folder first, because the file list follows the chosen folder, and then
 * call OnActionBarTriggered.
 */
#include <QTreeWidget>
#include <QtTest>

#include "tests/ui/users/UsersFixture.h"
#include "ui/users/UploadForm.h"
#include "ui_SharesForm.h"
#include "ui_UploadForm.h"

namespace {

FileInfo File(const char* ip_name, qint64 i_size)
{
    FileInfo l_file;
    l_file.m_fileName = ip_name;
    l_file.m_size = i_size;
    return l_file;
}

}

// The own shares offered to one user: folders in byte order, sizes sorted as numbers, and upload
// marks only on files the transfer queue took.
class TestUploadView final : public QObject
{
    Q_OBJECT

    std::unique_ptr<UsersFixture> mp_fixture;
    std::unique_ptr<UploadForm> mp_view;
    QStringList m_uploads;
    QStringList m_refused;

    // The match is recursive and case-sensitive, so Rock is found below Music and "Music" does not
    // yield "music"; null when no row has the name.
    static QTreeWidgetItem* FolderRow(UploadForm& i_view, const QString& i_name)
    {
        return i_view.Form().folderTree->findItems(i_name, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    }

    static QStringList Column(QTreeWidget* ip_list, int i_column)
    {
        QStringList l_texts;
        for (int l_row = 0; l_row < ip_list->topLevelItemCount(); ++l_row)
            l_texts << ip_list->topLevelItem(l_row)->text(i_column);
        return l_texts;
    }

private slots:
    void initTestCase() { mp_fixture = std::make_unique<UsersFixture>(); }
    void cleanupTestCase() { mp_fixture.reset(); }

    void init()
    {
        FileInfoMap l_share;
        l_share["\\home\\u\\Music"] = {File("big.mp3", 1000), File("small.mp3", 999), File("refused.mp3", 3)};
        l_share["\\home\\u\\Music\\Rock"] = {File("r.mp3", 10)};
        l_share["\\home\\u\\music"] = {File("m.mp3", 1)};
        // With no file and no shared parent, Solo still gets a row of its own at the top.
        l_share["\\elsewhere\\deep\\Solo"] = {};
        AttributeTranslationTable l_table;
        mp_view = std::make_unique<UploadForm>("wes", nullptr);
        mp_view->SetShare(mp_fixture->mp_shares->CreateUserShareData(l_share, l_table));
        m_uploads.clear();
        m_refused.clear();
        mp_view->SetUploader([this](const QString& i_user, const QString& i_path) {
            if (i_path.endsWith("refused.mp3")) {
                m_refused << i_path;
                return false;
            }
            m_uploads << i_user + "|" + i_path;
            return true;
        });
    }

    void cleanup()
    {
        mp_view->Delete();
        // Released, not reset: Delete() has already asked for the form's end, and the unique_ptr
        // must not delete it again.
        mp_view.release();
        // Runs the pending deferred deletes now, so no earlier form lives on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void FoldersInByteOrder()
    {
        QTreeWidget* lp_tree = mp_view->Form().folderTree;
        // Paths are compared, not names: "\elsewhere" comes before "\home", and 'M' (0x4D) before
        // 'm' (0x6D).
        QCOMPARE(Column(lp_tree, 0), QStringList({"Solo", "Music", "music"}));
        QCOMPARE(lp_tree->topLevelItem(1)->child(0)->text(0), QString("Rock"));
        QCOMPARE(mp_view->DeepestLevel(), 1);
    }

    void SizesSortAsNumbers()
    {
        mp_view->Form().folderTree->setCurrentItem(FolderRow(*mp_view, "Music"));
        mp_view->Form().fileList->sortByColumn(1, Qt::AscendingOrder);
        // As text "1,000" would come first; as numbers 3 < 999 < 1000.
        QCOMPARE(Column(mp_view->Form().fileList, 1), QStringList({"3", "999", "1,000"}));
    }

    void UploadFolderMarksOnlyQueuedFiles()
    {
        mp_view->Form().folderTree->setCurrentItem(FolderRow(*mp_view, "Music"));
        mp_view->OnActionBarTriggered(mp_view->Form().folderTree, "upload_share_folder");
        // Sorted because the order of queueing is not at issue; 'R' comes before 'b', which puts
        // Rock\r.mp3 first.
        m_uploads.sort();
        QCOMPARE(m_uploads, QStringList({"wes|\\home\\u\\Music\\Rock\\r.mp3", "wes|\\home\\u\\Music\\big.mp3",
                                         "wes|\\home\\u\\Music\\small.mp3"}));
        QCOMPARE(m_refused.size(), 1);
        // The list holds Music's own files, not r.mp3 from Rock; a null icon is expected for
        // refused.mp3 alone.
        for (QTreeWidgetItem* lp_row : mp_view->Form().fileList->findItems("*", Qt::MatchWildcard))
            QCOMPARE(lp_row->icon(0).isNull(), lp_row->text(0) == "refused.mp3");
    }

    void ActionsFromOtherWidgetsAreIgnored()
    {
        mp_view->Form().folderTree->setCurrentItem(FolderRow(*mp_view, "Music"));
        // A folder is chosen, so only the mismatch of widget and action can stop the upload.
        mp_view->OnActionBarTriggered(mp_view->Form().fileList, "upload_share_folder");
        mp_view->OnActionBarTriggered(nullptr, "upload_share_file");
        QVERIFY(m_uploads.isEmpty());
    }

    void UploadFile()
    {
        mp_view->Form().folderTree->setCurrentItem(FolderRow(*mp_view, "music"));
        QTreeWidgetItem* lp_row = mp_view->Form().fileList->topLevelItem(0);
        mp_view->Form().fileList->setCurrentItem(lp_row);
        mp_view->OnActionBarTriggered(mp_view->Form().fileList, "upload_share_file");
        QCOMPARE(m_uploads, QStringList({"wes|\\home\\u\\music\\m.mp3"}));
        QVERIFY(!lp_row->icon(0).isNull());
    }

    void OneUploadViewPerUserWhoseShareGoesWithIt()
    {
        UploadForm* lp_view = mp_fixture->mp_shares->OpenUploadBrowse("xia");
        QCOMPARE(mp_fixture->mp_shares->OpenUploadBrowse("xia"), lp_view);
        QCOMPARE(mp_fixture->mp_shares->Form().tabControl->tabText(0), QString("Upload to xia"));
        const ItemPtr l_share = lp_view->Share();
        QVERIFY(l_share.IsNotNull());
        QVERIFY(l_share["user"].IsNull());
        mp_fixture->mp_shares->OnTabCloseRequested(0);
        QCOMPARE(mp_fixture->mp_shares->Form().tabControl->count(), 0);
        QVERIFY(d["user"]->GetItem(Value("xia"))["upload_share_tab"].IsNull());
        // The one left is the share init() gave to the "wes" view; xia's went with its tab.
        QCOMPARE(static_cast<int>(g("user_share").Size()), 1);  // only this test's own view
    }
};

QTEST_MAIN(TestUploadView)
#include "tst_UploadView.moc"
