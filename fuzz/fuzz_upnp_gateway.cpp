// The port forwarder's worker against a router on the loopback that answers whatever the input
// says: the worker reads the root description from it, then maps, removes, or removes all of its
// ports, as the input orders. The router's answers, one per request in the order they come, are a
// root description, a success (for a lookup, with the holder of the port: our own address, another,
// none or any text), a UPnP error code, another HTTP status, bytes of the input's own, or nothing.
// The UPnP library parses what the router says; the fields are built here so that the worker's own
// handling of each answer is reached.
// Input: the address the server reports (a table index), an order count and the orders, then the
// answers.
#include <QByteArray>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "server/ThreadedServices.h"
#include "tests/support/FuzzApplication.h"
#include "tests/support/RawHttpServer.h"

namespace {

const char* const kReportedAddresses[] = {"192.168.1.20", "127.0.0.1", "", "10.0.0.5", "not an address", "::1"};
constexpr int kPorts[] = {2234, 2235};
// The codes the worker acts on, and some it only reports.
constexpr int kErrorCodes[] = {718, 725, 714, 402, 501, 606, 716, 724};
constexpr int kMaxOrders = 8;
const char kDescriptionPath[] = "/rootDesc.xml";
const char kControlPath[] = "/ctl/IPConn";
const char kServiceType[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

std::string RootDescription()
{
    return std::string("<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                       "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
                       "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
                       "<deviceList><device>"
                       "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
                       "<serviceList><service><serviceType>") +
           kServiceType + "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>" +
           kControlPath +
           "</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>"
           "</service></serviceList></device></deviceList></device></deviceList></device></root>\r\n";
}

std::string Http(int i_status, const std::string& i_body)
{
    return "HTTP/1.1 " + std::to_string(i_status) +
           " Status\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(i_body.size()) +
           "\r\nConnection: close\r\n\r\n" + i_body;
}

std::string Envelope(const std::string& i_inner)
{
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           i_inner + "</s:Body></s:Envelope>\r\n";
}

// The action a control request names in its SOAPAction header, after the '#'.
std::string ActionOf(const std::string& i_request)
{
    const size_t l_hash = i_request.find('#');
    if (l_hash == std::string::npos)
        return "Unknown";
    const size_t l_end = i_request.find_first_of("\"\r\n", l_hash);
    return i_request.substr(l_hash + 1, l_end == std::string::npos ? std::string::npos : l_end - l_hash - 1);
}

// The router's side: the answers of one input, taken one per request.
class Router
{
public:
    void Reset(const uint8_t* ip_answers, size_t i_size, std::string i_ownAddress)
    {
        const std::lock_guard<std::mutex> l_lock(m_mutex);
        mp_answers = ip_answers;
        m_size = i_size;
        m_ownAddress = std::move(i_ownAddress);
    }

    std::string Answer(const std::string& i_request)
    {
        const std::lock_guard<std::mutex> l_lock(m_mutex);
        if (m_size == 0)
            return std::string();
        const uint8_t l_kind = Take();
        switch (l_kind % 6) {
        case 0: return Success(i_request, l_kind >> 3);
        case 1: {
            const uint8_t l_choice = Take();
            int l_code = kErrorCodes[l_choice % 8];
            if (l_choice >= 0xf0) {
                l_code = Take() << 8;
                l_code |= Take();
            }
            return Http(500, Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                                      "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                                      std::to_string(l_code) +
                                      "</errorCode><errorDescription>Refused</errorDescription>"
                                      "</UPnPError></detail></s:Fault>"));
        }
        case 2: return Http(404 + (l_kind >> 3), std::string());
        case 3: return TakeText(size_t(Take()) * 4);
        case 4: return std::string();
        default: return Http(l_kind & 8 ? 403 : 200, l_kind & 16 ? std::string() : RootDescription());
        }
    }

private:
    uint8_t Take()
    {
        if (m_size == 0)
            return 0;
        --m_size;
        return *mp_answers++;
    }

    std::string TakeText(size_t i_length)
    {
        i_length = std::min(i_length, m_size);
        const std::string l_text(reinterpret_cast<const char*>(mp_answers), i_length);
        mp_answers += i_length;
        m_size -= i_length;
        return l_text;
    }

    std::string Success(const std::string& i_request, int i_holder)
    {
        const std::string l_action = ActionOf(i_request);
        std::string l_holder;
        switch (i_holder % 4) {
        case 0: l_holder = m_ownAddress; break;
        case 1: l_holder = "192.168.1.77"; break;
        case 2: break;
        default: l_holder = TakeText(Take()); break;
        }
        return Http(200, Envelope("<u:" + l_action + "Response xmlns:u=\"" + kServiceType +
                                  "\"><NewInternalPort>2234</NewInternalPort><NewInternalClient>" + l_holder +
                                  "</NewInternalClient><NewEnabled>1</NewEnabled>"
                                  "<NewPortMappingDescription>QuillfenQT</NewPortMappingDescription>"
                                  "<NewLeaseDuration>7200</NewLeaseDuration></u:" +
                                  l_action + "Response>"));
    }

    std::mutex m_mutex;
    const uint8_t* mp_answers = nullptr;
    size_t m_size = 0;
    std::string m_ownAddress;
};

Router s_router;

TestSupport::RawHttpServer& Setup()
{
    TestSupport::StartFuzzApplication("fuzz_upnp_gateway");
    static TestSupport::RawHttpServer s_server([](const std::string& i_request) { return s_router.Answer(i_request); });
    qputenv(ThreadedServices::kGatewayVariable,
            QByteArray::fromStdString("http://" + s_server.Address() + kDescriptionPath));
    return s_server;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static TestSupport::RawHttpServer& s_server = Setup();
    static const QList<QHostAddress> s_interfaces = QNetworkInterface::allAddresses();
    if (i_size < 2)
        return 0;
    const QString l_reported = QString::fromLatin1(kReportedAddresses[ip_data[0] % 6]);
    const size_t l_orders = std::min<size_t>(ip_data[1] % kMaxOrders + 1, i_size - 2);
    const uint8_t* const lp_orders = ip_data + 2;
    // What the worker finds to be our address, so that the router can name it as the holder.
    const QString l_controlUrl =
        QStringLiteral("http://%1%2").arg(QString::fromStdString(s_server.Address()), QLatin1String(kControlPath));
    const QString l_own = ThreadedServices::ChooseOwnAddress(l_reported, s_interfaces, l_controlUrl);
    s_router.Reset(lp_orders + l_orders, i_size - 2 - l_orders, l_own.toStdString());

    ThreadedServices l_services;
    l_services.Init();
    QSet<int> l_asked;
    for (size_t l_index = 0; l_index < l_orders; ++l_index) {
        const int l_port = kPorts[(lp_orders[l_index] >> 2) % 2];
        switch (lp_orders[l_index] % 3) {
        case 0:
            l_services.AddPortMapping(l_reported, l_port);
            l_asked.insert(l_port);
            break;
        case 1: l_services.RemovePortMapping(l_port); break;
        default: l_services.RemoveAllPortMappings(); break;
        }
        // Only ports asked for are ever held.
        if (!l_asked.contains(l_services.MappedPorts()))
            std::abort();
    }
    s_router.Reset(nullptr, 0, std::string());
    return 0;
}
