#include "bench/PeerConnectionBench.h"

#include "peers/wire/CompressedBody.h"
#include "store/streams/MemStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace PeerConnectionBench {

QByteArray Handshake(const QByteArray& i_name, const QByteArray& i_type)
{
    return TestPeer::PlainFrame(TestPeer::PeerInit(i_name, i_type));
}

QByteArray Message(quint32 i_code, const QByteArray& i_fields)
{
    return TestPeer::PlainFrame(TestPeer::Message(i_code, i_fields));
}

quint32 Address(const QString& i_text)
{
    return QHostAddress(i_text).toIPv4Address();
}

int OpenDescriptors(qint64 i_pid)
{
    const QDir l_folder(QStringLiteral("/proc/%1/fd").arg(i_pid));
    return l_folder.exists() ? int(l_folder.entryList(QDir::Files | QDir::System).size()) : -1;
}

// The CPU seconds (user and system) a process has used; -1 when they cannot be read.
double CpuSeconds(qint64 i_pid)
{
    QFile l_stat(QStringLiteral("/proc/%1/stat").arg(i_pid));
    if (!l_stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray l_text = l_stat.readAll();
    // The fields after the command name, which may hold spaces, start after its closing bracket.
    const QList<QByteArray> l_fields = l_text.mid(l_text.lastIndexOf(')') + 2).split(' ');
    if (l_fields.size() < 13)
        return -1;
    return double(l_fields[11].toLongLong() + l_fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A connection from a loopback address that says who it is and sends one message, with blocking
// system calls; it never reads.
int OpenIdentified(quint16 i_port, quint32 i_from, const QByteArray& i_name, quint32 i_code, bool i_send)
{
    const int l_socket = PeerBench::OpenConnection(i_from, i_port, true);
    if (l_socket < 0)
        return -1;
    const QByteArray l_bytes = Handshake(i_name) + Message(i_code);
    if (i_send)
        ::send(l_socket, l_bytes.constData(), size_t(l_bytes.size()), MSG_NOSIGNAL);
    return l_socket;
}

// An answer to our search of the token with 63 files of 131,072 attribute pairs each: about 64 KB on
// the wire, 63 MiB once inflated.
QByteArray BulkySearchAnswer(const QByteArray& i_user, quint32 i_token)
{
    MemStream l_body;
    const auto Put32 = [&l_body](quint32 i_value) { l_body.Write(i_value); };
    const auto PutString = [&](const QByteArray& i_bytes) {
        Put32(quint32(i_bytes.size()));
        l_body.WriteBuffer(i_bytes.constData(), size_t(i_bytes.size()));
    };
    PutString(i_user);
    Put32(i_token);
    Put32(63);
    const QByteArray l_pairs(131072 * 8, '\0');
    for (int l_index = 0; l_index < 63; ++l_index) {
        l_body.Write(quint8(1));
        PutString("Music\\song" + QByteArray::number(l_index) + ".mp3");
        l_body.Write(qint64(4000000));
        PutString("mp3");
        Put32(131072);
        l_body.WriteBuffer(l_pairs.constData(), size_t(l_pairs.size()));
    }
    l_body.Write(quint8(1));
    Put32(1000);
    Put32(0);
    Put32(0);
    MemStream l_message;
    CompressedBody::Build(9, l_body, l_message);
    return TestPeer::PlainFrame(QByteArray(l_message.GetBuffer(), int(l_message.GetWriteIndex())));
}

namespace {

// 20 well-behaved peers, each from an address of its own where the server places it, say who they
// are and ask for the user information at once; how many are answered within the window and the
// longest wait of those.
void ProbeWellBehaved(Context& io_context)
{
    std::vector<Peer> l_peers(kWellBehavedPeers);
    for (int l_index = 0; l_index < kWellBehavedPeers; ++l_index)
        io_context.m_server.Place(QStringLiteral("wellbehaved%1").arg(l_index),
                                  Address(QStringLiteral("127.0.0.%1").arg(100 + l_index)));
    std::vector<qint64> l_answeredMs(kWellBehavedPeers, -1);
    QElapsedTimer l_timer;
    l_timer.start();
    for (int l_index = 0; l_index < kWellBehavedPeers; ++l_index) {
        Peer& l_peer = l_peers[size_t(l_index)];
        l_peer.Open(QStringLiteral("127.0.0.%1").arg(100 + l_index), io_context.Port());
        l_peer.mp_socket->write(Handshake("wellbehaved" + QByteArray::number(l_index)) + Message(15));
    }
    WaitFor(
        [&]() {
            bool l_all = true;
            for (int l_index = 0; l_index < kWellBehavedPeers; ++l_index) {
                Peer& l_peer = l_peers[size_t(l_index)];
                l_peer.Collect();
                if (l_answeredMs[size_t(l_index)] < 0 && l_peer.CountOf(16) > 0)
                    l_answeredMs[size_t(l_index)] = l_timer.elapsed();
                l_all = l_all && l_answeredMs[size_t(l_index)] >= 0;
            }
            return l_all;
        },
        kAnswerWindowMs);
    for (qint64 l_ms : l_answeredMs) {
        if (l_ms < 0)
            continue;
        ++io_context.m_figures.m_answered;
        io_context.m_figures.m_longestWaitMs = std::max(io_context.m_figures.m_longestWaitMs, l_ms);
    }
}

}

Figures RunCase(const Case& i_case, const QString& i_binary, DataFiles& io_dataFiles)
{
    ServerSide l_server(i_case.m_relay);
    Client l_client;
    Context l_context{l_server, l_client, io_dataFiles, {}, {}, {}, {}};
    if (i_case.m_prepare)
        i_case.m_prepare(l_context);
    l_client.Start(
        i_binary, i_case.m_descriptorLimit, l_server.m_server.Address(),
        io_dataFiles.Build(l_client.Port(), l_client.ObfuscatedPort(), l_context.m_data, "BENCH_KEEP_HOMES"));
    // Logged in and listening: the server has been told the ports.
    if (!WaitFor([&]() { return l_server.Count(2) > 0; }, 30000) || !l_client.WaitListening()) {
        std::fprintf(stderr, "client did not log in and listen\n");
        return l_context.m_figures;
    }
    Pause(1000);
    const qint64 l_before = ProcessFigure(l_client.Pid(), "VmRSS");
    l_context.m_baselineRss = l_before;
    Watch l_watch(l_server, l_client.Pid());
    l_server.m_server.ClearFrames();
    l_watch.StartPinging();
    l_context.mp_watch = &l_watch;
    i_case.m_attack(l_context);
    l_watch.StopPinging();
    l_context.m_figures.m_longestStallMs = l_watch.LongestStallMs();
    ProbeWellBehaved(l_context);
    // What the strangers started may go on growing after the probe.
    Pause(i_case.m_settleMs);
    if (i_case.m_after)
        i_case.m_after(l_context);
    l_context.m_figures.m_peakDescriptors = l_watch.PeakDescriptors();
    l_context.m_figures.m_growth = ProcessFigure(l_client.Pid(), "VmHWM") - l_before;
    // Closing the deaf connection ends a write still blocked on it.
    l_context.m_held.clear();
    if (l_context.m_writer.joinable())
        l_context.m_writer.join();
    return l_context.m_figures;
}

}
