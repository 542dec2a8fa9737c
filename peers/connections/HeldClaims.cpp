#include "peers/connections/HeldClaims.h"

#include "peers/connections/PeerConnections.h"
#include "server/Server.h"
#include "store/base/Clock.h"
#include "store/Log.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

static_assert(PeerConnections::kMaxClaimReadBytes == HeldClaims::kMaxHeldClaimBytes,
              "what claims served as strangers read is bounded as the held claims are");

namespace {

constexpr const char* kLogArea = PeerConnections::kLogArea;

// The bytes of the text in UTF-8, counted without making them: a claimed name may be 131,072
// characters long, and most claims are judged without it.
qint64 Utf8Length(const QString& i_text)
{
    // Without branches, so that the loop over a long name runs several units at once.
    const ushort* const lp_units = i_text.utf16();
    qint64 l_bytes = 0;
    for (int l_index = 0; l_index < i_text.size(); ++l_index) {
        const ushort l_unit = lp_units[l_index];
        // A surrogate pair is four bytes, two for each half.
        const bool l_surrogate = (l_unit & 0xF800) == 0xD800;
        l_bytes += 1 + int(l_unit >= 0x80) + int(l_unit >= 0x800 && !l_surrogate);
    }
    return l_bytes;
}

QString LoggedName(const QString& i_name)
{
    return ClaimedNameCheck::LoggedName(i_name);
}

}

HeldClaims::HeldClaims(PeerConnections& io_connections, HeldClaimHandler& io_handler)
    : m_connections(io_connections)
    , m_handler(io_handler)
{
    connect(&m_waitingCheck, &QTimer::timeout, this, &HeldClaims::AskWaiting);
    m_share.SetBounds(kMaxHeldClaims, kMaxHeldClaimBytes);
    m_share.SetStanding([this](FairShare::Holder i_holder) {
        const auto l_found = m_held.find(reinterpret_cast<QTcpSocket*>(quintptr(i_holder)));
        return l_found == m_held.end() ? 0 : m_check.NetworkStanding(l_found->second.m_holder);
    });
    m_share.SetFalseClaims(
        [this](quint32 i_address) { return m_check.BlameOf(i_address, Clock::Now().toMSecsSinceEpoch()); });
}

void HeldClaims::CountTurn()
{
    if (m_turnCounted)
        return;
    m_turnCounted = true;
    QTimer::singleShot(0, this, [this]() {
        m_turnCounted = false;
        ++m_turn;
        // Counted on until the last one held is kept no more; then the loop rests.
        if (m_lastHeldTurn + 1 >= m_turn)
            CountTurn();
    });
}

HeldClaims::GivingWayChoice HeldClaims::GivingWay(const std::vector<HeldFacts>& i_held, quint32 i_address,
                                                  qint64 i_bytes, Bound i_pressing, const QString& i_name)
{
    // Added oldest first, so that the share's newest is the one opened last.
    std::vector<size_t> l_byAge(i_held.size());
    for (size_t l_index = 0; l_index < l_byAge.size(); ++l_index)
        l_byAge[l_index] = l_index;
    std::stable_sort(l_byAge.begin(), l_byAge.end(), [&](size_t i_first, size_t i_second) {
        return i_held[i_first].m_openedAt < i_held[i_second].m_openedAt;
    });
    HeldClaimShares l_share;
    l_share.SetStanding([&](FairShare::Holder i_holder) { return i_held[size_t(i_holder)].m_networkAsking; });
    // What a network or an address made lately is its own: the most any of its rows says.
    std::map<quint32, qint64> l_byNetwork;
    std::map<quint32, qint64> l_byAddress;
    for (const HeldFacts& l_facts : i_held) {
        qint64& l_ofNetwork = l_byNetwork[HeldClaimShares::NetworkOf(l_facts.m_address)];
        l_ofNetwork = std::max(l_ofNetwork, l_facts.m_networkFalseClaims);
        qint64& l_ofAddress = l_byAddress[l_facts.m_address];
        l_ofAddress = std::max(l_ofAddress, l_facts.m_addressFalseClaims);
    }
    l_share.SetFalseClaims([&](quint32 i_address) {
        return ClaimedNameCheck::BlameFrom(l_byAddress[i_address], l_byNetwork[HeldClaimShares::NetworkOf(i_address)]);
    });
    qint64 l_bytes = 0;
    for (const size_t l_index : l_byAge) {
        l_share.Add(l_index, i_held[l_index].m_address, i_held[l_index].m_name, i_held[l_index].m_bytes,
                    i_held[l_index].m_asked);
        l_bytes += i_held[l_index].m_bytes;
    }
    if (i_pressing == Bound::Count)
        l_share.SetBounds(qint64(i_held.size()), FairShare::kUnbounded);
    else
        l_share.SetBounds(FairShare::kUnbounded, l_bytes);
    const HeldClaimShares::Decision l_decision = l_share.RoomFor(i_address, i_name, i_bytes);
    if (!l_decision.m_admit || l_decision.m_giveWay.empty())
        return {};
    const HeldFacts& l_chosen = i_held[size_t(l_decision.m_giveWay.front())];
    return {l_chosen.m_connection, int(l_share.HeldBy(l_chosen.m_address, FairShare::Measure::Count))};
}

