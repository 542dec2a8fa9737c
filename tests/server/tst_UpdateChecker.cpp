/*
 * Checks the update check in two ways: the parser alone on byte strings, and the whole path from
 * login through an HTTP request to the signal that announces a newer build. The web host is taken
 * from an environment variable, which each test points at a server on this machine before the
 * checker is used. The same variable decides which host an offer's download link may name, so the
 * served files carry the loopback address as their base. Refused offers show only as a missing
 * signal, which is why those tests wait for the reply to finish before counting.
 */
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "server/UpdateChecker.h"
#include "store/base/RunState.h"
#include "store/Settings.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

// The update check against a loopback web host serving the version file.
class TestUpdateChecker final : public QObject
{
    Q_OBJECT

private:
    // Read by the web host's handler when a request arrives, so a test can fill it after init()
    // has started the server.
    QByteArray m_file;
    std::unique_ptr<TestHttpServer> mp_webHost;

    // Runs one check and waits until its answer has been handled.
    void RunCheck(UpdateChecker& io_checker)
    {
        io_checker.OnConnectedToServer();
        // The reply is a child of the checker, which is how it is reached from outside. It is
        // looked up before the event loop runs again, so its finished signal cannot be missed.
        QNetworkReply* lp_reply = io_checker.findChild<QNetworkReply*>();
        QVERIFY(lp_reply != nullptr);
        QSignalSpy l_finished(lp_reply, &QNetworkReply::finished);
        QVERIFY(l_finished.wait(TestSupport::kSlowMachineWaitMs));
    }

private slots:
    void init()
    {
        ServerFixture::ResetStore();
        m_file.clear();
        mp_webHost.reset(new TestHttpServer([this](const HttpRequest& i_request) {
            // Even the error page carries the offer: only a 200 answer may be read.
            HttpResponse l_response;
            l_response.body = m_file;
            // The served path must match exactly; anything in front of it in the web host variable
            // leads to the 404.
            if (i_request.path != UpdateChecker::kVersionFilePath)
                l_response.status = 404;
            return l_response;
        }));
        QVERIFY(mp_webHost->Start());
        qputenv("QUILLFEN_WEB_HOST", mp_webHost->Address().toLatin1());
    }

    void cleanup()
    {
        mp_webHost.reset();
        // Leaves the variable on a loopback port where no server is expected, so a later check
        // stays on this machine.
        qputenv("QUILLFEN_WEB_HOST", "127.0.0.1:9");
    }

    void ReadOffer_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qint64>("skip");
        QTest::addColumn<QString>("link");  // empty: nothing offered
        QTest::addColumn<QStringList>("description");

