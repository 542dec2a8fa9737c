#pragma once

#include "tests/store/SaveRig.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <functional>

inline QByteArray ReadSavedFile(const QString& i_path)
{
    QFile l_file(i_path);
    return l_file.open(QIODevice::ReadOnly) ? l_file.readAll() : QByteArray();
}

// Drives saves of a rig: each background save's moment is captured as it begins, and checked when
// it ends. The first fault found is kept.
class SaveDriver final
{
public:
    SaveDriver(SaveRig& io_rig, const QString& i_path)
        : m_rig(io_rig)
        , m_path(i_path)
    {
        m_rig.m_saver.SetImageStartListener([this] {
            m_momentBytes = m_rig.SavedBytes();
            m_momentModel = m_rig.CurrentModel();
            ++m_moments;
        });
    }
    ~SaveDriver() { m_rig.m_saver.SetImageStartListener(nullptr); }

    // Told in the done callback of a save that ended, before anything else happens.
    std::function<void()> m_afterEnd;

    bool StartBackground()
    {
        const quint64 l_save = ++m_saves;
        const bool l_started = m_rig.m_saver.SaveInBackground(m_path, [this, l_save](bool i_written) {
            if (l_save != m_saves) {
                Fail(QString("a save cut short (%1) was told it ended").arg(l_save));
                return;
            }
            if (!i_written)
                Fail("a background save failed: " + m_rig.m_saver.LastFailure());
            Check("background save");
            ++m_ended;
            if (m_afterEnd)
                m_afterEnd();
        });
        if (!l_started)
            --m_saves;
        return l_started;
    }

    // The exit save: whole in the call, cutting short a background save under way.
    void SaveWhole()
    {
        ++m_saves;
        m_rig.m_saver.Save(m_path);
        if (ReadSavedFile(m_path) != m_rig.SavedBytes())
            Fail("a whole save wrote something else");
        if (m_rig.m_saver.IsSavingInBackground())
            Fail("a background save outlived Save");
    }

    // Turns of the event loop until no save runs.
    bool WaitForTheEnd()
    {
        QElapsedTimer l_waited;
        l_waited.start();
        while (m_rig.m_saver.IsSavingInBackground() && l_waited.elapsed() < TestSupport::kSlowMachineWaitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return !m_rig.m_saver.IsSavingInBackground();
    }

    // No more saves chained: the last one ends, the collection it started finishes, and the store is
    // left unsliced. The first fault met, or empty.
    QString Settle()
    {
        m_afterEnd = nullptr;
        if (!WaitForTheEnd())
            Fail("a background save never ended");
        while (m_rig.m_store.IsCollecting())
            QCoreApplication::processEvents();
        m_rig.m_saver.SetSlice(nullptr);
        return m_fault;
    }

    void Fail(const QString& i_fault)
    {
        if (m_fault.isEmpty())
            m_fault = i_fault;
    }

    QString m_fault;
    int m_ended = 0;
    int m_moments = 0;

private:
    void Check(const char* ip_what)
    {
        const QByteArray l_file = ReadSavedFile(m_path);
        if (l_file != m_momentBytes) {
            Fail(QString("%1: the file (%2 bytes) is not the store at its moment (%3 bytes)")
                     .arg(ip_what)
                     .arg(l_file.size())
                     .arg(m_momentBytes.size()));
            return;
        }
        const QStringList l_loaded = SaveRig::Loaded(l_file);
        const QStringList l_expected = SaveRig::Expected(m_momentModel);
        if (l_loaded != l_expected) {
            QStringList l_missing = l_expected;
            QStringList l_extra = l_loaded;
            for (const QString& l_line : l_loaded)
                l_missing.removeOne(l_line);
            for (const QString& l_line : l_expected)
                l_extra.removeOne(l_line);
            Fail(QString("%1: loaded, the file is not the model of its moment; missing [%2], extra [%3]")
                     .arg(ip_what, l_missing.mid(0, 6).join(", "), l_extra.mid(0, 6).join(", ")));
        }
    }

    SaveRig& m_rig;
    QString m_path;
    quint64 m_saves = 0;
    QByteArray m_momentBytes;
    SaveRig::Model m_momentModel;
};
