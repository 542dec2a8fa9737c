/*
 * Feeds hand-made answers to the page that shows another user's information and checks its counts,
 * its text and above all which pictures it decodes. Answers arrive as signals of the global
 * peerMessenger, so Answer() and AnswerOnly() emit UserInfoReceived for "lea", the name init()
 * gives the page. The picture is decoded apart from the description and lands in the text document
 * as an image resource, which ShownPicture() reads back; tests therefore wait for the decoding to
 * end or poll that resource. The helpers in front build the pictures, some of them announcing far
 * more pixels than they hold.
 */
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QTextBrowser>
#include <QtMath>
#include <QtTest>

#include "tests/support/LogRecorder.h"
#include "tests/ui/users/UsersFixture.h"
#include "ui/users/UserInfoForm.h"
#include "ui_UserInfoForm.h"

namespace {

QByteArray Png(int i_width, int i_height)
{
    QImage l_image(i_width, i_height, QImage::Format_RGB32);
    // QImage leaves the pixels of a new image uninitialised, so they are filled before saving.
    l_image.fill(Qt::darkCyan);
    QByteArray l_bytes;
    QBuffer l_buffer(&l_bytes);
    l_buffer.open(QIODevice::WriteOnly);
    l_image.save(&l_buffer, "PNG");
    return l_bytes;
}

// A well-formed PNG header announcing 100000 x 100000 pixels, with a few bytes of image data.
const QByteArray kHugeAnnouncedPng = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d49484452000186a0000186a0080200000027309c9f0000000b49444154789c6360800100000a00017f8074"
    "5e");

// A GIF of one frame of one pixel, with its logical screen and the frame's place as given.
QByteArray Gif(quint16 i_screenWidth, quint16 i_screenHeight, quint16 i_left, quint16 i_top)
{
    QByteArray l_bytes("GIF89a");
    // GIF numbers are stored low byte first: 4096 (0x1000) becomes 00 10.
    auto l_put16 = [&l_bytes](quint16 i_value) {
        l_bytes.append(static_cast<char>(i_value & 0xff));
        l_bytes.append(static_cast<char>(i_value >> 8));
    };
    l_put16(i_screenWidth);
    l_put16(i_screenHeight);
    // A global colour table of two entries, then a comment extension before the frame.
    l_bytes.append(QByteArray::fromHex("800000"
                                       "ff0000"
                                       "0000ff"
                                       "21fe02686900"));
    l_bytes.append(',');
    l_put16(i_left);
    l_put16(i_top);
    // The frame's width and height stay at one pixel however large the screen is, so the file
    // stays tiny while its canvas grows.
    l_put16(1);
    l_put16(1);
    l_bytes.append(QByteArray::fromHex("00"
                                       "02024401"
                                       "00"
                                       "3b"));
    return l_bytes;
}

// A small JPEG whose frame header is made to announce other dimensions.
QByteArray JpegAnnouncing(quint16 i_width, quint16 i_height)
{
    // The real image is always 8 x 8; only the numbers in its header change. With 8 and 8 as
    // arguments the same values are written back and the picture stays whole.
    QImage l_image(8, 8, QImage::Format_RGB32);
    l_image.fill(Qt::red);
    QByteArray l_bytes;
    QBuffer l_buffer(&l_bytes);
    l_buffer.open(QIODevice::WriteOnly);
    l_image.save(&l_buffer, "JPEG");
    // ff c0 marks the frame header of a baseline JPEG, and the offsets below count from that
    // marker.
    const int l_frame = l_bytes.indexOf(QByteArray::fromHex("ffc0"));
    // Without the marker there is nothing to patch, and the result is empty.
    if (l_frame < 0)
        return QByteArray();
    // JPEG stores the height before the width and the high byte first, the reverse of GIF: 20000
    // (0x4E20) becomes 4e 20.
    l_bytes[l_frame + 5] = static_cast<char>(i_height >> 8);
    l_bytes[l_frame + 6] = static_cast<char>(i_height & 0xff);
    l_bytes[l_frame + 7] = static_cast<char>(i_width >> 8);
    l_bytes[l_frame + 8] = static_cast<char>(i_width & 0xff);
    return l_bytes;
}

}

