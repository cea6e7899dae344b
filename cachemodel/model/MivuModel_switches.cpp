// The model's feature switches, limits and session values from the sign-in
// answer and the settings store. Scalars are atomic; the lists and texts that
// core threads replace while the front end reads them share one small lock.
#include "cachemodel/MivuModel.h"
#include "cachemodel/SessionRecords.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QNetworkReply>
#include <QPointer>

#include <atomic>
#include <mutex>

using Lock = std::lock_guard<std::mutex>;

// Stores the session's switches, limits and small lists, and answers for them from whichever
// thread asks. Most accessors are generated by macros: one form loads and stores an atomic, one
// stores but answers false, and one copies a list or text under listLock. Atomics are independent,
// so two switches read in a row need not belong to the same update. Values that must agree, or
// that are containers, go through a mutex, and no method here holds two of these at once.
// initSwitches has to run first, because the accessors use switches_ unchecked.
struct MivuModel::SwitchData {
    std::atomic<bool> enableGif{false};
    std::atomic<bool> enableNewGiphy{false};
    std::atomic<bool> enableWarningSendGif{false};
    std::atomic<bool> enableSettingSuggestSticker{false};
    std::atomic<bool> enableHintSuggestSticker{false};
    std::atomic<bool> enableSuggestSticker{false};
    std::atomic<bool> enableSuggWhenStickerBig{false};
    std::atomic<bool> enableFriendSuggestion{false};
    std::atomic<bool> enableRequestFriend{false};
    std::atomic<bool> enableConnectFacebook{false};
    std::atomic<bool> enableDelFriend{false};
    std::atomic<bool> enableRemoveFriend{false};
    std::atomic<bool> enableMediaStore{false};
    // Stored but never read back: their getters answer false.
    std::atomic<bool> enableAddCloseFriend{false};
    std::atomic<bool> enableBlockFriend{false};
    std::atomic<bool> enableConnectGoogle{false};
    std::atomic<bool> enableReportFriend{false};
    std::atomic<bool> loginPasswdOnOff{false};
    std::atomic<bool> callFunc{false};
    // Starts allowed, unlike most switches here, so capture works until disableScreenCapture is
    // called.
    std::atomic<bool> screenCapture{true};
    std::atomic<bool> statusShowGiphy{false};
    std::atomic<bool> onButtonListOnl{true};

    // This and the limits after it are the values in force until a setter replaces them.
    std::atomic<int> maxShareFileSizeMB{10};
    std::atomic<int> maxNumCloseFriend{6};
    std::atomic<int> maxLengStatus{50};
    std::atomic<int> maxCountSuggestSticker{4};
    std::atomic<int> statusShowPanelSticker{0};
    std::atomic<int> statusShowRightPanel{2};
    std::atomic<qint64> idPageFeedback{0};
    std::atomic<double> scaleFactor{0.0};
    std::atomic<int> popupCount{0};
    // Not owned. The atomic covers the pointer alone, not the lifetime of the widget it points to.
    std::atomic<QWidget*> widget{nullptr};
    // Milliseconds since the epoch; 0 is both the start value and what clearLoginLogList puts
    // back.
    std::atomic<qint64> loginLogTimeStamp{0};

    std::mutex listLock; // the lists and texts below
    QString inviteText, inviteButton;
    QString urlFolderDownload = QStringLiteral("");
    QList<CountryCodeRef> countryCodes, popularCountryCodes;
    QStringList statusFromServer, effectActive, loginLog;

    std::mutex requestLock; // the statistics requests
    // QPointer turns null when its reply is deleted, so the list can hold replies it does not own.
    QList<QPointer<QNetworkReply>> statisticsRequests;

    std::mutex facebookLock;
    // Owns its records, under the same user id as in record->uid.
    QMap<qint64, facebook_friend_st*> facebookFriends;

    std::mutex pagesLock; // the page map and the followed pages
    // Two separate answers: pageMap is replaced whole by setMapFollowPages and read by
    // pagesIsFollow, while followedPages is written page by page by setFollowPage and read by
    // isFollowPage. A change to one does not show in the other.
    QMap<qint64, bool> pageMap, followedPages;

    std::mutex popoutLock;
    QMap<qint64, bool> popoutPages;

    // The map holds raw pointers, so its own destructor would not free the records; qDeleteAll
    // deletes the values, not the keys.
    ~SwitchData() { qDeleteAll(facebookFriends); }
};

// Calling it again would drop all values set so far and return to the defaults.
void MivuModel::initSwitches() { switches_.reset(new SwitchData); }

