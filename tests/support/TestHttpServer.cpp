/*
 * Serves HTTP from one thread with blocking socket calls. Start launches the thread and waits
 * until it has tried to listen; the loop then takes one connection at a time, reads a request,
 * records it, passes it to the handler, and closes after the reply. The destructor raises a flag
 * that the loop looks at between connections, then joins the thread.
 */
#include "tests/support/TestHttpServer.h"

#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Far more than any request of the client; a larger one is dropped.
const int kMaxRequestBytes = 1 << 20;
// Limits each single wait, not the whole request: arriving bytes start a new wait.
const int kReadWaitMs = 5000;

QByteArray ReasonPhrase(int i_status)
{
    switch (i_status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Reads one request; false when the client sent none or too much.
bool ReadRequest(QTcpSocket& io_socket, HttpRequest& o_request)
{
    QByteArray l_bytes;
    int l_headerEnd = -1;
    while ((l_headerEnd = l_bytes.indexOf("\r\n\r\n")) < 0) {
        if (l_bytes.size() > kMaxRequestBytes || !io_socket.waitForReadyRead(kReadWaitMs))
            return false;
        l_bytes += io_socket.readAll();
    }
    // Splitting at "\n" leaves a "\r" on the lines, which the trimming below removes.
    const QList<QByteArray> l_lines = l_bytes.left(l_headerEnd).split('\n');
    const QList<QByteArray> l_requestLine = l_lines.value(0).trimmed().split(' ');
    if (l_requestLine.size() < 2)
        return false;
    o_request.method = l_requestLine[0];
    o_request.path = l_requestLine[1];
    for (int l_index = 1; l_index < l_lines.size(); ++l_index) {
        const int l_colon = l_lines[l_index].indexOf(':');
        if (l_colon > 0)
            o_request.headers.insert(l_lines[l_index].left(l_colon).trimmed().toLower(),
                                     l_lines[l_index].mid(l_colon + 1).trimmed());
    }
    // A missing header reads as 0, which gives an empty body.
    const int l_length = o_request.headers.value("content-length").toInt();
    if (l_length < 0 || l_length > kMaxRequestBytes)
        return false;
    // The reads above may have brought part of the body along; the 4 skips the blank line's
    // "\r\n\r\n".
    o_request.body = l_bytes.mid(l_headerEnd + 4);
    while (o_request.body.size() < l_length) {
        if (!io_socket.waitForReadyRead(kReadWaitMs))
            return false;
        o_request.body += io_socket.readAll();
    }
    o_request.body.truncate(l_length);
    return true;
}

}

TestHttpServer::TestHttpServer(Handler i_handler)
    : m_handler(std::move(i_handler))
{}

TestHttpServer::~TestHttpServer()
{
    // An idle loop sees this within about 50 ms; a connection being served is finished first.
    m_stop = true;
    wait();
}

bool TestHttpServer::Start()
{
    start();
    // run() releases this even when listening failed, so Start cannot hang on a failure; the port
    // still being 0 tells the two cases apart.
    m_started.acquire();
    return m_port != 0;
}

QString TestHttpServer::Address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QList<HttpRequest> TestHttpServer::Requests() const
{
    QMutexLocker l_lock(&m_mutex);
    return m_requests;
}

int TestHttpServer::RequestCount(const QByteArray& i_path) const
{
    QMutexLocker l_lock(&m_mutex);
    int l_count = 0;
    for (const HttpRequest& l_request : m_requests)
        l_count += l_request.path == i_path ? 1 : 0;
    return l_count;
}

void TestHttpServer::run()
{
    // Created here and not as a member, because a Qt socket must be used from the thread it
    // belongs to.
    QTcpServer l_listener;
    if (l_listener.listen(QHostAddress::LocalHost, 0))
        m_port = l_listener.serverPort();
    m_started.release();
    if (m_port == 0)
        return;

    while (!m_stop) {
        if (!l_listener.waitForNewConnection(50))
            continue;
        QTcpSocket* lp_socket = l_listener.nextPendingConnection();
        if (lp_socket == nullptr)
            continue;
        HttpRequest l_request;
        if (ReadRequest(*lp_socket, l_request)) {
            {
                QMutexLocker l_lock(&m_mutex);
                m_requests.append(l_request);
            }
            // Called with the mutex released, so a handler may itself ask for Requests() or
            // RequestCount().
            const HttpResponse l_response = m_handler(l_request);
            QByteArray l_bytes = "HTTP/1.1 " + QByteArray::number(l_response.status) + ' ' +
                                 ReasonPhrase(l_response.status) + "\r\nContent-Type: " + l_response.contentType +
                                 "\r\nContent-Length: " + QByteArray::number(l_response.body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + l_response.body;
            lp_socket->write(l_bytes);
            // write() only queues the bytes, and this thread runs no event loop to send them, so
            // they are pushed out here.
            while (lp_socket->bytesToWrite() > 0 && lp_socket->waitForBytesWritten(kReadWaitMs)) {
            }
        }
        lp_socket->disconnectFromHost();
        // A socket that closed at once must not be waited for; Qt warns about that call in the
        // unconnected state.
        if (lp_socket->state() != QAbstractSocket::UnconnectedState)
            lp_socket->waitForDisconnected(1000);
        delete lp_socket;
    }
}
