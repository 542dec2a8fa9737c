// The reading holds of the queue requests, of the answers waiting for the worker and of those it is
// making, asked as one: a connection waits while any holds it, and any may be gone.
#include <QtTest>

#include "peers/admission/JointReadingHold.h"

#include <QHostAddress>

namespace {

// Holds the reading of one user and says one user has requests waiting.
class OneUserHold final : public ReadingHold
{
public:
    explicit OneUserHold(const QString& i_user)
        : m_user(i_user)
    {}
    // The address is ignored here and in HasWaiting, so an answer depends on the name alone and
    // the test can use one address for every row.
    bool HoldsReading(const QHostAddress&, const QString& i_user) const override { return i_user == m_user; }
    bool HasWaiting(const QHostAddress&, const QString& i_user) const override { return i_user == m_user; }

private:
    QString m_user;
};

}

class TestJointReadingHold final : public QObject
{
    Q_OBJECT

private slots:
    // The first three columns say which holds are set, the fourth whose connection is asked about,
    // the last the answer expected of both questions.
    void EitherHolds_data()
    {
        QTest::addColumn<bool>("queueRequests");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("inMaking");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("held");
        QTest::newRow("the queue requests' hold") << true << true << true << "mallory" << true;
        QTest::newRow("the answers' hold") << true << true << true << "eve" << true;
        QTest::newRow("the answers in making") << true << true << true << "trudy" << true;
        // With every hold set, a name that none of them matches must still be let through.
        QTest::newRow("none") << true << true << true << "bob" << false;
        QTest::newRow("the answers' hold alone") << false << true << false << "eve" << true;
        QTest::newRow("the answers in making alone") << false << false << true << "trudy" << true;
        // Two holds remain, but they match only eve and trudy, so mallory's answer turns false
        // with her own hold gone.
        QTest::newRow("the queue requests' hold gone") << false << true << true << "mallory" << false;
        QTest::newRow("the answers' hold gone") << true << false << true << "eve" << false;
        QTest::newRow("the answers in making gone") << true << true << false << "trudy" << false;
        QTest::newRow("all gone") << false << false << false << "trudy" << false;
    }

    void EitherHolds()
    {
        QFETCH(bool, queueRequests);
        QFETCH(bool, answers);
        QFETCH(bool, inMaking);
        QFETCH(QString, user);
        QFETCH(bool, held);
        // Declared before the joint hold, which is given their addresses, so they are destroyed
        // after it.
        const OneUserHold l_queue(QStringLiteral("mallory"));
        const OneUserHold l_answers(QStringLiteral("eve"));
        const OneUserHold l_inMaking(QStringLiteral("trudy"));
        JointReadingHold l_joint;
        QVERIFY(l_joint.Empty());
        // A null pointer stands for an owner that is gone; the calls below must cope with it.
        l_joint.Set(JointReadingHold::Owner::QueueRequests, queueRequests ? &l_queue : nullptr);
        l_joint.Set(JointReadingHold::Owner::Answers, answers ? &l_answers : nullptr);
        l_joint.Set(JointReadingHold::Owner::AnswersInMaking, inMaking ? &l_inMaking : nullptr);
        // One hold is enough to make this false: in the row with only the answers' hold, Empty()
        // is false although two owners were set to null.
        QCOMPARE(l_joint.Empty(), !queueRequests && !answers && !inMaking);
        const QHostAddress l_address(QStringLiteral("127.0.0.9"));
        QCOMPARE(l_joint.HoldsReading(l_address, user), held);
        // The same expected value serves, since each OneUserHold answers both questions alike.
        QCOMPARE(l_joint.HasWaiting(l_address, user), held);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestJointReadingHold)
#include "tst_JointReadingHold.moc"
