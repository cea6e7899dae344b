// Asynchronous profile requests: answered from the directory's memory, asked
// of the front end with view event 1271, or both; pending requests are merged
// per user and listener and answered once the fetch comes back.
#include "core/contacts/ProfileControl.h"
#include "core/contacts/ContactsContext.h"

#include "cachemodel/MivuSetting.h"
#include "core/state/Core.h"
#include "core/contacts/ProfileInternal.h"
#include "core/protocol/ProtocolCodes.h"

namespace Mivu {
namespace Controls {

using namespace profiles;

int ProfileControl::getProfile(qint64 userId, IProfileRequestListener* listener, ProfileRequestType type) {
    return getProfileInternal(userId, listener, type, false);
}

// Without a listener nobody is called back. ForceOnline makes the fetch happen even when memory
// already holds a confirmed copy.
void ProfileControl::getProfileSilent(qint64 userId) {
    getProfileInternal(userId, nullptr, ForceOnline, false);
}

void ProfileControl::getProfileSilent(qint64 userId, ProfileRequestType type) {
    getProfileInternal(userId, nullptr, type, false);
}

// The friend flag is kept on the pending request, where isNeedForceToFriend() finds it until the
// request is dropped.
void ProfileControl::getFriendProfileSilent(qint64 userId) {
    getProfileInternal(userId, nullptr, ForceOnline, true);
}

// Returns the request id, or -1 for a negative user id. The listener may be called before this
// returns, so the caller may not know the id yet. With ForceOnline and a confirmed copy it is
// answered from memory first and again after the fetch. If the request is merged into an earlier
// one, that later answer carries the earlier id.
int ProfileControl::getProfileInternal(qint64 userId, IProfileRequestListener* listener, ProfileRequestType type,
                                       bool forceFriend) {
    if (userId < 0) {
        if (listener)
            listener->onProfileFailed(new ProfileResponseResult(userId, -1, MemCache, QString()));
        return -1;
    }
    // Lock order is cacheMutex_ first, then requestMutex_. Code that needs both must keep it, or
    // two threads can block each other.
    Lock cache(cacheMutex_);
    const int requestId = requestCounter_++;
    const ProfileResponseData* p = find(userId);
    if (!p) {
        if (type == ForceNotOnline) {
            if (listener)
                listener->onProfileFailed(new ProfileResponseResult(userId, requestId, MemCache, QString()));
        } else {
            Lock requests(requestMutex_);
            createRequest(userId, requestId, listener, type, forceFriend);
            requestProfileFromServer(userId, 0);
        }
        return requestId;
    }

    qint64 update = p->lastUpdateTime();
    // Only a copy with a request time above 0 counts as confirmed and may be handed out from
    // memory.
    qint64 confirmed = p->lastRequestTime();
    // Official details in another language than the current one are asked for again whole.
    if (p->isOA() && p->oaInfo().language() != MivuSetting::instance()->getLanguageString()) {
        // -1 keeps the copy in the wrong language from being handed out. ForceNotOnline is left as
        // it is, so such a request ends in the failure branch below instead of starting a fetch.
        confirmed = -1;
        update = 0;
        if (type != ForceNotOnline)
            type = ForceOnline;
    }
    // With an interval of 600, a copy confirmed at 1000 is still Normal at 1600 (600 is not
    // greater than 600) and becomes ForceOnline at 1601.
    if (type == ForceOnlineWithDeltaTime)
        type = nowSeconds() - confirmed > Core::instance()->getIntervalUpdateProfile() ? ForceOnline : Normal;

    if (confirmed > 0) {
        if (listener)
            listener->onProfileCompleted(new ProfileResponseResult(userId, requestId, MemCache, p->clone()));
        if (type != ForceOnline)
            return requestId;
    } else if (type == ForceNotOnline) {
        if (listener)
            listener->onProfileFailed(new ProfileResponseResult(userId, requestId, MemCache, QString()));
        return requestId;
    }
    Lock requests(requestMutex_);
    // Registered before the fetch is started, so that the answer finds someone waiting. Normal
    // requests without a confirmed copy also arrive here and are recorded as ForceOnline.
    createRequest(userId, requestId, listener, ForceOnline, forceFriend);
    requestProfileFromServer(userId, update);
    return requestId;
}

// Keeps at most one request per user and listener; silent requests share the null listener and so
// merge as well. A merged request keeps its first id and type, and its friend flag can only be
// switched on. Call with requestMutex_ held.
void ProfileControl::createRequest(qint64 userId, int requestId, IProfileRequestListener* listener,
                                   ProfileRequestType type, bool forceFriend) {
    QList<ProfileRequest*>& list = pendingRequests_[userId];
    ProfileRequest* same = nullptr;
    for (ProfileRequest* r : list)
        if (r->listener == listener) {
            same = r;
            break;
        }
    if (same)
        same->forceFriend = same->forceFriend || forceFriend;
    else
        list.append(new ProfileRequest(userId, requestId, listener, type, forceFriend));
    // The reverse index from listener to users must mirror pendingRequests_: stillWaiting() and
    // dropListener() rely on it alone.
    if (listener) {
        QList<qint64>& users = listenerUsers_[listener];
        if (!users.contains(userId))
            users.append(userId);
    }
}

// One fetch per user at a time: while one is running, later requests only wait for its answer, and
// their lastUpdateTime is not sent.
void ProfileControl::requestProfileFromServer(qint64 userId, qint64 lastUpdateTime) {
    if (inFlight_.contains(userId))
        return;
    inFlight_.insert(userId);
    const int timeout = fetchTimeoutMs_.load();
    fetchDeadlines_.insert(userId, monotonicMs() + timeout);
    auto* payload = new profile_fetch_event_st;
    payload->requests.append(qMakePair(userId, lastUpdateTime));
    payload->phonebookVersion = phonebookVersion_;
    payload->isFriendBatch = false;
    contactsContext().show(-1, false, ViewEvent::FetchProfiles, payload);
    armTimeoutCheck(timeout);
}

// A batch goes past inFlight_ and the per-user deadlines, so a user in it may also be fetched
// singly at the same time.
void ProfileControl::requestProfilesFromServer(const QList<QPair<qint64, qint64>>& requests) {
    auto* payload = new profile_fetch_event_st;
    payload->requests = requests;
    payload->phonebookVersion = phonebookVersion_;
    payload->isFriendBatch = true;
    contactsContext().show(-1, false, ViewEvent::FetchProfiles, payload);
}

void ProfileControl::getProfiles(const QList<qint64>& userIds) {
    QList<QPair<qint64, qint64>> requests;
    requests.reserve(userIds.size());
    for (qint64 id : userIds) {
        const ProfileResponseData* p = find(id);
        requests.append(qMakePair(id, p ? p->lastUpdateTime() : qint64(0)));
    }
    const int timeout = fetchTimeoutMs_.load();
    // One deadline covers the whole batch, and the next batch replaces it.
    batchDeadline_ = monotonicMs() + timeout;
    requestProfilesFromServer(requests);
    armTimeoutCheck(timeout);
}

// The listeners waiting for the user, with their request ids. Taken before
// the first callback: a callback may drop its own or another listener.
QList<QPair<IProfileRequestListener*, int>> ProfileControl::waitingListeners(qint64 userId) {
    QList<QPair<IProfileRequestListener*, int>> waiting;
    for (const ProfileRequest* r : pendingRequests_.value(userId))
        if (r->listener)
            waiting.append(qMakePair(r->listener, r->requestId));
    return waiting;
}

// Asked before each callback, since an earlier callback in the same round may have dropped this
// listener.
bool ProfileControl::stillWaiting(IProfileRequestListener* listener, qint64 userId) const {
    auto it = listenerUsers_.constFind(listener);
    return it != listenerUsers_.cend() && it.value().contains(userId);
}

// Each listener gets its own clone, because every result deletes its profile. The pending requests
// are left in place, so dropRequest() must come after this; called before, it would leave nobody
// to answer.
void ProfileControl::onGetProfileCompleted(qint64 userId, ProfileResultType type, const ProfileResponseData* profile) {
    for (const auto& w : waitingListeners(userId))
        if (stillWaiting(w.first, userId))
            w.first->onProfileCompleted(new ProfileResponseResult(userId, w.second, type, profile->clone()));
}

void ProfileControl::onGetProfileFailed(qint64 userId, ProfileResultType type, const QString& message) {
    for (const auto& w : waitingListeners(userId))
        if (stillWaiting(w.first, userId))
            w.first->onProfileFailed(new ProfileResponseResult(userId, w.second, type, message));
}

// Clears both sides: the user's requests and the user's entry under each listener. A listener
// waiting for nobody else leaves the index.
void ProfileControl::dropRequest(qint64 userId, ProfileResultType /*type*/) {
    const QList<ProfileRequest*> list = pendingRequests_.take(userId);
    for (ProfileRequest* r : list) {
        if (r->listener) {
            auto it = listenerUsers_.find(r->listener);
            if (it != listenerUsers_.end()) {
                it.value().removeAll(userId);
                if (it.value().isEmpty())
                    listenerUsers_.erase(it);
            }
        }
        delete r;
    }
}

// Ask before dropRequest(), which deletes the requests holding the flag.
bool ProfileControl::isNeedForceToFriend(qint64 userId) {
    Lock requests(requestMutex_);
    const QList<ProfileRequest*> list = pendingRequests_.value(userId);
    for (const ProfileRequest* r : list)
        if (r->forceFriend)
            return true;
    return false;
}

// Leaves inFlight_ alone: a running fetch goes on, and a later request for that user joins it.
void ProfileControl::dropListener(IProfileRequestListener* listener) {
    if (!listener)
        return;
    Lock requests(requestMutex_);
    const QList<qint64> users = listenerUsers_.take(listener);
    for (qint64 userId : users) {
        auto it = pendingRequests_.find(userId);
        if (it == pendingRequests_.end())
            continue;
        QList<ProfileRequest*>& list = it.value();
        // Walks backwards so that taking an entry out does not shift those still to be checked.
        for (int i = list.size() - 1; i >= 0; --i)
            if (list[i]->listener == listener)
                delete list.takeAt(i);
        if (list.isEmpty())
            pendingRequests_.erase(it);
    }
}

bool ProfileControl::isFetching(qint64 userId) {
    Lock requests(requestMutex_);
    return inFlight_.contains(userId);
}

// Returns copies, since the originals may be deleted as soon as the lock is released.
QList<ProfileRequest> ProfileControl::pendingRequests(qint64 userId) {
    Lock requests(requestMutex_);
    QList<ProfileRequest> copies;
    for (const ProfileRequest* r : pendingRequests_.value(userId))
        copies.append(*r);
    return copies;
}

} // namespace Controls
} // namespace Mivu
