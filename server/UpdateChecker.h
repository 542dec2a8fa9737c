#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QNetworkReply;
class QUrl;

// Once per run, after the first login, reads the version file on the maker's
// web host and announces a newer build that the user has not chosen to skip.
// It shows nothing itself: the main window opens the dialog on NewVersion.
class UpdateChecker final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(UpdateChecker)

public:
    static constexpr char kVersionFilePath[] = "/qtversion.txt";
    // The file names a build, a link and some notes: a larger answer is not ours.
    static constexpr qint64 kMaxVersionFileBytes = 65536;
    // A host that goes quiet in the middle of its answer (or ends it malformed, which the network
    // layer may wait on for ever) ends the check after this long without a byte.
    static constexpr int kTransferTimeoutMs = 30000;

    struct Offer
    {
        qint64 version = 0;
        QString downloadLink;
        QStringList description;
    };

    explicit UpdateChecker(QObject* ip_parent = nullptr);

    // Connects the server connection's Connected signal.
    void Init();
    // The request, once per run.
    void CheckForNewVersion();
    // Tests shorten the wait for a quiet host.
    void SetTransferTimeout(int i_milliseconds) { m_transferTimeoutMs = i_milliseconds; }

    // What a version file offers, given the running and the skipped build.
    // False when it offers nothing usable: an older, equal or skipped build, a
    // missing link part, or a link that is not http(s) on the maker's host.
    static bool ReadOffer(const QByteArray& i_file, qint64 i_currentVersion, qint64 i_skipVersion, Offer& o_offer);
    static bool IsMakersLink(const QUrl& i_link);

public slots:
    void OnConnectedToServer();
    void OnReadyRead();
    void OnRequestFinished();

signals:
    void NewVersion(qint64 i_version, QString i_downloadLink, QStringList i_description);

private:
    QNetworkAccessManager m_http{this};
    QPointer<QNetworkReply> mp_reply;
    QByteArray m_response;
    bool m_tooLarge = false;
    bool m_requestIssued = false;
    int m_transferTimeoutMs = kTransferTimeoutMs;
};