// Another user's information page: counts, picture within bounds, the description as text.
class TestUserInfoForm final : public QObject
{
    Q_OBJECT

    std::unique_ptr<UsersFixture> mp_fixture;
    std::unique_ptr<UserInfoForm> mp_page;

    // The answer, then the turns of the event loop until its picture is decoded and shown.
    void Answer(const QString& i_description, QByteArray i_picture, bool i_hasPicture, int i_slots = 2)
    {
        AnswerOnly(i_description, i_picture, i_hasPicture, i_slots);
        // A timeout here returns from this helper only: the test is marked as failed, but its
        // remaining lines still run.
        QTRY_VERIFY(!mp_page->IsDecodingPicture());
        QCoreApplication::processEvents();
    }

    // Emits the signal without turning the event loop, for tests that look at the page before the
    // picture is in. The pointer handed out leads into i_picture, a copy that dies when this
    // function returns, so a receiver has to take the bytes while the signal is being delivered.
    // Three queued uploads and a free slot are the same in every answer.
    void AnswerOnly(const QString& i_description, QByteArray i_picture, bool i_hasPicture, int i_slots = 2)
    {
        emit peerMessenger->UserInfoReceived("lea", i_description, i_hasPicture,
                                             i_hasPicture ? i_picture.data() : nullptr, i_picture.size(), i_slots, 3,
                                             true);
    }

    // Null when the document holds no picture under that name, which is how the tests see that one
    // was refused or is not there yet.
    QImage ShownPicture() const
    {
        return mp_page->Form()
            .userInfoText->document()
            ->resource(QTextDocument::ImageResource, QUrl(UserInfoForm::kPictureResource))
            .value<QImage>();
    }

    QString Text() const { return mp_page->Form().userInfoText->toPlainText(); }

private slots:
    void initTestCase() { mp_fixture = std::make_unique<UsersFixture>(); }
    void cleanupTestCase() { mp_fixture.reset(); }

    void init()
    {
        mp_page = std::make_unique<UserInfoForm>(nullptr);
        mp_page->Init("lea");
    }
    void cleanup() { mp_page.reset(); }

    void WaitsUntilTheAnswer()
    {
        QVERIFY(mp_page->IsWaiting());
        QCOMPARE(Text(), QString("Requesting..."));
        // The signal is shared by all users, so the page has to pick its own by name; an answer
        // from "other" leaves it waiting.
        emit peerMessenger->UserInfoReceived("other", "not mine", false, nullptr, 0, 1, 1, true);
        QCOMPARE(Text(), QString("Requesting..."));
    }

    void CountsAndNoInfo()
    {
        Answer(QString(), QByteArray(), false, -4);
        QVERIFY(!mp_page->IsWaiting());
        // The number comes from the other user and is shown as it is, even below zero.
        QCOMPARE(mp_page->Form().uploadSlotsEdit->text(), QString("-4"));
        QCOMPARE(mp_page->Form().queuedUploadsEdit->text(), QString("3"));
        QCOMPARE(mp_page->Form().freeToUploadEdit->text(), QString("Yes"));
        QCOMPARE(Text(), QString("No user info."));
    }

    void PictureScaledIntoTheBox_data()
    {
        QTest::addColumn<QSize>("sent");
        QTest::addColumn<QSize>("shown");
        // Twice as wide as the box allows, so both sides are halved and the shape is kept. The
        // smaller picture in the next row is not enlarged.
        QTest::newRow("1600 x 400") << QSize(1600, 400) << QSize(800, 200);
        QTest::newRow("300 x 300") << QSize(300, 300) << QSize(300, 300);
    }

