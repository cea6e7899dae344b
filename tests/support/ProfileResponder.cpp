/*
 * Plays the front end's part in profile fetches: answer() drains the view queue, takes the fetch
 * events it has not handled yet and sends each payload down the friend-batch path or, user by
 * user, the single path. Both paths copy what they need from the tables under lock_, release it,
 * and hand a callback to later(), which calls ProfileControl at once or from a delayed thread.
 * Profiles, modes and delay must therefore be set before the fetch is answered.
 */
#include "core/protocol/ProtocolCodes.h"
#include "support/ProfileResponder.h"

#include <chrono>

#include "core/contacts/ProfileControl.h"

namespace mivutest {

using Mivu::Controls::ProfileControl;
using Mivu::Controls::ProfileResponseData;

ProfileResponder::ProfileResponder() = default;

ProfileResponder::~ProfileResponder() {
    // Destroying a std::thread that is still joinable ends the process, so the destructor waits
    // out each pending delay.
    for (std::thread& t : delayed_)
        t.join();
}

ProfileResponseData ProfileResponder::makeProfile(qint64 userId, const QString& name, int friendType, int userType) {
    ProfileResponseData p(userId, name, QString(), QStringLiteral("http://photo.mivu.example/a/%1.jpg").arg(userId),
                          QString(), QStringLiteral("http://photo.mivu.example/c/%1.jpg").arg(userId),
                          QStringLiteral("feed"), QStringLiteral("01/01/1990"), QStringLiteral("u%1").arg(userId),
                          friendType, userType, 0, 1);
    p.setMivuName(name);
    // Times derive from the id, so users differ predictably: user 7 gets 1007 and 2007.
    p.setLastUpdateTime(1000 + userId);
    p.setLastActionTime(2000 + userId);
    return p;
}

void ProfileResponder::setProfile(const ProfileResponseData& profile) {
    std::lock_guard<std::mutex> hold(lock_);
    profiles_.insert(profile.userId(), profile);
}

void ProfileResponder::setMode(qint64 userId, Mode mode) {
    std::lock_guard<std::mutex> hold(lock_);
    modes_.insert(userId, mode);
}

void ProfileResponder::setBatchMode(int batch, Mode mode) {
    std::lock_guard<std::mutex> hold(lock_);
    batchModes_.insert(batch, mode);
}

QList<ProfileResponder::Fetch> ProfileResponder::fetches() {
    std::lock_guard<std::mutex> hold(lock_);
    return fetches_;
}

int ProfileResponder::batchesSeen() {
    std::lock_guard<std::mutex> hold(lock_);
    return batches_;
}

int ProfileResponder::answer(FakeFrontEnd& frontEnd) {
    frontEnd.drain();
    const QList<RecordedEvent> all = frontEnd.eventsWith(ViewEvent::FetchProfiles);
    int n = 0;
    // handled_ indexes the front end's whole record of fetch events: with 2 handled and 5
    // recorded, entries 2 to 4 are answered and 3 is returned. An event without the expected
    // payload still counts.
    for (int i = handled_; i < all.size(); ++i, ++n)
        if (auto* fetch = all.at(i).payloadAs<profile_fetch_event_st>())
            answer(*fetch);
    handled_ = all.size();
    return n;
}

void ProfileResponder::answer(const profile_fetch_event_st& fetch) {
    int batch = -1;
    {
        std::lock_guard<std::mutex> hold(lock_);
        fetches_.append(Fetch{fetch.requests, fetch.phonebookVersion, fetch.isFriendBatch});
        // Only friend batches use up an index, so the first one is 0 however many single fetches
        // came before.
        if (fetch.isFriendBatch)
            batch = batches_++;
    }
    if (fetch.isFriendBatch) {
        QList<qint64> ids;
        for (const auto& r : fetch.requests)
            ids.append(r.first);
        answerBatch(batch, ids);
    } else {
        for (const auto& r : fetch.requests)
            answerSingle(r.first);
    }
}

void ProfileResponder::later(std::function<void()> answer) {
    int delay = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        delay = delayMs_;
    }
    // Without a delay the callback runs on the caller's thread, before answer() returns. lock_ is
    // already released, because a callback that re-entered the responder would otherwise block on
    // it.
    if (delay <= 0) {
        answer();
        return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    delayed_.emplace_back([answer, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        answer();
    });
}

void ProfileResponder::answerSingle(qint64 userId) {
    Mode mode;
    ProfileResponseData profile;
    qint64 version;
    {
        std::lock_guard<std::mutex> hold(lock_);
        const bool known = profiles_.contains(userId);
        // A mode set for the user wins over the default, so Full without a stored profile sends
        // one built from the id alone.
        mode = modes_.value(userId, known ? Mode::Full : Mode::Fail);
        profile = profiles_.value(userId, ProfileResponseData(userId));
        version = phonebookVersion_;
    }
    ProfileControl* directory = ProfileControl::instance();
    switch (mode) {
    case Mode::NoAnswer:
        return;
    case Mode::Fail:
        later([=] { directory->onRequestProfileFailed(userId, QStringLiteral("no such user")); });
        return;
    case Mode::NullProfile:
        later([=] { directory->onRequestProfileCompleted(userId, nullptr, false, version); });
        return;
    case Mode::Minimum:
        later([=] {
            // The captured profile is const inside the lambda, so the flag goes on the clone.
            ProfileResponseData* p = profile.clone();
            p->setMinimumProfile(true);
            directory->onRequestProfileCompleted(userId, p, true, version);
        });
        return;
    case Mode::Full:
        later([=] { directory->onRequestProfileCompleted(userId, profile.clone(), false, version); });
        return;
    }
}

void ProfileResponder::answerBatch(int index, const QList<qint64>& ids) {
    Mode mode;
    QList<ProfileResponseData> found;
    qint64 version;
    {
        std::lock_guard<std::mutex> hold(lock_);
        mode = batchModes_.value(index, Mode::Full);
        for (qint64 id : ids)
            if (profiles_.contains(id)) {
                ProfileResponseData p = profiles_.value(id);
                // Of the per-user modes only Minimum matters in a batch; a user set to Fail is
                // still sent if stored.
                if (modes_.value(id) == Mode::Minimum)
                    p.setMinimumProfile(true);
                found.append(p);
            }
        version = phonebookVersion_;
    }
    ProfileControl* directory = ProfileControl::instance();
    if (mode == Mode::NoAnswer)
        return;
    if (mode == Mode::Fail) {
        later([=] { directory->onRequestFriendsFailed(ids, QStringLiteral("batch failed")); });
        return;
    }
    // ids keeps every requested user, while profiles holds the known ones: 3 asked with 2 stored
    // gives lists of 3 and 2.
    later([=] {
        QList<ProfileResponseData*> profiles;
        for (const ProfileResponseData& p : found)
            profiles.append(p.clone());
        directory->onRequestFriendsCompleted(ids, profiles, version);
    });
}

} // namespace mivutest
