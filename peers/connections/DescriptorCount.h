#pragma once

#include <QtGlobal>

#include <functional>
#include <limits>
#include <optional>

// How many more descriptors the process may open, counted rather than tried: read from the system
// when asked to count (the listener's periodic check, a failed accept), and moved by one as the peer
// parts open and end sockets in between. Whoever only asks (a dial) costs no system call. What other
// parts of the program open between two counts shows at the next one. Listing the open descriptors
// costs more the more are open, so the periodic check reads the system every time only while the
// count is near running out; far from it, what others open would take many checks to matter.
class DescriptorCount final
{
public:
    // Spare descriptors when the system cannot tell: as many as anyone asks for.
    static constexpr qint64 kUnknown = std::numeric_limits<qint64>::max();
    // Descriptors tried one by one where the open ones cannot be listed.
    static constexpr int kProbedDescriptors = 64;
    // Below this many spare, every periodic check reads the system; above, one in kChecksWhenFar.
    static constexpr qint64 kNearSpare = 256;
    static constexpr int kChecksWhenFar = 16;

    // The spare descriptors as the system has them now; none when it cannot tell.
    using Reader = std::function<std::optional<qint64>()>;

    // Raises the process's soft limit on open descriptors to its hard one: every peer connection,
    // transfer and saved file takes one, and the connections' places are sized from the result. The
    // limit it leaves; 0 when the system cannot tell or has none.
    static qint64 RaiseLimit();
    // The open descriptors below the process's limit, listed in /proc/self/fd; elsewhere, up to
    // kProbedDescriptors opened and closed again.
    static std::optional<qint64> ReadSystem();

    // Counts now, through the reader.
    void Count();
    // The periodic check: counts when near running out, when the system could not tell, or when
    // kChecksWhenFar checks have passed since the last count; true when it counted.
    bool CountIfDue();
    // A socket of ours was opened or ended since the last count.
    void Opened();
    void Closed();
    qint64 Spare() const { return m_spare; }
    bool HasSpare(int i_count) const { return m_spare >= i_count; }

    // Replaces how the system is read (tests count the reads through it).
    void SetReader(Reader i_reader) { m_reader = std::move(i_reader); }

private:
    Reader m_reader = &DescriptorCount::ReadSystem;
    qint64 m_spare = kUnknown;
    int m_checksSinceCount = 0;
};
