// The answers' messages alone, with no store or manager: what a search answer, a share list and a
// folder's contents say, and how each is cut when it is longer than one frame (names of random bytes,
// which do not compress, against a small frame) or holds more than a peer reads.
#include <QtTest>

#include "peers/wire/CompressedBody.h"
#include "shares/ShareAnswerMessages.h"
#include "shares/SharedFolderInfo.h"
#include "tests/support/WireBytes.h"

#include <random>
#include <string>

namespace {

using TestSupport::I64;
using TestSupport::Str;
using TestSupport::U32;

// Each random name is about a kilobyte compressed: a frame of 2,500 bytes holds two, not four.
constexpr int kRandomNameBytes = 1000;
// 10 * 1024 * 1024 bytes, the frame for cases that the size must not cut: eight names of a
// kilobyte take a tiny part of it. It is also the length that Open allows when a test gives none.
constexpr quint32 kWholeFrame = 10485760;
// Longer than any name a message may hold.
constexpr int kUnwritableNameBytes = 131073;

// A name that sorts by its number, then random bytes (a 0 byte would end it) up to i_bytes; no more
// than the number when i_bytes is 0.
std::string Name(int i_number, int i_bytes)
{
    // Adding a million and dropping the first digit pads the number to six digits: 7 gives 1000007
    // and then "000007 ". Byte order is then number order for numbers below a million, which lets
    // the tests speak of the first files.
    std::string l_name = std::to_string(1000000 + i_number).substr(1) + ' ';
    if (int(l_name.size()) >= i_bytes)
        return l_name;
    // Seeded by the number alone, so the same number and length give the same name at every call.
    // Tests rely on this to build the expected files a second time. Each byte drawn below is 1
    // plus 0 to 254, so 1 to 255.
    std::mt19937 l_random(quint32(i_number) + 1);
    while (int(l_name.size()) < i_bytes)
        l_name += char(1 + l_random() % 255);
    return l_name;
}

// The inflated body of a whole message; false unless it is one of the code, no longer than the frame.
bool Open(const MemStream& i_message, quint32 i_code, MemStream& o_body, quint32 i_frame = kWholeFrame)
{
    // Reading moves the stream's position, so the code is read from a copy and the caller's const
    // message stays as it was.
    MemStream l_message;
    l_message.WriteBuffer(i_message.GetBuffer(), size_t(i_message.GetWriteIndex()));
    quint32 l_code = 0;
    // The order of the checks matters: reading the code leaves the copy at the compressed body,
    // which is what Inflate must be given. A message that is too long or has another code fails
    // before anything is inflated.
    return i_message.GetWriteIndex() <= i_frame && l_message.Read(l_code) && l_code == i_code &&
           CompressedBody::Inflate(l_message, o_body) == CompressedBody::InflateResult::Inflated;
}

// A folder's contents of that many files with names of that length.
SharedFolderInfo Contents(int i_files, int i_nameBytes)
{
    // The names start with different numbers, so none is lost as a duplicate. Contents(2, n) holds
    // the same files as the first two of Contents(8, n), which is how the cutting tests build what
    // they expect.
    SharedFolderInfo l_contents;
    for (int l_index = 0; l_index < i_files; ++l_index)
        l_contents.m_files.emplace(Name(l_index, i_nameBytes), 1);
    return l_contents;
}

}

// The tests take a message from ShareAnswerMessages, or in the last test from CompressedBody,
// inflate it with Open and read the body back in wire order. Code 9 is a search answer, 5 a share
// list and 37 a folder's contents. A stream with nothing written to it means that no message could
// be made.
class TestShareAnswerMessages final : public QObject
{
    Q_OBJECT

private slots:
    void SearchAnswerSaysWhatItIsGiven()
    {
        // The numbers all differ (77, 10, 20, 12345, 3), so two fields written in each other's
        // place would show in the comparison below.
        ShareAnswerMessages::SearchAnswer l_answer;
        l_answer.m_ownName = "alice";
        l_answer.m_token = 77;
        l_answer.m_records = {FileInfo("\\music\\a.flac", 10), FileInfo("\\music\\b.txt", 20)};
        l_answer.m_freeSlot = true;
        l_answer.m_speed = 12345;
        l_answer.m_queued = 3;
        MemStream l_body;
        QVERIFY(Open(ShareAnswerMessages::SearchAnswerMessage(l_answer), 9, l_body));
        // A record on the wire is a byte 1, the path, the size in 64 bits, the extension and the
        // number of attributes. These files carry no attributes, so the extension is empty and the
        // number is 0.
        const QByteArray l_plain = QByteArray(1, 1) + Str("\\music\\a.flac") + I64(10) + Str("") + U32(0) +
                                   QByteArray(1, 1) + Str("\\music\\b.txt") + I64(20) + Str("") + U32(0);
        // The whole body is compared, not only its start, so a field added, dropped or moved
        // anywhere in the message fails here.
        QCOMPARE(QByteArray(l_body.GetBuffer(), int(l_body.GetWriteIndex())),
                 Str("alice") + U32(77) + U32(2) + l_plain + QByteArray(1, 1) + U32(12345) + U32(3) + U32(0));
    }