    void PictureScaledIntoTheBox()
    {
        QFETCH(QSize, sent);
        QFETCH(QSize, shown);
        Answer("hello", Png(sent.width(), sent.height()), true);
        QCOMPARE(ShownPicture().size(), shown);
        QVERIFY(Text().contains("hello"));
    }

    // Only the header is read: the announced size is over the bound, so nothing is allocated for it.
    void APictureAnnouncingHugeDimensionsIsNotDecoded()
    {
        QBuffer l_buffer;
        l_buffer.setData(kHugeAnnouncedPng);
        // Qt itself accepts this header, so the refusal below comes from the page's bound and not
        // from a broken file.
        QCOMPARE(QImageReader(&l_buffer).size(), QSize(100000, 100000));
        Answer("still here", kHugeAnnouncedPng, true);
        QVERIFY(ShownPicture().isNull());
        QVERIFY(Text().contains("still here"));
    }

    // What a decoder would really allocate is bounded, not only what the reader announces: the reader
    // tells a GIF's first frame, of one pixel, while the decoder takes the whole logical screen.
    void PictureOverTheBoundIsRefusedBeforeDecoding_data()
    {
        QTest::addColumn<QByteArray>("picture");
        // The log text expected after the "User Info: " prefix.
        QTest::addColumn<QString>("refused");
        QTest::newRow("GIF screen 65535 x 4096, frame 1 x 1")
            << Gif(65535, 4096, 0, 0) << "Picture of 65535 x 4096 pixels not shown";
        // 25,000,000 pixels, about twice the 4000 x 3000 picture that is shown further down.
        QTest::newRow("GIF screen 5000 x 5000, frame 1 x 1")
            << Gif(5000, 5000, 0, 0) << "Picture of 5000 x 5000 pixels not shown";
        // The frame takes the very last pixel, 65534 + 1 = 65535 across and 4095 + 1 = 4096 down,
        // so it still lies within the screen.
        QTest::newRow("GIF frame 1 x 1 in the far corner of a 65535 x 4096 screen")
            << Gif(65535, 4096, 65534, 4095) << "Picture of 65535 x 4096 pixels not shown";
        QTest::newRow("PNG announcing 100000 x 100000")
            << kHugeAnnouncedPng << "Picture of 100000 x 100000 pixels not shown";
        QTest::newRow("JPEG announcing 20000 x 20000")
            << JpegAnnouncing(20000, 20000) << "Picture of 20000 x 20000 pixels not shown";
    }

    void PictureOverTheBoundIsRefusedBeforeDecoding()
    {
        QFETCH(QByteArray, picture);
        QFETCH(QString, refused);
        LogRecorder l_log;
        SetLogSink(&l_log);
        Answer("still described", picture, true);
        // The line may come only after Answer() has returned, so it is waited for.
        QTRY_VERIFY(!l_log.m_lines.isEmpty());
        // Done before the checks below, since each of them can leave the function early and l_log
        // lives only as long as it.
        SetLogSink(nullptr);
        QVERIFY(ShownPicture().isNull());
        QVERIFY(Text().contains("still described"));
        QVERIFY2(l_log.m_lines.contains("User Info: " + refused), qPrintable(l_log.m_lines.join('\n')));
    }

