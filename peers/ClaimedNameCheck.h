#pragma once

#include <QString>
#include <QtGlobal>

#include <map>
#include <optional>
#include <unordered_map>

// Whether a connection may act for the user it names, and when the server may be asked about it. A
// name costs a stranger nothing; the address a connection comes from does, and the server says
// where each user is. So a connection speaks for a user's transfers and messages only when it comes
// from the address the server gives for that user, and while the server has given none yet, it
// waits for the answer.
//
// Asking is bounded too: each question goes out over the user's own server connection, so a
// stranger's names must not fill it. Questions are bounded per second, in flight and in name bytes,
// all addresses together and per address. An address whose claims the server does not bear out is
// slowed, never shut: for a while after each (longer after each further one) its claims are asked
// about one at a time, and it may not take the last of any budget, which is kept for addresses that
// have not failed, so that a newcomer is asked about at once. Every claim is asked about in its turn:
// others behind the same address (a household, a campus) are let in once the server places them, and
// the first claim it bears out lifts the slowing.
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
    // Questions not answered yet, all together: a server that answers never reaches it, one that has
    // stopped answering is not asked more.
    static constexpr int kMaxInFlight = 1024;
    // Users behind one address are asked about a few at a time, each answer letting the next go; one
    // at a time while the address is slowed.
    static constexpr int kMaxInFlightPerAddress = 4;
    static constexpr int kMaxInFlightPerSlowedAddress = 1;
    // What an address that has failed may not take.
    static constexpr int kReservedQuestions = 4;
    static constexpr qint64 kReservedNameBytes = 8 * 1024;
    static constexpr int kReservedInFlight = 64;
    // How long an address stays slowed after a failed claim, doubled after each further one.
    static constexpr qint64 kFirstPauseMs = 1000;
    static constexpr qint64 kLongestPauseMs = 60000;
    // Addresses remembered; beyond, those with nothing in flight and no longer slowed are forgotten,
    // and while none is, a newcomer waits.
    static constexpr int kMaxAddresses = 4096;
    // A user placed elsewhere than a claim comes from is asked about again at most once per this
    // interval: he may have moved.
    static constexpr qint64 kAskAgainIntervalMs = 60000;
    static constexpr int kMaxAskedAgain = 1024;

    // Whether a claim from the address, naming i_nameBytes bytes, is asked about now.
    Turn TurnOf(quint32 i_address, qint64 i_nameBytes, qint64 i_nowMs);
    // A question went out for a claim from the address.
    void Asked(quint32 i_address, qint64 i_nameBytes, qint64 i_nowMs);
    // Its answer came: the server places the user at the claim's address, or not.
    void Answered(quint32 i_address, bool i_placedThere, qint64 i_nowMs);
    // No answer will come (the server went away): the question leaves the budget unjudged.
    void Abandoned(quint32 i_address);

    // Whether the user, stored at another address than a claim comes from, may be asked about again;
    // if so, it is noted.
    bool MayAskAgain(const QString& i_user, qint64 i_nowMs);

    int InFlight() const { return m_inFlight; }
    // How many claims from the address in a row the server has not borne out.
    int FailuresOf(quint32 i_address) const;

private:
    struct Address
    {
        int m_inFlight = 0;
        int m_failures = 0;
        qint64 m_slowedUntilMs = 0;
    };

    void Refill(qint64 i_nowMs);
    // Makes room in the table for one more address; false when none can go.
    bool MakeRoomForAddress(qint64 i_nowMs);

    std::unordered_map<quint32, Address> m_addresses;
    int m_inFlight = 0;
    double m_questions = kQuestionBurst;
    double m_nameBytes = kNameByteBurst;
    std::optional<qint64> m_refilledMs;
    std::map<QString, qint64> m_askedAgain;
};
