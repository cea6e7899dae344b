// Link probing through the engine's own download service: the download
// manager fetches the link's first bytes and the picture header classifies it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/EventPayloads.h"
#include "core/send/AutoParseMsgControl.h"
#include "core/send/RichLinkRecords.h"
#include "fakeservice/LinkEndpoints.h"
#include "LinkTestHome.h"
#include "support/FakeFrontEnd.h"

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
