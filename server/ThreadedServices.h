#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <miniupnpc/miniupnpc.h>

// The UPnP worker: lives on the port forwarder's thread and makes every
// blocking miniupnpc call there. It never touches the store, a socket or the
// log; each operation hands its log lines back in one batch (LinesReady).
class ThreadedServices final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ThreadedServices)

public:
    // Tests point this at a loopback gateway's root description: discovery is
    // then skipped, so nothing is multicast. Empty or unset means discovery.
    static constexpr char kGatewayVariable[] = "QUILLFEN_UPNP_GATEWAY";
    static constexpr char kMappingDescription[] = "QuillfenQT";
    // Renewed every hour, and at a login once it may have lapsed; a crashed client's mappings lapse
    // by themselves.
    static constexpr int kLeaseSeconds = 7200;
    static constexpr int kDiscoveryWaitMs = 2000;

    ThreadedServices();
    ~ThreadedServices() override;

    // The address the router should forward to: the address the server
    // connection reports, unless that is loopback, empty or not IPv4; then the
    // IPv4 interface address on the router's subnet (the first three numbers
    // of the control URL's host), else the usable address nearest the front.
    static QString ChooseOwnAddress(const QString& i_reported, const QList<QHostAddress>& i_addresses,
                                    const QString& i_controlUrl);
    // The device to use from a discovery list: the first Internet Gateway
    // Device, else the first one. Adds the walk's lines. Null for an empty list.
    static const UPNPDev* ChooseDevice(const UPNPDev* ip_devices, QStringList& io_lines);

    // A gateway's root description, as fetched from the address a device gave (or the variable
    // names): the control URL and service type of its connection service are taken from it.
    void TakeDescription(const QByteArray& i_description, const char* ip_url, unsigned int i_scopeId,
                         QStringList& io_lines);
    // The control URL of the chosen gateway, empty before a description was read.
    QString ControlUrl() const;
    // The ports this run mapped and has not removed.
    QSet<int> MappedPorts() const { return m_mappedPorts; }

public slots:
    void Init();
    void AddPortMapping(QString i_address, int i_port);
    void RemovePortMapping(int i_port);
    void RemoveAllPortMappings();

signals:
    void LinesReady(QStringList i_lines);
    // The router holds a mapping of the port for this host from now on, for the lease.
    void PortMapped(int i_port);

private:
    // One add request; 725 (only permanent leases) is asked again without a lease.
    int RequestMapping(const QByteArray& i_port, const QByteArray& i_address, QStringList& io_lines);
    // The internal client of the router's mapping for the port, empty when it cannot be read.
    QString ExistingMappingClient(const QByteArray& i_port, int& o_result);
    void ReadDescription(const char* ip_url, unsigned int i_scopeId, QStringList& io_lines);

    bool m_discoveryDone = false;
    UPNPUrls m_urls{};
    IGDdatas m_data{};
    QSet<int> m_mappedPorts;
};