// Lives here because SwitchData is a complete type only in this source file.
void MivuModel::AreaDeleter::operator()(SwitchData* p) const { delete p; }

// Each use defines both a getter and a setter, and Type has to match the atomic's value type. A
// new switch needs a member above, a line below and declarations in the class.
#define MIVU_ATOMIC_VALUE(Type, getter, setter, member)                                                                \
    Type MivuModel::getter() const { return switches_->member.load(); }                                                \
    void MivuModel::setter(Type value) { switches_->member.store(value); }
// Stored so that the setter keeps its effect, answered as false.
#define MIVU_ALWAYS_FALSE(getter, setter, member)                                                                      \
    bool MivuModel::getter() const { return false; }                                                                   \
    void MivuModel::setter(bool value) { switches_->member.store(value); }

// The getter names are not uniform (get, is or none), which is why the macro takes both names in
// full instead of building them from the member.
MIVU_ATOMIC_VALUE(bool, getEnableGif, setEnableGif, enableGif)
MIVU_ATOMIC_VALUE(bool, getEnableNewGiphy, setEnableNewGiphy, enableNewGiphy)
MIVU_ATOMIC_VALUE(bool, isEnableWarningSendGif, setEnableWarningSendGif, enableWarningSendGif)
MIVU_ATOMIC_VALUE(bool, getEnableSettingSuggestSticker, setEnableSettingSuggestSticker, enableSettingSuggestSticker)
MIVU_ATOMIC_VALUE(bool, getEnableHintSuggestSticker, setEnableHintSuggestSticker, enableHintSuggestSticker)
MIVU_ATOMIC_VALUE(bool, getEnableSuggestSticker, setEnableSuggestSticker, enableSuggestSticker)
MIVU_ATOMIC_VALUE(bool, getEnableSuggWhenStickerBig, setEnableSuggWhenStickerBig, enableSuggWhenStickerBig)
MIVU_ATOMIC_VALUE(bool, isEnableFriendSuggestion, setEnableFriendSuggestion, enableFriendSuggestion)
MIVU_ATOMIC_VALUE(bool, isEnableRequestFriend, setEnableRequestFriend, enableRequestFriend)
MIVU_ATOMIC_VALUE(bool, isEnableConnectFacebook, setEnableConnectFacebook, enableConnectFacebook)
MIVU_ATOMIC_VALUE(bool, isEnableDelFriend, setEnableDelFriend, enableDelFriend)
MIVU_ATOMIC_VALUE(bool, isEnableRemoveFriend, setEnableRemoveFriend, enableRemoveFriend)
MIVU_ATOMIC_VALUE(bool, isEnableMediaStoreGlobalFlag, setEnableMediaStoreGlobalFlag, enableMediaStore)
MIVU_ATOMIC_VALUE(bool, getCallFunc, setCallFunc, callFunc)
MIVU_ATOMIC_VALUE(bool, getStatusShowGiphy, setStatusShowGiphy, statusShowGiphy)
MIVU_ATOMIC_VALUE(bool, isOnButtonListOnl, setOnButtonListOnl, onButtonListOnl)
MIVU_ALWAYS_FALSE(isEnableAddCloseFriend, setEnableAddCloseFriend, enableAddCloseFriend)
MIVU_ALWAYS_FALSE(isEnableBlockFriend, setEnableBlockFriend, enableBlockFriend)
MIVU_ALWAYS_FALSE(isEnableConnectGoogle, setEnableConnectGoogle, enableConnectGoogle)
MIVU_ALWAYS_FALSE(isEnableReportFriend, setEnableReportFriend, enableReportFriend)
MIVU_ALWAYS_FALSE(getLoginPasswdOnOff, setLoginPasswdOnOff, loginPasswdOnOff)
MIVU_ATOMIC_VALUE(int, getMaxShareFileSizeMB, setMaxShareFileSizeMB, maxShareFileSizeMB)
MIVU_ATOMIC_VALUE(int, getMaxNumCloseFriend, setMaxNumCloseFriend, maxNumCloseFriend)
MIVU_ATOMIC_VALUE(int, getMaxLengStatus, setMaxLengStrStatus, maxLengStatus)
MIVU_ATOMIC_VALUE(int, getMaxCountSuggestSticker, setMaxCountSuggestSticker, maxCountSuggestSticker)
MIVU_ATOMIC_VALUE(int, getStatusShowPanelSticker, setStatusShowPanelSticker, statusShowPanelSticker)
MIVU_ATOMIC_VALUE(int, getStatusShowRightPanel, setStatusShowRightPanel, statusShowRightPanel)
MIVU_ATOMIC_VALUE(qint64, getIdPageFeedback, setIdPageFeedback, idPageFeedback)
MIVU_ATOMIC_VALUE(double, getScaleFactor, setScaleFactor, scaleFactor)
MIVU_ATOMIC_VALUE(QWidget*, SWidget, setSWidget, widget)