ClaimedNameCheck::Place HeldClaims::PlaceOf(quint32 i_address, const QString& i_userName, qint64 i_sinceMs,
                                            qint64 i_nowMs) const
{
    return m_check.PlaceOf(i_address, i_userName, i_sinceMs, i_nowMs);
}

quint32 HeldClaims::RemoteOf(QTcpSocket* ip_socket) const
{
    // A peer that closed after sending is still judged, and charged, by the address it came from.
    const PeerConnections::Connection* const lp_connection = m_connections.Find(ip_socket);
    if (ip_socket->peerAddress().isNull() && lp_connection != nullptr)
        return lp_connection->m_address;
    return ip_socket->peerAddress().toIPv4Address();
}

bool HeldClaims::CarriesSomething(const ItemPtr& i_user)
{
    if (i_user.IsNull())
        return false;
    Type* const lp_users = d.HasType("user");
    for (const char* lp_kind : kCarryingKinds) {
        // A store made without a kind (a tool, a test of one part) has none of it.
        Type* const lp_kindType = d.HasType(lp_kind);
        if (lp_kindType != nullptr && lp_users->IsRelated(lp_kindType) && i_user.IsConnected(std::string(lp_kind)))
            return true;
    }
    return false;
}

HeldClaims::Claim HeldClaims::Check(QTcpSocket* ip_socket, const QString& i_userName, ItemPtr i_user,
                                    const QByteArray& i_handshake, bool i_obfuscated, qint64 i_nameBytes,
                                    Unplaced i_unplaced)
{
    return CheckClaim(ip_socket, i_userName, i_user, i_handshake, i_obfuscated, i_nameBytes, i_unplaced, false);
}

void HeldClaims::ServeAsStranger(QTcpSocket* ip_socket, const QString& i_userName, bool i_madeRecord)
{
    m_asStrangers[ip_socket] = AsStranger{i_userName, i_madeRecord};
}

HeldClaims::Claim HeldClaims::HoldRequest(QTcpSocket* ip_socket, const QByteArray& i_request)
{
    const auto l_found = m_asStrangers.find(ip_socket);
    if (l_found == m_asStrangers.end())
        return Claim::Trusted;
    const QString l_userName = l_found->second.m_user;
    const Claim l_claim = CheckClaim(ip_socket, l_userName, d["user"]->HasItem(Value(l_userName)), i_request, false, -1,
                                     Unplaced::Wait, true);
    // Placed at its address: the connection is his from now on.
    if (l_claim == Claim::Trusted) {
        m_asStrangers.erase(ip_socket);
        m_connections.ServeAsStranger(ip_socket, false);
    }
    return l_claim;
}

