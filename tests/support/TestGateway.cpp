/*
 * Plays the router's side of port mapping. A GET of the description path returns an XML tree that
 * names the control path, and a POST there carries a SOAP action, which Handle cuts from a header
 * and Control carries out on the mapping table. Both run on the server's thread while a test uses
 * the accessors from its own, so the table, the action log and the lease switch are touched under
 * m_mutex.
 */
#include "tests/support/TestGateway.h"

#include <QMutexLocker>
#include <QRegularExpression>

namespace {

const char kDescriptionPath[] = "/rootDesc.xml";
const char kControlPath[] = "/ctl/IPConn";

// The service sits three devices deep: gateway, WANDevice, WANConnectionDevice. The control URL is
// a bare path that the client resolves against the address it fetched this from, so the text needs
// no port, which is unknown until the server listens.
QByteArray RootDescription()
{
    return QByteArray("<?xml version=\"1.0\"?>\r\n"
                      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                      "<specVersion><major>1</major><minor>0</minor></specVersion>"
                      "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
                      "<friendlyName>Loopback Gateway</friendlyName>"
                      "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
                      "<serviceList><service>"
                      "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
                      "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
                      "<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>"
                      "<SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>"
                      "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
                      "<serviceList><service><serviceType>") +
           TestGateway::kServiceType +
           "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
           "<controlURL>" +
           kControlPath +
           "</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>"
           "</service></serviceList></device></deviceList></device></deviceList></device></root>\r\n";
}

QByteArray Envelope(const QByteArray& i_inner)
{
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           i_inner + "</s:Body></s:Envelope>\r\n";
}

// The reply element is the action's name with "Response" added: AddPortMapping is answered by
// u:AddPortMappingResponse.
HttpResponse Success(const QByteArray& i_action, const QByteArray& i_arguments = QByteArray())
{
    HttpResponse l_response;
    l_response.contentType = "text/xml; charset=\"utf-8\"";
    l_response.body = Envelope("<u:" + i_action + "Response xmlns:u=\"" + TestGateway::kServiceType + "\">" +
                               i_arguments + "</u:" + i_action + "Response>");
    return l_response;
}

// SOAP over HTTP reports a fault with status 500; the UPnP code that tells refusals apart is
// inside the body.
HttpResponse Failure(int i_code, const QByteArray& i_description)
{
    HttpResponse l_response;
    l_response.status = 500;
    l_response.contentType = "text/xml; charset=\"utf-8\"";
    l_response.body = Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                               "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                               QByteArray::number(i_code) + "</errorCode><errorDescription>" + i_description +
                               "</errorDescription></UPnPError></detail></s:Fault>");
    return l_response;
}

// Finds the element by its bare name, without prefix or attributes, and takes the text up to the
// next "<" with entities left undecoded. A missing element gives an empty string, which toInt()
// turns into 0.
QString Argument(const QByteArray& i_body, const char* ip_name)
{
    const QRegularExpression l_pattern(QStringLiteral("<%1>([^<]*)</%1>").arg(QLatin1String(ip_name)));
    return l_pattern.match(QString::fromUtf8(i_body)).captured(1);
}

// The value is written as it stands: text that Argument took from a request is still in its
// escaped form and goes back out unchanged.
QByteArray Element(const char* ip_name, const QString& i_value)
{
    return QByteArray("<") + ip_name + ">" + i_value.toUtf8() + "</" + ip_name + ">";
}

}

// The handler uses the mutex and the table, so m_server must stay the last member: it is destroyed
// first, and its destructor joins the thread while the others still exist.
TestGateway::TestGateway()
    : m_server([this](const HttpRequest& i_request) { return Handle(i_request); })
{}

bool TestGateway::Start()
{
    return m_server.Start();
}

QString TestGateway::DescriptionUrl() const
{
    return QStringLiteral("http://%1%2").arg(m_server.Address(), QLatin1String(kDescriptionPath));
}

QString TestGateway::ControlUrl() const
{
    return QStringLiteral("http://%1%2").arg(m_server.Address(), QLatin1String(kControlPath));
}

QMap<int, TestGateway::Mapping> TestGateway::Mappings() const
{
    QMutexLocker l_lock(&m_mutex);
    return m_mappings;
}

void TestGateway::SetMapping(int i_port, const Mapping& i_mapping)
{
    // Replaces a mapping already there and skips the checks of AddPortMapping; nothing is added to
    // the action log.
    QMutexLocker l_lock(&m_mutex);
    m_mappings.insert(i_port, i_mapping);
}

