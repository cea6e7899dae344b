// The network probe's cycles with injected probes (no real network reached).
#include <QElapsedTimer>
#include <QMap>
#include <QPair>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/protocol/MivuPing.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/TransportConfigKeys.h"
#include "config/Config.h"

namespace {
struct Call {
    QString url;
    bool viaProxy;
    bool customDns;
};

struct Recorded {
    std::mutex m;
    std::vector<Call> calls;
    std::vector<int> states;
    int oks = 0;
};

using Notice = QPair<int, QString>;

// Drains the view queue; the code and text of each of its 1051 notices.
QList<Notice> notices() {
    QList<MivuEvent*> all;
    MivuViewEvent::instance()->GetAllEvent(&all);
    QList<Notice> found;
    for (MivuEvent* e : all)
        if (e->getCommand() == ViewEvent::Notice) {
            const auto* t = static_cast<text_event_st*>(e->getEvent());
            found.append({t->code, t->text});
        }
    qDeleteAll(all);
    return found;
}

// The interface language's texts (the front end's file) while it lives: the
// given ones; the texts stored before are put back after.
struct InterfaceTexts {
    const int language = MivuSetting::instance()->getLanguage();
    const QMap<int, QString> before = MivuModel::instance()->getAllLanguageText().value(language);
    explicit InterfaceTexts(const QMap<int, QString>& texts) {
        MivuModel::instance()->insertLanguageMap(language, texts);
    }
    ~InterfaceTexts() { MivuModel::instance()->insertLanguageMap(language, before); }
};

// Runs the probe until `cycles` failed cycles or a success (bounded by the caller's wait).
void runPing(MivuPing::Probes probes, Recorded& rec, int cycles) {
    auto connect = probes.connect;
    probes.connect = [&rec, connect](const QString& url) {
        MvProtocolConfig* c = MvProtocolConfig::instance();
        {
            std::lock_guard<std::mutex> g(rec.m);
            rec.calls.push_back({url, !c->proxyAddress().isEmpty(), c->customDns()});
        }
        return connect(url);
    };
    MivuPing ping(probes);
    int fails = 0;
    QObject::connect(
        &ping, &MivuPing::onNetworkFail, &ping,
        [&] {
            std::lock_guard<std::mutex> g(rec.m);
            rec.states.push_back(MvProtocolConfig::instance()->networkState());
            if (++fails >= cycles)
                ping.stop();
        },
        Qt::DirectConnection);
    QObject::connect(
        &ping, &MivuPing::onNetworkOk, &ping, [&] { ++rec.oks; }, Qt::DirectConnection);
    ping.start();
    ASSERT_TRUE(ping.wait(30000));
}
} // namespace

TEST(Ping, NoNetworkFailsEveryCycleAndTellsTheUserOnce) {
    const InterfaceTexts texts({{MivuPing::kUnreachableText, QStringLiteral("The service cannot be reached")}});
    notices();
    MvProtocolConfig::instance()->clearProxy();
    Recorded rec;
    runPing({[](const QString&) { return false; }, [] { return false; }}, rec, 12);
    ASSERT_EQ(12u, rec.states.size());
    for (int s : rec.states)
        EXPECT_EQ(MivuPing::kNoNetworkState, s);
    const QString named = QStringLiteral("The service cannot be reached (%1: no connection)").arg(Transport::apiBaseUrl());
    EXPECT_EQ(QList<Notice>{Notice(-1, named)}, notices())
        << "one notice, on the tenth failure, with its text and the address";
    ASSERT_EQ(12u, rec.calls.size()) << "only the service is probed without a network";
    for (size_t i = 1; i < rec.calls.size(); ++i)
        EXPECT_NE(rec.calls[i - 1].customDns, rec.calls[i].customDns) << "resolvers alternate";
    EXPECT_EQ(0, rec.oks);
}

TEST(Ping, DiagnosesAndEndsOnTheFirstSuccess) {
    notices();
    MvProtocolConfig::instance()->clearProxy();
    const QString service = Transport::apiBaseUrl();
    Recorded rec;
    int serviceTries = 0;
    // Site reachable on the first cycle, nothing on the second, service on the third.
    auto connect = [&](const QString& url) {
        if (url == service)
            return ++serviceTries == 3;
        return serviceTries == 1;
    };
    runPing({connect, [] { return true; }}, rec, 100);
    EXPECT_EQ((std::vector<int>{MivuPing::kNoServiceState, MivuPing::kNothingReachableState}), rec.states);
    EXPECT_EQ(1, rec.oks);
    EXPECT_TRUE(notices().isEmpty());
}

TEST(Ping, FailingProxyIsDroppedAfterTenProbes) {
    notices();
    MvProtocolConfig::instance()->setProxy(QStringLiteral("127.0.0.1:9"), QString(), QString(), 0);
    const QString service = Transport::apiBaseUrl();
    Recorded rec;
    runPing({[](const QString&) { return false; }, [] { return false; }}, rec, 11);
    std::vector<bool> viaProxy;
    for (const Call& c : rec.calls)
        if (c.url == service)
            viaProxy.push_back(c.viaProxy);
    ASSERT_EQ(11u, viaProxy.size());
    EXPECT_EQ(std::vector<bool>(10, true), std::vector<bool>(viaProxy.begin(), viaProxy.begin() + 10));
    EXPECT_FALSE(viaProxy[10]) << "the eleventh probe goes direct";
    EXPECT_TRUE(MvProtocolConfig::instance()->proxyAddress().isEmpty());
    EXPECT_TRUE(notices().isEmpty()) << "no notice while a proxy was in use";
}

// The engine's exit stops the probe while its connect waits on a service that
// accepts and never answers (the TLS handshake would wait for the connect
// time-out, ten seconds): the stop ends the connect, not the time-out.
TEST(Ping, StopEndsAConnectThatWaitsOnTheService) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(server, 4), 0); // the kernel takes the connection; nobody answers
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const QString before = Mivu::Config::text(QStringLiteral("service/api_base"));
    Mivu::Config::setOverride(QStringLiteral("service/api_base"),
                              QStringLiteral("https://127.0.0.1:%1/").arg(ntohs(a.sin_port)));
    MvProtocolConfig::instance()->clearProxy();
    {
        // The real connect; no network reported, so nothing but the service is probed.
        MivuPing ping(MivuPing::Probes{nullptr, [] { return false; }});
        ping.start();
        QThread::msleep(300);
        QElapsedTimer t;
        t.start();
        ping.stop();
        EXPECT_TRUE(ping.isFinished());
        EXPECT_LT(t.elapsed(), 5000) << "the stop waited for the connect's time-out";
    }
    Mivu::Config::setOverride(QStringLiteral("service/api_base"), before);
    ::close(server);
    notices();
}