HeldClaims::Claim HeldClaims::CheckClaim(QTcpSocket* ip_socket, const QString& i_userName, ItemPtr i_user,
                                         const QByteArray& i_handshake, bool i_obfuscated, qint64 i_nameBytes,
                                         Unplaced i_unplaced, bool i_request)
{
    const auto NameBytes = [&]() { return i_nameBytes >= 0 ? i_nameBytes : Utf8Length(i_userName); };
    const PeerConnections::Connection* const lp_connection = m_connections.Find(ip_socket);
    const quint32 l_remote = RemoteOf(ip_socket);
    const ItemPtr l_known = i_user.IsNull() ? ItemPtr() : i_user["user_address"];
    std::optional<quint32> l_serverAddress = l_known.IsNull() ? std::nullopt : std::optional<quint32>(l_known.AsUInt());
    const bool l_answered = lp_connection != nullptr && lp_connection->m_claimAnswered;
    if (!l_serverAddress && l_answered)
        l_serverAddress = 0;
    const QString l_from = QHostAddress(l_remote).toString();
    switch (ClaimedNameCheck::Check(l_remote, l_serverAddress, gp_server != nullptr)) {
    case ClaimedNameCheck::Verdict::Trusted: return Claim::Trusted;
    case ClaimedNameCheck::Verdict::Refused:
        if (!l_answered && l_known.IsNotNull() && l_remote != 0 && gp_server != nullptr) {
            // Claims in his name are held already: the answer they wait for judges this one too, and a
            // user who opens a second connection while the first waits is not refused for it.
            if (m_byUser.count(i_userName) != 0) {
                Log(kLogArea, 1,
                    QStringLiteral("Connection from %1 says it is user %2, whom the server placed at %3, holding it "
                                   "for the answer on its way")
                        .arg(l_from, LoggedName(i_userName), QHostAddress(*l_serverAddress).toString()),
                    i_user);
                return Hold(ip_socket, i_userName, NameBytes(), i_handshake, i_obfuscated, false, i_request)
                           ? Claim::Held
                           : Claim::Refused;
            }
            // The user may have moved since the server placed him: it is asked again before he is
            // refused, once per interval for each address he is claimed from.
            if (m_check.MayAskAgain(i_userName, l_remote, Clock::Now().toMSecsSinceEpoch())) {
                Log(kLogArea, 1,
                    QStringLiteral(
                        "Connection from %1 says it is user %2, whom the server placed at %3, asking it again")
                        .arg(l_from, LoggedName(i_userName), QHostAddress(*l_serverAddress).toString()),
                    i_user);
                return Hold(ip_socket, i_userName, NameBytes(), i_handshake, i_obfuscated, true, i_request)
                           ? Claim::Held
                           : Claim::Refused;
            }
        }
        Log(kLogArea, 1,
            QStringLiteral("Connection from %1 says it is user %2, whom the server places at %3, refusing it")
                .arg(l_from, LoggedName(i_userName), QHostAddress(l_serverAddress.value_or(0)).toString()),
            l_known.IsNotNull() ? i_user : ItemPtr());
        return Claim::Refused;
    case ClaimedNameCheck::Verdict::AskServer: break;
    }
    // Nothing here is his but what any stranger may have: the server's word would change nothing it gets
    // now, and the questions are kept for the names that carry something.
    if (i_unplaced == Unplaced::ServeAsStrangerIfCarryingNothing && NameBytes() <= kMaxStrangerNameBytes &&
        !CarriesSomething(i_user)) {
        Log(kLogArea, 1,
            QStringLiteral("Connection from %1 names user %2, who carries nothing here: served as a "
                           "stranger until it asks for what only that user may have")
                .arg(l_from, LoggedName(i_userName)));
        return Claim::AsStranger;
    }
    return Hold(ip_socket, i_userName, NameBytes(), i_handshake, i_obfuscated, false, i_request) ? Claim::Held
                                                                                                 : Claim::Refused;
}

