// The API command table, the service URL map and the session holder.
#include <gtest/gtest.h>

#include <QSet>
#include <thread>
#include <vector>

#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceMap.h"
#include "config/Config.h"

namespace {

// ApiPaths.inc is expanded into pairs of a path's literal text and the address of its ApiPath
// constant, so each constant is compared with the text it was declared from. A path added to the
// list is picked up here without another edit, but the counts below must then be raised.
TEST(ApiCommandTable, PathConstantsKeyThePathMap) {
    const std::vector<std::pair<const char*, const QString*>> constants = {
#define MIVU_API_PATH(name, text) {text, &ApiPath::name},
#include "core/protocol/ApiPaths.inc"
#undef MIVU_API_PATH
    };
    ASSERT_EQ(constants.size(), 113u);
    QSet<QString> seen;
    int inPathMap = 0;
    for (const auto& c : constants) {
        EXPECT_EQ(*c.second, QString::fromLatin1(c.first));
        seen.insert(*c.second);
        // An index of 0 means the path map does not hold the path, so only known paths are
        // counted.
        if (ApiCommandTable::indexForPath(*c.second) != 0)
            ++inPathMap;
    }
    // The set drops repeats, so a size equal to the list's length proves that no two constants
    // share a text.
    EXPECT_EQ(seen.size(), 113);
    // Every path of the path map has its constant; the two sign-in paths and
    // the own picture's upload path of the index map only have one too.
    EXPECT_EQ(inPathMap, 110);
    EXPECT_EQ(ApiCommandTable::indexForPath(ApiPath::LOGIN_GETCAPTCHA), 0);
    EXPECT_EQ(ApiCommandTable::pathForIndex(819), ApiPath::LOGIN_GETCAPTCHA);
    EXPECT_EQ(ApiCommandTable::pathForIndex(810), ApiPath::LOGIN_LOGINBYPASSW);
    EXPECT_EQ(ApiCommandTable::pathForIndex(817), ApiPath::PROFILE_UPAVATAR);
    EXPECT_EQ(ApiCommandTable::indexForPath(ApiPath::FRIEND_ACCEPT), 803);
    EXPECT_EQ(ApiCommandTable::indexForPath(ApiPath::SUBMIT_QOS), 99105);
}

// The two maps are not inverses, so an index must not be turned into a path and back: 803 gives
// "/api/login/linkFacebook", yet "/api/friend/accept" gives 803 and is also the path of 813. An
// index without a path yields an empty string.
TEST(ApiCommandTable, LookupsByIndexAndPath) {
    struct PathCase {
        int index;
        const char* path;
    };
    // Rows of the index map, including ones the path map holds elsewhere or not at all.
    const PathCase byIndex[] = {{700, "/api/login/reqqr"}, {699, ""}, {824, ""}, {99106, ""}, {821, ""},
                                {803, "/api/login/linkFacebook"}, {813, "/api/friend/accept"},
                                {788, "/keepalive"}, {99104, "$$_DOWNLOAD_FILE"}, {823, "/api/social/friend/friendids"}};
    for (const auto& c : byIndex)
        EXPECT_EQ(ApiCommandTable::pathForIndex(c.index), QString::fromLatin1(c.path)) << c.index;

    // Path lookup is exact and case-sensitive: "/api/group/undomsg" gives 735, while
    // "/api/group/undoMsg" gives 0.
    const PathCase byPath[] = {{803, "/api/friend/accept"}, {804, "/api/friend/recommends/remove"},
                               {0, "/api/login/loginByPassw"}, {0, "/api/social/friend/getprofiles/v2"},
                               {0, "/api/group/undoMsg"}, {735, "/api/group/undomsg"}, {0, ""},
                               {99105, "$$_SUBMIT_QOS"}, {788, "/keepalive"}, {799, "/api/social/profile/avatar"}};
    for (const auto& c : byPath)
        EXPECT_EQ(ApiCommandTable::indexForPath(QString::fromLatin1(c.path)), c.index) << c.path;

    // Several indexes may share one command, as 705 and 800 do with 11140, so a command does not
    // identify its index. Index 821 yields the negative code -1001, not 0.
    const int commands[][2] = {{821, -1001}, {0, 0}, {705, 11140}, {800, 11140}, {810, 11176}, {816, 11176},
                               {99100, 99100}, {813, 11427}};
    for (const auto& c : commands)
        EXPECT_EQ(ApiCommandTable::commandForIndex(c[0]), c[1]) << c[0];
}

TEST(ApiCommandTable, RequestIdsAreDistinctAcrossThreads) {
    const int first = nextApiRequestId();
    EXPECT_GE(first, 1);
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<int>> got(kThreads);
    std::vector<std::thread> threads;
    // Each thread appends only to its own vector, and the outer vector is sized beforehand, so the
    // id source is the only thing the threads contend for.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kEach; ++i)
                got[t].push_back(nextApiRequestId());
        });
    for (auto& t : threads)
        t.join();
    QSet<int> all;
    for (const auto& v : got)
        for (int id : v)
            all.insert(id);
    // A repeated id would collapse in the set, leaving fewer than 4 * 2000 = 8000 entries.
    EXPECT_EQ(all.size(), kThreads * kEach);
    EXPECT_FALSE(all.contains(first));
}

