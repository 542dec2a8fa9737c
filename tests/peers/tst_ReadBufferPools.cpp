// The two bounds the messaging connections' socket buffers share: the strangers' and the one of the
// connections the user's own work waits on. Random identifications, moves between the two, reviews
// and endings against a plain model of which connections each holds: once the sizes are applied,
// every live connection is in the pool the model says, and its socket's buffer is what a pool holding
// just the model's connections gives it, within that pool's bound.
#include <QtTest>

#include "tests/peers/PeerConnectionsTesting.h"
#include "tests/support/TestSeeds.h"

#include <map>
#include <random>
#include <set>

namespace {

constexpr int kAddresses = 4;
constexpr int kNames = 5;
// Enough connections that the strangers' bound is shared, not everyone's largest buffer.
constexpr int kCrowd = 48;
constexpr int kMostConnections = 96;
constexpr int kSteps = 240;

QHostAddress AddressOf(int i_index)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(1 + i_index));
}

QString NameOf(int i_index)
{
    return QStringLiteral("user %1").arg(i_index);
}

struct Modelled
{
    int m_address = 0;
    QString m_name;
    bool m_waitedOn = false;
};

}

class TestReadBufferPools final : public QObject, private PeerConnectionsTesting
{
    Q_OBJECT

private:
    // What each live connection's socket buffer should be, from pools that hold just the model's.
    static std::map<QTcpSocket*, qint64> Expected(const std::map<QTcpSocket*, Modelled>& i_model)
    {
        ReadBufferShares l_strangers;
        ReadBufferShares l_waitedOn;
        for (const auto& l_entry : i_model)
            (l_entry.second.m_waitedOn ? l_waitedOn : l_strangers)
                .Add(ReadBufferShares::Holder(l_entry.first), AddressOf(l_entry.second.m_address).toIPv4Address(),
                     l_entry.second.m_name);
        std::map<QTcpSocket*, qint64> l_sizes;
        for (const auto& l_entry : i_model)
            l_sizes[l_entry.first] =
                (l_entry.second.m_waitedOn ? l_waitedOn : l_strangers).SizeOf(ReadBufferShares::Holder(l_entry.first));
        return l_sizes;
    }

    // Null when the model and the connections disagree, else what differs.
    QString Violation(const std::map<QTcpSocket*, Modelled>& i_model) const
    {
        if (mp_connections->Count() != static_cast<int>(i_model.size()))
            return QStringLiteral("%1 connections, the model %2").arg(mp_connections->Count()).arg(i_model.size());
        const std::map<QTcpSocket*, qint64> l_expected = Expected(i_model);
        qint64 l_inAll[2] = {0, 0};
        for (const auto& l_entry : i_model) {
            QTcpSocket* const lp_socket = l_entry.first;
            const bool l_waitedOn = l_entry.second.m_waitedOn;
            if (mp_connections->IsWaitedOn(lp_socket) != l_waitedOn)
                return QStringLiteral("%1 of %2 %3 the user's own pool")
                    .arg(l_entry.second.m_name, AddressOf(l_entry.second.m_address).toString(),
                         l_waitedOn ? QStringLiteral("is not in") : QStringLiteral("is in"));
            if (lp_socket->readBufferSize() != l_expected.at(lp_socket))
                return QStringLiteral("%1 of %2 buffers %3 bytes, its share is %4")
                    .arg(l_entry.second.m_name, AddressOf(l_entry.second.m_address).toString())
                    .arg(lp_socket->readBufferSize())
                    .arg(l_expected.at(lp_socket));
            l_inAll[l_waitedOn ? 1 : 0] += lp_socket->readBufferSize();
        }
        for (const qint64 l_bytes : l_inAll)
            if (l_bytes > ReadBufferShares::kInAll)
                return QStringLiteral("a pool's buffers hold %1 bytes in all").arg(l_bytes);
        return QString();
    }

private slots:
    void initTestCase() { QVERIFY(Listen()); }

    void init() { MakeConnections(); }

    void cleanup() { ClearConnections(); }

    void RandomChangesKeepEachPoolsShares_data() { AddSeedRows(8); }