bool HeldClaims::Hold(QTcpSocket* ip_socket, const QString& i_userName, qint64 i_nameBytes,
                      const QByteArray& i_handshake, bool i_obfuscated, bool i_askAgain, bool i_request)
{
    const quint32 l_remote = RemoteOf(ip_socket);
    const QString l_from = QHostAddress(l_remote).toString();
    // Nothing of an unplaced name is handed to the log's records of a user: they would keep it.
    const auto Refuse = [&](const QString& i_why) {
        Log(kLogArea, 1,
            QStringLiteral("Connection from %1 says it is user %2, but %3, refusing it")
                .arg(l_from, LoggedName(i_userName), i_why));
        return false;
    };
    const qint64 l_nameBytes = i_nameBytes;
    const bool l_asked = m_questions.count(i_userName) != 0;
    const qint64 l_now = Clock::Now().toMSecsSinceEpoch();
    ClaimedNameCheck::Turn l_turn =
        l_asked ? ClaimedNameCheck::Turn::Ask : m_check.TurnOf(l_remote, l_nameBytes, l_now, i_userName);
    // Claims waiting for a turn that stand before this one are asked about first: a crowd's next
    // claim must not take the turn a newcomer waits for.
    bool l_behindOthers = false;
    if (l_turn == ClaimedNameCheck::Turn::Ask && !l_asked && !i_askAgain) {
        const ClaimedNameCheck::Place l_place = PlaceOf(l_remote, i_userName, l_now, l_now);
        for (const auto& l_entry : m_held)
            if (!l_entry.second.m_asked &&
                !(l_place < PlaceOf(RemoteOf(l_entry.first), l_entry.second.m_user, l_entry.second.m_heldMs, l_now))) {
                l_behindOthers = true;
                l_turn = ClaimedNameCheck::Turn::Wait;
                break;
            }
    }
    // The handshake, the name held beside it, and the record and question asking about it make.
    const qint64 l_cost = i_handshake.size() + qint64(i_userName.size()) * qint64(sizeof(QChar)) + 2 * l_nameBytes;
    const quint32 l_holder = m_connections.Open(ip_socket).m_address;
    QString l_why;
    if (!MakeRoomFor(l_holder, i_userName, l_cost, l_why))
        return Refuse(l_why);
    m_connections.SetClaimHeld(ip_socket, true);
    Held& l_held = m_held[ip_socket];
    l_held = Held{i_userName, i_handshake, i_obfuscated, false,  l_nameBytes, l_cost,
                  ++m_serial, l_now,       l_holder,     m_turn, i_request};
    m_bytes += l_cost;
    m_share.Add(reinterpret_cast<quintptr>(ip_socket), l_holder, i_userName, l_cost);
    m_lastHeldTurn = m_turn;
    CountTurn();
    m_byUser.emplace(i_userName, ip_socket);
    if (l_turn == ClaimedNameCheck::Turn::Wait) {
        Log(kLogArea, 1,
            QStringLiteral("Connection from %1 says it is user %2, holding it until the server can be asked")
                .arg(l_from, LoggedName(i_userName)));
        if (!m_waitingCheck.isActive())
            m_waitingCheck.start(kWaitingClaimCheckMs);
        // The budget has room: those before it are asked about now, out of this check.
        if (l_behindOthers && !m_askSoon) {
            m_askSoon = true;
            QTimer::singleShot(0, this, [this]() {
                m_askSoon = false;
                AskWaiting();
            });
        }
        return true;
    }
    return Ask(ip_socket, l_held, i_askAgain);
}

bool HeldClaims::Ask(QTcpSocket* ip_socket, Held& io_held, bool i_askAgain)
{
    const QString l_userName = io_held.m_user;
    io_held.m_asked = true;
    // Its answer is on its way: it stays while one not asked yet stands as far above its share.
    m_share.SetAsked(reinterpret_cast<quintptr>(ip_socket), true);
    Log(kLogArea, 1,
        QStringLiteral("Connection from %1 says it is user %2, asking the server where that user is")
            .arg(QHostAddress(RemoteOf(ip_socket)).toString(), LoggedName(l_userName)));
    if (m_questions.count(l_userName) != 0)
        return true;
    const ItemPtr l_existing = d["user"]->HasItem(Value(l_userName));
    // Our own dial has asked already: its answer will do.
    if (!i_askAgain && l_existing.IsNotNull() && l_existing.IsConnected("user_address_request"))
        return true;
    const quint32 l_remote = RemoteOf(ip_socket);
    const qint64 l_now = Clock::Now().toMSecsSinceEpoch();
    m_check.Asked(l_remote, io_held.m_nameBytes, l_now, l_userName);
    // A record made for a connection served as a stranger is the question's to take away as well: the
    // connection may go before the answer comes, or none ever comes.
    const bool l_madeForStranger = std::any_of(
        m_asStrangers.begin(), m_asStrangers.end(), [&](const std::pair<QTcpSocket* const, AsStranger>& i_one) {
            return i_one.second.m_user == l_userName && i_one.second.m_madeRecord;
        });
    m_questions[l_userName] = Question{l_remote, l_now, l_existing.IsNull() || l_madeForStranger};
    // Looked at while questions are open, to give up those left unanswered.
    if (!m_waitingCheck.isActive())
        m_waitingCheck.start(kWaitingClaimCheckMs);
    gp_server->GetUserAddress(l_userName);
    const ItemPtr l_record = d["user"]->HasItem(Value(l_userName));
    if (l_record.IsNotNull() && l_record.IsConnected("user_address_request"))
        return true;
    // The wire could not carry the name: nobody can vouch for it.
    Release(ip_socket);
    EndQuestion(l_userName, false);
    Log(kLogArea, 1,
        QStringLiteral("Connection from %1 says it is user %2, whom the server cannot be asked about, refusing it")
            .arg(QHostAddress(RemoteOf(ip_socket)).toString(), LoggedName(l_userName)));
    return false;
}

