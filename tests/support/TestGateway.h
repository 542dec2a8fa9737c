#pragma once

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include "tests/support/TestHttpServer.h"

// A home router's UPnP Internet Gateway Device on 127.0.0.1: it serves a root
// description and answers the WANIPConnection control requests over HTTP.
// Reached by its description URL only, so no test sends discovery multicast.
// Like some routers, it answers 718 to any add for a port that is mapped already.
class TestGateway final
{
    Q_DISABLE_COPY(TestGateway)

public:
    struct Mapping
    {
        QString client;
        QString internalPort;
        QString description;
        QString lease;
    };

    static constexpr char kServiceType[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

    TestGateway();

    bool Start();
    QString DescriptionUrl() const;
    QString ControlUrl() const;

    // TCP mappings by external port.
    QMap<int, Mapping> Mappings() const;
    void SetMapping(int i_port, const Mapping& i_mapping);
    // Every control request as "Action port" ("AddPortMapping 2235"), in order.
    QStringList Actions() const;
    // A router that refuses leases with 725.
    void SetOnlyPermanentLeases(bool i_only);
    int DescriptionRequests() const;

private:
    HttpResponse Handle(const HttpRequest& i_request);
    HttpResponse Control(const QByteArray& i_action, const QByteArray& i_body);

    mutable QMutex m_mutex;
    QMap<int, Mapping> m_mappings;
    QStringList m_actions;
    bool m_onlyPermanentLeases = false;
    TestHttpServer m_server;
};
