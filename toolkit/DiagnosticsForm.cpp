#include "toolkit/DiagnosticsForm.h"

#include "store/graph/Data.h"
#include "store/save/DataSaver.h"
#include "store/graph/Events.h"
#include "store/graph/ItemSet.h"
#include "store/graph/PathNode.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/graph/Type.h"
#include "toolkit/ActionSetToolBar.h"
#include "toolkit/ObjectAddress.h"
#include "ui_DiagnosticsForm.h"
#include "toolkit/UserPrompt.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

DiagnosticsForm* diagnosticsForm = nullptr;

namespace {

constexpr char AreaType[] = "log";
constexpr char AreaViewType[] = "log_widget";
constexpr char UserType[] = "user";
constexpr char TrackedFlagType[] = "is_tracked";
constexpr char OnlineFlagType[] = "is_online";
// A tracked user's row; its value is the row's address. Never saved.
constexpr char TrackedUserType[] = "track_user_node";

constexpr char ActionSetName[] = "diagnostics";
constexpr char DumpDataAction[] = "dump_data";

enum TrackedUsersColumn
{
    TrackedUserNameColumn = 0,
    TrackedUserStatusColumn = 1
};

QString OnlineText(bool i_online)
{
    return i_online ? QStringLiteral("Online") : QStringLiteral("Offline");
}

// Twenty characters; on Linux the backslashes are part of one file name.
constexpr char LogFilePrefix[] = "c:\\qlfn-client-logs\\";
constexpr char IndentStep[] = "   ";
// Deeper levels are indented as this one, so a wild level cannot make a huge line.
constexpr int DeepestIndentedLevel = 16;

}

DiagnosticsForm::DiagnosticsForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(std::make_unique<Ui_DiagnosticsForm>())
{
    mp_ui->setupUi(this);
    diagnosticsForm = this;

    mp_ui->trackedUsersTree->setColumnCount(2);
    mp_ui->trackedUsersTree->setHeaderLabels({"User", QString()});
    mp_ui->trackedUsersTree->setColumnWidth(0, 300);
    mp_ui->trackedUsersTree->setColumnWidth(1, 100);
    mp_ui->trackedUsersTree->installEventFilter(this);

    m_throttleClock.start();
    mp_leftOutTimer = new QTimer(this);
    mp_leftOutTimer->setSingleShot(true);
    connect(mp_leftOutTimer, &QTimer::timeout, this, [this]() { WriteLeftOut(m_throttleClock.elapsed()); });

    // A window built again in the same process finds the types in place.
    if (!d.HasType(AreaType)) {
        Type* lp_area = d.NewType(AreaType, PrimacyRoot, false, true);
        Type* lp_view = d.NewType(AreaViewType, PrimacyRoot, false, true);
        lp_area->RelateToType(lp_view, One, One);
    }

    SetLogSink(this);
}

DiagnosticsForm::~DiagnosticsForm()
{
    if (CurrentLogSink() == this)
        SetLogSink(nullptr);
    if (diagnosticsForm == this)
        diagnosticsForm = nullptr;
    // The views and rows go with the window; their records must not lead a
    // later window to them.
    d[AreaViewType]->GetItems().Remove();
    if (Type* lp_tracked = d.HasType(TrackedUserType))
        lp_tracked->GetItems().Remove();
}

void DiagnosticsForm::Init()
{
    WatchUsers(TrackedFlagType, ConnectedTrigger, &DiagnosticsForm::OnUserTracked);
    WatchUsers(TrackedFlagType, NotConnectedTrigger, &DiagnosticsForm::OnUserUntracked);
    WatchUsers(OnlineFlagType, ConnectedTrigger, &DiagnosticsForm::OnUserOnline);
    WatchUsers(OnlineFlagType, NotConnectedTrigger, &DiagnosticsForm::OnUserOffline);
    if (!d.HasType(TrackedUserType))
        d.NewType(TrackedUserType, PrimacyRoot, false, true)->RelateToType(d[UserType], One, One);

    m_recordCounter = 0;
    if (!d.HasType(RecordType)) {
        Type* lp_record = d.NewType(RecordType, PrimacyRoot, true, true);
        for (const char* lp_field : {RecordTimeType, RecordAreaType, RecordLevelType, RecordTextType})
            lp_record->RelateToType(d.NewType(lp_field, PrimacyLeaf, false, true), Many, One);
        lp_record->RelateToType(d.NewType(RecordOrderType, PrimacyLeaf, false, true), One, One);
    }

    if (!actionBar)
        return;
    actionBar->AddSetAction(ActionSetName, DumpDataAction, "Dump Data", ":/icons/info_icon", false);
    actionBar->RegisterWidget(this, ActionSetName);
    connect(actionBar, &ActionSetToolBar::ActionTriggered, this, &DiagnosticsForm::OnActionTriggered,
            Qt::UniqueConnection);
}

