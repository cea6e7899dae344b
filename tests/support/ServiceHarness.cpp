/*
 * Builds one set of fake hosts on first use and points the engine's configuration at them.
 * services() is the root: httpsBase, httpBase and httpsSessionHost go through it, so calling any
 * of them also sets up the engine. The hosts and the configuration are made once per program,
 * while the session settings are applied again after each save of the engine state. drainNotices
 * stands apart and reads what the engine sent to the front end's view queue.
 */
#include "core/protocol/ProtocolCodes.h"
#include "support/EngineState.h"
#include "support/ServiceHarness.h"

#include <QList>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "core/protocol/MvProtocol.h"
#include "config/Config.h"
#include "support/TempHome.h"

namespace testsupport {
namespace {
// Puts the call's parameters into the body as they are: params a=1 give {"echo":"a=1"}.
fakeservice::ApiAnswer echo(const fakeservice::ApiCall& call) {
    return fakeservice::ApiAnswer{0, std::string(), "{\"echo\":\"" + call.params + "\"}"};
}
} // namespace

Services& services() {
    static Services* s = [] {
        // Never deleted, so the folder's own destructor does not run; removeAtExit clears the
        // folder instead.
        auto* v = new Services;
        mivutest::removeAtExit(v->dir.path());
        v->authority = fakeservice::TestAuthority::generate("Transport test CA");
        v->stranger = fakeservice::TestAuthority::generate("Stranger CA");
        v->caFile = mivutest::writeFile(v->dir, "ca.pem", QByteArray::fromStdString(v->authority.caPem));
        v->strangerFile = mivutest::writeFile(v->dir, "stranger.pem", QByteArray::fromStdString(v->stranger.caPem));
        fakeservice::FakeService::Options o;
        o.sessionKey = kSession;
        o.cipherKey = kCipherKey;
        o.signingConstant = kSigning;
        v->http.reset(new fakeservice::FakeService(o));
        // The plain host is already made from the same options at this point, so only the second
        // one is given TLS.
        o.tls = true;
        o.authority = &v->authority;
        v->https.reset(new fakeservice::FakeService(o));
        for (auto* f : {v->http.get(), v->https.get()}) {
            f->api("/api/message/sms", echo);
            f->api("/api/login/getLoginInfo", echo);
            f->api("/keepalive", echo);
        }
        Mivu::Config::setOverride("tls/ca_file", v->caFile);
        // Needs the running hosts, whose base URLs are known only once they are made.
        Mivu::Config::setOverride("service/api_base", QString::fromStdString(v->https->baseUrl()));
        Mivu::Config::setOverride("service/api_base_dev", QString::fromStdString(v->http->baseUrl()));
        Mivu::Config::setOverride("service/sign_constant", QString::fromLatin1(kSigning));
        return v;
    }();
    // The transport's settings again after each save of the engine state,
    // which the guard puts back once the test or the suite has ended.
    static int applied = -1;
    if (mivutest::firstUseSinceSave(&applied)) {
        MvProtocolConfig::instance()->setSessionKey(QString::fromLatin1(kSession));
        MvProtocolConfig::instance()->setUserAgent(QStringLiteral("User-Agent: MivuTest"));
        MvProtocolConfig::instance()->setCustomDns(false);
    }
    return *s;
}

fakeservice::FakeService::Options sessionHostOptions(long long account) {
    fakeservice::FakeService::Options o;
    o.sessionKey = kSession;
    o.cipherKey = kCipherKey;
    o.signingConstant = kSigning;
    o.signatureRequired = false;
    o.sessionAccount = account;
    return o;
}

// The options point at the authority inside Services, which lives until the program ends, so the
// host may outlive the calling test's own objects.
std::unique_ptr<fakeservice::FakeService> httpsSessionHost(long long account) {
    fakeservice::FakeService::Options o = sessionHostOptions(account);
    o.tls = true;
    o.authority = &services().authority;
    return std::make_unique<fakeservice::FakeService>(o);
}

QString httpsBase() { return QString::fromStdString(services().https->baseUrl()); }
QString httpBase() { return QString::fromStdString(services().http->baseUrl()); }

// Empties the queue: events with other codes are deleted too and cannot be read afterwards.
QList<int> drainNotices() {
    QList<MivuEvent*> events;
    MivuViewEvent::instance()->GetAllEvent(&events);
    QList<int> codes;
    for (MivuEvent* e : events) {
        // The cast is unchecked and relies on a Notice carrying a text_event_st. The code is read
        // before the event is deleted.
        if (e->getCommand() == ViewEvent::Notice)
            codes << static_cast<text_event_st*>(e->getEvent())->code;
        delete e;
    }
    return codes;
}

} // namespace testsupport