TEST(ServiceMap, BaseUrlsServiceUrlsAndDevelopmentSet) {
    using MivuCore::Request::ServiceMapManager;
    ServiceMapManager* m = ServiceMapManager::getInstance();
    EXPECT_TRUE(m->getFriendUrl().isEmpty());
    EXPECT_TRUE(m->getMediaStoreUrl().isEmpty());
    EXPECT_EQ(m->getBaseUrl(), Mivu::Config::text("service/api_base"));
    // An index the development set does not hold yet: the set only grows,
    // and a program may run this test twice (--gtest_repeat).
    static int index = 773;
    // The first run in a process adds 775 and checks 776 as its untouched neighbour; a second run
    // uses 777 and 778.
    index += 2;
    EXPECT_EQ(m->getBaseUrlV2(index), m->getBaseUrl());
    m->AddToDevUrl(index);
    // Adding an index twice must be harmless: it still gets the development base, and the next
    // index keeps the normal one.
    m->AddToDevUrl(index);
    EXPECT_EQ(m->getBaseUrlV2(index), Mivu::Config::text("service/api_base_dev"));
    EXPECT_EQ(m->getBaseUrlV2(index + 1), m->getBaseUrl());

    m->setChatTextUrl(QStringLiteral("https://chat.example"));
    // The text taken here must survive the setter call that follows, so a caller can keep a URL
    // while the map changes.
    const QString copy = m->getChatTextUrl();
    m->setChatTextUrl(QString());
    EXPECT_EQ(copy, QStringLiteral("https://chat.example"));
    EXPECT_TRUE(m->getChatTextUrl().isEmpty());
    // The map is shared by the whole process, so the earlier value is put back once the setter has
    // been checked.
    const QString voip = m->getVoipCallUrl();
    m->setVoipCallUrl(QStringLiteral("v"));
    EXPECT_EQ(m->getVoipCallUrl(), QStringLiteral("v"));
    m->setVoipCallUrl(voip);
    EXPECT_TRUE(m->getProfileUrl().isEmpty());
}

// An empty key is ignored rather than clearing the session: after "k1", setting an empty string
// leaves "k1" in place.
TEST(SessionHolder, StoresOnlyNonEmptyKeys) {
    using MivuCore::Session::SessionManager;
    SessionManager* s = SessionManager::getInstance();
    EXPECT_TRUE(s->isInvalid());
    s->setSessionKey(QString());
    EXPECT_TRUE(s->isInvalid());
    s->setSessionKey(QStringLiteral("k1"));
    EXPECT_FALSE(s->isInvalid());
    s->setSessionKey(QString());
    EXPECT_EQ(s->getSessionKeyDirect(), QStringLiteral("k1"));
    // Invalidating only marks the session and the old key stays readable, so callers must ask
    // isInvalid() instead of testing the key for emptiness. Only resetSession() empties it.
    s->invalidSession();
    EXPECT_TRUE(s->isInvalid());
    EXPECT_EQ(s->getSessionKeyDirect(), QStringLiteral("k1"));
    s->resetSession();
    EXPECT_TRUE(s->getSessionKeyDirect().isEmpty());
    EXPECT_EQ(SessionManager::SESSION_INVALID, QStringLiteral("$session_invalid$"));
}

} // namespace