        // Line by line: build number, base link, file stem, then any number of description lines.
        // The link is put together as base, "/Linux/", stem and "-64bit.tgz".
        const QByteArray l_head = "20130201\nhttp://www.quillfen.net/files\nQuillfenQT-0.2\n";
        const QString l_link = "http://www.quillfen.net/files/Linux/QuillfenQT-0.2-64bit.tgz";
        // The empty line in the middle is kept and the markup is passed on as plain text.
        QTest::newRow("newer build") << l_head + "First change\n\n<b>Third</b>\n"
                                     << qint64(0) << l_link << QStringList{"First change", "", "<b>Third</b>"};
        QTest::newRow("CR LF trimmed") << QByteArray("20130201\r\nhttp://www.quillfen.net/files\r\nQuillfenQT-0.2\r\n"
                                                     "  Notes  \r\n")
                                       << qint64(0) << l_link << QStringList{"Notes"};
        // Only lines closed by a line feed count, so a line that may have been cut off is not
        // shown.
        QTest::newRow("last line without line feed")
            << l_head + "Shown\nNot shown" << qint64(0) << l_link << QStringList{"Shown"};
        // The first line, with its line feed, is nine bytes long, so mid(9) continues with the
        // base link. What follows the NUL is dropped and the number still reads as 20130201.
        QTest::newRow("NUL cuts a line") << QByteArray("20130201") + QByteArray(1, '\0') + "garbage\n" + l_head.mid(9)
                                         << qint64(0) << l_link << QStringList();
        // The host is compared without regard to case, but the link keeps the spelling of the
        // file.
        QTest::newRow("https on the maker's host")
            << QByteArray("20130201\nhttps://WWW.quillfen.net/files\nQuillfenQT-0.2\n") << qint64(0)
            << "https://WWW.quillfen.net/files/Linux/QuillfenQT-0.2-64bit.tgz" << QStringList();
        // The skipped number is one below the offered one; skipping covers builds up to that
        // number, not later ones.
        QTest::newRow("skipped build offered again when newer")
            << l_head << qint64(20130131) << l_link << QStringList();
        // Equal is not newer: the build that is running must not be offered to itself.
        QTest::newRow("running build") << QByteArray::number(g_currentVersion) + "\nhttp://www.quillfen.net/f\ns\n"
                                       << qint64(0) << "" << QStringList();
        QTest::newRow("older build") << QByteArray("20120101\nhttp://www.quillfen.net/f\ns\n") << qint64(0) << ""
                                     << QStringList();
        QTest::newRow("skipped build") << l_head << qint64(20130201) << "" << QStringList();
        QTest::newRow("only the build line") << QByteArray("20130201\n") << qint64(0) << "" << QStringList();
        // Lines are trimmed before they are tested, so two spaces count as no base link; the
        // carriage return in the next row likewise leaves no stem.
        QTest::newRow("blank base") << QByteArray("20130201\n  \nstem\n") << qint64(0) << "" << QStringList();
        QTest::newRow("blank stem") << QByteArray("20130201\nhttp://www.quillfen.net/f\n\r\n") << qint64(0) << ""
                                    << QStringList();
        QTest::newRow("error page") << QByteArray("<html>Not Found</html>\n") << qint64(0) << "" << QStringList();
        QTest::newRow("empty file") << QByteArray() << qint64(0) << "" << QStringList();
        QTest::newRow("other host") << QByteArray("20130201\nhttp://downloads.example/files\nstem\n") << qint64(0) << ""
                                    << QStringList();
        // Comparing only the beginning of the host would let this one through.
        QTest::newRow("host with the maker's name in front")
            << QByteArray("20130201\nhttp://www.quillfen.net.example/f\nstem\n") << qint64(0) << "" << QStringList();
        // The host is the right one here; the user name in front of it is reason enough to refuse
        // the link.
        QTest::newRow("user name before the host")
            << QByteArray("20130201\nhttp://evil.example@www.quillfen.net/f\nstem\n") << qint64(0) << ""
            << QStringList();
        QTest::newRow("not http") << QByteArray("20130201\nftp://www.quillfen.net/f\nstem\n") << qint64(0) << ""
                                  << QStringList();
        // The expected host appears in the text, but the scheme is neither http nor https.
        QTest::newRow("script") << QByteArray("20130201\njavascript:alert(1)//www.quillfen.net\nstem\n") << qint64(0)
                                << "" << QStringList();
        // The head alone would be a valid offer. The padding brings the file past the limit, and
        // the whole file is refused instead of being read up to the limit.
        QTest::newRow("over the cap") << l_head + QByteArray(UpdateChecker::kMaxVersionFileBytes, 'x') + "\n"
                                      << qint64(0) << "" << QStringList();
    }

    void ReadOffer()
    {
        QFETCH(QByteArray, file);
        QFETCH(qint64, skip);
        QFETCH(QString, link);
        QFETCH(QStringList, description);
        // Replaces the loopback address from init(), because the rows name this host and a link to
        // any other is refused.
        qputenv("QUILLFEN_WEB_HOST", "www.quillfen.net");
        UpdateChecker::Offer l_offer;
        QCOMPARE(UpdateChecker::ReadOffer(file, g_currentVersion, skip, l_offer), !link.isEmpty());
        // A refused file leaves nothing in the offer worth comparing.
        if (link.isEmpty())
            return;
        QCOMPARE(l_offer.version, qint64(20130201));
        QCOMPARE(l_offer.downloadLink, link);
        QCOMPARE(l_offer.description, description);
    }

    void NewerBuildIsAnnouncedOncePerRun()
    {
        // Host and port equal those in the variable, which makes a loopback link acceptable for
        // this run.
        const QString l_base = "http://" + mp_webHost->Address() + "/files";
        m_file = "20130201\r\n" + l_base.toLatin1() + "\r\nQuillfenQT-0.2\r\nFaster searches\r\n";
        UpdateChecker l_checker;
        QSignalSpy l_newVersion(&l_checker, &UpdateChecker::NewVersion);
        RunCheck(l_checker);
        QCOMPARE(l_newVersion.count(), 1);
        QCOMPARE(l_newVersion[0][0].toLongLong(), qint64(20130201));
        QCOMPARE(l_newVersion[0][1].toString(), l_base + "/Linux/QuillfenQT-0.2-64bit.tgz");
        QCOMPARE(l_newVersion[0][2].toStringList(), QStringList{"Faster searches"});

        // The second and third logins of the run ask nothing.
        l_checker.OnConnectedToServer();
        l_checker.OnConnectedToServer();
        QCOMPARE(mp_webHost->RequestCount(UpdateChecker::kVersionFilePath), 1);
        QCOMPARE(l_newVersion.count(), 1);
    }

    void SkippedBuildIsNotAnnounced()
    {
        m_file = "20130201\nhttp://" + mp_webHost->Address().toLatin1() + "/files\nQuillfenQT-0.2\n";
        // Stored as text, while the parser compares numbers.
        Settings::Write("skip_version", Value("20130201"));
        UpdateChecker l_checker;
        QSignalSpy l_newVersion(&l_checker, &UpdateChecker::NewVersion);
        RunCheck(l_checker);
        // The request is still sent: the skipped number can only be compared once the file has
        // named its build.
        QCOMPARE(mp_webHost->RequestCount(UpdateChecker::kVersionFilePath), 1);
        QCOMPARE(l_newVersion.count(), 0);
    }

    void OversizedAnswerIsRefused()
    {
        m_file = "20130201\nhttp://" + mp_webHost->Address().toLatin1() + "/files\nQuillfenQT-0.2\n";
        // The part in front is a complete newer offer, so only the size can explain that no signal
        // comes.
        m_file += QByteArray(UpdateChecker::kMaxVersionFileBytes, 'x') + "\n";
        UpdateChecker l_checker;
        QSignalSpy l_newVersion(&l_checker, &UpdateChecker::NewVersion);
        RunCheck(l_checker);
        QCOMPARE(l_newVersion.count(), 0);
    }

    void ErrorStatusIsIgnored()
    {
        m_file = "20130201\nhttp://" + mp_webHost->Address().toLatin1() + "/files\nQuillfenQT-0.2\n";
        // The version path is appended to this value, so the request asks for a path under
        // /missing and gets status 404 with a valid offer as its body.
        qputenv("QUILLFEN_WEB_HOST", (mp_webHost->Address() + "/missing").toLatin1());
        UpdateChecker l_checker;
        QSignalSpy l_newVersion(&l_checker, &UpdateChecker::NewVersion);
        RunCheck(l_checker);
        QCOMPARE(l_newVersion.count(), 0);
    }

    // An answer that ends in the middle must end the check and let its reply go, even where the
    // network layer itself would wait for ever (a chunk followed by other bytes, then the close).
    void AnswerCutShortEndsTheCheck_data()
    {
        QTest::addColumn<QByteArray>("answer");
        const QByteArray l_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // A chunk of five bytes, then other bytes where its end should be (what a fuzzer found).
        static const char kGarbled[] = "5\r\n20\0\0\0\0\0\0\0\xc9"
                                       "26";
        // The bytes contain NULs, so the length is given explicitly, less the terminator of the
        // literal. The literal is split before "26" because a hex escape would take those digits
        // in as well.
        QTest::newRow("chunk ended by other bytes") << l_head + QByteArray(kGarbled, sizeof(kGarbled) - 1);
        // The chunk itself is complete, but the chunk of size 0 that marks the end of the answer
        // is missing.
        QTest::newRow("last chunk never comes") << l_head + "5\r\n20261\r\n";
    }

    void AnswerCutShortEndsTheCheck()
    {
        QFETCH(QByteArray, answer);
        // Sends the same bytes whatever is asked. It is declared before the checker and so is
        // destroyed after it.
        const TestSupport::RawHttpServer l_webHost([answer](const std::string&) { return answer.toStdString(); });
        qputenv("QUILLFEN_WEB_HOST", QByteArray::fromStdString(l_webHost.Address()));
        UpdateChecker l_checker;
        // Keeps the wait short where only the timeout can end the transfer.
        l_checker.SetTransferTimeout(300);
        QSignalSpy l_newVersion(&l_checker, &UpdateChecker::NewVersion);
        RunCheck(l_checker);
        // Deletion may come only after the finished signal, when the event loop runs again, so
        // this polls until the child is gone.
        QTRY_VERIFY_WITH_TIMEOUT(l_checker.findChild<QNetworkReply*>() == nullptr, TestSupport::kSlowMachineWaitMs);
        QCOMPARE(l_newVersion.count(), 0);
    }

    void UnreachableHostIsQuiet()
    {
        qputenv("QUILLFEN_WEB_HOST", "127.0.0.1:9");
        UpdateChecker l_checker;
        QSignalSpy l_newVersion(&l_checker, &UpdateChecker::NewVersion);
        // A refused connection also finishes its reply, with an error, so the wait inside works
        // without a server.
        RunCheck(l_checker);
        QCOMPARE(l_newVersion.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_UpdateChecker.moc"
