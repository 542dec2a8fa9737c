#pragma once

#include <QString>
#include <QUrl>

// The maker's web host: the update check and the pages opened in the browser.
// QUILLFEN_WEB_HOST ("host:port") points the client at another host.
namespace WebHost {

constexpr char kDefaultHost[] = "www.quillfen.net";

// "http://" + host[:port] + the path and query, e.g. "/porttest.php?port=2235".
QUrl PageUrl(const QString& i_pathAndQuery);

}
