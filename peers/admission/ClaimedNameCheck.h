#pragma once

#include "peers/admission/FairShare.h"

#include <QString>
#include <QtGlobal>

#include <map>
#include <optional>
#include <tuple>
#include <utility>

// Whether a connection may act for the user it names, and when the server may be asked about it. A
// name costs a stranger nothing; the address a connection comes from does, and the server says
// where each user is. So a connection speaks for a user's transfers and messages only when it comes
// from the address the server gives for that user, and while the server has given none yet, it
// waits for the answer.
//
// Asking is bounded too: each question goes out over the user's own server connection, so a
// stranger's names must not fill it. Questions are bounded per second and in name bytes per second
// (what we send), and those on their way in count and in name bytes (what the server holds for us),
// all addresses together. Those on their way are shared max-min (FairShare) among the addresses asking
// and the names within each: a bound per address, or a pause for an address whose claims failed, would
// fall on every user behind it (a household, a campus) while the total had room. A question asked
// cannot be taken back, so none gives way; the claims waiting for a turn are asked about in the order
// of how little their address, then their name, has on its way (FairShare's furthest below its share
// first), and of as little the oldest first, so a newcomer is asked about before a crowd's next. An
// address whose claims failed lately goes after the others (PlaceOf): a crowd reopening its claims as
// they fail would otherwise stand before a newcomer each time its questions are answered. The blame is
// the address's own (BlameOf): a neighbour's lies never put a newcomer behind anybody. Only a network
// that keeps lying from one new address after another passes its blame on to its addresses that have
// none of their own yet: a crowd cycling through a network's addresses would otherwise be new at each.
// It is deferred, never shut out: its claims are asked about whenever no other waits, and one waiting
// long goes by its age alone.
class ClaimedNameCheck final
{
public:
    enum class Verdict
    {
        Trusted,
        AskServer,
        Refused
    };

    // i_remoteAddress: the IPv4 address the connection comes from (0 when it has none).
    // i_serverAddress: the address the server gave for the named user, none while it has given none.
    // i_serverReachable: whether there is a server to ask at all; without one nobody can vouch for a
    // name, and the messenger runs alone (tools, tests of its own).
    static Verdict Check(quint32 i_remoteAddress, std::optional<quint32> i_serverAddress, bool i_serverReachable);
    // A claimed name as log lines show it: a long one is cut to its start and its length.
    static QString LoggedName(const QString& i_name);

    // What to do with a claim the server must be asked about.
    enum class Turn
    {
        Ask,
        // Held unasked until a budget has room.
        Wait
    };

    static constexpr int kQuestionsPerSecond = 32;
    static constexpr int kQuestionBurst = 16;
    // The longest name the wire carries is 131,072 bytes: the burst holds one, so such a name is
    // asked about at most once every two seconds in all.
    static constexpr qint64 kNameBytesPerSecond = 64 * 1024;
    static constexpr qint64 kNameByteBurst = 132 * 1024;
    // Questions not answered yet, all together, and their names' bytes: a server that answers never
    // reaches them, one that has stopped answering is not asked more.
    static constexpr int kMaxInFlight = 1024;
    static constexpr qint64 kMaxInFlightNameBytes = 8 * 1024 * 1024;
    // A user placed elsewhere than a claim comes from is asked about again for that address at most
    // once per this interval: he may have moved there. Per address, not per name: a crowd claiming his
    // name from elsewhere would otherwise spend the one question his own new address needs.
    static constexpr qint64 kAskAgainIntervalMs = 60000;
    // Names and addresses remembered as asked again, shared max-min among the addresses (FairShare): at
    // the bound the address furthest above its share gives up its oldest, and one above its own share
    // with the newcomer counted in is refused.
    static constexpr int kMaxAskedAgain = 1024;
    // False claims are remembered for a short while, by address and by network: long enough to span
    // the rounds of a crowd cycling through a hundred networks at the question rate, short enough that
    // an address it left is soon as good as new. A weight below one sixteenth of a claim counts as none.
    static constexpr qint64 kFalseClaimHalfLifeMs = 10000;
    static constexpr qint64 kFalseClaimWeight = 16;
    // Addresses and networks remembered at most (of more, the one with the least weight now is
    // forgotten, and all weighing nothing with it). A claim is found false only in answer to a question,
    // at most kQuestionBurst + kQuestionsPerSecond a second and kMaxInFlight at once, and weighs less
    // than one after four half-lives: no more than 16 + 32 * 40 + 1,024 = 2,320 weigh anything at once,
    // so none that still weighs is forgotten. About 64 bytes each: 256 KiB for each at most.
    static constexpr int kMaxFalseClaimAddresses = 4096;
    static constexpr int kMaxFalseClaimNetworks = 4096;
    // A network keeps lying when addresses of it that had no false claims of their own lied, this many
    // lately (each weighing as a false claim does, halving every half-life): a stranger lying again and
    // again from one address is his own, and beside him his neighbours are newcomers as good as any.
    static constexpr int kLyingNetworkAddresses = 4;
    static constexpr qint64 kLyingNetworkWeight = kLyingNetworkAddresses * kFalseClaimWeight;
    // A time up to this much before the last one given was read earlier, not the clock set back.
    static constexpr qint64 kReadLateMs = 1000;
    // A claim from a network or an address that made false claims lately waits after the others for
    // this long at most; then it goes by its age, before any newer claim. As long as a false claim
    // takes to weigh half as much: the others must have taken every turn the whole while.
    static constexpr qint64 kLongestDeferMs = kFalseClaimHalfLifeMs;

