/*
 * Checks that notes of folders and leftover partial files survive a round trip through the
 * settings. The tests fill one KeptPartialFiles object, then load a second, fresh one, so what
 * they compare came from the store and not from memory. Folder notes are expected there right
 * after NoteFolder, while file notes are written by SaveIfChanged, which has to run before the
 * second object loads. The parser is also fed broken lines directly, with no store involved.
 */
#include <QtTest>

#include "store/save/DataSaver.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "transfers/KeptPartialFiles.h"

#include <memory>

namespace {

QStringList Folders(int i_count)
{
    QStringList l_folders;
    for (int l_index = 0; l_index < i_count; ++l_index)
        l_folders << QStringLiteral("C:\\Downloads %1").arg(l_index);
    return l_folders;
}

QByteArray Key(int i_index)
{
    // The zero bytes between the three parts are added as single chars, because a QByteArray built
    // from a plain literal ends at the first zero. Key(1) is alice, zero, music\a 1.mp3, zero, 10.
    return QByteArray("alice") + '\0' + QByteArray("music\\a ") + QByteArray::number(i_index) + ".mp3" + '\0' + "10";
}

}

// What the download queue keeps of the disk across restarts: the folders written in and the partial
// files removed downloads left, in two settings, bounded, read back whole and skipping what is no
// note of ours.
class TestKeptPartialFiles final : public QObject
{
    Q_OBJECT

    std::unique_ptr<DataSaver> mp_dataSaver;

private slots:
    void initTestCase()
    {
        mp_dataSaver = std::make_unique<DataSaver>();
        Settings::DeclareTypes(d);
    }

    // Runs before each data row as well, so a Load sees only what its own row has saved.
    void init() { d.RemoveAllItems(); }

    void FoldersAreKeptMostRecentFirstUpToTheBound_data()
    {
        QTest::addColumn<int>("noted");
        QTest::addColumn<int>("kept");
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("at the bound") << KeptPartialFiles::kMaxFolders << KeptPartialFiles::kMaxFolders;
        QTest::newRow("one past it") << KeptPartialFiles::kMaxFolders + 1 << KeptPartialFiles::kMaxFolders;
    }

    void FoldersAreKeptMostRecentFirstUpToTheBound()
    {
        QFETCH(int, noted);
        QFETCH(int, kept);
        KeptPartialFiles l_kept;
        for (const QString& l_folder : Folders(noted))
            l_kept.NoteFolder(l_folder);
        // Noted again, an older folder comes first once more, and is not kept twice.
        l_kept.NoteFolder(Folders(1).first());
        QCOMPARE(l_kept.Folders().size(), kept);

        KeptPartialFiles l_read;
        l_read.Load();
        QCOMPARE(l_read.Folders().size(), kept);
        QCOMPARE(l_read.Folders().first(), Folders(1).first());
        // The last folder of the loop now comes second, behind folder 0. With a single folder
        // noted there is no second place to look at.
        if (noted > 1)
            QCOMPARE(l_read.Folders().at(1), Folders(noted).last());
        QCOMPARE(l_read.Folders().count(Folders(1).first()), 1);
    }

    void FilesAreKeptUpToTheBoundOldestGoingFirst_data()
    {
        QTest::addColumn<int>("noted");
        QTest::addColumn<int>("kept");
        QTest::newRow("at the bound") << KeptPartialFiles::kMaxFiles << KeptPartialFiles::kMaxFiles;
        QTest::newRow("one past it") << KeptPartialFiles::kMaxFiles + 1 << KeptPartialFiles::kMaxFiles;
    }

