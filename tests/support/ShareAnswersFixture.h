#pragma once

#include "peers/wire/CompressedBody.h"
#include "shares/FolderWalkResult.h"
#include "store/Log.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/streams/MemStream.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ShareManagers.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnsentPeerMessages.h"
#include "tests/support/WireBytes.h"

#include <QTemporaryDir>
#include <QtTest>

namespace TestSupport {

// Alice's shares as the share-answer tests read them: a Music folder shared with everyone (a few
// files of a night train and a harbour, an empty folder, MP3 attributes as the header analysis leaves
// them) and a Private folder shared with the friends' group, to which Dave belongs. What the manager
// sends a user waits in the store's unsent queue, read back by Sent(). A test class inherits it after
// QObject and calls StartShareAnswers() from initTestCase(), StopShareAnswers() from
// cleanupTestCase() and ClearShareAnswers() from init(). Header-only, as ShareManagers.
class ShareAnswersFixture : protected ShareManagers
{
protected:
    // A merge of a few thousand files runs in slices; a sanitizer build on a busy machine takes seconds.
    static constexpr int kMergeWaitMs = kSlowMachineWaitMs;

    LogRecorder m_log;
    QTemporaryDir m_tree;
    QString m_music;
    QString m_private;

    static QByteArray Plain(const QByteArray& i_name, qint64 i_size)
    {
        return QByteArray(1, 1) + Str(i_name) + I64(i_size) + Str("") + U32(0);
    }

    static QByteArray Wire(QString i_path) { return i_path.replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8(); }

    // The code and the inflated body of a whole message.
    static bool Open(const QByteArray& i_message, quint32& o_code, QByteArray& o_body)
    {
        MemStream l_message;
        l_message.WriteBuffer(i_message.constData(), size_t(i_message.size()));
        MemStream l_body;
        if (!l_message.Read(o_code) ||
            CompressedBody::Inflate(l_message, l_body) != CompressedBody::InflateResult::Inflated)
            return false;
        o_body = QByteArray(l_body.GetBuffer(), int(l_body.GetWriteIndex()));
        return true;
    }

    QList<QByteArray> Sent(const QString& i_user) const { return UnsentPeerMessages(i_user); }

    ItemPtr File(const QString& i_path) { return mp_manager->GetSharedFileItem(i_path); }

    QByteArray SearchBody(const QString& i_user, const QString& i_text)
    {
        d["unsent_message"]->GetItems().Remove();
        if (!mp_manager->ProcessSearch(i_user, 77, i_text))
            return QByteArray();
        // A large answer is sent once the worker has made it.
        if (!QTest::qWaitFor([this] { return mp_manager->PendingAnswers() == 0; }, kMergeWaitMs))
            return QByteArray("answer not made");
        const QList<QByteArray> l_sent = Sent(i_user);
        quint32 l_code = 0;
        QByteArray l_body;
        if (l_sent.size() != 1 || !Open(l_sent.first(), l_code, l_body) || l_code != 9)
            return QByteArray("not one message 9");
        return l_body;
    }

    // Carol's search is answered with these files (paths as they are sent), or not at all when none.
    void VerifyAnswered(const QString& i_text, const QStringList& i_files)
    {
        const QByteArray l_body = SearchBody("carol", i_text);
        if (i_files.isEmpty()) {
            QCOMPARE(l_body, QByteArray());
            return;
        }
        QVERIFY(l_body.startsWith(Str("alice") + U32(77) + U32(quint32(i_files.size()))));
        for (const QString& l_file : i_files)
            QVERIFY2(l_body.contains(Wire(l_file)), qPrintable(l_file));
    }

    static QByteArray Answer(const QByteArray& i_records, int i_count, bool i_free = false, int i_speed = 0,
                             int i_queued = 0)
    {
        return Str("alice") + U32(77) + U32(quint32(i_count)) + i_records + QByteArray(1, i_free ? 1 : 0) +
               U32(quint32(i_speed)) + U32(quint32(i_queued)) + U32(0);
    }

    // Merges a walk of roots already shared, no disk needed.
    void MergeWalk(const QVector<FolderWalkResult::Root>& i_roots)
    {
        FolderWalkResult l_walk;
        l_walk.m_roots = i_roots;
        mp_manager->OnFoldersRescanned(l_walk);
        QTRY_VERIFY_WITH_TIMEOUT(!mp_manager->IsMerging(), kMergeWaitMs);
    }

    void StartShareAnswers()
    {
        StartShareManagers();
        Settings::Write(SettingKey::Username, Value("alice"));

        m_music = m_tree.path() + "/Music";
        m_private = m_tree.path() + "/Private";
        QVERIFY(WriteFile(m_music + "/Night Train/01 Blue Harbour.mp3", 100));
        QVERIFY(WriteFile(m_music + "/Night Train/Song.MP3", 50));
        QVERIFY(WriteFile(m_music + "/Live/harbour.mp3", 30));
        QVERIFY(WriteFile(m_music + "/Live at the Harbour.mp3", 20));
        QVERIFY(WriteFile(m_music + "/cover blue harbour.flac", 10));
        QVERIFY(QDir().mkpath(m_music + "/Empty"));
        QVERIFY(WriteFile(m_private + "/blue harbour secret.txt", 5));
        mp_manager->AddSharedFolder(m_music).NewItem("shared_public");
        const ItemPtr l_private = mp_manager->AddSharedFolder(m_private);
        l_private += d["user_list_group"]->GetItem(Value("friends"));
        d["user"]->GetItem(Value("dave")).NewItem("in_user_list") += d["user_list_group"]->GetItem(Value("friends"));

        // MP3 attributes as the header analysis leaves them.
        const ItemPtr l_blue = File(m_music + "/Night Train/01 Blue Harbour.mp3");
        QVERIFY(l_blue.IsNotNull());
        l_blue += d["bitrate"]->GetItem(Value(320));
        l_blue += d["bitrate_mode"]->GetItem(Value("vbr"));
        File(m_music + "/Night Train/Song.MP3") += d["bitrate_mode"]->GetItem(Value("cbr"));
        SetLogSink(&m_log);
    }

    void StopShareAnswers()
    {
        SetLogSink(nullptr);
        StopShareManagers();
    }

    void ClearShareAnswers()
    {
        d["unsent_message"]->GetItems().Remove();
        Settings::Clear(SettingKey::FinishUploadsAndQuit, Settings::Scope::RunOnly);
        Settings::Clear(SettingKey::UploadSpeed);
        mp_manager->SetUploadState(nullptr, nullptr);
        m_log.m_lines.clear();
    }
};

}
