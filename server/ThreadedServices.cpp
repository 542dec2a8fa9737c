/*
 * Finds the router's UPnP gateway and adds, replaces and removes TCP port mappings on it. Init has
 * to come first, because it fills m_urls and m_data, the control URL and service type that the
 * later requests are sent with. AddPortMapping settles which address to forward to, sends the
 * request and deals with a port that is already taken. Ports mapped with success are kept in
 * m_mappedPorts, which RemoveAllPortMappings works through.
 */
#include "server/ThreadedServices.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>

namespace {

// The router tells mappings apart by external port and protocol, so adding, looking up and
// deleting must all name the same one.
const char kProtocol[] = "TCP";
// UPnP error codes the worker acts on.
const int kConflictInMappingEntry = 718;
const int kOnlyPermanentLeasesSupported = 725;
const int kNoSuchEntryInArray = 714;

bool IsUsableAddress(const QHostAddress& i_address)
{
    // Text that is empty or no address becomes a null QHostAddress, whose protocol is not IPv4, so
    // it is refused here too.
    return i_address.protocol() == QAbstractSocket::IPv4Protocol && !i_address.isLoopback();
}

// "192.168.1" of "192.168.1.20": the three numbers that name the subnet.
QString SubnetPrefix(const QString& i_address)
{
    static const QRegularExpression s_prefix(QStringLiteral("\\d+\\.\\d+\\.\\d+"));
    // Without three dotted numbers nothing matches and captured(0) is empty, which the caller has
    // to check before comparing.
    return s_prefix.match(i_address).captured(0);
}

}

ThreadedServices::ThreadedServices() = default;

ThreadedServices::~ThreadedServices()
{
    // The strings in m_urls are allocated by the library and belong to this object. A worker that
    // never ran Init frees null pointers, which does nothing.
    FreeUPNPUrls(&m_urls);
}

QString ThreadedServices::ChooseOwnAddress(const QString& i_reported, const QList<QHostAddress>& i_addresses,
                                           const QString& i_controlUrl)
{
    if (IsUsableAddress(QHostAddress(i_reported)))
        return i_reported;

    // Only the router's host counts: "192.168.1" must not match a router at 192.168.10.1.
    const QString l_routerHost = QUrl(i_controlUrl).host();
    // Remains the answer when no interface address is usable.
    QString l_ownAddress = i_reported;
    for (auto lp_address = i_addresses.crbegin(); lp_address != i_addresses.crend(); ++lp_address) {
        if (!IsUsableAddress(*lp_address))
            continue;
        l_ownAddress = lp_address->toString();
        const QString l_prefix = SubnetPrefix(l_ownAddress);
        if (!l_prefix.isEmpty() && l_routerHost.startsWith(l_prefix + QLatin1Char('.')))
            break;
    }
    return l_ownAddress;
}

// The result points into the given list and owns nothing, so it must be used before the list is
// freed.
const UPNPDev* ThreadedServices::ChooseDevice(const UPNPDev* ip_devices, QStringList& io_lines)
{
    if (ip_devices == nullptr)
        return nullptr;
    for (const UPNPDev* lp_device = ip_devices; lp_device != nullptr; lp_device = lp_device->pNext) {
        const QString l_url = QString::fromLatin1(lp_device->descURL);
        const QString l_searchTarget = QString::fromLatin1(lp_device->st);
        // The search target is a longer URN with a version number at its end, hence contains
        // rather than a comparison.
        if (l_searchTarget.contains(QLatin1String("InternetGatewayDevice"))) {
            io_lines << QStringLiteral("%1, InternetGatewayDevice, found").arg(l_url);
            return lp_device;
        }
        io_lines << QStringLiteral("%1, %2 skipping").arg(l_url, l_searchTarget);
    }
    io_lines << QStringLiteral("Defaulting to first device found, %1").arg(QString::fromLatin1(ip_devices->st));
    return ip_devices;
}

QString ThreadedServices::ControlUrl() const
{
    return m_urls.controlURL == nullptr ? QString() : QString::fromLatin1(m_urls.controlURL);
}