    ClaimedNameCheck()
    {
        m_inFlightShare.SetBounds(kMaxInFlight, kMaxInFlightNameBytes);
        m_askedAgainShare.SetBounds(kMaxAskedAgain, FairShare::kUnbounded);
        m_askedAgainShare.SetOldestFirst(true);
    }

    // Whether a claim from the address, naming i_nameBytes bytes, is asked about now.
    Turn TurnOf(quint32 i_address, qint64 i_nameBytes, qint64 i_nowMs, const QString& i_name = QString());
    // Where a waiting claim stands for its turn, less first: what its address, then its name, has on
    // its way.
    std::pair<qint64, qint64> Standing(quint32 i_address, const QString& i_name = QString()) const;
    // How much a claim from the address is to blame, more later: first the false claims the address
    // made lately; for an address with none of its own, those its network made from new addresses
    // (NetworkFalseClaimsOf) when the network keeps lying, else none. Compared as a pair.
    using Blame = std::pair<qint64, qint64>;
    Blame BlameOf(quint32 i_address, qint64 i_nowMs) const;
    // The same from the address's own false claims and those of its network from new addresses.
    static Blame BlameFrom(qint64 i_addressFalseClaims, qint64 i_networkFalseClaims);
    // Where a claim waiting since i_sinceMs stands for its turn to be asked about, less first; of as
    // little, the one that came first goes first. One waiting kLongestDeferMs or more stands before all
    // others (by its age alone); then the one less to blame (BlameOf), of as little the one whose network
    // has less on its way, then whose address has less, then whose name has less.
    struct Place
    {
        bool m_deferrable = true;
        Blame m_blame;
        qint64 m_networkStanding = 0;
        qint64 m_addressStanding = 0;
        qint64 m_nameStanding = 0;
        bool operator<(const Place& i_other) const
        {
            return std::tie(m_deferrable, m_blame, m_networkStanding, m_addressStanding, m_nameStanding) <
                   std::tie(i_other.m_deferrable, i_other.m_blame, i_other.m_networkStanding, i_other.m_addressStanding,
                            i_other.m_nameStanding);
        }
    };
    Place PlaceOf(quint32 i_address, const QString& i_name, qint64 i_sinceMs, qint64 i_nowMs) const;
    // What the other addresses of the address's /24 network have on their way, while at least
    // kBusyNetworkAddresses of its addresses have some: a crowd cycling through the addresses of a few
    // networks has much, a newcomer from another network nothing, and he is asked about first; beside
    // a neighbour or two asking again and again he stands as a newcomer from anywhere.
    static constexpr int kBusyNetworkAddresses = 4;
    qint64 NetworkStanding(quint32 i_address) const;
    // The false claims the address's /24 network made lately from addresses that had none of their
    // own: once they reach kLyingNetworkWeight, what a new address of the network inherits. Each weighs
    // kFalseClaimWeight when it came and half as much every half-life after.
    qint64 NetworkFalseClaimsOf(quint32 i_address, qint64 i_nowMs) const;
    // The false claims the address itself made lately: answers that placed the named user elsewhere or
    // nowhere, weighed so.
    qint64 AddressFalseClaimsOf(quint32 i_address, qint64 i_nowMs) const;
    // A question went out for a claim from the address.
    void Asked(quint32 i_address, qint64 i_nameBytes, qint64 i_nowMs, const QString& i_name = QString());
    // Its answer came: the server places the user at the claim's address, or not.
    void Answered(quint32 i_address, bool i_placedThere, qint64 i_nowMs, const QString& i_name = QString());
    // No answer will come (the server went away): the question leaves the budget unjudged.
    void Abandoned(quint32 i_address, const QString& i_name = QString());