    void RandomChangesKeepEachPoolsShares()
    {
        QFETCH(quint32, seed);
        std::mt19937 l_random(seed);
        const auto Below = [&l_random](int i_bound) {
            return std::uniform_int_distribution<int>(0, i_bound - 1)(l_random);
        };
        std::map<QTcpSocket*, Modelled> l_model;
        const auto AnyLive = [&]() {
            auto l_chosen = l_model.begin();
            std::advance(l_chosen, Below(static_cast<int>(l_model.size())));
            return l_chosen;
        };
        QStringList l_done;
        for (int l_step = 0; l_step < kSteps; ++l_step) {
            // A crowd first, so that the strangers' bound is shared from early on.
            const int l_operation = l_model.size() < size_t(kCrowd)             ? 0
                                    : l_model.size() < size_t(kMostConnections) ? Below(12)
                                                                                : 3 + Below(9);
            switch (l_operation) {
            case 0:
            case 1:
            case 2: {
                // A peer connects and says who he is; the user may be waiting on him already.
                Modelled l_new{Below(kAddresses), NameOf(Below(kNames)), Below(4) == 0};
                QTcpSocket* const lp_socket = Connect(AddressOf(l_new.m_address)).mp_ours;
                QVERIFY2(lp_socket != nullptr, "no loopback connection");
                mp_connections->WatchClosing(lp_socket);
                mp_connections->TakeAccepted(lp_socket);
                HandshakeCame(lp_socket);
                mp_connections->IdentifyMessaging(lp_socket, l_new.m_name, l_new.m_waitedOn);
                l_model[lp_socket] = l_new;
                l_done
                    << QStringLiteral("identify %1 %2 %3").arg(l_new.m_address).arg(l_new.m_name).arg(l_new.m_waitedOn);
                break;
            }
            case 3:
            case 4: {
                const auto l_chosen = AnyLive();
                const bool l_waitedOn = Below(2) == 0;
                mp_connections->SetWaitedOn(l_chosen->first, l_waitedOn);
                l_chosen->second.m_waitedOn = l_waitedOn;
                l_done << QStringLiteral("set %1 %2").arg(l_chosen->second.m_name).arg(l_waitedOn);
                break;
            }
            case 5: {
                // The user's work on some users ended.
                std::set<QString> l_stillWaited;
                for (int l_name = 0; l_name < kNames; ++l_name)
                    if (Below(2) == 0)
                        l_stillWaited.insert(NameOf(l_name));
                mp_connections->ReviewWaitedOn(
                    [&l_stillWaited](const QString& i_user) { return l_stillWaited.count(i_user) != 0; });
                for (auto& l_entry : l_model)
                    if (l_stillWaited.count(l_entry.second.m_name) == 0)
                        l_entry.second.m_waitedOn = false;
                l_done << QStringLiteral("review %1")
                              .arg(QStringList(l_stillWaited.begin(), l_stillWaited.end()).join(','));
                break;
            }
            case 6: {
                // Identified again, as the same user or another.
                const auto l_chosen = AnyLive();
                l_chosen->second.m_name = Below(2) == 0 ? l_chosen->second.m_name : NameOf(Below(kNames));
                l_chosen->second.m_waitedOn = Below(2) == 0;
                mp_connections->IdentifyMessaging(l_chosen->first, l_chosen->second.m_name,
                                                  l_chosen->second.m_waitedOn);
                l_done << QStringLiteral("again %1 %2").arg(l_chosen->second.m_name).arg(l_chosen->second.m_waitedOn);
                break;
            }
            case 7:
            case 8: {
                const auto l_chosen = AnyLive();
                l_done << QStringLiteral("end %1").arg(l_chosen->second.m_name);
                mp_connections->End(l_chosen->first);
                l_model.erase(l_chosen);
                break;
            }
            default:
                // A turn of the window: the sizes that changed are applied.
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
                const QString l_violation = Violation(l_model);
                QVERIFY2(l_violation.isEmpty(),
                         qPrintable(QStringLiteral("seed %1, step %2: %3\n%4")
                                        .arg(seed)
                                        .arg(l_step)
                                        .arg(l_violation, l_done.mid(std::max(0, l_done.size() - 30)).join('\n'))));
                break;
            }
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QString l_violation = Violation(l_model);
        QVERIFY2(l_violation.isEmpty(), qPrintable(l_violation));
    }
};

QTEST_GUILESS_MAIN(TestReadBufferPools)
#include "tst_ReadBufferPools.moc"
