// Arbitrary regular messages fed to the peer messenger's dispatch on a messaging connection: the
// share list and its request, the folder request and contents, search results and the codes that
// are only logged. The body after the code is given raw or compressed, so that the parsers behind
// the zlib stream are reached too; known searches exist, some stopped, one a wish-list search. A
// search result (9) must stay within what its reader promises, whatever it inflates to: the heap
// the message takes is checked.
#include <QCoreApplication>
#include <QTcpSocket>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "peers/wire/CompressedBody.h"
#include "peers/PeerMessenger.h"
#include "peers/PeerShareService.h"
#include "peers/wire/SearchResultReader.h"
#include "server/Server.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "tests/support/FuzzStore.h"
#include "tests/support/PeakMemory.h"

namespace {

constexpr quint32 kCodes[] = {4, 5, 9, 36, 37, 1, 48, 15, 40, 16};

// The files kept (twice: a vector grows by copying), the inflating stream's buffer and zlib's
// window, and the stored results with their value items.
constexpr int64_t kSearchResultBound = 2 * SearchResultReader::kMaxParsedBytes + 8 * 1024 * 1024;

// What the shares answer: a small list, and a check that lets paths holding "a" through.
class FuzzShares final : public PeerShareService
{
public:
    MemStream GetSharedFilesMessage(QString) override
    {
        MemStream l_message;
        l_message.Write(quint32(5));
        return l_message;
    }
    QueryCheck SearchResultCheck(const QString&) override
    {
        return [](const QString& i_path) { return i_path.contains(QLatin1Char('a')); };
    }
};

struct Fixture
{
    PeerMessenger* mp_messenger = nullptr;
    QTcpSocket* mp_socket = nullptr;
};

Fixture Setup()
{
    TestSupport::StartFuzzStore("fuzz_peer_shares");
    static FuzzShares s_shares;
    Fixture l_fixture;
    l_fixture.mp_messenger = new PeerMessenger;
    l_fixture.mp_messenger->SetShareService(&s_shares);
    QObject::connect(l_fixture.mp_messenger, &PeerMessenger::UserShare,
                     [](QString, FileInfoMap& i_share, AttributeTranslationTable&) { FileInfoMap l_copy = i_share; });
    // A messaging connection that is never opened: what is sent on it goes nowhere.
    l_fixture.mp_socket = new QTcpSocket;
    d["peer_socket"]->NewItem(Value(l_fixture.mp_socket)).Connect(d["user"]->GetItem(Value("peer")));
    for (const char* lp_token : {"1", "2", "3"})
        d["search_request"]->NewItem(Value(lp_token)).Connect(d["search_request_text"]->GetItem(Value("a")));
    d["search_request"]->HasItem(Value("2")).NewItem("search_stopped");
    d["search_request"]->HasItem(Value("3")).NewItem("wishlist_search");
    return l_fixture;
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    static Fixture s_fixture = Setup();
    if (i_size < 1)
        return 0;
    // First byte: the code, and whether the rest is compressed as a body or sent as it is; 255
    // sends the bytes whole, code and all.
    MemStream l_message;
    if (ip_data[0] == 255) {
        l_message.WriteBuffer(ip_data + 1, i_size - 1);
    } else {
        const quint32 l_code = kCodes[(ip_data[0] & 0x7f) % (sizeof(kCodes) / sizeof(kCodes[0]))];
        if (ip_data[0] & 0x80) {
            MemStream l_body;
            l_body.WriteBuffer(ip_data + 1, i_size - 1);
            CompressedBody::Build(l_code, l_body, l_message);
        } else {
            l_message.Write(l_code);
            l_message.WriteBuffer(ip_data + 1, i_size - 1);
        }
    }
    // A share list is read only when one was asked for.
    s_fixture.mp_messenger->GetUserSharedFiles(QStringLiteral("peer"));
    const bool l_searchResult =
        l_message.GetWriteIndex() >= 4 && qFromLittleEndian<quint32>(l_message.GetBuffer()) == 9;
    TestSupport::PeakMemory::Start();
    s_fixture.mp_messenger->HandleMessage(s_fixture.mp_socket, l_message);
    if (TestSupport::PeakMemory::Stop() > kSearchResultBound && l_searchResult)
        std::abort();

    // Runs stay alike: what one stored goes before the next.
    d["search_results"]->GetItems().Remove();
    d["search_result"]->GetItems().Remove();
    d["unsent_message"]->GetItems().Remove();
    return 0;
}
