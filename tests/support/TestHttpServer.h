#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// One HTTP request as the loopback web server read it.
struct HttpRequest
{
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = "text/plain";
    QByteArray body;
};

// A small HTTP/1.1 server on 127.0.0.1, one request per connection, answered by
// a handler. It serves from a thread of its own, so a client that blocks the
// test's thread (the UPnP library does) is still answered.
class TestHttpServer final : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(TestHttpServer)

public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // The handler runs on the server's thread.
    explicit TestHttpServer(Handler i_handler);
    ~TestHttpServer() override;

    // Listens on a free port; false when it cannot.
    bool Start();
    quint16 Port() const { return m_port; }
    // "127.0.0.1:<port>", the form of QUILLFEN_WEB_HOST.
    QString Address() const;

    QList<HttpRequest> Requests() const;
    int RequestCount(const QByteArray& i_path) const;

protected:
    void run() override;

private:
    Handler m_handler;
    std::atomic<bool> m_stop{false};
    std::atomic<quint16> m_port{0};
    QSemaphore m_started;
    mutable QMutex m_mutex;
    QList<HttpRequest> m_requests;
};