void HeldClaims::AskWaiting()
{
    const qint64 l_now = Clock::Now().toMSecsSinceEpoch();
    std::vector<QString> l_unanswered;
    for (const auto& l_question : m_questions)
        if (l_now - l_question.second.m_askedMs > kQuestionTimeoutMs)
            l_unanswered.push_back(l_question.first);
    for (const QString& l_userName : l_unanswered)
        EndQuestion(l_userName, false);

    // Those standing before the others go first (PlaceOf: the fewest false claims lately, the least on
    // its way), of as far the oldest; each question asked moves its address back, so the order is looked
    // at again after each.
    std::vector<QTcpSocket*> l_waiting;
    for (const auto& l_entry : m_held)
        if (!l_entry.second.m_asked)
            l_waiting.push_back(l_entry.first);
    int l_left = 0;
    while (!l_waiting.empty()) {
        // Each one's place once a round, not once a comparison: it weighs its network's false claims.
        std::vector<std::pair<std::pair<ClaimedNameCheck::Place, quint64>, QTcpSocket*>> l_places;
        l_places.reserve(l_waiting.size());
        for (QTcpSocket* const lp_socket : l_waiting) {
            const Held& l_held = m_held.at(lp_socket);
            l_places.push_back(
                {{PlaceOf(RemoteOf(lp_socket), l_held.m_user, l_held.m_heldMs, l_now), l_held.m_order}, lp_socket});
        }
        std::sort(l_places.begin(), l_places.end(),
                  [](const auto& i_first, const auto& i_second) { return i_first.first < i_second.first; });
        for (size_t l_index = 0; l_index < l_places.size(); ++l_index)
            l_waiting[l_index] = l_places[l_index].second;
        bool l_askedOne = false;
        for (auto l_entry = l_waiting.begin(); l_entry != l_waiting.end(); ++l_entry) {
            QTcpSocket* const lp_socket = *l_entry;
            Held& l_held = m_held.at(lp_socket);
            // The time now, not at the start: asking takes its while, and the budget is charged then.
            const ClaimedNameCheck::Turn l_turn = m_questions.count(l_held.m_user) != 0
                                                      ? ClaimedNameCheck::Turn::Ask
                                                      : m_check.TurnOf(RemoteOf(lp_socket), l_held.m_nameBytes,
                                                                       Clock::Now().toMSecsSinceEpoch(), l_held.m_user);
            if (l_turn == ClaimedNameCheck::Turn::Wait)
                continue;
            l_waiting.erase(l_entry);
            if (!Ask(lp_socket, l_held, false))
                m_handler.DisposeOfSocket(lp_socket);
            // Whatever closed meanwhile is no longer waiting.
            l_waiting.erase(std::remove_if(l_waiting.begin(), l_waiting.end(),
                                           [&](QTcpSocket* ip_socket) { return m_held.count(ip_socket) == 0; }),
                            l_waiting.end());
            l_askedOne = true;
            break;
        }
        if (!l_askedOne) {
            l_left = int(l_waiting.size());
            break;
        }
    }
    if (l_left == 0 && m_questions.empty())
        m_waitingCheck.stop();
    else if (!m_waitingCheck.isActive())
        m_waitingCheck.start(kWaitingClaimCheckMs);
}

