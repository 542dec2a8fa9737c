/*
 * Checks how settings are kept in the global store d, where a setting is a key item linked to a
 * value item and keys with the same text share one value item. The tests write and read through
 * Settings, then look at the items and links in d directly to see what was left behind. The types
 * are declared once and d is not emptied between tests, so each test works on setting keys of its
 * own; reusing a key elsewhere can upset the checks on existence and link counts.
 */
#include <QtTest>

#include "store/graph/Data.h"
#include "store/graph/ItemSet.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/graph/Type.h"

class TestSettings final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test; the lookups of d by type name below depend on
    // these types.
    void initTestCase() { Settings::DeclareTypes(d); }

    void YesIsOneValueItemForEverySwitch()
    {
        Settings::WriteYesNo(SettingKey::LogRoomChat, true);
        Settings::WriteYesNo(SettingKey::LogPrivateChat, true);
        ItemPtr l_yes = d[Settings::ValueType]->HasItem(Value("yes"));
        QVERIFY(l_yes.IsNotNull());
        QCOMPARE(Settings::ValueItem(SettingKey::LogRoomChat), l_yes);
        QCOMPARE(Settings::ValueItem(SettingKey::LogPrivateChat), l_yes);
        // The count covers the whole store: a key left at "yes" by an earlier test would raise it
        // above two.
        QCOMPARE(l_yes.GetItems(Settings::KeyType).Size(), size_t(2));

        Settings::WriteYesNo(SettingKey::LogRoomChat, false);
        QVERIFY(!Settings::IsYes(SettingKey::LogRoomChat));
        QVERIFY(Settings::IsYes(SettingKey::LogPrivateChat));
        // Turning one switch off moves only that key's link, so the shared item goes from two keys
        // to one.
        QCOMPARE(l_yes.GetItems(Settings::KeyType).Size(), size_t(1));
    }

    void ChangedValueReplacesTheOldOne()
    {
        Settings::Write(SettingKey::FirstOpenTab, "rooms");
        Settings::Write(SettingKey::FirstOpenTab, "search");
        QCOMPARE(Settings::KeyItem(SettingKey::FirstOpenTab).GetItems(Settings::ValueType).Size(), size_t(1));
        QCOMPARE(Settings::Read(SettingKey::FirstOpenTab), QString("search"));
        // The old value item stays until a collection; nothing holds it.
        QVERIFY(d[Settings::ValueType]->HasItem(Value("rooms")).IsDisconnectedFromAll());
    }

    void OldValueGoesAtTheNextCollectionUnlessHeld()
    {
        // Two keys share "per_message_short" while one holds "#339933". After the rewrites below
        // the first value still has one key and the second has none, so the collection takes only
        // the second.
        Settings::Write(SettingKey::ChatTimestamps, "per_message_short");
        Settings::Write(SettingKey::EmptyShareMessage, "per_message_short");
        Settings::Write(SettingKey::ColorChatStatus, "#339933");
        Settings::Write(SettingKey::ChatTimestamps, "no_timestamps");
        Settings::Write(SettingKey::ColorChatStatus, "#000000");

        d.RemoveDisconnectedItems();
        QVERIFY(d[Settings::ValueType]->HasItem(Value("#339933")).IsNull());
        QVERIFY(d[Settings::ValueType]->HasItem(Value("per_message_short")).IsNotNull());
        QCOMPARE(Settings::Read(SettingKey::ChatTimestamps), QString("no_timestamps"));
        QCOMPARE(Settings::Read(SettingKey::EmptyShareMessage), QString("per_message_short"));
    }

    void ClearingLeavesNoValue()
    {
        Settings::Write(SettingKey::DefaultSearchFilter, "mp3");
        Settings::Clear(SettingKey::DefaultSearchFilter);
        QVERIFY(!Settings::HasValue(SettingKey::DefaultSearchFilter));
        QCOMPARE(Settings::Read(SettingKey::DefaultSearchFilter), QString());
        QCOMPARE(Settings::ReadInt(SettingKey::DefaultSearchFilter), 0);
        // A cleared setting keeps its key item: the key is still found here and again after the
        // collection that removes "mp3".
        QVERIFY(Settings::KeyExists(SettingKey::DefaultSearchFilter));
        d.RemoveDisconnectedItems();
        QVERIFY(d[Settings::ValueType]->HasItem(Value("mp3")).IsNull());
        QVERIFY(Settings::KeyExists(SettingKey::DefaultSearchFilter));
    }

    void OnlyYesIsOn_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("no") << "no" << false;
        // The match is case-sensitive, so "Yes" counts as off.
        QTest::newRow("Yes") << "Yes" << false;
        QTest::newRow("true") << "true" << false;
        QTest::newRow("no value") << QString() << false;
    }

    void OnlyYesIsOn()
    {
        QFETCH(QString, value);
        QFETCH(bool, on);
        // The row without a value clears the key instead of writing to it. The rows share one key,
        // so this also removes what the row before wrote.
        if (value.isEmpty())
            Settings::Clear(SettingKey::ShowEventButtons);
        else
            Settings::Write(SettingKey::ShowEventButtons, value);
        QCOMPARE(Settings::IsYes(SettingKey::ShowEventButtons), on);
    }

    void ExistenceTestCreatesNothing()
    {
        QVERIFY(!Settings::KeyExists(SettingKey::SkipVersion));
        // Asked twice because the first call could itself have made the key; Read, below, does
        // make it.
        QVERIFY(!Settings::KeyExists(SettingKey::SkipVersion));
        QCOMPARE(Settings::Read(SettingKey::SkipVersion), QString());
        QVERIFY(Settings::KeyExists(SettingKey::SkipVersion));
    }

    void RunOnlySettingsAreApart()
    {
        Settings::WriteYesNo(SettingKey::FinishUploadsAndQuit, true, Settings::Scope::RunOnly);
        QVERIFY(Settings::IsYes(SettingKey::FinishUploadsAndQuit, Settings::Scope::RunOnly));
        // The same key name is looked up in the other scope, where the write must not have made a
        // key.
        QVERIFY(!Settings::KeyExists(SettingKey::FinishUploadsAndQuit, Settings::Scope::Saved));
        QVERIFY(d[Settings::RunOnlyKeyType]->HasItem(Value(SettingKey::FinishUploadsAndQuit)).IsNotNull());
    }

    void DefaultDoesNotReplaceAValue()
    {
        Settings::Write(SettingKey::DownloadFolder, "/srv/downloads");
        Settings::WriteDefault(SettingKey::DownloadFolder, "/home/me/Quillfen Downloads");
        QCOMPARE(Settings::Read(SettingKey::DownloadFolder), QString("/srv/downloads"));
        // With no value there yet the default is written, and "0" is stored like other text.
        Settings::WriteDefault(SettingKey::UploadSpeedLimit, "0");
        QCOMPARE(Settings::Read(SettingKey::UploadSpeedLimit), QString("0"));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so moc's code for it has to be included after it,
// or its meta-object would be missing at link time.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_Settings.moc"
