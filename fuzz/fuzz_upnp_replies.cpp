// What any machine on the local network may answer the port forwarder: the devices a discovery
// found (their description addresses and search targets), the root description fetched from the
// chosen one, and the control address taken from it, whose host picks our own address. The system's
// UPnP library parses the XML; this drives the program's own code around it as the worker does.
// Input: a device count (1 to 4), then per device two texts (a length byte, then the bytes: the
// description address and the search target), then a text reported as our address, then the XML.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/ThreadedServices.h"
#include "tests/support/FuzzApplication.h"

#include <miniupnpc/upnpdev.h>

namespace {

constexpr int kMaxDevices = 4;

// Reads a length byte and that many bytes (fewer at the end of the input).
QByteArray TakeText(const uint8_t*& io_data, size_t& io_size)
{
    if (io_size == 0)
        return QByteArray();
    const size_t l_length = std::min<size_t>(*io_data, io_size - 1);
    const QByteArray l_text(reinterpret_cast<const char*>(io_data + 1), static_cast<int>(l_length));
    io_data += l_length + 1;
    io_size -= l_length + 1;
    return l_text;
}

// A device as the library's discovery lays it out: one block, its texts in the block's tail.
UPNPDev* NewDevice(const QByteArray& i_url, const QByteArray& i_searchTarget, UPNPDev* ip_next)
{
    const size_t l_texts = static_cast<size_t>(i_url.size() + i_searchTarget.size()) + 3;
    auto* const lp_device = static_cast<UPNPDev*>(std::calloc(1, sizeof(UPNPDev) + l_texts));
    if (lp_device == nullptr)
        return ip_next;
    lp_device->pNext = ip_next;
    char* lp_text = lp_device->buffer;
    lp_device->descURL = lp_text;
    std::memcpy(lp_text, i_url.constData(), static_cast<size_t>(i_url.size()));
    lp_text += i_url.size() + 1;
    lp_device->st = lp_text;
    std::memcpy(lp_text, i_searchTarget.constData(), static_cast<size_t>(i_searchTarget.size()));
    lp_text += i_searchTarget.size() + 1;
    lp_device->usn = lp_text;
    return lp_device;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static const bool s_started = (TestSupport::StartFuzzApplication("fuzz_upnp_replies"), true);
    (void)s_started;
    if (i_size < 1)
        return 0;
    const int l_count = ip_data[0] % kMaxDevices + 1;
    ++ip_data;
    --i_size;

    UPNPDev* lp_devices = nullptr;
    std::vector<std::pair<QByteArray, QByteArray>> l_texts;
    for (int l_device = 0; l_device < l_count; ++l_device) {
        const QByteArray l_url = TakeText(ip_data, i_size);
        const QByteArray l_searchTarget = TakeText(ip_data, i_size);
        l_texts.emplace_back(l_url, l_searchTarget);
    }
    // Listed in the order they were read.
    for (auto l_text = l_texts.rbegin(); l_text != l_texts.rend(); ++l_text)
        lp_devices = NewDevice(l_text->first, l_text->second, lp_devices);
    const QString l_reported = QString::fromLatin1(TakeText(ip_data, i_size));
    const QByteArray l_description(reinterpret_cast<const char*>(ip_data), static_cast<int>(i_size));

    QStringList l_lines;
    ThreadedServices l_services;
    if (const UPNPDev* const lp_chosen = ThreadedServices::ChooseDevice(lp_devices, l_lines)) {
        l_services.TakeDescription(l_description, lp_chosen->descURL, lp_chosen->scope_id, l_lines);
        const QList<QHostAddress> l_addresses{QHostAddress(QStringLiteral("10.0.0.5")),
                                              QHostAddress(QStringLiteral("192.168.1.20")),
                                              QHostAddress(QStringLiteral("127.0.0.1"))};
        ThreadedServices::ChooseOwnAddress(l_reported, l_addresses, l_services.ControlUrl());
    }
    freeUPNPDevlist(lp_devices);
    return 0;
}