void DiagnosticsForm::WatchUsers(const char* ip_flagType, PathNodeRelation i_relation,
                                 void (DiagnosticsForm::*ip_handler)(ItemPtr))
{
    auto* lp_root = new PathNode(&d, UserType);
    new PathNode(lp_root, ip_flagType, i_relation);
    d.AddPathEventHandler(lp_root, new EventHandler<DiagnosticsForm, ItemPtr>(this, ip_handler));
}

QTreeWidgetItem* DiagnosticsForm::TrackedUserRow(ItemPtr i_user)
{
    BuildTrackedUserRows();
    return BuiltRow(i_user);
}

QTreeWidgetItem* DiagnosticsForm::BuiltRow(ItemPtr i_user) const
{
    if (i_user.IsNull() || !d.HasType(TrackedUserType))
        return nullptr;
    auto* lp_row = i_user[TrackedUserType].AsPtr<QTreeWidgetItem>();
    // Only a row of our own tree is ever touched; the lookup compares addresses
    // and reads nothing behind them.
    return m_trackedRows.contains(lp_row) ? lp_row : nullptr;
}

void DiagnosticsForm::OnUserTracked(ItemPtr i_user)
{
    if (!m_trackedRowsBuilt) {
        m_unbuiltTrackedUsers.push_back(i_user.AsStdString());
        return;
    }
    AddTrackedUserRow(i_user);
}

void DiagnosticsForm::AddTrackedUserRow(ItemPtr i_user)
{
    // A user tracked again keeps the one row, never a second.
    QTreeWidgetItem* lp_row = BuiltRow(i_user);
    if (!lp_row) {
        // A record that leads to no row of ours is dropped, not left behind.
        ItemPtr l_stale = i_user[TrackedUserType];
        if (l_stale.IsNotNull())
            l_stale.Remove();
        lp_row = new QTreeWidgetItem(mp_ui->trackedUsersTree);
        m_trackedRows.insert(lp_row);
        i_user += d[TrackedUserType]->GetItem(Value(lp_row));
    }
    lp_row->setText(TrackedUserNameColumn, i_user.AsString());
    lp_row->setText(TrackedUserStatusColumn, OnlineText(i_user.IsConnected(OnlineFlagType)));
}

void DiagnosticsForm::BuildTrackedUserRows()
{
    if (m_trackedRowsBuilt)
        return;
    m_trackedRowsBuilt = true;
    std::vector<std::string> l_names;
    l_names.swap(m_unbuiltTrackedUsers);
    Type* const lp_users = d.HasType(UserType);
    if (!lp_users || l_names.empty())
        return;
    // Each user still tracked gets one row, at the place of the last tracking, as a shown page
    // would have it.
    std::vector<ItemPtr> l_users;
    QSet<const Item*> l_seen;
    l_seen.reserve(static_cast<int>(l_names.size()));
    for (auto l_name = l_names.crbegin(); l_name != l_names.crend(); ++l_name) {
        const ItemPtr l_user = lp_users->HasItem(Value(*l_name));
        if (l_user.IsNull() || !l_user.IsConnected(TrackedFlagType) || l_seen.contains(l_user.GetItem()))
            continue;
        l_seen.insert(l_user.GetItem());
        l_users.push_back(l_user);
    }
    Type* const lp_records = d[TrackedUserType];
    QList<QTreeWidgetItem*> l_rows;
    l_rows.reserve(static_cast<int>(l_users.size()));
    for (auto l_user = l_users.crbegin(); l_user != l_users.crend(); ++l_user) {
        // A record that leads to no row of ours is dropped, not left behind.
        const ItemPtr l_stale = (*l_user)[TrackedUserType];
        if (l_stale.IsNotNull())
            l_stale.Remove();
        auto* const lp_row = new QTreeWidgetItem;
        lp_row->setText(TrackedUserNameColumn, l_user->AsString());
        lp_row->setText(TrackedUserStatusColumn, OnlineText(l_user->IsConnected(OnlineFlagType)));
        m_trackedRows.insert(lp_row);
        *l_user += lp_records->GetItem(Value(lp_row));
        l_rows.append(lp_row);
    }
    mp_ui->trackedUsersTree->addTopLevelItems(l_rows);
}

bool DiagnosticsForm::eventFilter(QObject* ip_watched, QEvent* ip_event)
{
    if (ip_watched == mp_ui->trackedUsersTree && ip_event->type() == QEvent::Show)
        BuildTrackedUserRows();
    return QWidget::eventFilter(ip_watched, ip_event);
}

void DiagnosticsForm::OnUserUntracked(ItemPtr i_user)
{
    ItemPtr l_node = i_user[TrackedUserType];
    if (l_node.IsNull())
        return;
    QTreeWidgetItem* const lp_row = BuiltRow(i_user);
    m_trackedRows.remove(lp_row);
    delete lp_row;
    l_node.Remove();
}