    void FilesAreKeptUpToTheBoundOldestGoingFirst()
    {
        QFETCH(int, noted);
        QFETCH(int, kept);
        KeptPartialFiles l_kept;
        // The tab and line break in the path are also what separates fields and notes in the saved
        // text, so the path comes back whole only if they are escaped.
        for (int l_index = 0; l_index < noted; ++l_index)
            l_kept.Remember(Key(l_index), {QStringLiteral("C:\\D\\downloading\\a%1\ttab\nline.mp3").arg(l_index),
                                           l_index, 1700000000000 + l_index});
        // A note of the same key and path replaces the one before.
        l_kept.Remember(Key(noted - 1),
                        {QStringLiteral("C:\\D\\downloading\\a%1\ttab\nline.mp3").arg(noted - 1), 7, 8});
        l_kept.SaveIfChanged();
        QCOMPARE(l_kept.FileCount(), kept);

        KeptPartialFiles l_read;
        l_read.Load();
        QCOMPARE(l_read.FileCount(), kept);
        // Key 0 is the oldest note and is gone only in the row past the bound. At the bound it
        // must still be there, which also shows that replacing the newest note in a full list
        // pushes nothing out and that a length of 0 is valid.
        QCOMPARE(l_read.FilesOf(Key(0)).isEmpty(), noted > kept);
        const QVector<KeptPartialFiles::File> l_last = l_read.FilesOf(Key(noted - 1));
        QCOMPARE(l_last.size(), 1);
        QCOMPARE(l_last.first().m_path, QStringLiteral("C:\\D\\downloading\\a%1\ttab\nline.mp3").arg(noted - 1));
        QCOMPARE(l_last.first().m_length, qint64(7));
        QCOMPARE(l_last.first().m_modifiedMs, qint64(8));
    }

    // A note taken back is gone after a restart too, and only that note.
    void ForgottenNoteIsSaved()
    {
        KeptPartialFiles l_kept;
        l_kept.Remember(Key(1), {QStringLiteral("C:\\D\\downloading\\a1.mp3"), 1, 2});
        l_kept.Remember(Key(2), {QStringLiteral("C:\\D\\downloading\\a2.mp3"), 3, 4});
        l_kept.SaveIfChanged();

        // The first save already holds both notes, so forgetting one must count as a change;
        // otherwise the next SaveIfChanged would leave both in the settings.
        l_kept.Forget(Key(1), QStringLiteral("C:\\D\\downloading\\a1.mp3"));
        l_kept.SaveIfChanged();

        KeptPartialFiles l_read;
        l_read.Load();
        QCOMPARE(l_read.FileCount(), 1);
        QCOMPARE(l_read.FilesOf(Key(2)).size(), 1);
    }

    void LinesThatAreNoNoteOfOursAreSkipped_data()
    {
        QTest::addColumn<QString>("line");
        // A valid line has four fields split by tabs: key, path, length and time. Each row breaks
        // one rule and keeps the rest valid, so a skipped line points to that rule.
        QTest::newRow("too few fields") << "a%00b%0010\tC%3A\t5";
        QTest::newRow("too many fields") << "a%00b%0010\tC%3A\t5\t6\t7";
        QTest::newRow("length not a number") << "a%00b%0010\tC%3A\tfive\t6";
        QTest::newRow("negative length") << "a%00b%0010\tC%3A\t-5\t6";
        QTest::newRow("time not a number") << "a%00b%0010\tC%3A\t5\tsix";
        QTest::newRow("empty key") << "\tC%3A\t5\t6";
        QTest::newRow("empty path") << "a%00b%0010\t\t5\t6";
        // The path alone is as long as the longest line allowed, so the key, tabs and numbers
        // around it take the line over the limit.
        QTest::newRow("one past the longest line") << QStringLiteral("a%00b%0010\t") +
                                                          QString(KeptPartialFiles::kMaxLineBytes, QLatin1Char('p')) +
                                                          QStringLiteral("\t5\t6");
    }

    void LinesThatAreNoNoteOfOursAreSkipped()
    {
        QFETCH(QString, line);
        const QString l_good = QStringLiteral("a%00b%0010\tC%3A\t5\t6");
        // The bad line stands before and after the good one, the second time without a closing
        // line break, so skipping must not end the parsing or spoil its neighbour.
        const QVector<KeptPartialFiles::Note> l_notes =
            KeptPartialFiles::ParseFiles(line + QLatin1Char('\n') + l_good + QLatin1Char('\n') + line);
        QCOMPARE(l_notes.size(), 1);
        // The explicit length 6 keeps the zero bytes: a, 0, b, 0, 1, 0 as characters after
        // decoding. The octal escape is written with three digits so that the following 10 is not
        // read into it.
        QCOMPARE(l_notes.first().m_key, QByteArray("a\0b\00010", 6));
        QCOMPARE(l_notes.first().m_file.m_path, QStringLiteral("C:"));
        QCOMPARE(l_notes.first().m_file.m_length, qint64(5));
    }
};

QTEST_GUILESS_MAIN(TestKeptPartialFiles)
#include "tst_KeptPartialFiles.moc"