void HeldClaims::EndQuestion(const QString& i_userName, bool i_answered)
{
    const auto l_found = m_questions.find(i_userName);
    if (l_found == m_questions.end())
        return;
    const Question l_question = l_found->second;
    m_questions.erase(l_found);
    const ItemPtr l_user = d["user"]->HasItem(Value(i_userName));
    const ItemPtr l_placed = l_user.IsNull() ? ItemPtr() : l_user["user_address"];
    // A record removed meanwhile (the store cleared) has no answer to judge.
    if (i_answered && l_user.IsNotNull())
        m_check.Answered(l_question.m_address, l_placed.IsNotNull() && l_placed.AsUInt() == l_question.m_address,
                         Clock::Now().toMSecsSinceEpoch(), i_userName);
    else
        m_check.Abandoned(l_question.m_address, i_userName);
    if (!l_question.m_madeRecord || l_user.IsNull() || l_placed.IsNotNull())
        return;
    // Later, out of the store's handling of the answer.
    QTimer::singleShot(0, this, [this, i_userName, i_answered]() { ForgetUnplacedRecord(i_userName, !i_answered); });
}

void HeldClaims::ForgetUnplacedRecord(const QString& i_userName, bool i_givenUp)
{
    const ItemPtr l_user = d["user"]->HasItem(Value(i_userName));
    if (l_user.IsNull() || m_questions.count(i_userName) != 0)
        return;
    // Looked at again once the last connection naming it goes.
    if (m_byUser.count(i_userName) != 0) {
        m_unplacedWhileHeld[i_userName] = m_unplacedWhileHeld[i_userName] || i_givenUp;
        return;
    }
    // A question left pending is asked again at the next login: one given up is not. One asked
    // again since the answer (by a dial of ours) keeps the record.
    if (i_givenUp)
        l_user.Disconnect(std::string("user_address_request"));
    if (l_user.IsDisconnectedFromAll())
        l_user.Remove();
}

void HeldClaims::Release(QTcpSocket* ip_socket)
{
    const auto l_found = m_held.find(ip_socket);
    if (l_found == m_held.end())
        return;
    const Held& l_held = l_found->second;
    const auto l_named = m_byUser.equal_range(l_held.m_user);
    for (auto l_entry = l_named.first; l_entry != l_named.second; ++l_entry)
        if (l_entry->second == ip_socket) {
            m_byUser.erase(l_entry);
            break;
        }
    m_bytes -= l_held.m_bytes;
    m_share.Remove(reinterpret_cast<quintptr>(ip_socket));
    const QString l_userName = l_held.m_user;
    m_held.erase(l_found);
    m_connections.SetClaimHeld(ip_socket, false);
    const auto l_unplaced = m_unplacedWhileHeld.find(l_userName);
    if (l_unplaced == m_unplacedWhileHeld.end() || m_byUser.count(l_userName) != 0)
        return;
    const bool l_givenUp = l_unplaced->second;
    m_unplacedWhileHeld.erase(l_unplaced);
    // Later, out of whatever closed the connection.
    QTimer::singleShot(0, this, [this, l_userName, l_givenUp]() { ForgetUnplacedRecord(l_userName, l_givenUp); });
}

void HeldClaims::Forget(QTcpSocket* ip_socket)
{
    Release(ip_socket);
    const auto l_stranger = m_asStrangers.find(ip_socket);
    if (l_stranger == m_asStrangers.end())
        return;
    const AsStranger l_gone = l_stranger->second;
    m_asStrangers.erase(l_stranger);
    if (!l_gone.m_madeRecord)
        return;
    // Later, once whatever closed the connection has let go of the record: a name never placed leaves
    // nothing behind it.
    const QString l_userName = l_gone.m_user;
    QTimer::singleShot(0, this, [this, l_userName]() {
        const ItemPtr l_user = d["user"]->HasItem(Value(l_userName));
        if (l_user.IsNotNull() && m_questions.count(l_userName) == 0 && m_byUser.count(l_userName) == 0 &&
            l_user.IsDisconnectedFromAll())
            l_user.Remove();
    });
}

