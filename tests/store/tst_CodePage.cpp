/*
 * Checks how raw bytes become text, both through ToQString and through a store value read as text.
 * init() builds a small store with a setting type and a value type, and a test then puts a
 * translator on the stack, which ToQString finds through the global extendedAsciiTranslator. The
 * code page is chosen either by SetCodePage or by connecting a value item to the setting. Because
 * the translator is local to the test, it is gone before cleanup() drops the store.
 */
#include "store/Store.h"

#include <QtTest>

#include <memory>

// Code-page translation: UTF-8 when the bytes decode and re-encode unchanged, else the code page of
// the setting "extended_ascii_codepage", else Latin-1.
class TestCodePage final : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        mp_store.reset(new Data);
        mp_setting = mp_store->NewType("global", PrimacyRoot, false, true);
        mp_settingValue = mp_store->NewType("global_value", PrimacyPassing, false, true);
        // A setting holds one value, while one value item may serve many settings. Connecting a
        // new value therefore replaces the old one, which FollowsAStoredValue relies on.
        mp_setting->RelateToType(mp_settingValue, Many, One);
    }

    void cleanup() { mp_store.reset(); }

    void Decoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("codePage");
        QTest::addColumn<QString>("expected");

        const QString l_uUmlaut = QString::fromUtf8("\xc3\xbc");
        const QString l_eAcute = QString(QChar(0x00e9));
        const QString l_shortI = QString(QChar(0x0439));
        // These three inputs must read the same under every choice, the unknown name included, so
        // each is repeated for all four.
        for (const QByteArray& l_codePage :
             {QByteArray(), QByteArray("windows-1251"), QByteArray("KOI8-R"), QByteArray("no-such-codepage")}) {
            const QByteArray l_name = l_codePage.isEmpty() ? QByteArray("none") : l_codePage;
            QTest::newRow(("C3 BC, " + l_name).constData()) << QByteArray("\xc3\xbc") << l_codePage << l_uUmlaut;
            QTest::newRow(("ASCII, " + l_name).constData())
                << QByteArray("plain text") << l_codePage << QString("plain text");
            // The explicit length 7 keeps the zero byte and "def" in the input; the text must
            // still stop at the zero.
            QTest::newRow(("abc 00 def, " + l_name).constData())
                << QByteArray("abc\0def", 7) << l_codePage << QString("abc");
        }
        // E9 opens a three-byte UTF-8 sequence, so alone it cannot decode and the fallback
        // decides: U+00E9 in Latin-1, U+0439 in windows-1251.
        QTest::newRow("E9, none") << QByteArray("\xe9") << QByteArray() << l_eAcute;
        QTest::newRow("E9, windows-1251") << QByteArray("\xe9") << QByteArray("windows-1251") << l_shortI;
        QTest::newRow("E9, unknown name acts as none")
            << QByteArray("\xe9") << QByteArray("no-such-codepage") << l_eAcute;
        QTest::newRow("cut UTF-8 sequence, windows-1251")
            << QByteArray("\xc3") << QByteArray("windows-1251") << QString(QChar(0x0413));
        // The literal is split because "\xbfA" would be read as a single hex escape. The mark
        // stays in the text as U+FEFF; without it the re-encoded bytes would differ from the
        // input.
        QTest::newRow("UTF-8 with a byte-order mark, windows-1251")
            << QByteArray("\xef\xbb\xbf"
                          "A")
            << QByteArray("windows-1251") << QString(QChar(0xfeff)) + "A";
        // Four bytes, C3 BC 00 78. The bytes before the zero are good UTF-8, but the text ends
        // there and cannot re-encode to all four, so they are read as two Latin-1 characters, not
        // as one u-umlaut.
        QTest::newRow("UTF-8 then a zero byte, none")
            << QByteArray("\xc3\xbc\0x", 4) << QByteArray() << QString::fromLatin1("\xc3\xbc");
    }

    // Chosen through the setting in the store, as the options tab does.
    void Decoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, codePage);
        QFETCH(QString, expected);

        ExtendedAsciiTranslator l_translator(mp_store.get());
        l_translator.SetCodePage(codePage.toStdString());
        QCOMPARE(ToQString(bytes.toStdString()), expected);
        // SetCodePage also writes the name into the store, and does so unchanged even when no such
        // code page exists.
        QCOMPARE(mp_setting->HasItem("extended_ascii_codepage")["global_value"].AsStdString(), codePage.toStdString());
        // Store values read as text go the same way.
        Type* const lp_text = mp_store->NewType("text", PrimacyRoot, false, false);
        QCOMPARE(lp_text->NewItem(bytes.toStdString()).AsString(), expected);
    }

    void DecodingWithoutSettingTypes_data() { Decoding_data(); }

    // Set directly: a store that has no settings types yet.
    void DecodingWithoutSettingTypes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, codePage);
        QFETCH(QString, expected);

        // Declared before the translator, so it is destroyed after it.
        Data l_bare;
        ExtendedAsciiTranslator l_translator(&l_bare);
        l_translator.SetCodePage(codePage.toStdString());
        QCOMPARE(ToQString(bytes.toStdString()), expected);
    }

    void NoneAfterACodePage()
    {
        ExtendedAsciiTranslator l_translator(mp_store.get());
        l_translator.SetCodePage("windows-1251");
        QCOMPARE(ToQString("\xe9"), QString(QChar(0x0439)));
        l_translator.SetCodePage("");
        const ItemPtr l_setting = mp_setting->HasItem("extended_ascii_codepage");
        // Choosing none stores an empty value in place of the old one; the setting does not lose
        // its value item.
        QCOMPARE(l_setting.GetItems("global_value").Size(), size_t(1));
        QCOMPARE(l_setting["global_value"].AsStdString(), std::string());
        QCOMPARE(ToQString("\xe9"), QString(QChar(0x00e9)));
        QCOMPARE(l_translator.CodePageName(), QString());
    }

    void FollowsAStoredValue_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("windows-1251") << QByteArray("windows-1251") << QString(QChar(0x0439));
        QTest::newRow("unknown name") << QByteArray("no-such-codepage") << QString(QChar(0x00e9));
        QTest::newRow("empty") << QByteArray("") << QString(QChar(0x00e9));
    }

    // The data file's load connects the stored value item to the setting; the translator follows.
    void FollowsAStoredValue()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);

        ExtendedAsciiTranslator l_translator(mp_store.get());
        l_translator.SetCodePage("KOI8-R");
        const ItemPtr l_setting = mp_setting->GetItem("extended_ascii_codepage");
        // SetCodePage is not called here: the connection alone must switch the translator. In
        // KOI8-R, E9 is U+0418, which matches no row, so a translator that kept its old code page
        // would fail.
        l_setting += mp_settingValue->GetItem(stored.toStdString());
        QCOMPARE(ToQString("\xe9"), expected);

        // Other settings getting values change nothing.
        mp_setting->GetItem("username") += mp_settingValue->GetItem("windows-1251");
        // In the unknown and empty rows E9 would turn into U+0439 if the translator took the value
        // given to "username".
        QCOMPARE(ToQString("\xe9"), expected);
    }

    void Latin1BeforeAnyTranslator()
    {
        // Holds only while no other test leaves a translator alive, since the pointer is global.
        QVERIFY(extendedAsciiTranslator == nullptr);
        QCOMPARE(ToQString("\xe9t\xe9"), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
        {
            ExtendedAsciiTranslator l_translator(mp_store.get());
            QCOMPARE(extendedAsciiTranslator, &l_translator);
        }
        // The translator's destructor clears the pointer again, which puts ToQString back on plain
        // Latin-1.
        QVERIFY(extendedAsciiTranslator == nullptr);
    }

private:
    std::unique_ptr<Data> mp_store;
    Type* mp_setting = nullptr;
    Type* mp_settingValue = nullptr;
};

QTEST_GUILESS_MAIN(TestCodePage)
#include "tst_CodePage.moc"
