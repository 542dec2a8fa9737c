// What the kernel holds of a peer's bytes between it and a listening port, as the crowd tests take it
// off what the crowd sent: the bytes a peer from a given address wrote and the listener's side has not
// read, whether they wait at the listener's end or, its buffer full, at the peer's; none of another
// address's; none once read. On a listener of IPv4 only and on one of both families, whose table
// writes the peer's address mapped into IPv6. And what the listener's side has read of a peer's
// (KernelReadBytes), exactly, however much more waits unread.
#include <QtTest>

#include "tests/support/KernelHeldBytes.h"
#include "tests/support/KernelReadBytes.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QHostAddress kPeer(QStringLiteral("127.0.0.7"));
const QHostAddress kOther(QStringLiteral("127.0.0.8"));

// A descriptor closed when this ends.
struct Descriptor
{
    int m_fd = -1;
    Descriptor() = default;
    explicit Descriptor(int i_fd)
        : m_fd(i_fd)
    {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
};

// A listener on loopback, of IPv4 only or of both families; its port.
quint16 Listen(Descriptor& o_listener, bool i_bothFamilies)
{
    if (i_bothFamilies) {
        o_listener.m_fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        const int l_no = 0;
        ::setsockopt(o_listener.m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &l_no, sizeof(l_no));
        sockaddr_in6 l_address{};
        l_address.sin6_family = AF_INET6;
        l_address.sin6_addr = in6addr_any;
        if (::bind(o_listener.m_fd, reinterpret_cast<sockaddr*>(&l_address), sizeof(l_address)) != 0)
            return 0;
    } else {
        o_listener.m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in l_address{};
        l_address.sin_family = AF_INET;
        l_address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(o_listener.m_fd, reinterpret_cast<sockaddr*>(&l_address), sizeof(l_address)) != 0)
            return 0;
    }
    if (::listen(o_listener.m_fd, 8) != 0)
        return 0;
    sockaddr_storage l_bound{};
    socklen_t l_length = sizeof(l_bound);
    ::getsockname(o_listener.m_fd, reinterpret_cast<sockaddr*>(&l_bound), &l_length);
    return ntohs(i_bothFamilies ? reinterpret_cast<sockaddr_in6*>(&l_bound)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&l_bound)->sin_port);
}

// A connection from the loopback address to the port, and the listener's end of it.
bool Connect(const QHostAddress& i_from, quint16 i_port, int i_listener, Descriptor& o_peer, Descriptor& o_accepted)
{
    o_peer.m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in l_from{};
    l_from.sin_family = AF_INET;
    l_from.sin_addr.s_addr = htonl(i_from.toIPv4Address());
    sockaddr_in l_to{};
    l_to.sin_family = AF_INET;
    l_to.sin_port = htons(i_port);
    l_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(o_peer.m_fd, reinterpret_cast<sockaddr*>(&l_from), sizeof(l_from)) != 0 ||
        ::connect(o_peer.m_fd, reinterpret_cast<sockaddr*>(&l_to), sizeof(l_to)) != 0)
        return false;
    o_accepted.m_fd = ::accept(i_listener, nullptr, nullptr);
    return o_accepted.m_fd >= 0 && ::fcntl(o_peer.m_fd, F_SETFL, O_NONBLOCK) == 0;
}

// Writes up to i_bytes without blocking: what the kernel took.
qint64 Write(int i_fd, qint64 i_bytes)
{
    const QByteArray l_chunk(64 * 1024, 'w');
    qint64 l_written = 0;
    while (l_written < i_bytes) {
        const ssize_t l_sent =
            ::send(i_fd, l_chunk.constData(), size_t(qMin<qint64>(l_chunk.size(), i_bytes - l_written)), MSG_NOSIGNAL);
        if (l_sent <= 0)
            break;
        l_written += l_sent;
    }
    return l_written;
}

// Reads exactly i_bytes, blocking.
bool Read(int i_fd, qint64 i_bytes)
{
    QByteArray l_buffer(64 * 1024, '\0');
    for (qint64 l_read = 0; l_read < i_bytes;) {
        const ssize_t l_got = ::recv(i_fd, l_buffer.data(), size_t(qMin<qint64>(l_buffer.size(), i_bytes - l_read)), 0);
        if (l_got <= 0)
            return false;
        l_read += l_got;
    }
    return true;
}

// A listener of the family asked for, a connection to it from the peer's address and one from the
// other's, each with the listener's end.
struct TwoPeers
{
    Descriptor m_listener;
    quint16 m_port = 0;
    Descriptor m_peer;
    Descriptor m_peerAccepted;
    Descriptor m_other;
    Descriptor m_otherAccepted;

