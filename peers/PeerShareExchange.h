#pragma once

#include "peers/wire/AttributeTranslationTable.h"
#include "peers/wire/FileInfoMap.h"
#include "store/streams/MemStream.h"
#include "store/Store.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <set>

class PeerShareService;

// The messages that carry shares between two clients: share-list requests and their answers (each
// user answered once per interval, a repeat owed until it ends), share lists we asked for, folder
// contents requests, and the answers to our searches, read within their bounds into the store.
class PeerShareExchange final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PeerShareExchange)

public:
    using Sender = std::function<void(const QString& i_user, MemStream& i_message)>;
    // i_answerOwedLater asks for AnswerOwedShareLists to be called a little later.
    PeerShareExchange(Sender i_send, std::function<void()> i_answerOwedLater);

    enum class Code : quint32
    {
        PM_GET_SHARED_FILE_LIST = 4,
        PM_SHARED_FILE_LIST = 5,
        PM_FILE_SEARCH_RESULT = 9,
        PM_GET_SHARED_FILES_IN_FOLDER = 36,
        PM_SHARED_FILES_IN_FOLDER = 37
    };

    // A user asking for our share list again this soon, on any connection, is answered once when the
    // interval ends.
    static constexpr qint64 kShareListAnswerIntervalMs = 5000;
    // A share list is read only from a user we asked for one this long ago at most.
    static constexpr qint64 kShareListWaitMs = 600000;
    // Beyond this many users remembered, answers older than the interval are forgotten, and no user
    // more is owed a list.
    static constexpr size_t kShareListAnswersKept = 256;
    // Beyond this many users asked, requests that waited too long are forgotten.
    static constexpr size_t kAwaitedShareListsKept = 256;
    // Stored results of one of our searches, all users together and from one user.
    static constexpr int kMaxResultsPerSearch = 20000;
    static constexpr int kMaxResultsPerUser = 2000;
    // Files of one answer checked against the query at most; the rest are read past. An answer
    // whose files fail the check by the thousand is no answer to our query.
    static constexpr int kMaxResultsChecked = 2 * kMaxResultsPerUser;

    // Asks the user for the share list; the one list that answers it is read and handed to UserShare.
    void GetUserSharedFiles(QString i_user);
    // Whether a share list from the user would be read now.
    bool IsShareListAwaited(const QString& i_user) const;
    // The shares that answer share-list requests and check search results; null: none.
    void SetShareService(PeerShareService* ip_service) { mp_shareService = ip_service; }

    // The messages of this family handled here, and one of them from the user's messaging connection
    // after its code; false closes the connection.
    static bool Handles(quint32 i_code);
    bool HandleMessage(ItemPtr i_userItem, quint32 i_code, MemStream& i_message);
    // Sends the share lists owed to users whose interval has ended and who are still connected.
    void AnswerOwedShareLists();
    bool HasOwedShareLists() const { return !m_owedShareLists.empty(); }

signals:
    // The share and the table live only during the emission; receivers copy what they keep.
    void UserShare(QString i_user, FileInfoMap& i_share, AttributeTranslationTable& i_table);
    void SharedFilesInFolderRequested(QString i_user, quint32 i_req, QString i_folder);
    // One user's answer to one of our searches, stored as a search_results item with its results.
    void SearchResults(ItemPtr i_searchResults);

private:
    bool HandleShareListRequest(const QString& i_user);
    bool HandleShareList(const QString& i_user, ItemPtr i_userItem, MemStream& i_message);
    bool HandleFolderContentsRequest(const QString& i_user, MemStream& i_message);
    bool HandleSearchResult(const QString& i_user, ItemPtr i_userItem, MemStream& i_message);
    // Inflates a compressed body; false when the connection must close. o_drop: the message is to
    // be dropped with the connection kept.
    bool InflateBody(const QString& i_user, ItemPtr i_userItem, MemStream& i_message, MemStream& o_body, bool& o_drop);

    Sender m_send;
    std::function<void()> m_answerOwedLater;
    PeerShareService* mp_shareService = nullptr;
    // When each user was last sent our share list.
    std::map<QString, QDateTime> m_shareListAnswers;
    // Users who asked again too soon: each is sent the list once when the interval ends.
    std::set<QString> m_owedShareLists;
    // When we asked each user for its share list, until the list comes.
    std::map<QString, QDateTime> m_awaitedShareLists;
};
