#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "peers/PeerMessenger.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "tests/support/TestSeeds.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TransferManagers.h"
#include "tests/support/WireBytes.h"
#include "transfers/TransferQueueManager.h"

#include <memory>

namespace {

using TestSupport::I64;
using TestSupport::Str;
using TestSupport::U32;

constexpr qint64 kSize = 1000;
constexpr int kFolders = 3;
const char* const kUsers[] = {"alice", "bob"};
const char* const kNames[] = {"a.mkv", "b.mkv"};

// Seeds run by ctest; QUILLFEN_TEST_SEED reruns one of them, or any other; QUILLFEN_TEST_SEEDS runs
// that many from QUILLFEN_TEST_FIRST_SEED (tests/support/TestSeeds.h).
const quint32 kSeeds[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233};
constexpr int kStepsPerSeed = 80;

}

// Partial files and the downloads that own them, under random additions, removals (keeping or
// deleting the partial file), peers' offers, bytes arriving, completions, restarts and changes of the
// download folder among three, against a plain model: no two downloads hold one partial file; no
// byte of a partial or finished file is lost unless the user deleted it; a download that wrote
// bytes, or the same file asked for again after its removal, resumes those very bytes in whatever
// folder; a file finished in any folder is complete when asked for again.
class TestPartialFileClaims final : public QObject, private TestSupport::TransferManagers
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> mp_home;
    quint32 m_request = 1;

    // What the model holds: the bytes each partial file has, and for each download (user and name)
    // the file it wrote.
    QHash<QString, qint64> m_files;
    QHash<QString, QString> m_written;
    // The partial file a removed download left with bytes in it, and the files finished.
    QHash<QString, QString> m_left;
    QSet<QString> m_finished;
    QStringList m_trace;
    int m_folder = 0;

    static QString StatusOf(ItemPtr i_download) { return i_download["download_entry_status"].AsString(); }

    QString Folder(int i_index) const { return mp_home->path() + QStringLiteral("/Downloads%1").arg(i_index); }

    bool Receive(const QString& i_user, quint32 i_code, const QByteArray& i_body)
    {
        MemStream l_body;
        l_body.WriteBuffer(i_body.constData(), static_cast<size_t>(i_body.size()));
        return mp_messenger->HandleNegotiationMessage(i_user, i_code, l_body);
    }

    static ItemPtr EntryOf(const QString& i_user, const QString& i_name)
    {
        const ItemPtr l_user = d["user"]->HasItem(Value(i_user));
        const ItemPtr l_name = d["file_name"]->HasItem(Value(i_name));
        if (l_user.IsNull() || l_name.IsNull())
            return ItemPtr();
        return l_user.GetItems("download_entry").Connected(l_name);
    }

    static QString OwnPartial(ItemPtr i_download)
    {
        return i_download["download_folder"].AsString().replace(QLatin1Char('\\'), QLatin1Char('/'));
    }

    QString Broken(quint32 i_seed, int i_step, const QString& i_what, const QString& i_rule) const
    {
        return QStringLiteral("seed %1, step %2, %3: %4; steps before: %5")
            .arg(i_seed)
            .arg(i_step)
            .arg(i_what, i_rule, m_trace.join(QStringLiteral("; ")));
    }

    // The peer connects for the download, whose partial file holds every byte: it completes at once.
    void ConnectWhole(const QString& i_user, ItemPtr i_download)
    {
        const uint l_token = i_download["remote_transfer_req"].AsUInt();
        mp_manager->OnFileConnection(i_user, new QTcpSocket, l_token);
    }

    // Runs one seed; the first broken rule, or empty.
    QString Run(quint32 i_seed)
    {
        d.RemoveAllItems();
        mp_manager->DataLoaded();
        mp_home = std::make_unique<QTemporaryDir>();
        m_files.clear();
        m_written.clear();
        m_left.clear();
        m_finished.clear();
        m_trace.clear();
        m_folder = 0;
        Settings::Write(SettingKey::DownloadFolder, Value(Folder(0)));
        QRandomGenerator l_random(i_seed);
        for (int l_step = 0; l_step < kStepsPerSeed; ++l_step) {
            const QString l_user = QString::fromLatin1(kUsers[l_random.bounded(2)]);
            const QString l_name = QString::fromLatin1(kNames[l_random.bounded(2)]);
            const QString l_key = l_user + QLatin1Char('/') + l_name;
            ItemPtr l_entry = EntryOf(l_user, l_name);
            const int l_operation = static_cast<int>(l_random.bounded(8));
            QString l_what;
            if (l_operation == 0) {
                l_what = QStringLiteral("add ") + l_key;
                if (l_entry.IsNull()) {
                    l_entry = mp_manager->AddDownload(l_user, l_name.toStdString(), "video", kSize, false, 0);
                    // Finished in any folder written in, the file is there: nothing to fetch.
                    if (m_finished.contains(l_key) && StatusOf(l_entry) != QLatin1String("complete"))
                        return Broken(i_seed, l_step, l_what, QStringLiteral("finished before, yet queued"));
                }
            } else if (l_operation == 1 && l_entry.IsNotNull()) {
                const bool l_delete = l_random.bounded(2) == 1;
                l_what = (l_delete ? QStringLiteral("remove, deleting, ") : QStringLiteral("remove ")) + l_key;
                // Deleting takes the download's partial file, in whichever folder it is; keeping it
                // leaves it for the same file asked for again.
                const QString l_own = OwnPartial(l_entry);
                const bool l_complete = StatusOf(l_entry) == QLatin1String("complete");
                mp_manager->RemoveDownload(l_entry, l_delete);
                if (l_delete && !l_own.isEmpty()) {
                    m_files.remove(l_own);
                    // A file left earlier and claimed since goes with it: its path may be written
                    // anew by another download, whose bytes are not these.
                    for (auto l_left = m_left.begin(); l_left != m_left.end();)
                        l_left = l_left.value() == l_own ? m_left.erase(l_left) : std::next(l_left);
                } else if (!l_complete && m_files.value(l_own) > 0)
                    m_left[l_key] = l_own;
                m_written.remove(l_key);
            } else if (l_operation == 2) {
                m_folder = (m_folder + 1 + static_cast<int>(l_random.bounded(2))) % kFolders;
                l_what = QStringLiteral("folder %1").arg(m_folder);
                Settings::Write(SettingKey::DownloadFolder, Value(Folder(m_folder)));
            } else if (l_operation == 3) {
                l_what = QStringLiteral("restart");
                Restart(mp_home->filePath(QStringLiteral(".Quillfen")));
            } else if (l_operation >= 4 && l_entry.IsNotNull() && StatusOf(l_entry) != QLatin1String("complete")) {
                l_what = QStringLiteral("offer ") + l_key;
                const QByteArray l_path = QStringLiteral("video\\%1").arg(l_name).toUtf8();
                if (!Receive(l_user, 40, U32(1) + U32(m_request++) + Str(l_path.constData()) + I64(kSize)))
                    return Broken(i_seed, l_step, l_what, QStringLiteral("the offer was not read"));
                // No byte fetched twice: a download resumes the bytes it wrote, or those that a
                // removed download of the same file left, wherever they are.
                const QString l_own = OwnPartial(l_entry);
                const QString l_earlier = m_written.value(l_key, m_left.value(l_key));
                if (!l_earlier.isEmpty() && m_files.value(l_earlier) > 0 && l_own != l_earlier)
                    return Broken(i_seed, l_step, l_what,
                                  QStringLiteral("claimed %1, not %2 that holds its bytes").arg(l_own, l_earlier));
                m_left.remove(l_key);
                if (l_own.isEmpty())
                    return Broken(i_seed, l_step, l_what, QStringLiteral("no partial file"));
                m_written[l_key] = l_own;
                // Bytes arrive into the file the offer claimed, wherever it is; a whole one completes.
                QDir().mkpath(QFileInfo(l_own).absolutePath());
                QFile l_file(l_own);
                if (!l_file.open(QIODevice::WriteOnly | QIODevice::Append))
                    return QStringLiteral("cannot write %1").arg(l_own);
                const qint64 l_bytes =
                    qMin<qint64>(kSize - l_file.size(), 1 + qint64(l_random.bounded(int(kSize / 3))));
                l_file.write(QByteArray(static_cast<int>(l_bytes), 'x'));
                m_files[l_own] = l_file.size();
                l_file.close();
                if (m_files[l_own] == kSize && l_random.bounded(2) == 1) {
                    l_what += QStringLiteral(", completing");
                    ConnectWhole(l_user, l_entry);
                    if (StatusOf(l_entry) != QLatin1String("complete"))
                        return Broken(i_seed, l_step, l_what, QStringLiteral("not complete"));
                    m_files.remove(l_own);
                    m_written.remove(l_key);
                    // The finished file lands in the folder set now, a new file beside the others.
                    const QString l_complete = Folder(m_folder) + QStringLiteral("/complete/video/");
                    QStringList l_new;
                    for (const QString& l_entryName : QDir(l_complete).entryList(QDir::Files)) {
                        if (!m_files.contains(l_complete + l_entryName))
                            l_new.push_back(l_complete + l_entryName);
                    }
                    if (l_new.size() != 1)
                        return Broken(i_seed, l_step, l_what, QStringLiteral("no one new finished file"));
                    m_files[l_new.first()] = kSize;
                    m_finished.insert(l_key);
                }
            }
            if (!l_what.isEmpty())
                m_trace.push_back(l_what);
            // No two downloads hold one partial file.
            for (const ItemPtr& l_record : d["download_folder"]->GetItems()) {
                if (l_record.GetItems("download_entry").Size() > 1)
                    return Broken(i_seed, l_step, l_what, l_record.AsString() + QStringLiteral(" held twice"));
            }
            // No byte lost that the user did not delete.
            for (auto l_file = m_files.cbegin(); l_file != m_files.cend(); ++l_file) {
                if (QFileInfo(l_file.key()).size() != l_file.value())
                    return Broken(i_seed, l_step, l_what,
                                  QStringLiteral("%1 has %2 bytes, not %3")
                                      .arg(l_file.key())
                                      .arg(QFileInfo(l_file.key()).size())
                                      .arg(l_file.value()));
            }
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        StartManagers();
        d["download_entry"]->RelateToType(d["search_request_text"], Many, One, false);
    }

    void cleanupTestCase() { StopManagers(); }

    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The download folder of a data file from before the folders were remembered is one written in:
    // after a change of folder, a file finished there still counts as finished.
    void FolderOfAnEarlierVersionIsRememberedAtLoad()
    {
        d.RemoveAllItems();
        mp_manager->DataLoaded();
        mp_home = std::make_unique<QTemporaryDir>();
        Settings::Write(SettingKey::DownloadFolder, Value(Folder(0)));
        ItemPtr l_entry = mp_manager->AddDownload(QStringLiteral("alice"), "a.mkv", "video", kSize, false, 0);
        const QString l_finished = mp_manager->GetDownloadTargetPath(l_entry, true).replace('\\', '/');
        mp_manager->RemoveDownload(l_entry);
        QVERIFY(QDir().mkpath(QFileInfo(l_finished).absolutePath()));
        QFile l_file(l_finished);
        QVERIFY(l_file.open(QIODevice::WriteOnly));
        l_file.write(QByteArray(int(kSize), 'x'));
        l_file.close();
        Settings::Clear(SettingKey::UsedDownloadFolders);

        Restart(mp_home->filePath(QStringLiteral(".Quillfen")));
        Settings::Write(SettingKey::DownloadFolder, Value(Folder(1)));
        l_entry = mp_manager->AddDownload(QStringLiteral("alice"), "a.mkv", "video", kSize, false, 0);

        QCOMPARE(StatusOf(l_entry), QString("complete"));
        QVERIFY(Settings::Read(SettingKey::UsedDownloadFolders).contains(QFileInfo(Folder(0)).fileName()));
    }

    void RandomOperationsKeepEveryPartialFile_data()
    {
        QTest::addColumn<quint32>("seed");
        bool l_fromEnvironment = false;
        const quint32 l_chosen = qEnvironmentVariable("QUILLFEN_TEST_SEED").toUInt(&l_fromEnvironment);
        if (l_fromEnvironment) {
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(l_chosen))) << l_chosen;
            return;
        }
        // A long run: QUILLFEN_TEST_SEEDS seeds from QUILLFEN_TEST_FIRST_SEED.
        if (qEnvironmentVariableIntValue("QUILLFEN_TEST_SEEDS") > 0) {
            for (const quint32 l_seed : TestSeeds(0))
                QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(l_seed))) << l_seed;
            return;
        }
        for (const quint32 l_seed : kSeeds)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(l_seed))) << l_seed;
    }

    void RandomOperationsKeepEveryPartialFile()
    {
        QFETCH(quint32, seed);
        const QString l_broken = Run(seed);
        QVERIFY2(l_broken.isEmpty(), qPrintable(l_broken));
    }
};

QTEST_GUILESS_MAIN(TestPartialFileClaims)
#include "tst_PartialFileClaims.moc"
