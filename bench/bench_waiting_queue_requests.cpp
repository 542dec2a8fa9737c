// The line of waiting queue requests under a crowd, as the transfer queue holds it: 500 addresses
// send 40 short requests each (one turn's worth of the flood of 40 a 100 ms), then 100 addresses x 4
// names send 2,000-character names, and a friend from his own address queues 50 files among them.
// Prints, per case, the longest and the mean cost of one request taken into the full line (the window
// pays it for every request a peer sends), what the line holds and how many of the friend's requests
// were refused and how many he holds (refused only beyond his share: nothing is taken in here).
// Run by hand in a Release build: ./bench_waiting_queue_requests

#include "transfers/TransferQueueManager.h"
#include "transfers/WaitingQueueRequests.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace {

using Request = WaitingQueueRequests::Request;

void Run(const char* ip_case, int i_addresses, int i_names, int i_perName, int i_fileCharacters)
{
    WaitingQueueRequests l_line(TransferQueueManager::kMaxWaitingQueueRequests,
                                TransferQueueManager::kMaxWaitingQueueRequestBytes);
    const QString l_padding(i_fileCharacters, QLatin1Char('x'));
    double l_longestUs = 0;
    double l_totalUs = 0;
    qint64 l_requests = 0;
    int l_friendRefused = 0;
    // Three rounds: the line fills in the first, and is full for the others.
    for (int l_round = 0; l_round < 3; ++l_round) {
        for (int l_index = 0; l_index < i_perName; ++l_index) {
            for (int l_address = 0; l_address < i_addresses; ++l_address) {
                for (int l_name = 0; l_name < i_names; ++l_name) {
                    Request l_request{QStringLiteral("stranger%1-%2").arg(l_address).arg(l_name),
                                      QStringLiteral("Unshared\\%1 %2").arg(l_index).arg(l_padding),
                                      QStringLiteral("127.1.%1.%2").arg(l_address / 250).arg(l_address % 250 + 1),
                                      WaitingQueueRequests::Kind::Queue};
                    QElapsedTimer l_clock;
                    l_clock.start();
                    l_line.Add(std::move(l_request));
                    const double l_us = l_clock.nsecsElapsed() / 1e3;
                    l_longestUs = std::max(l_longestUs, l_us);
                    l_totalUs += l_us;
                    ++l_requests;
                }
            }
            // The friend's, one in every round of the crowd's while he has files left.
            if (l_round * i_perName + l_index < 50) {
                Request l_friend{QStringLiteral("friend"),
                                 QStringLiteral("Music\\song %1.mp3").arg(l_round * i_perName + l_index),
                                 QStringLiteral("10.9.9.9"), WaitingQueueRequests::Kind::Queue};
                for (const Request& l_gone : l_line.Add(l_friend))
                    l_friendRefused += l_gone.m_user == QLatin1String("friend") ? 1 : 0;
            }
        }
    }
    std::printf("%-22s %7lld requests: longest %8.1f us, mean %6.2f us; line %5d requests, %5.1f MB; friend "
                "refused %d, holds %d\n",
                ip_case, static_cast<long long>(l_requests), l_longestUs, l_totalUs / double(l_requests),
                l_line.Count(), l_line.Bytes() / 1048576.0, l_friendRefused,
                l_line.CountFrom(QStringLiteral("10.9.9.9")));
    std::fflush(stdout);
}

}

int main()
{
    Run("500 addresses x 40", 500, 1, 40, 8);
    Run("100 x 4 names, long", 100, 4, 40, 2000);
    return 0;
}