void DiagnosticsForm::OnUserOnline(ItemPtr i_user)
{
    SetTrackedUserOnline(i_user, true);
}

void DiagnosticsForm::OnUserOffline(ItemPtr i_user)
{
    SetTrackedUserOnline(i_user, false);
}

void DiagnosticsForm::SetTrackedUserOnline(ItemPtr i_user, bool i_online)
{
    if (QTreeWidgetItem* lp_row = BuiltRow(i_user))
        lp_row->setText(TrackedUserStatusColumn, OnlineText(i_online));
}

void DiagnosticsForm::OnActionTriggered(QWidget* ip_widget, QString i_action)
{
    if (ip_widget != this)
        return;
    if (i_action == QLatin1String(DumpDataAction))
        DumpData();
}

void DiagnosticsForm::DumpData()
{
    const QString l_path = UserPrompt::SaveFileName(this, QString(), QString());
    if (l_path.isEmpty())
        return;
    if (dataSaver && dataSaver->SaveAll(l_path))
        UserPrompt::Information(this, "Data Dump Succeeded", "Client data successfully dumped to file.");
    else
        UserPrompt::Information(this, "Data Dump Failed", "Error dumping client data to file.");
}

void DiagnosticsForm::RegisterLoggableItemType(const std::string& i_typeName)
{
    Type* lp_type = d[i_typeName];
    Type* lp_record = d[RecordType];
    if (lp_type->IsRelated(lp_record))
        return;
    lp_type->RelateToType(lp_record, One, Many);
}

QString DiagnosticsForm::LogFileName(const QString& i_area)
{
    // An area is one file in the working directory, never a path elsewhere.
    QString l_area = i_area;
    l_area.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QString::fromLatin1(LogFilePrefix) + l_area + QStringLiteral(".log");
}

QString DiagnosticsForm::FormatLine(const QString& i_time, int i_level, const QString& i_text)
{
    // Levels come from stored records too: no arithmetic that a wild one could overflow.
    const int l_indentSteps = i_level <= 1 ? 0 : std::min(i_level, DeepestIndentedLevel) - 1;
    return QStringLiteral("[") + i_time + QStringLiteral("] ") + QString(IndentStep).repeated(l_indentSteps) + i_text;
}

QPlainTextEdit* DiagnosticsForm::AreaView(const QString& i_area)
{
    AppendPendingLines();
    return d[AreaType]->HasItem(Value(i_area))[AreaViewType].AsPtr<QPlainTextEdit>();
}

void DiagnosticsForm::Log(const QString& i_area, int i_level, const QString& i_text, ItemPtr i_item)
{
    // Every line asks, most of them only to be counted: a key made once, not a copy of it per line.
    static const std::string s_showDiagnostics = SettingKey::ShowDiagnostics;
    if (!Settings::IsYes(s_showDiagnostics))
        return;
    const qint64 l_now = m_throttleClock.elapsed();
    WriteLeftOut(l_now);
    if (m_throttle.Admit(i_area, i_level, i_text, l_now)) {
        Write(i_area, i_level, i_text, i_item);
        return;
    }
    if (!mp_leftOutTimer->isActive())
        mp_leftOutTimer->start(int(std::max<qint64>(0, m_throttle.DueAt() - l_now)));
}

void DiagnosticsForm::WriteLeftOut(qint64 i_nowMs)
{
    const std::vector<LogThrottle::LeftOut> l_due = m_throttle.Due(i_nowMs);
    for (const LogThrottle::LeftOut& l_leftOut : l_due)
        Write(l_leftOut.m_area, l_leftOut.m_level, LogThrottle::LeftOutLine(l_leftOut), ItemPtr());
    if (l_due.empty() && mp_leftOutTimer->isActive())
        return;
    const qint64 l_next = m_throttle.DueAt();
    if (l_next < 0)
        mp_leftOutTimer->stop();
    else
        mp_leftOutTimer->start(int(std::max<qint64>(0, l_next - i_nowMs)));
}

void DiagnosticsForm::Write(const QString& i_area, int i_level, const QString& i_text, ItemPtr i_item)
{
    const QString l_lineTime = LineTime();
    const QString l_line = FormatLine(l_lineTime, i_level, i_text);

    ItemPtr l_areaItem = d[AreaType]->GetItem(Value(i_area));
    QPlainTextEdit* lp_view = l_areaItem[AreaViewType].AsPtr<QPlainTextEdit>();
    const bool l_openedArea = lp_view == nullptr;
    if (l_openedArea)
        lp_view = OpenAreaView(i_area, l_areaItem);
    // Laying out an edit costs the view much more than the line's text: the lines of one turn of
    // the event loop go in as one.
    QString& l_pending = m_pendingLines[lp_view];
    if (!l_pending.isEmpty())
        l_pending += QLatin1Char('\n');
    l_pending += l_line;
    if (!m_appendPosted) {
        m_appendPosted = true;
        QTimer::singleShot(0, this, &DiagnosticsForm::AppendPendingLines);
    }

    static const std::string s_userLevelLogging = SettingKey::UserLevelLogging;
    if (!Settings::IsYes(s_userLevelLogging))
        return;
    if (i_item.IsNotNull())
        AddRecord(l_lineTime, i_area, i_level, i_text, i_item);
    AppendToFile(i_area, l_line, l_openedArea ? QStringLiteral("* Logging started at %1").arg(l_lineTime) : QString());
}

