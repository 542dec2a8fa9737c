// Answers to searches as strangers send them, handed to the real peer messenger's entry for a
// received message on a messaging connection, in the window's thread as the client handles them.
// Prints, per case, the longest single message (the window cannot answer meanwhile), the peak
// resident memory above what the process held before the case and what stays resident after it:
//   baseline         20 small answers (3 files) to an open search
//   unrequested      16 messages of 63 KB (63 files x 131,072 attribute pairs) for no open search
//   open search      20 such messages answering an open search
//   wish list        1 such message answering an open wish-list search
//   diagnostics on   1 answer of 131,072 files that all fail the query, with diagnostics and
//                    their files on (working directory: a temporary folder)
// Run by hand in a Release build: QT_QPA_PLATFORM=offscreen ./bench_search_answers [cases...]

#include "peers/wire/CompressedBody.h"
#include "peers/PeerMessenger.h"
#include "peers/WishListSearcher.h"
#include "server/Server.h"
#include "shares/SharedFoldersManager.h"
#include "store/save/DataSaver.h"
#include "store/streams/MemStream.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"
#include "store/Store.h"
#include "toolkit/DiagnosticsForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

void Put32(MemStream& io_stream, quint32 i_value)
{
    io_stream.Write(i_value);
}

void PutString(MemStream& io_stream, const QByteArray& i_bytes)
{
    Put32(io_stream, quint32(i_bytes.size()));
    io_stream.WriteBuffer(i_bytes.constData(), size_t(i_bytes.size()));
}

// A message 9 from "peer": the files as i_file writes them, then the tail.
MemStream Answer(quint32 i_token, int i_files, const std::function<void(MemStream&, int)>& i_file)
{
    MemStream l_body;
    PutString(l_body, "peer");
    Put32(l_body, i_token);
    Put32(l_body, quint32(i_files));
    for (int l_index = 0; l_index < i_files; ++l_index)
        i_file(l_body, l_index);
    l_body.Write(quint8(1));
    Put32(l_body, 1000);
    Put32(l_body, 0);
    Put32(l_body, 0);
    MemStream l_message;
    CompressedBody::Build(9, l_body, l_message);
    return l_message;
}

void File(MemStream& io_body, const QByteArray& i_path, quint32 i_pairs)
{
    io_body.Write(quint8(1));
    PutString(io_body, i_path);
    io_body.Write(qint64(4000000));
    PutString(io_body, "mp3");
    Put32(io_body, i_pairs);
    static const QByteArray s_zeros(1024 * 1024, '\0');
    for (quint32 l_done = 0; l_done < i_pairs;) {
        const quint32 l_now = std::min<quint32>(i_pairs - l_done, quint32(s_zeros.size() / 8));
        io_body.WriteBuffer(s_zeros.constData(), l_now * 8);
        l_done += l_now;
    }
}

MemStream HeavyAnswer(quint32 i_token)
{
    return Answer(i_token, 63, [](MemStream& io_body, int i_index) {
        File(io_body, "Music\\harbour " + QByteArray::number(i_index) + ".mp3", 131072);
    });
}

