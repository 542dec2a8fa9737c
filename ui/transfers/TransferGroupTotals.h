#pragma once

#include <QString>

// What a user or folder row of the Transfers tab adds up over the entries under it: bytes done,
// left and in all, and how many entries are in each kind of status, from which the row's status
// word follows. Each entry's report changes the totals by the difference it brings (its part taken
// away, then its new part added), so that no report walks the entries of its rows.
class TransferGroupTotals final
{
public:
    // The status words that decide a group row's status and sums.
    enum StatusKind
    {
        StatusOther = 0,
        StatusQueued,
        StatusActive,
        StatusComplete,
        StatusDenied,
        StatusAborted,
        StatusKindCount,
    };

    // An entry's part of the sums, by its status, position and size.
    struct Part
    {
        StatusKind m_status = StatusOther;
        qint64 m_transferred = 0;
        qint64 m_remaining = 0;
        qint64 m_total = 0;
    };

    explicit TransferGroupTotals(bool i_downloads = true)
        : m_downloads(i_downloads)
    {}

    // The kind of a status word; "downloading" is active in the downloads tree, "uploading" in the
    // uploads tree.
    static StatusKind KindOf(const QString& i_word, bool i_downloads);
    // A finished entry counts whole, a running, waiting or stopped one what it has done and left;
    // a refused or failed one nothing.
    static Part Measure(StatusKind i_status, qint64 i_done, qint64 i_size);

    // Adds an entry's part (i_sign 1) or takes it away (i_sign -1).
    void Add(const Part& i_part, int i_sign);
    // The row's status: a running entry makes it running, then a waiting one waiting; all finished
    // makes it complete; else a refusal, then a stop; otherwise nothing.
    QString AggregateWord() const;

    bool IsDownloads() const { return m_downloads; }
    qint64 Transferred() const { return m_transferred; }
    qint64 Remaining() const { return m_remaining; }
    qint64 Total() const { return m_total; }
    int Count(StatusKind i_status) const { return m_statusCounts[i_status]; }

private:
    qint64 m_transferred = 0;
    qint64 m_remaining = 0;
    qint64 m_total = 0;
    int m_entries = 0;
    int m_statusCounts[StatusKindCount] = {};
    bool m_downloads = true;
};
