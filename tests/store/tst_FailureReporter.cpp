#include "store/base/Clock.h"
#include "store/FailureReporter.h"

#include <QSignalSpy>
#include <QtTest>

// What the user hears of files that cannot be written: a failing save at once and then once a
// minute while it keeps failing, a file that takes no line once; what is unwritten at the end.
class TestFailureReporter final : public QObject
{
    Q_OBJECT

private slots:
    void init() { Clock::Set(QDateTime(QDate(2026, 3, 5), QTime(14, 0))); }
    void cleanup() { Clock::Set(QDateTime()); }

    void AFailingSaveIsToldAtMostOnceAMinute()
    {
        FailureReporter l_reporter;
        QCOMPARE(failureReporter, &l_reporter);
        QSignalSpy l_notices(&l_reporter, &FailureReporter::Notice);
        l_reporter.SaveFailed("/home/a/.Quillfen", "Cannot save /home/a/.Quillfen (No space left on device)");
        QCOMPARE(l_notices.size(), 1);
        QVERIFY(l_notices.at(0).at(0).toString().contains("Cannot save /home/a/.Quillfen (No space left on device)"));

        for (int l_retry = 0; l_retry < 5; ++l_retry) {
            Clock::Advance(10000);
            l_reporter.SaveFailed("/home/a/.Quillfen", "Cannot save /home/a/.Quillfen (No space left on device)");
        }
        QCOMPARE(l_notices.size(), 1);
        Clock::Advance(10000);
        l_reporter.SaveFailed("/home/a/.Quillfen", "Cannot save /home/a/.Quillfen (Too many open files)");
        QCOMPARE(l_notices.size(), 2);
        QVERIFY(l_notices.at(1).at(0).toString().contains("Too many open files"));
        // The minute counts from that notice, not from the first.
        Clock::Advance(10000);
        l_reporter.SaveFailed("/home/a/.Quillfen", "Cannot save /home/a/.Quillfen (Too many open files)");
        QCOMPARE(l_notices.size(), 2);
        QCOMPARE(l_reporter.Unwritten(), QStringList{"Cannot save /home/a/.Quillfen (Too many open files)"});

        // Saved at last: said once, and the next failure is news again.
        QSignalSpy l_recovered(&l_reporter, &FailureReporter::Recovered);
        l_reporter.SaveSucceeded("/home/a/.Quillfen");
        l_reporter.SaveSucceeded("/home/a/.Quillfen");
        QCOMPARE(l_recovered.size(), 1);
        QCOMPARE(l_recovered.at(0).at(0).toString(), QString("Your changes are saved now (/home/a/.Quillfen)."));
        QVERIFY(!l_reporter.IsSaveFailing("/home/a/.Quillfen"));
        QCOMPARE(l_reporter.Unwritten(), QStringList());
        Clock::Advance(1000);
        l_reporter.SaveFailed("/home/a/.Quillfen", "Cannot save /home/a/.Quillfen (Permission denied)");
        QCOMPARE(l_notices.size(), 3);
    }

    void AFileThatTakesNoLineIsToldOnce()
    {
        FailureReporter l_reporter;
        QSignalSpy l_notices(&l_reporter, &FailureReporter::Notice);
        l_reporter.WriteFailed("/logs/bob.log", "Permission denied");
        l_reporter.WriteFailed("/logs/bob.log", "Permission denied");
        l_reporter.WriteFailed("/logs/carol.log", "No space left on device");
        QCOMPARE(l_notices.size(), 2);
        QCOMPARE(l_reporter.Unwritten(), QStringList({"Cannot write to /logs/bob.log (Permission denied)",
                                                      "Cannot write to /logs/carol.log (No space left on device)"}));
    }

    // A file that takes its held lines is told, with what the holding bound cost it; failing again
    // later is news again.
    void AFileThatRecoversIsToldAgainWhenItFailsAgain()
    {
        FailureReporter l_reporter;
        QSignalSpy l_notices(&l_reporter, &FailureReporter::Notice);
        l_reporter.WriteFailed("/logs/bob.log", "No space left on device");
        l_reporter.WritesRecovered({{"/logs/bob.log", 3}});
        QCOMPARE(l_reporter.Unwritten(), QStringList({"3 lines meant for /logs/bob.log were lost"}));
        l_reporter.WriteFailed("/logs/bob.log", "No space left on device");
        QCOMPARE(l_notices.size(), 3);
        QCOMPARE(l_notices.at(1).at(0).toString(),
                 QString("/logs/bob.log is written again; 3 of the lines kept were too many to keep and "
                         "are lost."));
        QCOMPARE(l_reporter.Unwritten(), QStringList({"Cannot write to /logs/bob.log (No space left on device)",
                                                      "3 lines meant for /logs/bob.log were lost"}));
    }
};

QTEST_GUILESS_MAIN(TestFailureReporter)
#include "tst_FailureReporter.moc"