bool HeldClaims::MakeRoomFor(quint32 i_address, const QString& i_userName, qint64 i_bytes, QString& o_why)
{
    HeldClaimShares::Decision l_decision =
        m_share.RoomFor(i_address, i_userName, i_bytes, [this](FairShare::Holder i_holder) {
            const auto l_found = m_held.find(reinterpret_cast<QTcpSocket*>(quintptr(i_holder)));
            // One held in this turn or the last has had no time for its answer: of as far above, the
            // older go first.
            return l_found != m_held.end() && l_found->second.m_turn + 1 < m_turn;
        });
    // None older may go, and the newcomer stands below his share: one held this turn or the last that
    // stands above its own goes. Otherwise a crowd filling every place within two turns, as it does
    // while the machine is busy and turns are slow, would refuse him for being fast.
    if (!l_decision.m_admit && !l_decision.m_aboveShare)
        l_decision = m_share.RoomFor(i_address, i_userName, i_bytes);
    if (!l_decision.m_admit) {
        const bool l_bytes = l_decision.m_pressed == FairShare::Measure::Bytes;
        o_why = l_decision.m_aboveShare
                    ? QStringLiteral("the connections from there waiting for the server hold their share of %1")
                          .arg(l_bytes ? QStringLiteral("the bytes") : QStringLiteral("the places"))
                    : QStringLiteral("%1 connections holding %2 bytes wait for the server, none above its share "
                                     "may give way yet")
                          .arg(Count())
                          .arg(m_bytes);
        return false;
    }
    for (const FairShare::Holder l_holder : l_decision.m_giveWay) {
        QTcpSocket* const lp_closed = reinterpret_cast<QTcpSocket*>(quintptr(l_holder));
        const auto l_found = m_held.find(lp_closed);
        if (l_found == m_held.end())
            continue;
        const quint32 l_from = l_found->second.m_holder;
        Log(kLogArea, 1,
            QStringLiteral("%1 connections from %2 wait for the server, holding %3 bytes, above their share of "
                           "the %4; closing one to hold one from %5")
                .arg(m_share.HeldBy(l_from, FairShare::Measure::Count))
                .arg(QHostAddress(l_from).toString())
                .arg(m_share.HeldBy(l_from, FairShare::Measure::Bytes))
                .arg(l_decision.m_pressed == FairShare::Measure::Bytes ? QStringLiteral("bytes")
                                                                       : QStringLiteral("places"))
                .arg(QHostAddress(i_address).toString()));
        m_handler.DisposeOfSocket(lp_closed);
        // Whatever the owner did with it, its place is free.
        Release(lp_closed);
    }
    return true;
}

void HeldClaims::OnAddressRequestEnded(ConnectionInfo& i_connection)
{
    for (ItemPtr l_item : {i_connection.m_item, i_connection.m_connectedItem}) {
        if (l_item.IsNull() || l_item.GetType() != d["user"])
            continue;
        const QString l_userName = l_item.AsString();
        EndQuestion(l_userName, true);
        Resume(l_item, true);
        // An answer frees a place in the budget.
        if (!m_held.empty())
            QTimer::singleShot(0, this, &HeldClaims::AskWaiting);
    }
}

void HeldClaims::Resume(ItemPtr i_user, bool i_answered)
{
    const QString l_userName = i_user.AsString();
    // In the order they came.
    std::vector<QTcpSocket*> l_waiting;
    const auto l_named = m_byUser.equal_range(l_userName);
    for (auto l_entry = l_named.first; l_entry != l_named.second; ++l_entry)
        l_waiting.push_back(l_entry->second);
    for (QTcpSocket* lp_socket : l_waiting) {
        const auto l_found = m_held.find(lp_socket);
        if (l_found == m_held.end() || !m_connections.Contains(lp_socket) || l_found->second.m_user != l_userName)
            continue;
        MemStream l_handshake;
        l_handshake.WriteBuffer(l_found->second.m_handshake.constData(), size_t(l_found->second.m_handshake.size()));
        const bool l_obfuscated = l_found->second.m_obfuscated;
        const bool l_request = l_found->second.m_request;
        Release(lp_socket);
        m_connections.SetClaimAnswered(lp_socket, i_answered);
        const QPointer<QTcpSocket> l_alive(lp_socket);
        // A request is judged again as it is read: by the answer now in the store.
        if (!(l_request ? m_handler.HandleHeldRequest(lp_socket, l_handshake)
                        : m_handler.HandleHandshake(lp_socket, l_handshake, l_obfuscated))) {
            if (l_alive)
                m_handler.DisposeOfSocket(lp_socket);
            continue;
        }
        // What came after the handshake waited in the socket.
        if (l_alive && m_connections.Contains(lp_socket) && lp_socket->bytesAvailable() > 0)
            m_connections.Read(lp_socket);
    }
}