    void NormalPicturesAreShown_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QSize>("shown");
        // The size shown is that of the screen, 40 x 30, not that of the single pixel placed at 5,
        // 5.
        QTest::newRow("GIF 40 x 30") << Gif(40, 30, 5, 5) << QSize(40, 30);
        QTest::newRow("GIF of one pixel") << Gif(1, 1, 0, 0) << QSize(1, 1);
        QTest::newRow("JPEG 8 x 8") << JpegAnnouncing(8, 8) << QSize(8, 8);
        QTest::newRow("PNG 300 x 200") << Png(300, 200) << QSize(300, 200);
    }

    void NormalPicturesAreShown()
    {
        QFETCH(QByteArray, picture);
        QFETCH(QSize, shown);
        Answer("pictured", picture, true);
        QCOMPARE(ShownPicture().size(), shown);
        QVERIFY(Text().contains("pictured"));
    }

    void AnUndecodablePictureStillShowsTheDescription()
    {
        Answer("words", QByteArray("not a picture at all"), true);
        QVERIFY(ShownPicture().isNull());
        // An exact match works here because there is no picture; an image in the document adds a
        // character of its own to the plain text, so tests with a picture use contains().
        QCOMPARE(Text(), QString("words"));
        QCOMPARE(mp_page->Form().uploadSlotsEdit->text(), QString("2"));
    }

    void OnlyCommonPictureFormatsAreDecoded()
    {
        const QByteArray l_xpm = "/* XPM */\nstatic char* x[] = {\"2 2 1 1\", \"a c #ff0000\", \"aa\", \"aa\"};\n";
        // Qt can read this XPM, so the null result on the next line is the page's own choice of
        // formats and not a missing decoder.
        QVERIFY(!QImage::fromData(l_xpm, "XPM").isNull());
        QVERIFY(UserInfoForm::DecodeBoundedPicture(l_xpm).isNull());
        // The same function does decode a PNG, so it does not simply refuse everything.
        QCOMPARE(UserInfoForm::DecodeBoundedPicture(Png(4, 3)).size(), QSize(4, 3));
    }

    // A frame of one pixel on a logical screen of the given size, without a colour table.
    static QByteArray BareGif(quint16 i_width, quint16 i_height)
    {
        QByteArray l_gif("GIF89a");
        // Width first, then height, each low byte first: 8193 (0x2001) becomes 01 20.
        for (const quint16 l_side : {i_width, i_height}) {
            l_gif += char(l_side & 0xff);
            l_gif += char(l_side >> 8);
        }
        return l_gif + QByteArray::fromHex("000000"
                                           "2c000000000100010000"
                                           "0202440100"
                                           "3b");
    }

    void AGifIsAsLargeAsItsLogicalScreen_data()
    {
        QTest::addColumn<QByteArray>("gif");
        // An empty QSize stands for a refused picture.
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("screen of one pixel") << BareGif(1, 1) << QSize(1, 1);
        // 4100 x 4100 is 16,810,000 pixels, too many in all.
        QTest::newRow("screen over the pixel bound") << BareGif(4100, 4100) << QSize();
        // Only 8193 pixels in all, but one side is too long, so the two bounds are checked apart
        // from each other.
        QTest::newRow("screen over the side bound") << BareGif(8193, 1) << QSize();
    }

    void AGifIsAsLargeAsItsLogicalScreen()
    {
        QFETCH(QByteArray, gif);
        QFETCH(QSize, decoded);
        const QImage l_image = UserInfoForm::DecodeBoundedPicture(gif);
        // A null QImage reports 0 x 0, while QSize() is -1 x -1, so the null case is mapped by
        // hand.
        QCOMPARE(l_image.isNull() ? QSize() : l_image.size(), decoded);
    }

    // The window answers while the picture decodes: the description is there at once, the picture a few
    // turns later. Whether the worker is still decoding when the answer returns is the worker's race,
    // not ours to ask; that nothing is shown before the window's next turn is not.
    void ThePictureIsDecodedOffTheWindowsThread()
    {
        AnswerOnly("at once", Png(1600, 400), true);
        // The event loop has not turned since the answer, so a finished picture could not have
        // been put into the document yet.
        QVERIFY(ShownPicture().isNull());
        QCOMPARE(Text(), QString("at once"));
        QTRY_COMPARE(ShownPicture().size(), QSize(800, 200));
        QVERIFY(Text().contains("at once"));
    }

    // A sender repeating his answer makes us decode one picture at a time, and the last one is shown.
    void OnlyTheLatestPictureIsShown()
    {
        // Each picture has a size of its own, so the size shown at the end tells which answer it
        // came from.
        AnswerOnly("first", Png(40, 30), true);
        AnswerOnly("second", Png(50, 20), true);
        AnswerOnly("third", Png(60, 10), true);
        QTRY_VERIFY(!mp_page->IsDecodingPicture());
        QTRY_COMPARE(ShownPicture().size(), QSize(60, 10));
        QVERIFY(Text().contains("third"));
    }

    // A photograph as large as a camera makes it still leaves the description in view at 1000 x 600.
    void TheDescriptionShowsBelowALargePicture()
    {
        mp_page->resize(1000, 600);
        mp_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(mp_page.get()));
        // 12,000,000 pixels, large but within the bound, so the picture is decoded and scaled
        // down.
        Answer("Hello, I share birdsong.", Png(4000, 3000), true);
        QTRY_VERIFY(!ShownPicture().isNull());
        QTextBrowser* const lp_text = mp_page->Form().userInfoText;
        // The document's height can be a fraction; rounding up keeps an overflow of part of a
        // pixel from passing as a fit.
        const int l_documentHeight = qCeil(lp_text->document()->size().height());
        QVERIFY2(
            l_documentHeight <= lp_text->viewport()->height(),
            qPrintable(
                QString("document %1 px in a view of %2 px").arg(l_documentHeight).arg(lp_text->viewport()->height())));
    }

    void FittedPictureSize_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("fits as it is") << QSize(100, 100) << QSize(600, 400) << QSize(100, 100);
        // A picture may take the full width of the view but only half its height, here 600 x 200,
        // which leaves room for the description.
        QTest::newRow("exactly half the height") << QSize(300, 200) << QSize(600, 400) << QSize(300, 200);
        // One row too many scales by 200/201: 300 becomes 298.5, cut to 298.
        QTest::newRow("one past half the height") << QSize(300, 201) << QSize(600, 400) << QSize(298, 200);
        // Here the width is the limit: 800 to 400 is one half, so 100 becomes 50.
        QTest::newRow("wider than the view") << QSize(800, 100) << QSize(400, 400) << QSize(400, 50);
        // A view without a size still gives a small picture in the same 2:1 shape, not an empty
        // one.
        QTest::newRow("view not laid out") << QSize(800, 400) << QSize(0, 0) << QSize(64, 32);
    }

    void FittedPictureSize()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, view);
        QFETCH(QSize, shown);
        QCOMPARE(UserInfoForm::FittedPictureSize(picture, view), shown);
    }

    void DescriptionIsTextWithLinks()
    {
        // Tags and the ampersand have to come out as typed, while the plain address turns into a
        // link. Plain text cannot show a link, so that part is checked in the HTML.
        Answer("<b>bold</b> & <img src=x>\nsee http://example.com/a", QByteArray(), false);
        QCOMPARE(Text(), QString("<b>bold</b> & <img src=x>\nsee http://example.com/a"));
        QVERIFY(mp_page->Form().userInfoText->toHtml().contains("href=\"http://example.com/a\""));
    }

    void FailureOnlyWhileWaitingForOwnMessagingConnection()
    {
        // Neither signal ends the waiting: the first has the right user but "F", the second has
        // "P" but another user. Both have to match.
        emit peerMessenger->ConnectionToUserFailed("lea", "F");
        emit peerMessenger->ConnectionToUserFailed("other", "P");
        QCOMPARE(Text(), QString("Requesting..."));
        emit peerMessenger->ConnectionToUserFailed("lea", "P");
        QCOMPARE(Text(), QString("A connection could not be successfully formed to the user."));
        // An answer that arrives after the failure still replaces the message.
        Answer("late answer", QByteArray(), false);
        QCOMPARE(Text(), QString("late answer"));
        // The same signal that counted before is ignored now, because the page is no longer
        // waiting and must not lose the description it shows.
        emit peerMessenger->ConnectionToUserFailed("lea", "P");
        QCOMPARE(Text(), QString("late answer"));
    }
};

QTEST_MAIN(TestUserInfoForm)
#include "tst_UserInfoForm.moc"
