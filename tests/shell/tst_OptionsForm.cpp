#include <QLabel>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include "shell/OptionsForm.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/CutNames.h"
#include "ui_OptionsForm.h"

// The Options page alone, on a store of settings and shares: the words its combos store, what a
// shared folder's row says, the window's part that its boxes ask for, and the Login page's list of
// failed ports.
class TestOptionsForm final : public QObject
{
    Q_OBJECT

    static ItemPtr Folder(const char* i_path) { return d["shared_folder"]->GetItem(Value(i_path)); }

private slots:
    void initTestCase()
    {
        Settings::DeclareTypes(d);
        d.NewType("shared_folder", PrimacyRoot, false, true);
        d.NewType("shared_public", PrimacyLeaf, true, true);
        d.NewType("shared_userlist", PrimacyLeaf, true, true);
        d.NewType("user_list_group", PrimacyRoot, false, true);
        d["shared_folder"]->RelateToType(d["shared_public"], Many, One);
        d["shared_folder"]->RelateToType(d["shared_userlist"], Many, One);
        d["shared_folder"]->RelateToType(d["user_list_group"], Many, Many);
    }

    void ComboWords_data()
    {
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("mainTab");

        QTest::newRow("activity") << "timestamps"
                                  << "activity_based" << 0 << -1;
        QTest::newRow("short") << "timestamps"
                               << "per_message_short" << 1 << -1;
        QTest::newRow("long") << "timestamps"
                              << "per_message_long" << 2 << -1;
        QTest::newRow("none") << "timestamps"
                              << "no_timestamps" << 3 << -1;
        QTest::newRow("unknown timestamps") << "timestamps"
                                            << "sometimes" << -1 << -1;
        QTest::newRow("transfers") << "first tab"
                                   << "transfers" << 0 << 0;
        QTest::newRow("rooms") << "first tab"
                               << "rooms" << 1 << 1;
        // The chat tab is never first: search and users sit one tab further on.
        QTest::newRow("search") << "first tab"
                                << "search" << 2 << 3;
        QTest::newRow("users") << "first tab"
                               << "users" << 3 << 4;
        QTest::newRow("unknown tab") << "first tab"
                                     << "options" << -1 << -1;
        QTest::newRow("case") << "first tab"
                              << "Rooms" << -1 << -1;
    }

    // Each combo entry stores one word and reads it back; an unknown word has no entry.
    void ComboWords()
    {
        QFETCH(QString, combo);
        QFETCH(QString, word);
        QFETCH(int, index);
        QFETCH(int, mainTab);

        const bool l_timestamps = combo == "timestamps";
        QCOMPARE(l_timestamps ? OptionsForm::ChatTimestampsIndex(word) : OptionsForm::FirstOpenTabIndex(word), index);
        if (index >= 0)
            QCOMPARE(l_timestamps ? OptionsForm::ChatTimestampsWord(index) : OptionsForm::FirstOpenTabWord(index),
                     word);
        if (!l_timestamps)
            QCOMPARE(OptionsForm::FirstOpenMainTab(word), mainTab);
    }