    bool Open(bool i_bothFamilies)
    {
        m_port = Listen(m_listener, i_bothFamilies);
        return m_port != 0 && Connect(kPeer, m_port, m_listener.m_fd, m_peer, m_peerAccepted) &&
               Connect(kOther, m_port, m_listener.m_fd, m_other, m_otherAccepted);
    }
};

// What the kernel holds, read until it is the figure expected or the wait is over: the last figure.
qint64 Settled(const KernelHeldBytes& i_kernel, qint64 i_expected)
{
    qint64 l_held = -1;
    (void)QTest::qWaitFor(
        [&] {
            l_held = i_kernel.Held();
            return l_held == i_expected;
        },
        TestSupport::kSlowMachineWaitMs);
    return l_held;
}

}

class TestKernelHeldBytes final : public QObject
{
    Q_OBJECT

private slots:
    void PeersBytesAreHeldUntilRead_data()
    {
        QTest::addColumn<bool>("bothFamilies");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("full");
        // A few kilobytes wait at the listener's end; sixty-four megabytes fill its buffer, and the
        // rest waits at the peer's.
        QTest::newRow("IPv4 listener, a few bytes") << false << qint64(5000) << false;
        QTest::newRow("IPv4 listener, its buffers full") << false << qint64(64 * 1024 * 1024) << true;
        QTest::newRow("listener of both families, a few bytes") << true << qint64(5000) << false;
        QTest::newRow("listener of both families, its buffers full") << true << qint64(64 * 1024 * 1024) << true;
    }

    void PeersBytesAreHeldUntilRead()
    {
        QFETCH(bool, bothFamilies);
        QFETCH(qint64, bytes);
        QFETCH(bool, full);
        TwoPeers l_peers;
        QVERIFY(l_peers.Open(bothFamilies));
        const quint16 l_port = l_peers.m_port;
        const KernelHeldBytes l_kernel(l_port, {kPeer});
        QCOMPARE(l_kernel.Held(), qint64(0));

        const qint64 l_written = Write(l_peers.m_peer.m_fd, bytes);
        // Full, the kernel took no more: what it has not passed on waits at the peer's end.
        QCOMPARE(l_written < bytes, full);
        QVERIFY(l_written > 0);
        QCOMPARE(Write(l_peers.m_other.m_fd, 3000), qint64(3000));
        // Once the peer's kernel has passed on what it may, every byte written is counted once. The
        // two tables are read one after the other, so bytes on their way between the ends may show in
        // both for a moment: each figure is read once and kept.
        QCOMPARE(Settled(l_kernel, l_written), l_written);

        QVERIFY(Read(l_peers.m_peerAccepted.m_fd, l_written));
        QCOMPARE(Settled(l_kernel, 0), qint64(0));
        // The other address's bytes wait unread all along.
        QCOMPARE(Settled(KernelHeldBytes(l_port, {kOther}), 3000), qint64(3000));
        QCOMPARE(Settled(KernelHeldBytes(l_port, {kPeer, kOther}), 3000), qint64(3000));
    }

    void WhatTheListenerReadIsCountedExactly_data() { PeersBytesAreHeldUntilRead_data(); }

    // Read as it is taken, whatever waits unread behind it and whatever the peer sends meanwhile; none
    // of another address's until asked for it.
    void WhatTheListenerReadIsCountedExactly()
    {
        QFETCH(bool, bothFamilies);
        QFETCH(qint64, bytes);
        TwoPeers l_peers;
        QVERIFY(l_peers.Open(bothFamilies));
        const quint16 l_port = l_peers.m_port;
        const KernelReadBytes l_kernel(l_port, {kPeer});
        QCOMPARE(l_kernel.Read(), qint64(0));

        const qint64 l_written = Write(l_peers.m_peer.m_fd, bytes);
        QVERIFY(l_written > 1000);
        QCOMPARE(Write(l_peers.m_other.m_fd, 3000), qint64(3000));
        // Nothing read yet, however much waits at either end.
        QCOMPARE(l_kernel.Read(), qint64(0));
        QVERIFY(Read(l_peers.m_peerAccepted.m_fd, 1000));
        QCOMPARE(l_kernel.Read(), qint64(1000));
        QVERIFY(Read(l_peers.m_otherAccepted.m_fd, 3000));
        QCOMPARE(l_kernel.Read(), qint64(1000));
        QCOMPARE(KernelReadBytes(l_port, {kOther}).Read(), qint64(3000));
        QCOMPARE(KernelReadBytes(l_port, {kPeer, kOther}).Read(), qint64(4000));
        // The rest, the peer's buffer refilled meanwhile as room is made: every byte taken, once.
        QVERIFY(Read(l_peers.m_peerAccepted.m_fd, l_written - 1000));
        QCOMPARE(l_kernel.Read(), l_written);
        QCOMPARE(KernelReadBytes(l_port + 1, {kPeer}).Read(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestKernelHeldBytes)
#include "tst_KernelHeldBytes.moc"
