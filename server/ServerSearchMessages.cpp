// Received searches of other users, the searches the server relates to ours,
// and the control messages of the distributed search network. Apart from the
// related searches nothing is stored: each message becomes one signal.
#include "server/Server.h"

#include <utility>
#include <vector>

#include "server/ServerMessageReader.h"
#include "server/ServerStore.h"
#include "store/graph/Data.h"
#include "store/graph/ItemSet.h"
#include "store/graph/Type.h"

void Server::HandleFileSearch(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_user = l_reader.Text();
    const quint32 l_token = l_reader.UInt32();
    const QString l_query = l_reader.Text();
    emit DirectFileSearch(l_user, l_token, l_query);
}

void Server::HandleParentMinSpeed(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    emit DNetParentMinSpeed(l_reader.Int32());
}

void Server::HandleParentSpeedConnectionRatio(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    emit DNetParentSpeedConnectionRatio(l_reader.Int32());
}

void Server::HandleDNetMessage(MemStream& i_payload)
{
    // The receiver reads the embedded message from the frame's own stream.
    emit DNetMessage(i_payload);
}

void Server::HandlePossibleParents(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    std::list<std::pair<QString, TCPAddress>> l_parents;
    const quint32 l_count = l_reader.Count();
    // Whole entries only.
    for (quint32 l_index = 0; l_index < l_count && l_reader.Ok(); ++l_index) {
        const QString l_user = l_reader.Text();
        const quint32 l_address = l_reader.UInt32();
        const qint32 l_port = l_reader.Int32();
        if (l_reader.Ok())
            l_parents.emplace_back(l_user, TCPAddress(l_address, l_port));
    }
    emit DNetPossibleParents(l_parents);
}

void Server::HandleWishListWait(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    emit WishListWait(l_reader.UInt32());
}

void Server::HandleDNetDeliveryReport(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    emit DNetDeliveryReport(l_reader.Int32());
}

void Server::HandleDNetReset(MemStream&)
{
    emit DNetReset();
}

void Server::HandleSearchCorrelations(MemStream& i_payload)
{
    ServerMessageReader l_reader(i_payload);
    const QString l_search = l_reader.Text();
    std::vector<std::pair<QString, qint32>> l_related;
    const quint32 l_count = l_reader.Count();
    // Whole entries only.
    for (quint32 l_index = 0; l_index < l_count && l_reader.Ok(); ++l_index) {
        const QString l_text = l_reader.Text();
        const qint32 l_rank = l_reader.Int32();
        if (l_reader.Ok())
            l_related.emplace_back(l_text, l_rank);
    }

    // The answer replaces whatever an earlier one said about this search.
    ItemPtr l_searchText = d.GetType("search_request_text")->GetItem(Value(l_search));
    for (ItemPtr l_correlation : l_searchText.GetItems("search_correlation"))
        l_correlation.Remove();
    for (const auto& l_entry : l_related) {
        ItemPtr l_correlation = l_searchText.NewItem("search_correlation");
        ServerStore::GiveValue(l_correlation, "correlation_text", Value(l_entry.first));
        ServerStore::GiveValue(l_correlation, "correlation_rank", Value(l_entry.second));
    }
    emit SearchCorrelations(l_search);
}
