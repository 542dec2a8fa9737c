#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

// A web server on 127.0.0.1 that answers with exactly the bytes a handler returns, however
// malformed: one request per connection, read whole, answered, then closed. It serves from a thread
// of its own, so a client that blocks its caller (the UPnP library) or runs on the caller's event
// loop (the network access manager) is answered. An empty answer closes the connection unanswered.
// Header-only, for the fuzz targets too, which do not link the test support library.
class RawHttpServer final
{
public:
    using Handler = std::function<std::string(const std::string& i_request)>;

    // A client that stops sending mid-request is dropped after this long.
    static constexpr int kReadWaitMs = 2000;
    static constexpr size_t kMaxRequestBytes = 1 << 20;

    explicit RawHttpServer(Handler i_handler)
        : m_handler(std::move(i_handler))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in l_address{};
        l_address.sin_family = AF_INET;
        l_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t l_length = sizeof(l_address);
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&l_address), l_length) != 0 ||
            ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&l_address), &l_length) != 0)
            std::abort();
        m_port = ntohs(l_address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    ~RawHttpServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    static bool WaitReadable(int i_descriptor, int i_milliseconds)
    {
        pollfd l_poll{i_descriptor, POLLIN, 0};
        return ::poll(&l_poll, 1, i_milliseconds) > 0;
    }

    // The head and as much of the body as its length says; false when the client gives up first.
    static bool ReadRequest(int i_connection, std::string& o_request)
    {
        char l_chunk[4096];
        size_t l_headEnd = std::string::npos;
        size_t l_wanted = 0;
        for (;;) {
            if (l_headEnd == std::string::npos) {
                l_headEnd = o_request.find("\r\n\r\n");
                if (l_headEnd != std::string::npos)
                    l_wanted = l_headEnd + 4 + ContentLength(o_request.substr(0, l_headEnd));
            }
            if (l_headEnd != std::string::npos && o_request.size() >= l_wanted)
                return true;
            if (o_request.size() > kMaxRequestBytes || !WaitReadable(i_connection, kReadWaitMs))
                return false;
            const ssize_t l_read = ::recv(i_connection, l_chunk, sizeof(l_chunk), 0);
            if (l_read < 0 && errno == EINTR)
                continue;
            if (l_read <= 0)
                return false;
            o_request.append(l_chunk, size_t(l_read));
        }
    }

    static size_t ContentLength(const std::string& i_head)
    {
        for (size_t l_line = i_head.find('\n'); l_line != std::string::npos; l_line = i_head.find('\n', l_line + 1)) {
            static const char kName[] = "content-length:";
            bool l_matches = i_head.size() > l_line + sizeof(kName) - 1;
            for (size_t l_index = 0; l_matches && kName[l_index] != '\0'; ++l_index)
                l_matches = std::tolower(static_cast<unsigned char>(i_head[l_line + 1 + l_index])) == kName[l_index];
            if (l_matches)
                return std::min<size_t>(std::strtoul(i_head.c_str() + l_line + sizeof(kName), nullptr, 10),
                                        kMaxRequestBytes);
        }
        return 0;
    }

    void Serve()
    {
        while (!m_stop) {
            if (!WaitReadable(m_listener, 50))
                continue;
            const int l_connection = ::accept(m_listener, nullptr, nullptr);
            if (l_connection < 0)
                continue;
            std::string l_request;
            if (ReadRequest(l_connection, l_request)) {
                const std::string l_answer = m_handler(l_request);
                size_t l_sent = 0;
                while (l_sent < l_answer.size()) {
                    const ssize_t l_written =
                        ::send(l_connection, l_answer.data() + l_sent, l_answer.size() - l_sent, MSG_NOSIGNAL);
                    if (l_written < 0 && errno == EINTR)
                        continue;
                    if (l_written <= 0)
                        break;
                    l_sent += size_t(l_written);
                }
            }
            ::shutdown(l_connection, SHUT_WR);
            ::close(l_connection);
        }
    }

    Handler m_handler;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}
