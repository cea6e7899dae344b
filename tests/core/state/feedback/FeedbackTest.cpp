// The feedback report: one POST to "/api/feedback" with the description in
// the query and the body, the session only when asked for, and bounded by the
// transport's time-out.
#include <gtest/gtest.h>

#include "core/engine/MivuMain.h"
#include "core/protocol/MvProtocol.h"
#include "support/ServiceHarness.h"

namespace {

MivuMain& controller() {
    static MivuMain* const m = [] {
        MivuMain::Services s = MivuMain::defaultServices();
        s.makeProbe = [] { return nullptr; };
        MivuMain::setServices(s);
        return new MivuMain;
    }();
    return *m;
}

} // namespace

TEST(Feedback, PostsTheDescriptionWithOrWithoutSession) {
    auto& s = testsupport::services();
    s.https->script("/api/feedback", fakeservice::Script{200});
    for (bool withoutSession : {true, false}) {
        s.https->clearRequests();
        EXPECT_EQ(controller().doSendFeedBack(QStringLiteral("a@b.c"), QStringLiteral("0901"),
                                              QStringLiteral("hi & bye"), withoutSession),
                  200);
        const auto requests = s.https->requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests.front();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/api/feedback");
        EXPECT_EQ(r.body.rfind("description=Email%3A%20a%40b.c%3Cbr%3EOS%3A%20", 0), 0u) << r.body;
        EXPECT_NE(r.body.find("Content%3A%20hi%20%26%20bye"), std::string::npos);
        EXPECT_NE(r.target.find("&description=Email"), std::string::npos);
        EXPECT_EQ(r.target.find("mvpw_sek=") != std::string::npos, !withoutSession);
    }
}

// A service that does not answer no longer holds the caller: the transport's
// time-out ends the transfer and nothing was sent successfully (0).
TEST(Feedback, AnUnansweredReportEndsAtTheTransportTimeout) {
    auto& s = testsupport::services();
    fakeservice::Script hang;
    hang.delayMs = 8000;
    s.https->script("/api/feedback", hang);
    MvProtocolConfig* transport = MvProtocolConfig::instance();
    const int old = transport->timeout();
    transport->setTimeout(1);
    EXPECT_EQ(controller().doSendFeedBack(QString(), QString(), QStringLiteral("x"), true), 0);
    transport->setTimeout(old);
    s.https->clearScript("/api/feedback");
}