    void IndexOutOfRangeStandsForTheLastEntry_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("none selected") << -1;
        QTest::newRow("past the end") << 4;
    }

    void IndexOutOfRangeStandsForTheLastEntry()
    {
        QFETCH(int, index);
        QCOMPARE(OptionsForm::ChatTimestampsWord(index), QString("no_timestamps"));
        QCOMPARE(OptionsForm::FirstOpenTabWord(index), QString("users"));
    }

    void AccessibleTo_data()
    {
        QTest::addColumn<bool>("everyone");
        QTest::addColumn<bool>("userList");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QString>("text");

        QTest::newRow("everyone") << true << false << QStringList() << "Everyone";
        QTest::newRow("user list") << false << true << QStringList() << "User List";
        QTest::newRow("groups sorted") << false << false << QStringList{"friends", "band"} << "band, friends";
        QTest::newRow("one group") << false << false << QStringList{"band"} << "band";
        // The widest access is the one that counts.
        QTest::newRow("everyone and groups") << true << false << QStringList{"band"} << "Everyone";
        QTest::newRow("user list and groups") << false << true << QStringList{"band"} << "User List";
        // Shared with no one: said, rather than left blank as if it were shared.
        QTest::newRow("nobody") << false << false << QStringList() << "Nobody";
    }

    void AccessibleTo()
    {
        QFETCH(bool, everyone);
        QFETCH(bool, userList);
        QFETCH(QStringList, groups);
        QFETCH(QString, text);

        ItemPtr l_folder = Folder("/music");
        if (everyone)
            l_folder += d["shared_public"]->GetGlobalNullItem();
        if (userList)
            l_folder += d["shared_userlist"]->GetGlobalNullItem();
        for (const QString& l_group : groups)
            l_folder += d["user_list_group"]->GetItem(Value(l_group));
        QCOMPARE(OptionsForm::AccessibleToText(l_folder), text);
        d["shared_folder"]->RemoveAllItems();
    }

    void BoxesWriteAndAskTheWindow_data()
    {
        QTest::addColumn<QByteArray>("slot");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("signal");

        QTest::newRow("tray") << QByteArray("OnMinimizeToTrayCheckboxToggled") << SettingKey::MinimizeToTray
                              << QByteArray(SIGNAL(TrayIconWanted(bool)));
        QTest::newRow("diagnostics") << QByteArray("OnShowDiagnosticsCheckboxToggled") << SettingKey::ShowDiagnostics
                                     << QByteArray(SIGNAL(DiagnosticsWanted(bool)));
        QTest::newRow("away icon") << QByteArray("OnShowAwayStatusClicked")
                                   << SettingKey::ShowAwayStatusInApplicationIcon
                                   << QByteArray(SIGNAL(AwayIconSettingChanged()));
    }

    // The page writes the setting and asks the window for what only the window can do.
    void BoxesWriteAndAskTheWindow()
    {
        QFETCH(QByteArray, slot);
        QFETCH(QString, key);
        QFETCH(QByteArray, signal);

        OptionsForm l_form;
        QSignalSpy l_asked(&l_form, signal.constData());
        for (const bool l_on : {true, false}) {
            QVERIFY(QMetaObject::invokeMethod(&l_form, slot.constData(), Q_ARG(bool, l_on)));
            QCOMPARE(Settings::IsYes(key.toStdString()), l_on);
        }
        QCOMPARE(l_asked.size(), 2);
        if (l_asked.first().size() == 1) {
            QCOMPARE(l_asked.at(0).at(0).toBool(), true);
            QCOMPARE(l_asked.at(1).at(0).toBool(), false);
        }
    }

    void ListeningFailuresListEachPortOnce_data()
    {
        QTest::addColumn<QStringList>("failures");
        QTest::addColumn<QString>("shown");

        QTest::newRow("one") << QStringList{"Port 2235 is taken"} << "Port 2235 is taken. told";
        QTest::newRow("both") << QStringList{"Port 2235 is taken", "Port 2236 is taken"}
                              << "Port 2235 is taken. told\nPort 2236 is taken. told";
        QTest::newRow("again") << QStringList{"Port 2235 is taken", "Port 2235 is taken"} << "Port 2235 is taken. told";
    }

    void ListeningFailuresListEachPortOnce()
    {
        QFETCH(QStringList, failures);
        QFETCH(QString, shown);

        OptionsForm l_form;
        QLabel* lp_label = l_form.Ui()->listeningPortFailureLabel;
        QVERIFY(lp_label->isHidden());
        for (const QString& l_failure : failures)
            l_form.ShowListeningFailure(l_failure, l_failure + ". told");
        QCOMPARE(lp_label->text(), shown);
        QVERIFY(!lp_label->isHidden());
        // The box grows to the list rather than clip it.
        QVERIFY(l_form.Ui()->loginLayoutWidget->height() >= l_form.Ui()->loginLayoutWidget->sizeHint().height());
    }

    // With no folder shared, the list says what sharing does and how to share one, inside the list.
    void NoSharedFolderSaysHowToShareOne()
    {
        OptionsForm l_form;
        QLabel* const lp_hint = l_form.Ui()->sharedFoldersHintLabel;
        QTreeWidget* const lp_list = l_form.Ui()->sharedFoldersList;
        QVERIFY(lp_list->viewport()->isAncestorOf(lp_hint));
        QVERIFY(!lp_hint->isHidden());
        QVERIFY(lp_hint->text().contains("Share Folder"));
        new QTreeWidgetItem(lp_list, QStringList("/music"));
        QVERIFY(lp_hint->isHidden());
        lp_list->clear();
        QVERIFY(!lp_hint->isHidden());
    }

    // Two shared folders alike but for their end, one for everyone and one for nobody, at the default
    // window and a maximised one: each row says who may see it, the paths read apart, and the
    // warning message's box says what it holds.
    void SharedFoldersReadApartAndSayWhoSeesThem_data() { CutNames::WindowSizes(); }

    void SharedFoldersReadApartAndSayWhoSeesThem()
    {
        QFETCH(QSize, window);
        OptionsForm l_form;
        l_form.WatchSharedFolders();
        l_form.resize(window);
        l_form.Ui()->optionsTabControl->setCurrentWidget(l_form.Ui()->fileSharingOptionsTab);
        l_form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&l_form));
        const QString l_start = QStringLiteral("/home/someone/Music/Field recordings from the marsh at dawn, spring "
                                               "migration, north shore, recorded with the small microphone, take ");
        ItemPtr l_public = Folder(qPrintable(l_start + "0001"));
        l_public += d["shared_public"]->GetGlobalNullItem();
        Folder(qPrintable(l_start + "0002"));
        QTreeWidget* const lp_list = l_form.Ui()->sharedFoldersList;
        QCOMPARE(lp_list->topLevelItemCount(), 2);
        QCOMPARE(lp_list->topLevelItem(0)->text(1), QString("Everyone"));
        QCOMPARE(lp_list->topLevelItem(1)->text(1), QString("Nobody"));
        // The paths take the room the access column leaves.
        QTRY_VERIFY2(lp_list->columnWidth(0) >= lp_list->viewport()->width() - lp_list->columnWidth(1) - 2,
                     qPrintable(QStringLiteral("%1 + %2 < %3")
                                    .arg(lp_list->columnWidth(0))
                                    .arg(lp_list->columnWidth(1))
                                    .arg(lp_list->viewport()->width())));
        QVERIFY(lp_list->columnWidth(1) >= lp_list->fontMetrics().horizontalAdvance("Accessible to"));
        // Whole where they fit; cut, they show their start and the end that tells them apart.
        for (int l_row = 0; l_row < 2; ++l_row) {
            QTreeWidgetItem* const lp_row = lp_list->topLevelItem(l_row);
            const QString l_shown = CutNames::ShownText(*lp_list, lp_row, 0);
            QVERIFY2(l_shown.startsWith("/home") && l_shown.endsWith(QStringLiteral("000%1").arg(l_row + 1)),
                     qPrintable(l_shown));
        }
        if (CutNames::ShownText(*lp_list, lp_list->topLevelItem(0), 0) != lp_list->topLevelItem(0)->text(0)) {
            const QString l_apart =
                CutNames::CutNamesToldApart(*lp_list, lp_list->topLevelItem(0), lp_list->topLevelItem(1), 0);
            QVERIFY2(l_apart.isEmpty(), qPrintable(l_apart));
        }
        // The warning message's box is labelled for what it holds.
        QLabel* const lp_label = l_form.Ui()->emptyShareWarningLabel;
        QCOMPARE(lp_label->buddy(), l_form.Ui()->emptyShareWarningEdit);
        QVERIFY(lp_label->isVisible());
        QVERIFY(!l_form.Ui()->emptyShareWarningEdit->placeholderText().isEmpty());
        d["shared_folder"]->RemoveAllItems();
    }
};

QTEST_MAIN(TestOptionsForm)
#include "tst_OptionsForm.moc"