void ThreadedServices::Init()
{
    if (m_discoveryDone)
        return;
    QStringList l_lines{QStringLiteral("Initializing UPnP")};
    // Emptied before the search, so that finding no gateway leaves no control URL from an earlier
    // description behind.
    FreeUPNPUrls(&m_urls);
    m_urls = UPNPUrls{};
    m_data = IGDdatas{};

    const QByteArray l_gateway = qgetenv(kGatewayVariable);
    if (!l_gateway.isEmpty()) {
        l_lines << QStringLiteral("Using the gateway description at %1").arg(QString::fromLatin1(l_gateway));
        ReadDescription(l_gateway.constData(), 0, l_lines);
    } else {
        int l_error = 0;
        // Blocks while answers are awaited. The 0 asks for IPv4 and the 2 is the multicast
        // time-to-live in hops.
        UPNPDev* lp_devices = upnpDiscover(kDiscoveryWaitMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &l_error);
        if (lp_devices == nullptr) {
            l_lines << QStringLiteral("No device list found during discovery. miniupnp error code: %1").arg(l_error);
        } else {
            l_lines << QStringLiteral("Device list found");
            const UPNPDev* lp_chosen = ChooseDevice(lp_devices, l_lines);
            // The list is not empty here, so a device was chosen. Its descURL lives in the list,
            // which is why the list is freed only after the description is read.
            ReadDescription(lp_chosen->descURL, lp_chosen->scope_id, l_lines);
            freeUPNPDevlist(lp_devices);
        }
    }

    // Set even when no gateway was found: a later Init returns at once, without lines and without
    // another wait for discovery.
    m_discoveryDone = true;
    emit LinesReady(l_lines);
}

void ThreadedServices::ReadDescription(const char* ip_url, unsigned int i_scopeId, QStringList& io_lines)
{
    int l_size = 0;
    int l_status = 0;
    char* lp_description = static_cast<char*>(miniwget(ip_url, &l_size, i_scopeId, &l_status));
    // No answer, a status other than 200 and an empty body all end the same way, with m_urls left
    // as it was. The buffer is ours to free, and free accepts null.
    if (lp_description == nullptr || l_status != 200 || l_size <= 0) {
        free(lp_description);
        io_lines << QStringLiteral("Device XML not found.");
        return;
    }
    TakeDescription(QByteArray(lp_description, l_size), ip_url, i_scopeId, io_lines);
    free(lp_description);
}

void ThreadedServices::TakeDescription(const QByteArray& i_description, const char* ip_url, unsigned int i_scopeId,
                                       QStringList& io_lines)
{
    // The previous strings are released before the struct is overwritten, otherwise a second
    // description would leak them.
    FreeUPNPUrls(&m_urls);
    m_urls = UPNPUrls{};
    m_data = IGDdatas{};
    // Parsing has to precede GetUPNPUrls, which builds the full control URL from what the parser
    // put into m_data and the address the description came from.
    parserootdesc(i_description.constData(), i_description.size(), &m_data);
    GetUPNPUrls(&m_urls, &m_data, ip_url, i_scopeId);
    io_lines << QStringLiteral("Device XML found.");
}

int ThreadedServices::RequestMapping(const QByteArray& i_port, const QByteArray& i_address, QStringList& io_lines)
{
    // Without a gateway the library would be handed no control URL at all.
    if (m_urls.controlURL == nullptr || m_urls.controlURL[0] == '\0')
        return UPNPCOMMAND_INVALID_ARGS;
    const QByteArray l_lease = QByteArray::number(kLeaseSeconds);
    // The port is passed twice because the external and internal ports are equal. The null remote
    // host lets the mapping accept connections from any sender.
    int l_result =
        UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype, i_port.constData(), i_port.constData(),
                            i_address.constData(), kMappingDescription, kProtocol, nullptr, l_lease.constData());
    if (l_result == kOnlyPermanentLeasesSupported) {
        io_lines << QStringLiteral("The router keeps only permanent mappings, asking again without a lease.");
        // A lease of "0" does not run out, so this mapping stays on the router until something
        // removes it.
        l_result =
            UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype, i_port.constData(), i_port.constData(),
                                i_address.constData(), kMappingDescription, kProtocol, nullptr, "0");
    }
    return l_result;
}

// Checks no control URL itself: AddPortMapping calls it only after a conflict, an answer
// RequestMapping cannot give without one.
QString ThreadedServices::ExistingMappingClient(const QByteArray& i_port, int& o_result)
{
    // Larger than the library's documented sizes, and terminated whatever it writes.
    char l_client[64] = {};
    // The library wants room for these details as well, but only the client address is used.
    char l_internalPort[64] = {};
    char l_description[128] = {};
    char l_enabled[64] = {};
    char l_lease[64] = {};
    o_result =
        UPNP_GetSpecificPortMappingEntry(m_urls.controlURL, m_data.first.servicetype, i_port.constData(), kProtocol,
                                         nullptr, l_client, l_internalPort, l_description, l_enabled, l_lease);
    l_client[sizeof(l_client) - 1] = '\0';
    return o_result == UPNPCOMMAND_SUCCESS ? QString::fromLatin1(l_client) : QString();
}