qint64 StatusKilobytes(const char* ip_field)
{
    QFile l_status(QStringLiteral("/proc/self/status"));
    if (!l_status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l_line : l_status.readAll().split('\n'))
        if (l_line.startsWith(ip_field))
            return l_line.mid(int(qstrlen(ip_field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

struct Figures
{
    double m_longestMs = 0;
    double m_totalMs = 0;
    double m_peakMb = 0;
    double m_keptMb = 0;
};

// Hands each message to the messenger in turn; the peak is counted from here (the kernel's high
// water mark is reset first).
Figures Run(PeerMessenger& io_messenger, QTcpSocket* ip_socket, const std::vector<MemStream>& i_messages)
{
    QFile l_clear(QStringLiteral("/proc/self/clear_refs"));
    if (l_clear.open(QIODevice::WriteOnly))
        l_clear.write("5");
    l_clear.close();
    const qint64 l_before = StatusKilobytes("VmRSS:");
    Figures l_figures;
    for (const MemStream& l_message : i_messages) {
        MemStream l_copy;
        l_copy.WriteBuffer(l_message.GetBuffer(), size_t(l_message.GetWriteIndex()));
        QElapsedTimer l_clock;
        l_clock.start();
        io_messenger.HandleMessage(ip_socket, l_copy);
        const double l_ms = l_clock.nsecsElapsed() / 1e6;
        l_figures.m_longestMs = std::max(l_figures.m_longestMs, l_ms);
        l_figures.m_totalMs += l_ms;
        QCoreApplication::processEvents();
    }
    l_figures.m_peakMb = (StatusKilobytes("VmHWM:") - l_before) / 1024.0;
    l_figures.m_keptMb = (StatusKilobytes("VmRSS:") - l_before) / 1024.0;
    return l_figures;
}

void Print(const char* ip_case, int i_messages, const Figures& i_figures)
{
    std::printf("%-16s %3d messages: longest %9.1f ms, all %9.1f ms, peak RSS +%7.1f MB, kept +%7.1f MB\n", ip_case,
                i_messages, i_figures.m_longestMs, i_figures.m_totalMs, i_figures.m_peakMb, i_figures.m_keptMb);
    std::fflush(stdout);
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication l_application(argc, argv);
    QStringList l_cases = l_application.arguments().mid(1);
    if (l_cases.isEmpty())
        l_cases = QStringList{"baseline", "unrequested", "open", "wishlist", "diagnostics"};
    QTemporaryDir l_logs;
    QDir::setCurrent(l_logs.path());

    DataSaver l_dataSaver;
    Settings::DeclareSavedTypes(d, l_dataSaver);
    Server::CreateData();
    Server l_server;
    PeerMessenger l_messenger;
    WishListSearcher::DeclareTypes();
    QObject l_owner;
    new SharedFoldersManager(&l_owner);
    DiagnosticsForm l_diagnostics;

    // A messaging connection from "peer" that is never opened: what is sent on it goes nowhere.
    auto* lp_socket = new QTcpSocket(&l_owner);
    d["peer_socket"]->NewItem(Value(lp_socket)).Connect(d["user"]->GetItem(Value("peer")));
    const auto Search = [](quint32 i_token) {
        const ItemPtr l_request = d["search_request"]->NewItem(Value(QString::number(i_token)));
        l_request.Connect(d["search_request_text"]->GetItem(Value("harbour")));
        return l_request;
    };
    const auto Repeat = [](int i_count, const std::function<MemStream(int)>& i_make) {
        std::vector<MemStream> l_messages;
        for (int l_index = 0; l_index < i_count; ++l_index)
            l_messages.push_back(i_make(l_index));
        return l_messages;
    };

    std::printf("one heavy message: %lld bytes compressed\n", static_cast<long long>(HeavyAnswer(1).GetWriteIndex()));
    for (const QString& l_case : l_cases) {
        if (l_case == "baseline") {
            Search(100);
            const auto l_messages = Repeat(20, [](int i_user) {
                return Answer(100, 3, [i_user](MemStream& io_body, int i_index) {
                    File(io_body, "Music\\harbour " + QByteArray::number(i_user * 10 + i_index) + ".mp3", 3);
                });
            });
            Print("baseline", 20, Run(l_messenger, lp_socket, l_messages));
        } else if (l_case == "unrequested") {
            const auto l_messages = Repeat(16, [](int i_index) { return HeavyAnswer(quint32(5000 + i_index)); });
            Print("unrequested", 16, Run(l_messenger, lp_socket, l_messages));
        } else if (l_case == "open") {
            Search(200);
            const auto l_messages = Repeat(20, [](int) { return HeavyAnswer(200); });
            Print("open search", 20, Run(l_messenger, lp_socket, l_messages));
        } else if (l_case == "wishlist") {
            Search(300).NewItem("wishlist_search");
            const auto l_messages = Repeat(1, [](int) { return HeavyAnswer(300); });
            Print("wish list", 1, Run(l_messenger, lp_socket, l_messages));
        } else if (l_case == "diagnostics") {
            Settings::Write(SettingKey::ShowDiagnostics, Value("yes"));
            Settings::Write(SettingKey::UserLevelLogging, Value("yes"));
            Search(400);
            const auto l_messages = Repeat(1, [](int) {
                return Answer(400, 131072, [](MemStream& io_body, int i_index) {
                    File(io_body, "Music\\other " + QByteArray::number(i_index) + ".mp3", 0);
                });
            });
            Print("diagnostics on", 1, Run(l_messenger, lp_socket, l_messages));
            Settings::Write(SettingKey::ShowDiagnostics, Value("no"));
            Settings::Write(SettingKey::UserLevelLogging, Value("no"));
        }
    }
    return 0;
}
