// Link probing through the engine's own download service: the download
// manager fetches the link's first bytes and the picture header classifies it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "config/Config.h"
#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/EventPayloads.h"
#include "core/send/AutoParseMsgControl.h"
#include "core/send/RichLinkRecords.h"
#include "fakeservice/LinkEndpoints.h"
#include "LinkTestHome.h"
#include "support/FakeFrontEnd.h"
#include "support/Wait.h"

using Mivu::Controls::AutoParseMsgControl;
using namespace testsupport;

TEST(ManagerProbes, PictureLinksAreClassifiedThroughTheDownloadManager) {
    linktest::home();
    // The service the engine installs by default (other tests replace it).
    AutoParseMsgControl::setServices(AutoParseMsgControl::defaultServices());
    using fakeservice::ProbeTarget;
    fakeservice::addProbeTarget(*services().http, "/m/png", {"image/png", false, 40, 30, 5000});
    fakeservice::addProbeTarget(*services().http, "/m/bigpng", {"image/png", false, 64, 48, 4 * 1048576});
    fakeservice::addProbeTarget(*services().http, "/m/gif", {"image/gif", true, 20, 10, 200000});
    fakeservice::addProbeTarget(*services().http, "/m/html", {"text/html", false, 8, 6, 100});

    struct Case {
        const char* path;
        int kind; // 0: another link, no event
        QSize size;
    };
    const Case cases[] = {
        {"/m/png", AutoParseMsgControl::kPhoto, {40, 30}},
        {"/m/bigpng", 0, {}}, // over 3 MiB by its Content-Length; only its first bytes are fetched
        {"/m/gif", AutoParseMsgControl::kGif, {20, 10}},
        {"/m/html", 0, {}},
    };
    mivutest::FakeFrontEnd front;
    AutoParseMsgControl* probe = AutoParseMsgControl::instance();
    qint64 localId = 6000;
    for (const Case& c : cases) {
        const QString link = httpBase() + c.path;
        front.clear();
        probe->requestGetLinkInfo(link, 61, false, ++localId, 7, 1);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 && !probe->isPhotoURL(link) && !probe->isGifURL(link) &&
               (c.kind || t.elapsed() < 1500))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        front.drain();
        const auto events = front.eventsWith(ViewEvent::LinkChecked);
        ASSERT_EQ(events.size(), c.kind ? 1 : 0) << c.path;
        if (c.kind) {
            const auto* e = events[0].payloadAs<link_probe_event_st>();
            EXPECT_EQ(e->kind, c.kind) << c.path;
            EXPECT_EQ(e->size, c.size) << c.path;
            EXPECT_EQ(e->localId, localId) << c.path;
        }
    }
    AutoParseMsgControl::setServices({});
}

// A link whose body is compressed (past the probe's cap once inflated) or
// trickles fails its probe: it ends within the rate rule's bound, and the link is not taken
// as probed (nor as a picture), so a later message probes it again.
TEST(ManagerProbes, HostileBodiesFailTheProbe) {
    linktest::home();
    AutoParseMsgControl::setServices(AutoParseMsgControl::defaultServices());
    Mivu::Config::setOverride("download/stall_seconds", 1);
    fakeservice::FakeService& http = *services().http;
    struct Case {
        const char* path;
        fakeservice::Script script;
    };
    mivutest::FakeFrontEnd front;
    AutoParseMsgControl* probe = AutoParseMsgControl::instance();
    qint64 localId = 6100;
    for (const Case& c :
         {Case{"/m/gzipbomb", fakeservice::Script::bomb(1LL << 30)}, Case{"/m/trickle", fakeservice::Script::trickle()}}) {
        http.file(c.path, std::string(64 * 1024, 'x'));
        http.script(c.path, c.script);
        const QString link = httpBase() + c.path;
        front.clear();
        probe->requestGetLinkInfo(link, 61, false, ++localId, 7, 1);
        const bool ended = mivutest::waitUntil([&] { return !probe->saveValues().pending.contains(link); }, 15000,
                                               mivutest::RunQtEvents{});
        EXPECT_TRUE(ended) << c.path << ": the probe is still running";
        EXPECT_FALSE(probe->saveValues().otherLinks.contains(link)) << c.path << ": reported as probed";
        EXPECT_FALSE(probe->isPhotoURL(link) || probe->isGifURL(link)) << c.path;
        front.drain();
        EXPECT_TRUE(front.eventsWith(ViewEvent::LinkChecked).empty()) << c.path;
        http.clearScript(c.path);
    }
    Mivu::Config::setOverride("download/stall_seconds", QVariant());
    AutoParseMsgControl::setServices({});
}
