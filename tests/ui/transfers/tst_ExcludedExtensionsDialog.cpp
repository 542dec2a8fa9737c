/*
 * Drives the dialog against a live store and compares two views of the same data: the rows the
 * list shows, read by Rows(), and the items the store holds, read by StoredEndings(). The test
 * functions share one store, so init() puts it back to a single ".ini" before each of them.
 * Additions go through the edit and its button, removals through the dialog's own slots, and
 * changes by others straight into the store, which an open dialog has to follow.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "store/Store.h"
#include "tests/support/TestSupport.h"
#include "ui/transfers/ExcludedExtensionsDialog.h"
#include "ui_ExcludedExtensionsDialog.h"

// The editor of the endings that folder downloads skip: it follows the store's
// items, adds trimmed endings once, and removes the selected ones.
class TestExcludedExtensionsDialog final : public QObject
{
    Q_OBJECT

    QStringList Rows(const ExcludedExtensionsDialog& i_dialog) const
    {
        // Read in the order shown and left unsorted, so that comparing the result also checks
        // where the dialog places a row.
        QStringList l_rows;
        for (int l_row = 0; l_row < i_dialog.Ui()->extensionListWidget->count(); ++l_row)
            l_rows << i_dialog.Ui()->extensionListWidget->item(l_row)->text();
        return l_rows;
    }

    QStringList StoredEndings() const
    {
        // Sorted here so that comparisons do not depend on the order in which the store hands out
        // its items.
        QStringList l_endings;
        for (ItemPtr l_item : g("excluded_download_extension"))
            l_endings << l_item.AsString();
        l_endings.sort();
        return l_endings;
    }

private slots:
    // The type has to exist before init() looks it up, and it is declared once for the whole
    // program, so this cannot move into init().
    void initTestCase() { d.NewType("excluded_download_extension", PrimacyRoot, false, true); }

    // Qt Test runs this before each test function and again before each data row, so an ending
    // added by one row of Adding() is gone when the next starts.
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
        // Endings are compared with their case, so both stay. The sort is case-sensitive too:
        // capital "I" comes before small "i", hence ".INI" first.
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
        l_dialog.Ui()->newExtensionEdit->setText(typed);
        l_dialog.Ui()->newExtensionButton->click();
        // The edit is emptied whatever was typed, also when the text was blank or a duplicate and
        // nothing was stored.
        QVERIFY(l_dialog.Ui()->newExtensionEdit->text().isEmpty());
        QCOMPARE(StoredEndings(), endings);
        QCOMPARE(Rows(l_dialog), endings);
    }

    void FollowsAdditionsByOthersInSortedPlace()
    {
        // The dialog is built first, so ".bak" reaches it as a change and not as part of its
        // initial fill. It must land above ".ini", not at the end.
        ExcludedExtensionsDialog l_dialog(nullptr);
        d["excluded_download_extension"]->GetItem(Value(".bak"));
        QCOMPARE(Rows(l_dialog), QStringList({".bak", ".ini"}));
    }

    void RemovingTheSelectedEnding()
    {
        d["excluded_download_extension"]->GetItem(Value(".bak"));
        ExcludedExtensionsDialog l_dialog(nullptr);
        // Row 0 is ".bak", which sorts before ".ini", so ".ini" is the one left.
        l_dialog.Ui()->extensionListWidget->item(0)->setSelected(true);
        l_dialog.OnRemoveExcludedExtension();
        QCOMPARE(Rows(l_dialog), QStringList({".ini"}));
        QCOMPARE(StoredEndings(), QStringList({".ini"}));
    }

    // The list's own context menu: nothing over empty space, "Remove" over a row.
    void RemovingThroughTheContextMenu()
    {
        d["excluded_download_extension"]->GetItem(Value(".bak"));
        ExcludedExtensionsDialog l_dialog(nullptr);
        l_dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_dialog));
        QListWidget* lp_list = l_dialog.Ui()->extensionListWidget;
        QStringList l_entries;
        bool l_menuShown = false;
        // Runs from a zero timer, because the slot that opens the menu does not return until the
        // menu closes. It notes the entries, triggers the first one and then closes the menu,
        // since trigger() alone would leave the popup open and the slot waiting.
        const auto l_chooseRemove = [&] {
            auto* lp_menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            l_menuShown = lp_menu != nullptr;
            if (!lp_menu)
                return;
            for (QAction* lp_action : lp_menu->actions())
                l_entries << lp_action->text();
            lp_menu->actions().first()->trigger();
            lp_menu->close();
        };

        QTimer::singleShot(0, &l_dialog, l_chooseRemove);
        // Two pixels in from the bottom right corner of the viewport, well below the two short
        // rows. Positions are in viewport coordinates, the same as visualItemRect() returns below.
        l_dialog.OnExtensionListContextMenuRequested(
            QPoint(lp_list->viewport()->width() - 2, lp_list->viewport()->height() - 2));
        // With no menu there is no nested event loop to fire the timer, so it is run here. Left
        // pending, it would fire later and blur the second half of the test.
        QCoreApplication::processEvents();
        QVERIFY(!l_menuShown);

        const QRect l_firstRow = lp_list->visualItemRect(lp_list->item(0));
        lp_list->item(0)->setSelected(true);
        QTimer::singleShot(0, &l_dialog, l_chooseRemove);
        l_dialog.OnExtensionListContextMenuRequested(l_firstRow.center());
        QVERIFY(l_menuShown);
        QCOMPARE(l_entries, QStringList({"Remove"}));
        QCOMPARE(Rows(l_dialog), QStringList({".ini"}));
        QCOMPARE(StoredEndings(), QStringList({".ini"}));
    }

    void ClosedDialogHearsNothingMore()
    {
        // On the heap because closing makes the dialog delete itself, which a dialog on the stack
        // would not survive. The global pointer turning null is the sign that it is gone, and the
        // waiting macro keeps events running until then.
        auto* lp_dialog = new ExcludedExtensionsDialog(nullptr);
        lp_dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(excludedExtensionsDialog == nullptr, TestSupport::kSlowMachineWaitMs);
        // A later addition must not reach the deleted dialog (the sanitizers would see it).
        d["excluded_download_extension"]->GetItem(Value(".tmp"));
        QCOMPARE(StoredEndings(), QStringList({".ini", ".tmp"}));
    }
};

QTEST_MAIN(TestExcludedExtensionsDialog)
#include "tst_ExcludedExtensionsDialog.moc"