    // A message exactly as long as the frame is sent whole; a byte less and it is cut.
    void AMessageOfExactlyTheFrameIsSentWhole_data()
    {
        QTest::addColumn<quint32>("code");
        QTest::addColumn<int>("beyondFrame");
        QTest::addColumn<bool>("whole");
        // Three codes with two rows each: 0 sets the frame to the message's own length, 1 sets it
        // one byte shorter.
        for (quint32 l_code : {9u, 5u, 37u}) {
            QTest::addRow("code %u, exactly the frame", l_code) << l_code << 0 << true;
            QTest::addRow("code %u, a byte over", l_code) << l_code << 1 << false;
        }
    }

    void AMessageOfExactlyTheFrameIsSentWhole()
    {
        QFETCH(quint32, code);
        QFETCH(int, beyondFrame);
        QFETCH(bool, whole);
        // Makes the same message for whatever frame it is given. The input is built anew at each
        // call, so nothing done to it while one message was cut can reach the next.
        const auto l_message = [code](quint32 i_frame) {
            switch (code) {
            case 9: {
                ShareAnswerMessages::SearchAnswer l_answer;
                l_answer.m_ownName = "alice";
                for (int l_index = 0; l_index < 4; ++l_index)
                    l_answer.m_records.emplace_back(Name(l_index, kRandomNameBytes), 1);
                return ShareAnswerMessages::SearchAnswerMessage(l_answer, i_frame);
            }
            case 5: {
                FileInfoMap l_folders;
                for (int l_index = 0; l_index < 4; ++l_index)
                    l_folders["\\folder"].emplace(Name(l_index, kRandomNameBytes), 1);
                ShareAnswerMessages::Cut l_cut;
                return ShareAnswerMessages::ShareListMessage(l_folders, l_cut, i_frame);
            }
            default: {
                SharedFolderInfo l_contents = Contents(4, kRandomNameBytes);
                return ShareAnswerMessages::FolderContentsMessage(41, QStringLiteral("\\music"), l_contents, i_frame);
            }
            }
        };
        // The length of the uncut message is measured first, because it depends on the compression
        // and can't be written down as a number in the rows.
        const MemStream l_whole = l_message(kWholeFrame);
        QVERIFY(l_whole.GetWriteIndex() > 0);
        const QByteArray l_wholeBytes(l_whole.GetBuffer(), int(l_whole.GetWriteIndex()));

        const MemStream l_fitted = l_message(quint32(l_whole.GetWriteIndex()) - quint32(beyondFrame));
        const QByteArray l_fittedBytes(l_fitted.GetBuffer(), int(l_fitted.GetWriteIndex()));
        // Equal bytes mean that the message was sent whole. This holds only because the names, and
        // so the compressed bytes, come out the same at both calls.
        QCOMPARE(l_fittedBytes == l_wholeBytes, whole);
        // The frame was the whole length less beyondFrame, so this says that the fitted message
        // stays within its frame in both rows, cut or not.
        QVERIFY(l_fittedBytes.size() + beyondFrame <= l_wholeBytes.size());
    }

