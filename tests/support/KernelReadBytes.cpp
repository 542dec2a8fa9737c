#include "tests/support/KernelReadBytes.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// A connection's state after both ends closed, as the kernel numbers it.
constexpr quint8 kTimeWait = 6;

// The peer's IPv4 address in a connection's record, plain or mapped into IPv6; 0 for any other.
quint32 PeerAddress(const inet_diag_msg& i_record)
{
    const __be32* const lp_address = i_record.id.idiag_dst;
    if (i_record.idiag_family == AF_INET)
        return ntohl(lp_address[0]);
    if (lp_address[0] == 0 && lp_address[1] == 0 && lp_address[2] == htonl(0xFFFF))
        return ntohl(lp_address[3]);
    return 0;
}

// What the connection has read: received less waiting unread; -1 for a record without the counts.
qint64 ReadOf(const nlmsghdr* ip_header, const inet_diag_msg& i_record)
{
    int l_length = int(ip_header->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
    for (const rtattr* lp_attribute = reinterpret_cast<const rtattr*>(&i_record + 1); RTA_OK(lp_attribute, l_length);
         lp_attribute = RTA_NEXT(lp_attribute, l_length)) {
        if (lp_attribute->rta_type != INET_DIAG_INFO)
            continue;
        // An older kernel sends a shorter record, without the count received.
        constexpr size_t kNeeded = offsetof(tcp_info, tcpi_bytes_received) + sizeof(tcp_info::tcpi_bytes_received);
        if (RTA_PAYLOAD(lp_attribute) < kNeeded)
            return -1;
        tcp_info l_info{};
        std::memcpy(&l_info, RTA_DATA(lp_attribute), std::min<size_t>(RTA_PAYLOAD(lp_attribute), sizeof(l_info)));
        return qint64(l_info.tcpi_bytes_received) - qint64(i_record.idiag_rqueue);
    }
    return -1;
}

// A descriptor closed when this ends.
struct Descriptor
{
    const int m_fd;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
};

}

KernelReadBytes::KernelReadBytes(quint16 i_port, const QList<QHostAddress>& i_peers)
    : m_port(i_port)
{
    for (const QHostAddress& l_peer : i_peers)
        m_peers.append(l_peer.toIPv4Address());
}

qint64 KernelReadBytes::Read() const
{
    qint64 l_read = 0;
    for (const int l_family : {AF_INET, AF_INET6}) {
        const qint64 l_ofFamily = ReadOf(l_family);
        if (l_ofFamily < 0)
            return -1;
        l_read += l_ofFamily;
    }
    return l_read;
}

qint64 KernelReadBytes::ReadOf(int i_family) const
{
    const Descriptor l_diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (l_diag.m_fd < 0)
        return -1;
    struct
    {
        nlmsghdr m_header;
        inet_diag_req_v2 m_request;
    } l_ask{};
    l_ask.m_header.nlmsg_len = sizeof(l_ask);
    l_ask.m_header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    l_ask.m_header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    l_ask.m_request.sdiag_family = quint8(i_family);
    l_ask.m_request.sdiag_protocol = IPPROTO_TCP;
    // Every state: a connection the peer closed may still hold what was not read.
    l_ask.m_request.idiag_states = ~0u;
    l_ask.m_request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
    sockaddr_nl l_kernel{};
    l_kernel.nl_family = AF_NETLINK;
    if (::sendto(l_diag.m_fd, &l_ask, sizeof(l_ask), 0, reinterpret_cast<sockaddr*>(&l_kernel), sizeof(l_kernel)) < 0)
        return -1;
    qint64 l_read = 0;
    alignas(nlmsghdr) char l_buffer[64 * 1024];
    for (;;) {
        const ssize_t l_got = ::recv(l_diag.m_fd, l_buffer, sizeof(l_buffer), 0);
        if (l_got <= 0)
            return -1;
        // Each record whole within what came, as NLMSG_OK checks, without its mixed-sign comparisons.
        for (size_t l_at = 0; l_at + sizeof(nlmsghdr) <= size_t(l_got);) {
            const auto* const lp_header = reinterpret_cast<const nlmsghdr*>(l_buffer + l_at);
            if (lp_header->nlmsg_len < sizeof(nlmsghdr) || l_at + lp_header->nlmsg_len > size_t(l_got))
                return -1;
            l_at += NLMSG_ALIGN(lp_header->nlmsg_len);
            if (lp_header->nlmsg_type == NLMSG_DONE)
                return l_read;
            if (lp_header->nlmsg_type == NLMSG_ERROR || lp_header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return -1;
            const auto& l_record = *reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(lp_header));
            if (ntohs(l_record.id.idiag_sport) != m_port || !m_peers.contains(PeerAddress(l_record)))
                continue;
            const qint64 l_ofConnection = ::ReadOf(lp_header, l_record);
            if (l_ofConnection >= 0)
                l_read += l_ofConnection;
            // A connection gone to its last wait keeps no counts; any other without them leaves the
            // figure unknown, not short.
            else if (l_record.idiag_state != kTimeWait)
                return -1;
        }
    }
}
