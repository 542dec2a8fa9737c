/*
 * Downloads the version file after a login and announces the build it offers. Init ties the check
 * to the server's Connected signal, CheckForNewVersion sends the request, OnReadyRead gathers the
 * answer in m_response, and OnRequestFinished passes it to ReadOffer, which parses and judges it.
 * m_requestIssued is never reset, so one object sends at most one request.
 */
#include "server/UpdateChecker.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "server/Server.h"
#include "server/WebHost.h"
#include "store/base/RunState.h"
#include "store/SettingKeys.h"
#include "store/Settings.h"

namespace {

// One line of the file: up to its first NUL, Latin-1, without surrounding blanks
// (so CR LF ends work as well as LF).
QString CleanLine(QByteArray i_line)
{
    const int l_nul = i_line.indexOf('\0');
    if (l_nul >= 0)
        i_line.truncate(l_nul);
    return QString::fromLatin1(i_line).trimmed();
}

}

UpdateChecker::UpdateChecker(QObject* ip_parent)
    : QObject(ip_parent)
{}

void UpdateChecker::Init()
{
    // The server object has to exist before Init runs, otherwise no login starts a check.
    if (gp_server != nullptr)
        connect(gp_server, &Server::Connected, this, &UpdateChecker::OnConnectedToServer);
}

void UpdateChecker::OnConnectedToServer()
{
    CheckForNewVersion();
}

void UpdateChecker::CheckForNewVersion()
{
    // Later logins of the run ask nothing, whatever became of this request.
    if (m_requestIssued)
        return;
    m_requestIssued = true;
    QNetworkRequest l_request(WebHost::PageUrl(QString::fromLatin1(kVersionFilePath)));
    l_request.setTransferTimeout(m_transferTimeoutMs);
    mp_reply = m_http.get(l_request);
    connect(mp_reply, &QNetworkReply::readyRead, this, &UpdateChecker::OnReadyRead);
    connect(mp_reply, &QNetworkReply::finished, this, &UpdateChecker::OnRequestFinished);
}

void UpdateChecker::OnReadyRead()
{
    if (mp_reply == nullptr || m_tooLarge)
        return;
    // Asks for one byte beyond the limit, so that an oversized file shows itself: 65536 bytes
    // pass, 65537 do not.
    m_response += mp_reply->read(kMaxVersionFileBytes + 1 - m_response.size());
    if (m_response.size() > kMaxVersionFileBytes) {
        // Set before abort, which can emit finished and so run OnRequestFinished before it
        // returns.
        m_tooLarge = true;
        m_response.clear();
        mp_reply->abort();
    }
}

void UpdateChecker::OnRequestFinished()
{
    if (mp_reply == nullptr)
        return;
    QNetworkReply* lp_reply = mp_reply;
    mp_reply = nullptr;
    // Not deleted directly, since this slot runs from the reply's own signal.
    lp_reply->deleteLater();
    // Failures end the check quietly: no retry, nothing shown.
    OnReadyRead();
    if (m_tooLarge || lp_reply->error() != QNetworkReply::NoError ||
        lp_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;

    Offer l_offer;
    const qint64 l_skipVersion = Settings::ReadInt64(SettingKey::SkipVersion);
    if (ReadOffer(m_response, g_currentVersion, l_skipVersion, l_offer))
        emit NewVersion(l_offer.version, l_offer.downloadLink, l_offer.description);
    m_response.clear();
}

bool UpdateChecker::ReadOffer(const QByteArray& i_file, qint64 i_currentVersion, qint64 i_skipVersion, Offer& o_offer)
{
    if (i_file.size() > kMaxVersionFileBytes)
        return false;
    QByteArray l_file = i_file;
    QBuffer l_buffer(&l_file);
    l_buffer.open(QIODevice::ReadOnly);

    // A false return further down can leave this partly filled, so it counts only when the result
    // is true.
    o_offer = Offer();
    // Text that is no number reads as 0. With build 120 running and 125 skipped, 125 is refused
    // and 126 goes on.
    o_offer.version = CleanLine(l_buffer.readLine()).toLongLong();
    if (o_offer.version <= i_skipVersion || o_offer.version <= i_currentVersion)
        return false;
    const QString l_base = CleanLine(l_buffer.readLine());
    if (l_base.isEmpty())
        return false;
    const QString l_stem = CleanLine(l_buffer.readLine());
    if (l_stem.isEmpty())
        return false;
    // A base B and a stem S give B/Linux/S-64bit.tgz. The check below takes the joined link, and
    // StrictMode makes malformed text invalid instead of repairing it.
    o_offer.downloadLink = l_base + QStringLiteral("/Linux/") + l_stem + QStringLiteral("-64bit.tgz");
    if (!IsMakersLink(QUrl(o_offer.downloadLink, QUrl::StrictMode)))
        return false;
    // Only complete lines: a last line without its line feed is not shown.
    while (!l_buffer.atEnd()) {
        const QByteArray l_line = l_buffer.readLine();
        if (!l_line.endsWith('\n'))
            break;
        o_offer.description.append(CleanLine(l_line));
    }
    return true;
}

bool UpdateChecker::IsMakersLink(const QUrl& i_link)
{
    const QString l_scheme = i_link.scheme();
    if (!i_link.isValid() || (l_scheme != QLatin1String("http") && l_scheme != QLatin1String("https")))
        return false;
    // Comes from the same PageUrl that addresses the version file. The whole host must match, so a
    // subdomain of it is refused.
    const QString l_makersHost = WebHost::PageUrl(QStringLiteral("/")).host();
    return !i_link.host().isEmpty() && i_link.host().compare(l_makersHost, Qt::CaseInsensitive) == 0 &&
           i_link.userInfo().isEmpty();
}