#undef MIVU_ATOMIC_VALUE
#undef MIVU_ALWAYS_FALSE

bool MivuModel::isScreenCaptureEnabled() const { return switches_->screenCapture.load(); }
// Stores a state and does not count, so one enable undoes any number of disables.
void MivuModel::enableScreenCapture() { switches_->screenCapture.store(true); }
void MivuModel::disableScreenCapture() { switches_->screenCapture.store(false); }

// Keeps a count instead of a flag, because popups can overlap: two shown and one hidden leaves 1.
// Each true must be matched by one false for the count to come back to zero. The atomic add keeps
// simultaneous calls from losing a step.
void MivuModel::checkingPopup(bool showing) { switches_->popupCount.fetch_add(showing ? 1 : -1); }
int MivuModel::showingPopupCount() const { return switches_->popupCount.load(); }

// Converts to a date in local time, so the same stamp can fall on different days in different time
// zones. In UTC, 86400000 gives 2 January 1970, and the unset value 0 gives the day before.
QDate MivuModel::getLoginLogTimeStamp() const {
    return QDateTime::fromMSecsSinceEpoch(switches_->loginLogTimeStamp.load()).date();
}
void MivuModel::setLoginLogTimeStamp(qint64 ms) { switches_->loginLogTimeStamp.store(ms); }

// Both texts change under one hold of the lock, so getInviteStr cannot return a new text with an
// old button.
void MivuModel::setInviteStr(const QString& text, const QString& button) {
    Lock lock(switches_->listLock);
    switches_->inviteText = text;
    switches_->inviteButton = button;
}

// Overwrites both arguments, with empty strings if nothing has been set.
void MivuModel::getInviteStr(QString& text, QString& button) {
    Lock lock(switches_->listLock);
    text = switches_->inviteText;
    button = switches_->inviteButton;
}

// Copy-out and replace of one list or text under the list lock.
#define MIVU_LOCKED_VALUE(Type, Arg, getter, setter, member)                                                           \
    Type MivuModel::getter() {                                                                                         \
        Lock lock(switches_->listLock);                                                                                \
        return switches_->member;                                                                                      \
    }                                                                                                                  \
    void MivuModel::setter(Arg value) {                                                                                \
        Lock lock(switches_->listLock);                                                                                \
        switches_->member = value;                                                                                     \
    }

// The getters return a copy made before the lock is released, so callers can walk it freely while
// a setter replaces the member. Qt containers share their data until one side changes, which keeps
// the copy cheap. Changing the returned list does not change the stored one.
MIVU_LOCKED_VALUE(QString, const QString&, getUrlFolderDownload, setUrlFolderDownload, urlFolderDownload)
MIVU_LOCKED_VALUE(QList<CountryCodeRef>, const QList<CountryCodeRef>&, getListCountryCode, setListCountryCode,
                  countryCodes)
MIVU_LOCKED_VALUE(QList<CountryCodeRef>, const QList<CountryCodeRef>&, getListMostPupular,
                  setListMostPupularCountryCode, popularCountryCodes)
MIVU_LOCKED_VALUE(QStringList, const QStringList&, getListStatusFromServer, setListStatusFromServer, statusFromServer)
MIVU_LOCKED_VALUE(QStringList, const QStringList&, getEffectActiveList, setEffectActiveList, effectActive)
MIVU_LOCKED_VALUE(QStringList, const QStringList&, getLoginLogList, setLoginLogList, loginLog)

#undef MIVU_LOCKED_VALUE

void MivuModel::appendLoginLogList(const QString& line) { tryAppendLoginLogList(line); }

// True if the line was added, false if it was already there. The comparison is of the whole line
// and case-sensitive, so "Abc" and "abc" are both kept.
bool MivuModel::tryAppendLoginLogList(const QString& line) {
    Lock lock(switches_->listLock);
    // The search and the append sit under one lock; otherwise two threads could both miss the line
    // and add it twice.
    if (switches_->loginLog.contains(line, Qt::CaseSensitive))
        return false;
    switches_->loginLog.append(line);
    return true;
}

