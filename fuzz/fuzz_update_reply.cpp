// The update check against a web host on the loopback that answers the version file's request as
// the input says: a status and a body (repeated, to pass the size cap), with a true, a missing or
// an overlong length; bytes of the input's own; or nothing. The check reads the reply as it arrives
// on the event loop, aborts it past the cap, and offers a build only for a whole, small, successful
// answer, the one the version file's reader finds in it.
// Input: the form of the answer (and its status), the body's repeat count, then the body.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "server/UpdateChecker.h"
#include "store/base/RunState.h"
#include "tests/support/RawHttpServer.h"
#include "tests/support/FuzzStore.h"

namespace {

constexpr size_t kHeaderBytes = 2;
constexpr int kStatuses[] = {200, 404, 500, 204, 302, 200, 200, 403};
constexpr int kMaxRepeats = 64;
// The loopback host says all it will say at once: a check still waiting this long waits on nothing.
constexpr int kTransferTimeoutMs = 2000;

enum class Form
{
    Exact,
    WithoutLength,
    CutShort,
    Raw,
    Silent,
};

std::mutex s_answerLock;
std::string s_answer;

void Setup()
{
    TestSupport::StartFuzzStore("fuzz_update_reply");
    static TestSupport::RawHttpServer s_host([](const std::string&) {
        const std::lock_guard<std::mutex> l_lock(s_answerLock);
        return s_answer;
    });
    qputenv("QUILLFEN_WEB_HOST", QByteArray::fromStdString(s_host.Address()));
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

std::string Answer(Form i_form, int i_status, const QByteArray& i_body)
{
    const std::string l_body = i_body.toStdString();
    std::string l_head = "HTTP/1.1 " + std::to_string(i_status) + " Status\r\nContent-Type: text/plain\r\n";
    switch (i_form) {
    case Form::Exact: l_head += "Content-Length: " + std::to_string(l_body.size()) + "\r\n"; break;
    case Form::CutShort: l_head += "Content-Length: " + std::to_string(l_body.size() + 100) + "\r\n"; break;
    default: break;
    }
    return l_head + "Connection: close\r\n\r\n" + l_body;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const bool s_ready = (Setup(), true);
    (void)s_ready;
    if (i_size < kHeaderBytes)
        return 0;
    const Form l_form = static_cast<Form>(ip_data[0] % 5);
    const int l_status = kStatuses[(ip_data[0] >> 3) % 8];
    const QByteArray l_input(reinterpret_cast<const char*>(ip_data + kHeaderBytes), int(i_size - kHeaderBytes));
    const QByteArray l_body = l_input.repeated(ip_data[1] % kMaxRepeats + 1);
    {
        const std::lock_guard<std::mutex> l_lock(s_answerLock);
        s_answer = l_form == Form::Raw      ? l_input.toStdString()
                   : l_form == Form::Silent ? std::string()
                                            : Answer(l_form, l_status, l_body);
    }

    int l_offers = 0;
    UpdateChecker::Offer l_offered;
    QElapsedTimer l_waited;
    l_waited.start();
    {
        UpdateChecker l_checker;
        QObject::connect(&l_checker, &UpdateChecker::NewVersion,
                         [&](qint64 i_version, QString i_link, QStringList i_description) {
                             ++l_offers;
                             l_offered = UpdateChecker::Offer{i_version, i_link, i_description};
                         });
        l_checker.SetTransferTimeout(kTransferTimeoutMs);
        l_checker.CheckForNewVersion();
        const QPointer<QNetworkReply> lp_reply = l_checker.findChild<QNetworkReply*>();
        if (lp_reply == nullptr)
            std::abort();
        bool l_finished = false;
        QObject::connect(lp_reply, &QNetworkReply::finished, [&l_finished] { l_finished = true; });
        while (!l_finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The reply is the checker's to let go of once it has ended.
        if (lp_reply != nullptr)
            std::abort();
        // A later login of the run asks nothing.
        l_checker.CheckForNewVersion();
        if (l_checker.findChild<QNetworkReply*>() != nullptr)
            std::abort();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (l_offers > 1)
        std::abort();
    // A whole, successful answer within the cap offers what its file does; any other offers nothing.
    UpdateChecker::Offer l_expected;
    const bool l_whole = l_form == Form::Exact || l_form == Form::WithoutLength;
    const bool l_offerable =
        l_whole && l_status == 200 && UpdateChecker::ReadOffer(l_body, g_currentVersion, 0, l_expected);
    // Bytes of the input's own are judged by the network layer; a host that seemed quiet for the
    // whole time-out (a loaded machine) may have been cut off, and the time-out's timer may fire up
    // to a twentieth early.
    if (l_form == Form::Raw || l_waited.elapsed() >= kTransferTimeoutMs * 19 / 20)
        return 0;
    if (l_offers != (l_offerable ? 1 : 0))
        std::abort();
    if (l_offers == 1 &&
        (l_offered.version != l_expected.version || l_offered.downloadLink != l_expected.downloadLink ||
         l_offered.description != l_expected.description))
        std::abort();
    return 0;
}
