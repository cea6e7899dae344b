#pragma once
// User 42 signed in for the mute, presence and contact-refresh tests: real
// databases in a temporary home, the harness session and request key, the
// English texts, and one plain-HTTP fake host holding the user's account with
// the social, presence and group endpoints (the profile and group services
// of the engine point at it). Each test seeds ids of its own.
#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <atomic>

#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "support/StateTestHome.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"

namespace presencetest {

constexpr qint64 kMe = statetest::kUserId;

inline fakeservice::FakeService& host() {
    static fakeservice::FakeService* h = [] {
        EXPECT_EQ(statetest::openUserDatabases(), 0);
        testsupport::services();
        auto* service = new fakeservice::FakeService(testsupport::sessionHostOptions(kMe)); // kept until exit
        fakeservice::Account me;
        me.id = kMe;
        me.name = "Me";
        service->world().addAccount(me);
        fakeservice::addFriendEndpoints(*service);
        fakeservice::addPresenceEndpoints(*service);
        fakeservice::addGroupEndpoints(*service);
        return service;
    }();
    return *h;
}

// Points the engine at the host with the harness keys; one retry.
inline void signIn() {
    host();
    Core::instance()->setSession(QString::fromLatin1(testsupport::kSession));
    Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
    MvProtocolConfig::instance()->setMaxRetries(1);
    MivuMisc::instance()->setMyId(kMe);
    const QString base = QString::fromStdString(host().baseUrl());
    auto* map = MivuCore::Request::ServiceMapManager::getInstance();
    map->setProfileUrl(base);
    map->setChatGroupUrl(base);
    MivuModel::instance()->readALanguageFile(1033);
    MivuSetting::instance()->setLanguage(1033);
    // The online-list gate stays open; the test of the gate closes it.
    MivuCache::instance()->setMinIntervalUpdateStatus(-1);
}

// Forgets every mute: the account's, the cache's and the stored rows.
inline void clearMutes() {
    host().world().changeAccount(kMe, [](fakeservice::Account& a) { a.mutes.clear(); });
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (bool isGroup : {false, true})
        for (qint64 id : cache->getSetMute(isGroup))
            cache->deleteMuteConversation(id, isGroup);
    for (const _mute_conver& row : db->GetAllMuteConver())
        db->DeleteMuteConver(row.conversationId, row.isGroup);
}

// The stored mute row of a conversation; false when none.
inline bool storedMute(qint64 id, bool isGroup, _mute_conver* out = nullptr) {
    for (const _mute_conver& row : mivu::DbUtils::instance()->GetAllMuteConver())
        if (row.conversationId == id && row.isGroup == isGroup) {
            if (out)
                *out = row;
            return true;
        }
    return false;
}

class PresenceTest : public ::testing::Test {
protected:
    static fakeservice::FakeService& host() { return presencetest::host(); }
    void SetUp() override {
        signIn();
        clearMutes();
        for (const char* p : {fakeservice::kMuteListPath, fakeservice::kSetMutePath, fakeservice::kOnlineFriendsPath,
                              fakeservice::kOwnStatusPath})
            host().clearScript(p);
        host().clearRequests();
        front.drain();
        front.clear();
    }

    // Requests the host got at `path`.
    std::vector<fakeservice::RecordedRequest> requestsTo(const std::string& path) {
        std::vector<fakeservice::RecordedRequest> out;
        for (const auto& r : host().requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    // A 200 answer whose opened data is `plain` (an empty text: no data at all).
    static fakeservice::Script answerWith(const std::string& plain) {
        fakeservice::Script s;
        s.body = fakeservice::FakeService::envelope(
            0, "", fakeservice::jsonText(plain.empty() ? std::string() : fakeservice::seal(testsupport::kCipherKey, plain)));
        return s;
    }
    QList<mivutest::RecordedEvent> drained(int command) {
        front.drain();
        return front.eventsWith(command);
    }

    mivutest::FakeFrontEnd front;
};

} // namespace presencetest