    // Whether the user, stored at another address than a claim from i_address, may be asked about
    // again for it; if so, it is noted.
    bool MayAskAgain(const QString& i_user, quint32 i_address, qint64 i_nowMs);
    int AskedAgainCount() const { return int(m_askedAgain.size()); }

    // Diagnostics: the networks, and the addresses, whose false claims are remembered.
    int FalseClaimNetworkCount() const { return int(m_falseClaimsByNetwork.size()); }
    int FalseClaimAddressCount() const { return int(m_falseClaimsByAddress.size()); }
    int InFlight() const { return m_inFlightShare.HolderCount(); }
    // The networks with questions on their way.
    int InFlightNetworkCount() const { return int(m_inFlightByNetwork.size()); }
    qint64 InFlightNameBytes() const { return m_inFlightShare.Held(FairShare::Measure::Bytes); }
    int InFlightFrom(quint32 i_address) const
    {
        return int(m_inFlightShare.HeldBy(i_address, FairShare::Measure::Count));
    }

private:
    void Refill(qint64 i_nowMs);
    // Ends the oldest question on its way from the address under the name.
    bool EndQuestion(quint32 i_address, const QString& i_name);

    // The questions on their way, each a holder of the share, by address and name, oldest first.
    FairShare m_inFlightShare;
    std::multimap<std::pair<quint32, QString>, FairShare::Holder> m_inFlight;
    // The questions on their way by /24 network, and how many of its addresses asked them.
    struct InFlightOfNetwork
    {
        qint64 m_questions = 0;
        int m_addresses = 0;
    };
    std::map<quint32, InFlightOfNetwork> m_inFlightByNetwork;
    FairShare::Holder m_nextQuestion = 1;
    double m_questions = kQuestionBurst;
    double m_nameBytes = kNameByteBurst;
    std::optional<qint64> m_refilledMs;
    // When each user was asked about again for each address, and its place in the share of them.
    struct AskedAgain
    {
        qint64 m_atMs = 0;
        FairShare::Holder m_holder = 0;
    };
    using AskedAgainMap = std::map<std::pair<QString, quint32>, AskedAgain>;
    AskedAgainMap::iterator ForgetAskedAgain(AskedAgainMap::iterator i_entry);
    AskedAgainMap m_askedAgain;
    std::map<FairShare::Holder, AskedAgainMap::iterator> m_askedAgainByHolder;
    FairShare m_askedAgainShare;
    FairShare::Holder m_nextAskedAgain = 1;
    // A network's or an address's false claims: their weight when the last came, and when.
    struct FalseClaims
    {
        double m_weight = 0;
        qint64 m_atMs = 0;
        double WeightAt(qint64 i_nowMs) const;
    };
    using FalseClaimMemory = std::map<quint32, FalseClaims>;
    // A false claim of the key (a network or an address), answered now.
    static void NoteFalseClaim(FalseClaimMemory& io_memory, int i_bound, quint32 i_key, qint64 i_nowMs);
    static qint64 WeightOf(const FalseClaimMemory& i_memory, quint32 i_key, qint64 i_nowMs);
    FalseClaimMemory m_falseClaimsByNetwork;
    FalseClaimMemory m_falseClaimsByAddress;
};