void DiagnosticsForm::AppendPendingLines()
{
    m_appendPosted = false;
    const QHash<QPlainTextEdit*, QString> l_pending = std::exchange(m_pendingLines, {});
    // Texts from the network (user names, search texts) are shown as they are, never read as markup.
    for (auto l_view = l_pending.cbegin(); l_view != l_pending.cend(); ++l_view)
        l_view.key()->appendPlainText(l_view.value());
}

QString DiagnosticsForm::LineTime()
{
    // The text shows whole seconds: lines of the same second share one, made with one look-up of the
    // time zone instead of one per line.
    const qint64 l_second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (l_second != m_lineTimeSecond) {
        m_lineTimeSecond = l_second;
        m_lineTime = QDateTime::fromSecsSinceEpoch(l_second).toString(Qt::TextDate);
    }
    return m_lineTime;
}

QPlainTextEdit* DiagnosticsForm::OpenAreaView(const QString& i_area, ItemPtr i_areaItem)
{
    auto* lp_view = new QPlainTextEdit(this);
    lp_view->setReadOnly(true);
    lp_view->setMaximumBlockCount(m_maximumViewLines);
    mp_ui->logTabWidget->addTab(lp_view, i_area);
    i_areaItem += d[AreaViewType]->GetItem(ObjectAddress(lp_view));
    return lp_view;
}

void DiagnosticsForm::AddRecord(const QString& i_time, const QString& i_area, int i_level, const QString& i_text,
                                ItemPtr i_item)
{
    // Records hang only on items of the registered types.
    Type* lp_record = d.HasType(RecordType);
    if (!lp_record || !i_item.GetType()->IsRelated(lp_record))
        return;

    ItemPtr l_record = lp_record->NewItem();
    l_record += d[RecordTimeType]->GetItem(Value(i_time));
    l_record += d[RecordAreaType]->GetItem(Value(i_area));
    l_record += d[RecordLevelType]->GetItem(Value(i_level));
    l_record += d[RecordTextType]->GetItem(Value(i_text));
    l_record += d[RecordOrderType]->GetItem(Value(static_cast<long long>(m_recordCounter)));
    ++m_recordCounter;
    // Last, so whoever watches the item for records finds a complete one.
    i_item += l_record;
    ForgetOldestRecords(i_item);
}

void DiagnosticsForm::ForgetOldestRecords(ItemPtr i_item) const
{
    const ItemSet l_records = i_item.GetItems(RecordType);
    if (l_records.Size() <= size_t(m_maximumRecordsPerItem))
        return;
    std::vector<std::pair<qint64, ItemPtr>> l_byOrder;
    l_byOrder.reserve(l_records.Size());
    for (const ItemPtr& l_record : l_records)
        l_byOrder.emplace_back(l_record[RecordOrderType].AsInt64(), l_record);
    const size_t l_forgotten = l_records.Size() - size_t(m_maximumRecordsPerItem) * 3 / 4;
    std::nth_element(l_byOrder.begin(), l_byOrder.begin() + std::ptrdiff_t(l_forgotten), l_byOrder.end(),
                     [](const auto& i_one, const auto& i_other) { return i_one.first < i_other.first; });
    for (size_t l_index = 0; l_index < l_forgotten; ++l_index)
        l_byOrder[l_index].second.Remove();
}

void DiagnosticsForm::AppendToFile(const QString& i_area, const QString& i_line, const QString& i_startedMarker)
{
    // Opened and closed per line, so every line is handed over before Log returns.
    const QString l_name = LogFileName(i_area);
    QFile l_file(l_name);
    if (!l_file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QByteArray l_bytes;
    if (!i_startedMarker.isEmpty())
        l_bytes += i_startedMarker.toLatin1() + '\n';
    l_bytes += i_line.toLatin1() + '\n';
    if (l_file.size() > 0 && l_file.size() + l_bytes.size() > MaximumFileBytes) {
        l_file.close();
        const QString l_old = l_name + QStringLiteral(".old");
        QFile::remove(l_old);
        QFile::rename(l_name, l_old);
        if (!l_file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
    }
    l_file.write(l_bytes);
}
