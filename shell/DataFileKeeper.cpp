#include "shell/DataFileKeeper.h"

#include "store/save/DataLoadFailure.h"
#include "store/save/DataSaveFailure.h"
#include "store/save/DataSaver.h"
#include "store/FailureReporter.h"
#include "store/Log.h"
#include "store/base/RunState.h"
#include "store/save/SaveScheduler.h"
#include "store/Store.h"

#include <QDir>

#include <cstdio>

namespace {

const char kConfigurationArea[] = "Configuration Data";

}

DataFileKeeper::DataFileKeeper(QString i_path, QObject* ip_parent)
    : QObject(ip_parent)
    , m_path(std::move(i_path))
{}

DataFileKeeper::~DataFileKeeper()
{
    Stop();
}

QString DataFileKeeper::DefaultPath()
{
    return QDir::homePath() + QStringLiteral("/.Quillfen");
}

void DataFileKeeper::Load(const std::function<void()>& i_tellFailure)
{
    // No save has run yet in this run: any numbered file is what a killed run left.
    dataSaver->RemoveLeftoverTemporaryFiles(m_path);
    Log(kConfigurationArea, 1, QStringLiteral("Loading configuration data from %1").arg(m_path));
    try {
        dataSaver->Load(m_path);
        Log(kConfigurationArea, 1, QStringLiteral("Data loaded successfully."));
    } catch (const DataLoadFailure&) {
        Log(kConfigurationArea, 1, QStringLiteral("Failure to load configuration data."));
        i_tellFailure();
    }
    g_dataLoaded = true;
    // From here on a change to what the file holds is saved soon, not only at the hour or at exit.
    // These saves skip the garbage collection: on a large store it costs as much as the write, and the
    // five-minute, hourly and exit collections keep the file clean.
    mp_saveScheduler = new SaveScheduler([this] { Write(false); }, SaveScheduler::DelayFromEnvironment(), this);
    // Written in the background, so that a large store does not freeze the window at each change.
    mp_saveScheduler->SetBackgroundSave([this](std::function<void()> i_finished) {
        m_backgroundFinished = std::move(i_finished);
        if (g_showIsOver || dataSaver == nullptr || !dataSaver->SaveInBackground(m_path, [this](bool i_saved) {
                ReportSave(i_saved);
                EndBackgroundSave();
            }))
            EndBackgroundSave();
    });
    dataSaver->SetChangeListener([this] { mp_saveScheduler->OnChange(); });
}

void DataFileKeeper::SaveNow()
{
    if (g_showIsOver || dataSaver == nullptr)
        return;
    if (mp_saveScheduler != nullptr)
        mp_saveScheduler->SaveNow([this] { Write(true); });
    else
        Write(true);
}

void DataFileKeeper::Write(bool i_collectGarbage)
{
    if (g_showIsOver || dataSaver == nullptr)
        return;
    if (i_collectGarbage)
        d.RemoveDisconnectedItems();
    bool l_saved = true;
    try {
        dataSaver->Save(m_path);
    } catch (const DataSaveFailure&) {
        Log(kConfigurationArea, 1, QStringLiteral("Failure to save configuration data to %1.").arg(m_path));
        l_saved = false;
    }
    // A background save under way was cut short, untold: this save speaks for it.
    EndBackgroundSave();
    ReportSave(l_saved);
}

void DataFileKeeper::EndBackgroundSave()
{
    const std::function<void()> l_finished = std::move(m_backgroundFinished);
    m_backgroundFinished = nullptr;
    if (l_finished)
        l_finished();
}

void DataFileKeeper::ReportSave(bool i_saved)
{
    if (failureReporter == nullptr || dataSaver == nullptr)
        return;
    if (i_saved) {
        failureReporter->SaveSucceeded(m_path);
        return;
    }
    failureReporter->SaveFailed(m_path, dataSaver->LastFailure());
    if (mp_saveScheduler != nullptr)
        mp_saveScheduler->OnSaveFailed();
}

void DataFileKeeper::ReportUnwrittenAtExit() const
{
    if (failureReporter == nullptr || g_showIsOver)
        return;
    g_exitSaveFailed = failureReporter->IsSaveFailing(m_path);
    for (const QString& l_line : failureReporter->Unwritten())
        std::fprintf(stderr, "Quillfen: %s\n", l_line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void DataFileKeeper::Stop()
{
    if (dataSaver != nullptr)
        dataSaver->SetChangeListener(nullptr);
    delete mp_saveScheduler;
    mp_saveScheduler = nullptr;
}
