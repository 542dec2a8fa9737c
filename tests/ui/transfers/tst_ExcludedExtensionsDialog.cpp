#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "store/Store.h"
#include "ui/transfers/ExcludedExtensionsDialog.h"

// The editor of the endings that folder downloads skip: it follows the store's
// items, adds trimmed endings once, and removes the selected ones.
class TestExcludedExtensionsDialog final : public QObject
{
    Q_OBJECT

    QStringList Rows(const ExcludedExtensionsDialog& i_dialog) const
    {
        QStringList l_rows;
        for (int l_row = 0; l_row < i_dialog.extensionListWidget->count(); ++l_row)
            l_rows << i_dialog.extensionListWidget->item(l_row)->text();
        return l_rows;
    }

    QStringList StoredEndings() const
    {
        QStringList l_endings;
        for (ItemPtr l_item : g("excluded_download_extension"))
            l_endings << l_item.AsString();
        l_endings.sort();
        return l_endings;
    }

private slots:
    void initTestCase() { d.NewType("excluded_download_extension", PrimacyRoot, false, true); }

    void init()
    {
        g("excluded_download_extension").Remove();
        d["excluded_download_extension"]->GetItem(Value(".ini"));
    }

    void Adding_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("endings");
        QTest::newRow("blanks around are dropped") << "  .nfo " << QStringList({".ini", ".nfo"});
        QTest::newRow("an ending already there") << ".ini" << QStringList({".ini"});
        QTest::newRow("differs only in case") << ".INI" << QStringList({".INI", ".ini"});
        QTest::newRow("only blanks") << "   " << QStringList({".ini"});
        QTest::newRow("nothing") << "" << QStringList({".ini"});
    }

    void Adding()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, endings);
        ExcludedExtensionsDialog l_dialog(nullptr);
        QCOMPARE(excludedExtensionsDialog, &l_dialog);
        l_dialog.newExtensionEdit->setText(typed);
        l_dialog.newExtensionButton->click();
        QVERIFY(l_dialog.newExtensionEdit->text().isEmpty());
        QCOMPARE(StoredEndings(), endings);
        QCOMPARE(Rows(l_dialog), endings);
    }

    void FollowsAdditionsByOthersInSortedPlace()
    {
        ExcludedExtensionsDialog l_dialog(nullptr);
        d["excluded_download_extension"]->GetItem(Value(".bak"));
        QCOMPARE(Rows(l_dialog), QStringList({".bak", ".ini"}));
    }

    void RemovingTheSelectedEnding()
    {
        d["excluded_download_extension"]->GetItem(Value(".bak"));
        ExcludedExtensionsDialog l_dialog(nullptr);
        l_dialog.extensionListWidget->item(0)->setSelected(true);
        l_dialog.OnRemoveExcludedExtension();
        QCOMPARE(Rows(l_dialog), QStringList({".ini"}));
        QCOMPARE(StoredEndings(), QStringList({".ini"}));
    }

    void ClosedDialogHearsNothingMore()
    {
        auto* lp_dialog = new ExcludedExtensionsDialog(nullptr);
        lp_dialog->close();
        QTRY_VERIFY(excludedExtensionsDialog == nullptr);
        // A later addition must not reach the deleted dialog (the sanitizers would see it).
        d["excluded_download_extension"]->GetItem(Value(".tmp"));
        QCOMPARE(StoredEndings(), QStringList({".ini", ".tmp"}));
    }
};

QTEST_MAIN(TestExcludedExtensionsDialog)
#include "tst_ExcludedExtensionsDialog.moc"
