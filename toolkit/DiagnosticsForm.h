#pragma once

#include "store/graph/DataHandler.h"
#include "store/graph/ItemPtr.h"
#include "store/Log.h"
#include "store/LogThrottle.h"
#include "store/graph/PathNodeRelation.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QPlainTextEdit;
class QTimer;
class QTreeWidgetItem;
class Ui_DiagnosticsForm;

// The diagnostics window and the program's log sink. While "show_diagnostics"
// is "yes" every line goes to a view of its area on the "Logs" page; while
// "user_level_logging" is "yes" too, it is also appended to the area's file in
// the working directory and, when it concerns an item (a user), recorded on
// that item. The "Tracked Users" page follows the users whose status the
// server reports to us; its rows are made when the page is first shown, so a
// start that tracks every listed user builds no page nobody looks at. The tool
// bar's "Dump Data" writes the whole store to a file of the user's choice.
class DiagnosticsForm final : public QWidget, public DataHandler, public LogSink
{
    Q_OBJECT
    Q_DISABLE_COPY(DiagnosticsForm)

public:
    // Lines a view keeps; older ones scroll away so a long run cannot grow
    // the window without bound.
    static constexpr int MaximumViewLines = 5000;
    // An area's file grows to this size, then becomes its ".old" file (replacing the one before)
    // and a new file is begun: a long run of busy logging cannot fill the disk.
    static constexpr qint64 MaximumFileBytes = 16 * 1024 * 1024;
    // Records an item keeps; beyond them the oldest go, a quarter at a time.
    static constexpr int MaximumRecordsPerItem = 2000;

    // The log record an item carries and its fields; the item log dialog reads them back.
    static constexpr char RecordType[] = "item_log";
    static constexpr char RecordTimeType[] = "log_time";
    static constexpr char RecordAreaType[] = "log_area";
    static constexpr char RecordLevelType[] = "log_level";
    static constexpr char RecordTextType[] = "log_text";
    static constexpr char RecordOrderType[] = "log_order";

    explicit DiagnosticsForm(QWidget* ip_parent = nullptr);
    ~DiagnosticsForm() override;

    // Follows tracked users, declares the log record types, restarts their
    // numbering and offers "Dump Data" on the context tool bar. Needs the
    // server's "user", "is_tracked" and "is_online" types.
    void Init();
    // Lets items of the type carry log records.
    void RegisterLoggableItemType(const std::string& i_typeName);

    void Log(const QString& i_area, int i_level, const QString& i_text, ItemPtr i_item) override;

    // The file an area's lines are appended to, relative to the working directory.
    static QString LogFileName(const QString& i_area);
    // A line as the views, the files and the item log show it: "[time] " + indentation by level + text.
    static QString FormatLine(const QString& i_time, int i_level, const QString& i_text);
    // The area's view with every line logged so far, or null when the area has not logged in this run.
    QPlainTextEdit* AreaView(const QString& i_area);
    Ui_DiagnosticsForm* Ui() const { return mp_ui.get(); }
    // Tests: a throttle whose bounds a few lines reach, set before anything is logged.
    void SetThrottle(int i_linesPerInterval, qint64 i_intervalMs)
    {
        m_throttle = LogThrottle(i_linesPerInterval, i_intervalMs);
    }
    // Tests: bounds that a few lines reach, set before anything is logged.
    void SetBounds(int i_viewLines, int i_recordsPerItem)
    {
        m_maximumViewLines = i_viewLines;
        m_maximumRecordsPerItem = i_recordsPerItem;
    }
    // The user's row on the "Tracked Users" page, or null while untracked. Makes the rows the
    // page has not shown yet.
    QTreeWidgetItem* TrackedUserRow(ItemPtr i_user);

    // Store handlers of the "Tracked Users" page.
    void OnUserTracked(ItemPtr i_user);
    void OnUserUntracked(ItemPtr i_user);
    void OnUserOnline(ItemPtr i_user);
    void OnUserOffline(ItemPtr i_user);

public slots:
    void OnActionTriggered(QWidget* ip_widget, QString i_action);

protected:
    bool eventFilter(QObject* ip_watched, QEvent* ip_event) override;

private:
    // Writes the line to the area's view and, with user-level logging, to its file and the item.
    void Write(const QString& i_area, int i_level, const QString& i_text, ItemPtr i_item);
    // Says what the causes whose interval ended by i_nowMs (on the throttle's clock) left out, and
    // waits for the next such end.
    void WriteLeftOut(qint64 i_nowMs);
    // Appends the lines written since the last time to their views, each view's in one edit.
    void AppendPendingLines();
    // The row already made for the user, or null; makes none.
    QTreeWidgetItem* BuiltRow(ItemPtr i_user) const;
    void AddTrackedUserRow(ItemPtr i_user);
    // The rows of the users tracked while the page was never shown, in tracking order, in one insert.
    void BuildTrackedUserRows();
    void WatchUsers(const char* ip_flagType, PathNodeRelation i_relation, void (DiagnosticsForm::*ip_handler)(ItemPtr));
    void SetTrackedUserOnline(ItemPtr i_user, bool i_online);
    void DumpData();

    // The time a line written now shows.
    QString LineTime();
    QPlainTextEdit* OpenAreaView(const QString& i_area, ItemPtr i_areaItem);
    void AddRecord(const QString& i_time, const QString& i_area, int i_level, const QString& i_text, ItemPtr i_item);
    static void AppendToFile(const QString& i_area, const QString& i_line, const QString& i_startedMarker);
    void ForgetOldestRecords(ItemPtr i_item) const;

    std::unique_ptr<Ui_DiagnosticsForm> mp_ui;
    LogThrottle m_throttle;
    QElapsedTimer m_throttleClock;
    QTimer* mp_leftOutTimer = nullptr;
    // Lines written this turn of the event loop, by view, one per line.
    QHash<QPlainTextEdit*, QString> m_pendingLines;
    bool m_appendPosted = false;
    qint64 m_lineTimeSecond = -1;
    QString m_lineTime;
    qint64 m_recordCounter = 0;
    int m_maximumViewLines = MaximumViewLines;
    int m_maximumRecordsPerItem = MaximumRecordsPerItem;
    // Until the page is first shown, tracking only notes the name here (a user tracked again is
    // noted again); the rows are made from it in one batch.
    bool m_trackedRowsBuilt = false;
    std::vector<std::string> m_unbuiltTrackedUsers;
    // The rows of our page, so that a record is checked against them without a walk of the tree.
    QSet<const QTreeWidgetItem*> m_trackedRows;
};

// The one diagnostics window, set by its constructor.
extern DiagnosticsForm* diagnosticsForm;
