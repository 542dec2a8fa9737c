#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class Data;

// Saves soon after a change instead of waiting for the hourly save: the first unsaved change starts
// one delay, and the save at its end covers every change made meanwhile. A save, whoever asks for
// it, clears what is pending; changes that a save itself makes (a garbage collection before it) are
// part of what it writes and start nothing.
class SaveScheduler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SaveScheduler)

public:
    // Saves are at least this far apart, and no change waits longer than three times this to be
    // saved. Between the two, the delay is ten times the last save's length: a store so large that
    // writing it stalls the window is written less often.
    static constexpr int kDelayMs = 10000;
    static constexpr int kLongestDelayFactor = 3;
    static constexpr int kSaveLengthFactor = 10;
    // Tests of the real program shorten the delay with this variable (milliseconds).
    static constexpr char kDelayVariable[] = "QUILLFEN_SAVE_DELAY_MS";

    // i_save writes the file; it is called from the event loop, never from inside OnChange.
    explicit SaveScheduler(std::function<void()> i_save, int i_delayMs = DelayFromEnvironment(),
                           QObject* ip_parent = nullptr);

    static int DelayFromEnvironment();

    // Makes the saves at the end of the delay background saves: the function starts one and calls
    // the function it is handed once that save has ended, however it ends (at once when it starts
    // none). One runs at a time; a delay that ends while one runs starts again. The saves by SaveNow
    // stay whole in the call.
    void SetBackgroundSave(std::function<void(std::function<void()>)> i_save);
    bool IsSavingInBackground() const { return m_inBackground; }

    // A change to saved data.
    void OnChange();
    // Runs the save now (hourly, at exit, or at the end of the delay), or the given one in its place,
    // and clears what is pending.
    void SaveNow();
    void SaveNow(const std::function<void()>& i_save);
    // The hourly save: what belongs to nothing is collected from the store in slices first, then the
    // save runs as at the end of a delay (in the background when one is set), so that neither holds
    // the window for long. Returns at once.
    void CollectThenSave(Data& io_store);
    // A save did not reach the file: what it was to write is pending again, and saved at the end
    // of a delay, until a save succeeds.
    void OnSaveFailed();
    bool IsPending() const { return m_timer.isActive(); }
    // The delay the next change starts.
    int DelayMs() const { return m_timer.interval(); }

private:
    void OnDelayEnded();
    void SpaceOut(qint64 i_saveMs);

    std::function<void()> m_save;
    std::function<void(std::function<void()>)> m_backgroundSave;
    bool m_inBackground = false;
    // Tells the end of the background save under way from the word of an earlier one.
    quint64 m_backgroundSaves = 0;
    int m_shortestDelayMs;
    QTimer m_timer;
    bool m_saving = false;
};