    void SearchAnswerKeepsTheFirstFilesThatFit_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<quint32>("frame");
        // The record whose name is too long to be written; -1: none.
        QTest::addColumn<int>("unwritable");
        // The files the message holds, the first ones; -1: no message.
        QTest::addColumn<int>("kept");
        QTest::newRow("all fit") << 8 << kWholeFrame << -1 << 8;
        // Eight names take about 8 KB and four about 4 KB, both over 2,500 bytes; two take about 2
        // KB and fit.
        QTest::newRow("halved to two") << 8 << 2500u << -1 << 2;
        QTest::newRow("halved to one") << 8 << 1500u << -1 << 1;
        // One name alone is about a kilobyte, over 800 bytes. A search answer without files is not
        // sent, so the result is no message.
        QTest::newRow("not even one fits") << 8 << 800u << -1 << -1;
        // The files after the unwritable one are left out too: with index 2 unwritable, files 0
        // and 1 are sent and file 3 is not, although its name could be written.
        QTest::newRow("the third is unwritable") << 4 << kWholeFrame << 2 << 2;
        QTest::newRow("the second is unwritable") << 4 << kWholeFrame << 1 << 1;
        QTest::newRow("the first is unwritable") << 4 << kWholeFrame << 0 << -1;
    }

    void SearchAnswerKeepsTheFirstFilesThatFit()
    {
        QFETCH(int, records);
        QFETCH(quint32, frame);
        QFETCH(int, unwritable);
        QFETCH(int, kept);
        ShareAnswerMessages::SearchAnswer l_answer;
        l_answer.m_ownName = "alice";
        for (int l_index = 0; l_index < records; ++l_index)
            l_answer.m_records.emplace_back(
                Name(l_index, l_index == unwritable ? kUnwritableNameBytes : kRandomNameBytes), 1);

        const MemStream l_message = ShareAnswerMessages::SearchAnswerMessage(l_answer, frame);
        if (kept < 0) {
            QCOMPARE(l_message.GetWriteIndex(), qint64(0));
            return;
        }
        MemStream l_body;
        // Open is given the row's frame here, so this also checks that the cut message is no
        // longer than the frame.
        QVERIFY(Open(l_message, 9, l_body, frame));
        std::string l_name;
        quint32 l_token = 0;
        quint32 l_count = 0;
        // Own name, token and count come before the records and must be read in this order to
        // reach them.
        QVERIFY(l_body.Read(l_name) && l_body.Read(l_token) && l_body.Read(l_count));
        QCOMPARE(int(l_count), kept);
        // The records are compared by position, so an answer with the right number of files but
        // not the first ones fails.
        for (int l_index = 0; l_index < kept; ++l_index) {
            FileInfo l_record;
            QVERIFY(l_body.Read(l_record));
            QVERIFY(l_record.m_fileName == l_answer.m_records[size_t(l_index)].m_fileName);
        }
    }

    void ShareListIsCutToTheFrame_data()
    {
        // The files of each folder, named in random bytes.
        QTest::addColumn<QVector<int>>("folders");
        QTest::addColumn<quint32>("frame");
        // The files of each folder the message holds; empty for no message.
        QTest::addColumn<QVector<int>>("read");
        QTest::addColumn<int>("written");
        QTest::addColumn<bool>("cut");
        // The folder in the middle has no files and must still be listed: an uncut share list
        // shows empty folders.
        QTest::newRow("whole") << QVector<int>{2, 0, 3} << kWholeFrame << QVector<int>{2, 0, 3} << 5 << false;
        // Of eight files, two fit as in the search answer. The total stays 8 while the number
        // written is 2.
        QTest::newRow("halved, the last files first") << QVector<int>{8} << 2500u << QVector<int>{2} << 2 << true;
        QTest::newRow("a folder the budget does not reach is left out")
            << QVector<int>{4, 4} << 5000u << QVector<int>{4} << 4 << true;
        // Four bytes leave no room for a body, so there is no message. The cut is still reported,
        // with 0 files written of 2.
        QTest::newRow("not even an empty list fits") << QVector<int>{2} << 4u << QVector<int>{} << 0 << true;
    }

    void ShareListIsCutToTheFrame()
    {
        QFETCH(QVector<int>, folders);
        QFETCH(quint32, frame);
        QFETCH(QVector<int>, read);
        QFETCH(int, written);
        QFETCH(bool, cut);
        FileInfoMap l_folders;
        int l_total = 0;
        for (int l_folder = 0; l_folder < folders.size(); ++l_folder) {
            // Asking the map for the folder creates it, so a folder with 0 files is in the list
            // too. The numbers start at 1000 * l_folder, so file 2 of folder 1 is number 1002 and
            // no name repeats across folders.
            std::set<FileInfo>& l_files = l_folders["\\folder" + std::to_string(l_folder)];
            for (int l_index = 0; l_index < folders[l_folder]; ++l_index)
                l_files.emplace(Name(1000 * l_folder + l_index, kRandomNameBytes), 1);
            l_total += folders[l_folder];
        }

        ShareAnswerMessages::Cut l_cut;
        const MemStream l_message = ShareAnswerMessages::ShareListMessage(l_folders, l_cut, frame);
        // These are checked before the return for rows without a message, because the caller must
        // learn what was cut in that case as well.
        QCOMPARE(int(l_cut.m_total), l_total);
        QCOMPARE(int(l_cut.m_written), written);
        QCOMPARE(l_cut.m_cut, cut);
        if (read.isEmpty()) {
            QCOMPARE(l_message.GetWriteIndex(), qint64(0));
            return;
        }
        MemStream l_body;
        QVERIFY(Open(l_message, 5, l_body, frame));
        FileInfoMap l_share;
        QVERIFY(l_body.Read(l_share));
        QCOMPARE(int(l_share.size()), read.size());
        int l_folder = 0;
        // The map gives the folders back in the order of their names, "\folder0" before
        // "\folder1", which is the order of the row's numbers while there are at most ten folders.
        for (const auto& l_entry : l_share) {
            // With the size known to be no more than the source folder holds, std::equal below can
            // walk the source from its beginning without passing its end.
            QCOMPARE(int(l_entry.second.size()), read[l_folder]);
            // The first files of the folder.
            QVERIFY(std::equal(l_entry.second.begin(), l_entry.second.end(), l_folders[l_entry.first].begin()));
            ++l_folder;
        }
    }

    void ShareListHoldsAtMostTheFoldersAPeerReads()
    {
        FileInfoMap l_folders;
        // One folder more than the limit of 131,072, all without files. Their names are seven
        // bytes each, under a megabyte together, so the number of folders cuts the list and not
        // the frame.
        for (int l_index = 0; l_index < 131073; ++l_index)
            l_folders[Name(l_index, 0)];
        ShareAnswerMessages::Cut l_cut;
        const MemStream l_message = ShareAnswerMessages::ShareListMessage(l_folders, l_cut);
        QVERIFY(l_cut.m_cut);
        MemStream l_body;
        QVERIFY(Open(l_message, 5, l_body));
        FileInfoMap l_share;
        QVERIFY(l_body.Read(l_share));
        QCOMPARE(l_share.size(), size_t(131072));
        // The folder left out is the last by name, number 131072.
        QVERIFY(l_share.count(Name(131072, 0)) == 0);
    }

    void FolderContentsAreCutToTheFrame_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("nameBytes");
        QTest::addColumn<quint32>("frame");
        // The files the message holds, the first ones; -1: no message.
        QTest::addColumn<int>("kept");
        QTest::newRow("whole") << 3 << kRandomNameBytes << kWholeFrame << 3;
        // Names of seven bytes keep this far from the frame, so only the number of files cuts it.
        QTest::newRow("more than a peer reads") << 131073 << 0 << kWholeFrame << 131072;
        QTest::newRow("halved to two") << 8 << kRandomNameBytes << 2500u << 2;
        // Unlike a search answer, which is not sent without files, a folder that can't show even
        // one file within the frame is answered with none.
        QTest::newRow("not even one fits: answered empty") << 8 << kRandomNameBytes << 800u << 0;
        QTest::newRow("not even an empty folder fits") << 8 << kRandomNameBytes << 20u << -1;
    }

    void FolderContentsAreCutToTheFrame()
    {
        QFETCH(int, files);
        QFETCH(int, nameBytes);
        QFETCH(quint32, frame);
        QFETCH(int, kept);
        SharedFolderInfo l_contents = Contents(files, nameBytes);
        const QString l_folder = QStringLiteral("\\music\\live");

        const MemStream l_message = ShareAnswerMessages::FolderContentsMessage(41, l_folder, l_contents, frame);
        if (kept < 0) {
            QCOMPARE(l_message.GetWriteIndex(), qint64(0));
            return;
        }
        MemStream l_body;
        QVERIFY(Open(l_message, 37, l_body, frame));
        // The body holds the request's number, the folder's name, the number of folders, the name
        // again and then the files. The folder count is 1 because one request names one folder.
        quint32 l_req = 0;
        QString l_named;
        quint32 l_folders = 0;
        QString l_again;
        SharedFolderInfo l_read;
        QVERIFY(l_body.Read(l_req) && l_body.Read(l_named) && l_body.Read(l_folders) && l_body.Read(l_again) &&
                l_body.Read(l_read));
        QCOMPARE(l_req, 41u);
        QCOMPARE(l_named, l_folder);
        QCOMPARE(l_folders, 1u);
        QCOMPARE(l_again, l_folder);
        QCOMPARE(int(l_read.m_files.size()), kept);
        // The first files: the last go first.
        QVERIFY(l_read.m_files == Contents(kept, nameBytes).m_files);
    }

    // The folder's files written (and compressed) once make every answer about it read as the records'
    // would, whatever the number and however the frame cuts it; none is longer than its frame.
    void WrittenFilesMakeTheSameMessage_data() { FolderContentsAreCutToTheFrame_data(); }

    void WrittenFilesMakeTheSameMessage()
    {
        QFETCH(int, files);
        QFETCH(int, nameBytes);
        QFETCH(quint32, frame);
        const QString l_folder = QStringLiteral("\\music\\live");
        SharedFolderInfo l_written = Contents(files, nameBytes);
        const ShareAnswerMessages::FolderFiles l_files = ShareAnswerMessages::WriteFolderFiles(l_written);
        QCOMPARE(l_files.m_count, std::min<size_t>(size_t(files), 131072));
        // Two request numbers are answered from the same written files: the first answer must
        // leave them fit for the second.
        for (const quint32 l_req : {41u, 42u}) {
            SharedFolderInfo l_contents = Contents(files, nameBytes);
            const MemStream l_expected = ShareAnswerMessages::FolderContentsMessage(l_req, l_folder, l_contents, frame);
            const MemStream l_made = ShareAnswerMessages::FolderContentsMessage(l_req, l_folder, l_files, frame);
            // Both ways must agree on whether there is a message at all before their contents can
            // be compared.
            QCOMPARE(l_made.GetWriteIndex() > 0, l_expected.GetWriteIndex() > 0);
            if (l_expected.GetWriteIndex() == 0)
                continue;
            MemStream l_madeBody;
            MemStream l_expectedBody;
            QVERIFY(Open(l_made, 37, l_madeBody, frame));
            QVERIFY(Open(l_expected, 37, l_expectedBody, frame));
            // The inflated bodies are compared and not the messages, since the two ways may
            // compress the same body into different bytes.
            QCOMPARE(QByteArray(l_madeBody.GetBuffer(), int(l_madeBody.GetWriteIndex())),
                     QByteArray(l_expectedBody.GetBuffer(), int(l_expectedBody.GetWriteIndex())));
        }
    }

    void AHeadBeforeATailCompressedOnce_data()
    {
        QTest::addColumn<int>("headBytes");
        QTest::addColumn<bool>("built");
        QTest::newRow("a request's head") << 40 << true;
        QTest::newRow("an empty head") << 0 << true;
        QTest::newRow("the longest stored head") << int(CompressedBody::kMaxHead) << true;
        QTest::newRow("one past it") << int(CompressedBody::kMaxHead) + 1 << false;
    }

    // One tail compressed once follows two heads: each message inflates to its head and the tail
    // (zlib checks the whole stream's checksum); a head too long for one stored block is refused.
    void AHeadBeforeATailCompressedOnce()
    {
        QFETCH(int, headBytes);
        QFETCH(bool, built);
        QByteArray l_tailBytes;
        // The numbers run through all 1,000 values and then repeat (0, 919, 838 and so on), so the
        // 5,000 pieces are the same text five times and compress well.
        for (int l_index = 0; l_index < 5000; ++l_index)
            l_tailBytes += "file " + QByteArray::number(l_index * 7919 % 1000) + ".mp3;";
        CompressedBody::Tail l_tail;
        QVERIFY(CompressedBody::CompressTail(l_tailBytes, l_tail));
        // Shows that the tail is really compressed and not only wrapped.
        QVERIFY(l_tail.m_deflated.size() < l_tailBytes.size() / 2);
        // Two heads with different bytes use one tail. A tail changed by the first message, or a
        // checksum that fits only the first head, would fail at the second.
        for (const char l_fill : {'a', 'b'}) {
            MemStream l_head;
            const QByteArray l_headBytes(headBytes, l_fill);
            l_head.WriteBuffer(l_headBytes.constData(), size_t(l_headBytes.size()));
            MemStream l_message;
            QCOMPARE(CompressedBody::BuildWithTail(37, l_head, l_tail, l_message), built);
            if (!built) {
                QCOMPARE(l_message.GetWriteIndex(), qint64(0));
                continue;
            }
            MemStream l_body;
            QVERIFY(Open(l_message, 37, l_body));
            QCOMPARE(QByteArray(l_body.GetBuffer(), int(l_body.GetWriteIndex())), l_headBytes + l_tailBytes);
        }
        CompressedBody::Tail l_empty;
        // An empty tail is refused when it is compressed, and a message can't be built with the
        // tail that this leaves behind either.
        QVERIFY(!CompressedBody::CompressTail(QByteArray(), l_empty));
        MemStream l_message;
        QVERIFY(!CompressedBody::BuildWithTail(37, MemStream(), l_empty, l_message));
    }
};

// Runs the class under a QCoreApplication, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestShareAnswerMessages)
#include "tst_ShareAnswerMessages.moc"