// Remembers a request so that clearWebView can stop it later. Entries whose reply is gone are
// dropped on each addition, which keeps the list from growing over a long session.
void MivuModel::keepStatisticsRequest(QNetworkReply* request) {
    if (!request)
        return;
    Lock lock(switches_->requestLock);
    switches_->statisticsRequests.removeAll(QPointer<QNetworkReply>()); // ended and deleted
    switches_->statisticsRequests.append(request);
}

// Stops the remembered requests and forgets them.
void MivuModel::clearWebView() {
    QList<QPointer<QNetworkReply>> requests;
    {
        Lock lock(switches_->requestLock);
        // Takes the list out so that the loop runs without the lock. abort() can emit finished()
        // at once, and a handler that came back to keepStatisticsRequest would block forever on a
        // mutex its own thread holds. Requests added after the swap are left for the next call.
        requests.swap(switches_->statisticsRequests);
    }
    for (const QPointer<QNetworkReply>& request : requests) {
        QNetworkReply* reply = request.data();
        // The reply ended and was deleted before this call, so nothing is left to stop.
        if (!reply)
            continue;
        // On the request's own thread (at once when that is this one); a
        // request deleted meanwhile drops the call.
        QMetaObject::invokeMethod(reply, [reply] {
            reply->abort();
            // Deferred to the event loop, since abort() may have signal handlers of the reply
            // still at work; a direct delete could pull it from under them.
            reply->deleteLater();
        });
    }
}

// Clears the lines and then resets the stamp as a separate step, so a reader in between can see an
// empty list with the old stamp.
void MivuModel::clearLoginLogList() {
    {
        Lock lock(switches_->listLock);
        switches_->loginLog.clear();
    }
    switches_->loginLogTimeStamp.store(0);
}

// Takes ownership of the record and replaces the one held for the same user.
void MivuModel::addFacebookFriend(facebook_friend_st* record) {
    if (!record)
        return;
    Lock lock(switches_->facebookLock);
    // take() removes the entry and gives null for an unknown user, and deleting null does nothing.
    facebook_friend_st* old = switches_->facebookFriends.take(record->uid);
    // Adding the very record already held must not delete it, or the insert below would store a
    // dead pointer.
    if (old != record)
        delete old;
    switches_->facebookFriends.insert(record->uid, record);
}

// The record still belongs to the map: the pointer is good until addFacebookFriend replaces that
// user or clearAllFriendFacebook runs, and the lock does not protect it after the return. Null
// means an unknown user.
facebook_friend_st* MivuModel::getFacebookFriend(qint64 uid) {
    Lock lock(switches_->facebookLock);
    return switches_->facebookFriends.value(uid, nullptr);
}

// The list is a copy but its records are not, so the same limit on their lifetime applies as in
// getFacebookFriend.
QList<facebook_friend_st*> MivuModel::getListFacebookFriend() {
    Lock lock(switches_->facebookLock);
    return switches_->facebookFriends.values(); // ascending user id; null records are never stored
}

void MivuModel::clearAllFriendFacebook() {
    Lock lock(switches_->facebookLock);
    // Deleting and clearing under one lock keeps getters from fetching a pointer already freed.
    qDeleteAll(switches_->facebookFriends);
    switches_->facebookFriends.clear();
}

// Pages missing from the new map read as not followed afterwards, whatever they were before.
void MivuModel::setMapFollowPages(const QMap<qint64, bool>& pages) {
    Lock lock(switches_->pagesLock);
    switches_->pageMap = pages;
}

// An unknown page and one stored as false give the same answer.
bool MivuModel::pagesIsFollow(qint64 pageId) {
    Lock lock(switches_->pagesLock);
    return switches_->pageMap.value(pageId, false);
}

// False is stored as an entry, not as a removal; isFollowPage answers the same either way.
void MivuModel::setFollowPage(qint64 pageId, bool followed) {
    Lock lock(switches_->pagesLock);
    switches_->followedPages.insert(pageId, followed);
}

bool MivuModel::isFollowPage(qint64 pageId) {
    Lock lock(switches_->pagesLock);
    return switches_->followedPages.value(pageId, false);
}

// Uses its own lock, so it does not wait for work on the followed pages.
void MivuModel::setPopoutPage(qint64 pageId, bool popout) {
    Lock lock(switches_->popoutLock);
    switches_->popoutPages.insert(pageId, popout);
}

// Uses value() and not operator[], so asking about an unknown page does not add an entry.
bool MivuModel::isPopoutPage(qint64 pageId) {
    Lock lock(switches_->popoutLock);
    return switches_->popoutPages.value(pageId, false);
}