void ThreadedServices::AddPortMapping(QString i_address, int i_port)
{
    QStringList l_lines;
    const QByteArray l_port = QByteArray::number(i_port);
    QString l_ownAddress = i_address;
    if (!IsUsableAddress(QHostAddress(i_address))) {
        l_lines << QStringLiteral("Own address is reported as %1, checking all addresses.").arg(i_address);
        l_ownAddress = ChooseOwnAddress(i_address, QNetworkInterface::allAddresses(), ControlUrl());
    }
    l_lines << QStringLiteral("Found own address to be %1").arg(l_ownAddress);

    const QByteArray l_address = l_ownAddress.toLatin1();
    const int l_result = RequestMapping(l_port, l_address, l_lines);
    if (l_result == UPNPCOMMAND_SUCCESS) {
        l_lines << QStringLiteral("Port %1 successfully mapped.").arg(i_port);
        // Being a set, m_mappedPorts does not change when a port it already holds is mapped again.
        m_mappedPorts.insert(i_port);
    } else if (l_result == kConflictInMappingEntry) {
        // Someone holds the port: only a mapping to this very host may be replaced.
        int l_lookup = 0;
        const QString l_holder = ExistingMappingClient(l_port, l_lookup);
        // Without a known holder the mapping might be another host's, so it is not touched.
        if (l_holder.isEmpty()) {
            l_lines << QStringLiteral("Port %1 is mapped already and that mapping cannot be read, miniupnp error: %2; "
                                      "leaving it alone.")
                           .arg(i_port)
                           .arg(l_lookup);
        } else if (l_holder != l_ownAddress) {
            l_lines << QStringLiteral("Port %1 is mapped already to %2, leaving that mapping alone.")
                           .arg(i_port)
                           .arg(l_holder);
        } else {
            l_lines << QStringLiteral("Port already mapped, attempting to remove existing mapping before retrying.");
            // This takes the port out of m_mappedPorts when the removal succeeds and emits its own
            // LinesReady, so its lines go out before the ones gathered here. Only a successful
            // second request puts the port back.
            RemovePortMapping(i_port);
            const int l_second = RequestMapping(l_port, l_address, l_lines);
            if (l_second == UPNPCOMMAND_SUCCESS) {
                l_lines << QStringLiteral("Second mapping attempt successful.");
                m_mappedPorts.insert(i_port);
            } else if (l_second != kConflictInMappingEntry) {
                l_lines << QStringLiteral("Second mapping attempt failed, miniupnp error: %1").arg(l_second);
            }
        }
    } else {
        l_lines << QStringLiteral("Port %1 mapping failure, miniupnp error: %2").arg(i_port).arg(l_result);
    }
    // Before the lines, so that whoever reads the lines knows of the mapping already.
    if (m_mappedPorts.contains(i_port))
        emit PortMapped(i_port);
    emit LinesReady(l_lines);
}

void ThreadedServices::RemovePortMapping(int i_port)
{
    QStringList l_lines{QStringLiteral("Removing mapping for port %1").arg(i_port)};
    // Without a gateway the lines still go out, and m_mappedPorts keeps the port.
    if (m_urls.controlURL == nullptr || m_urls.controlURL[0] == '\0') {
        l_lines << QStringLiteral("UPnP appears to not have been initialized, aborting.");
        emit LinesReady(l_lines);
        return;
    }
    const QByteArray l_port = QByteArray::number(i_port);
    const int l_result =
        UPNP_DeletePortMapping(m_urls.controlURL, m_data.first.servicetype, l_port.constData(), kProtocol, nullptr);
    // After any error except 714 the port stays in m_mappedPorts, so a later RemoveAllPortMappings
    // tries it again.
    if (l_result == UPNPCOMMAND_SUCCESS)
        l_lines << QStringLiteral("Port mapping successfully removed.");
    else
        l_lines << QStringLiteral("Port mapping removal failed, miniupnp error: %1").arg(l_result);
    // Gone either way when the router no longer knows it.
    if (l_result == UPNPCOMMAND_SUCCESS || l_result == kNoSuchEntryInArray)
        m_mappedPorts.remove(i_port);
    emit LinesReady(l_lines);
}

void ThreadedServices::RemoveAllPortMappings()
{
    // Works on a copy, because RemovePortMapping changes m_mappedPorts during the loop. Sorting
    // gives the requests and their log lines a fixed, ascending order that a QSet does not have.
    QList<int> l_ports = m_mappedPorts.values();
    std::sort(l_ports.begin(), l_ports.end());
    for (int l_port : l_ports)
        RemovePortMapping(l_port);
}