QStringList TestGateway::Actions() const
{
    QMutexLocker l_lock(&m_mutex);
    return m_actions;
}

void TestGateway::SetOnlyPermanentLeases(bool i_only)
{
    // Affects later adds only; mappings already in the table keep their lease.
    QMutexLocker l_lock(&m_mutex);
    m_onlyPermanentLeases = i_only;
}

int TestGateway::DescriptionRequests() const
{
    // Takes no lock here, because the server guards its request list with a mutex of its own.
    return m_server.RequestCount(kDescriptionPath);
}

HttpResponse TestGateway::Handle(const HttpRequest& i_request)
{
    if (i_request.method == "GET" && i_request.path == kDescriptionPath) {
        HttpResponse l_response;
        l_response.contentType = "text/xml";
        l_response.body = RootDescription();
        return l_response;
    }
    if (i_request.method == "POST" && i_request.path == kControlPath) {
        // SOAPAction: "urn:...:WANIPConnection:1#AddPortMapping"
        QByteArray l_action = i_request.headers.value("soapaction");
        // Cuts after the "#", which leaves AddPortMapping with the closing quote, removed next.
        // Without a "#", indexOf gives -1 and the whole value is kept, which Control then answers
        // with 401 unless it is a bare action name.
        l_action = l_action.mid(l_action.indexOf('#') + 1);
        l_action.replace('"', QByteArray());
        return Control(l_action, i_request.body);
    }
    // The event and service description paths that the root description names end here too.
    HttpResponse l_response;
    l_response.status = 404;
    return l_response;
}

HttpResponse TestGateway::Control(const QByteArray& i_action, const QByteArray& i_body)
{
    // Held for the whole action, so that checking the table and changing it are one step for a
    // test reading it from another thread.
    QMutexLocker l_lock(&m_mutex);
    const int l_port = Argument(i_body, "NewExternalPort").toInt();
    // Logged before any check, so refused and unknown actions are listed too. An action without a
    // port, such as GetExternalIPAddress, is logged by its name alone.
    m_actions << QString::fromLatin1(i_action) + (l_port != 0 ? QStringLiteral(" %1").arg(l_port) : QString());
    const bool l_tcp = Argument(i_body, "NewProtocol") == QLatin1String("TCP");

    if (i_action == "AddPortMapping") {
        if (!l_tcp || l_port == 0)
            return Failure(402, "Invalid Args");
        // Comes before the lease check: a mapped port is answered with 718 even if its lease would
        // have earned 725.
        if (m_mappings.contains(l_port))
            return Failure(718, "ConflictInMappingEntry");
        const QString l_lease = Argument(i_body, "NewLeaseDuration");
        // Compared as text, so a request without a lease element is refused as well.
        if (m_onlyPermanentLeases && l_lease != QLatin1String("0"))
            return Failure(725, "OnlyPermanentLeasesSupported");
        m_mappings.insert(l_port, Mapping{Argument(i_body, "NewInternalClient"), Argument(i_body, "NewInternalPort"),
                                          Argument(i_body, "NewPortMappingDescription"), l_lease});
        return Success(i_action);
    }
    if (i_action == "GetSpecificPortMappingEntry") {
        if (!l_tcp || !m_mappings.contains(l_port))
            return Failure(714, "NoSuchEntryInArray");
        const Mapping l_mapping = m_mappings.value(l_port);
        return Success(i_action, Element("NewInternalPort", l_mapping.internalPort) +
                                     Element("NewInternalClient", l_mapping.client) + Element("NewEnabled", "1") +
                                     Element("NewPortMappingDescription", l_mapping.description) +
                                     Element("NewLeaseDuration", l_mapping.lease));
    }
    if (i_action == "DeletePortMapping") {
        // remove() returns how many entries went, so one call both tests and deletes. For another
        // protocol it is not reached and the table stays as it was.
        if (!l_tcp || !m_mappings.remove(l_port))
            return Failure(714, "NoSuchEntryInArray");
        return Success(i_action);
    }
    if (i_action == "GetExternalIPAddress")
        return Success(i_action, Element("NewExternalIPAddress", QStringLiteral("203.0.113.7")));
    if (i_action == "GetStatusInfo")
        return Success(i_action, Element("NewConnectionStatus", QStringLiteral("Connected")) +
                                     Element("NewLastConnectionError", QStringLiteral("ERROR_NONE")) +
                                     Element("NewUptime", QStringLiteral("1000")));
    return Failure(401, "Invalid Action");
}
