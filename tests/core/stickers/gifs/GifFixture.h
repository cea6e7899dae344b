#pragma once
// The signed-in user 42 for the GIF tests: real databases and data folder in
// a temporary home, the request key, and three fake hosts on 127.0.0.1: the
// sticker chat host with the own GIF service, the outside GIF search and the
// translation service, reached through the engine's configuration. Each test
// uses keywords, categories and GIF ids of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <memory>
#include <string>
#include <vector>

#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/stickers/GifEvents.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "fakeservice/GifEndpoints.h"
#include "mvdatabase/DbUtils.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"

namespace giftest {

constexpr qint64 kMe = 42;
constexpr char kSearchKey[] = "Gk4q9TzW2mLpX";
constexpr char kTranslateKey[] = "tr-key/1";

struct Hosts {
    std::unique_ptr<fakeservice::FakeService> own, outside, translate;
    std::shared_ptr<fakeservice::GifShelf> shelf = std::make_shared<fakeservice::GifShelf>();
    std::shared_ptr<fakeservice::OutsideGifs> gifs = std::make_shared<fakeservice::OutsideGifs>(kSearchKey);
};

// What the translation service knows.
inline std::map<std::string, std::string> translationBook() {
    return {{"m\xC3\xA8o con", "funny cat"}, {"ch\xC3\xB3", "dog"}, {"kh\xC3\xB4ng bi\xE1\xBA\xBFt", "unknown"}};
}

inline Hosts& hosts() {
    static Hosts* h = [] {
        auto* v = new Hosts; // kept until exit: jobs may still call in while the program ends
        v->own.reset(new fakeservice::FakeService(testsupport::sessionHostOptions(kMe)));
        fakeservice::Account me;
        me.id = kMe;
        v->own->world().addAccount(me);
        fakeservice::addGifEndpoints(*v->own, v->shelf);
        v->outside.reset(new fakeservice::FakeService(fakeservice::FakeService::Options()));
        fakeservice::addOutsideGifSearch(*v->outside, v->gifs);
        v->translate.reset(new fakeservice::FakeService(fakeservice::FakeService::Options()));
        fakeservice::addTranslationService(*v->translate, kTranslateKey, translationBook());
        return v;
    }();
    return *h;
}

inline std::vector<fakeservice::RecordedRequest> requestsTo(fakeservice::FakeService& host, const std::string& path) {
    std::vector<fakeservice::RecordedRequest> out;
    for (const auto& r : host.requests())
        if (r.path == path)
            out.push_back(r);
    return out;
}

// GIF items g<first> .. g<first + count - 1> with the given prefix.
inline std::vector<fakeservice::GifItem> items(const std::string& prefix, int count) {
    std::vector<fakeservice::GifItem> out;
    for (int i = 0; i < count; ++i) {
        fakeservice::GifItem it;
        it.id = prefix + std::to_string(i);
        out.push_back(it);
    }
    return out;
}

class GifTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(testsupport::signInTestUser(kMe));
        Core::instance()->setGoogleKeyTranslate(QString::fromLatin1(kTranslateKey));
        dataDir() = MivuMisc::instance()->getDataDir(kMe);
        MvProtocolConfig::instance()->setMaxRetries(1);
        Hosts& h = hosts();
        MivuCore::Request::ServiceMapManager::getInstance()->setChatStickerUrl(
            QString::fromStdString(h.own->baseUrl()));
        Mivu::Config::setOverride("services/gif_search_base", QString::fromStdString(h.outside->baseUrl()));
        Mivu::Config::setOverride("services/gif_search_key", QString::fromLatin1(kSearchKey));
        Mivu::Config::setOverride("services/translate_base", QString::fromStdString(h.translate->baseUrl()));
    }
    // Each test starts with databases of its own and without the GIF files
    // and downloads of other tests: what is stored comes back in lists and
    // first cycles, and a file on disk is not fetched again. The user's
    // databases come back after.
    void SetUp() override {
        mivu::DbUtils::instance()->Destroy();
        ASSERT_TRUE(databases_.isValid());
        ASSERT_TRUE(testsupport::openUserDatabases(databases_.path(), kMe));
        settle();
        for (auto* host : {hosts().own.get(), hosts().outside.get(), hosts().translate.get()})
            host->clearRequests();
        front_.drain();
        front_.clear();
    }
    void TearDown() override {
        settle();
        for (const char* p : {"/api/message/giphy/gifs", "/api/message/giphy/search", "/api/message/giphy/gifsbydict",
                              "/api/message/giphy/dicts"})
            hosts().own->clearScript(p);
        hosts().translate->clearScript("/language/translate/v2");
        front_.drain();
        front_.clear();
        for (const char* folder : {"/gif", "/MivuDownloads"})
            QDir(dataDir() + folder).removeRecursively();
        mivu::DbUtils::instance()->Destroy();
        EXPECT_TRUE(testsupport::openUserDatabases(mivutest::runHome().path(), kMe));
    }

    static QString& dataDir() {
        static QString d;
        return d;
    }
    // Waits (bounded) for every pool job: downloads and outside searches.
    static void settle() { QThreadPool::globalInstance()->waitForDone(20000); }

    QList<mivutest::RecordedEvent> eventsWith(int command) {
        front_.drain();
        return front_.eventsWith(command);
    }
    // The events of the GIF lists about `keyword`, in order, as
    // "1185:<n thumbs>", "1206", "1207:<0|1>" (downloads: see downloads()).
    QStringList listEvents(const QString& keyword) {
        front_.drain();
        QStringList out;
        for (const auto& e : front_.events()) {
            if (auto* p = e.payloadAs<gif_thumb_list_event_st>()) {
                if (p->keyword == keyword)
                    out << QStringLiteral("1185:%1").arg(p->thumbs.size());
            } else if (auto* p = e.payloadAs<gif_list_end_event_st>()) {
                if (p->keyword == keyword)
                    out << QStringLiteral("1206");
            } else if (auto* p = e.payloadAs<gif_list_more_event_st>()) {
                if (p->keyword == keyword)
                    out << QStringLiteral("1207:%1").arg(int(p->hasMore));
            }
        }
        return out;
    }
    // The thumbnail downloads announced for `listKey` (1186), sorted, as
    // "<gif id>:<ok|failed>"; they finish in any order.
    QStringList downloads(const QString& listKey) {
        settle();
        front_.drain();
        QStringList out;
        for (const auto& e : front_.events())
            if (auto* p = e.payloadAs<gif_download_event_st>())
                if (p->listKey == listKey)
                    out << QStringLiteral("%1:%2").arg(p->gifId, p->path.isEmpty() ? "failed" : "ok");
        out.sort();
        return out;
    }

    mivutest::FakeFrontEnd front_;
    QTemporaryDir databases_;
};

} // namespace giftest
