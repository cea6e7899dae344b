// Applying the login-information answer: the success path end to end against
// the fake service, the floors and defaults of single values, the server
// lists, and every refusal path with its events and session files.
#include <gtest/gtest.h>

#include "support/SessionTestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <functional>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/session/Login.h"
#include "core/session/LoginEvents.h"
#include "core/session/MivuDoLoginAfterGetInfo.h"
#include "core/state/MivuSettings.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/SessionSetting.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "core/session/SignInServices.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/RunIdentity.h"
#include "MivuUtils/AESUtils.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/LoginInfoAnswer.h"
#include "support/TempHome.h"

namespace {

using sessiontest::drainEvents;

// These three values are given to both sides, the fake service's options and the client's settings
// or request key, so that the two agree on session and signing.
constexpr char kSession[] = "ses.4242.abc";
constexpr char kRequestKey[] = "request-key";
constexpr char kSigning[] = "Tk9#x2Q";
const QString kLoginInfoPath = QStringLiteral("/api/login/getLoginInfo");

// Fixture around one shared fake service and the process-wide singletons. Each test installs a set
// of sign-in services that write their calls into calls_, hands an answer to DoLogin, and then
// compares its return value, the queued events, the recorded calls and the values left in the
// singletons. Since those singletons outlive a test, a value that matters has to be preset by the
// test that checks it.
class LoginApply : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fakeservice::FakeService::Options o;
        o.sessionKey = kSession;
        o.cipherKey = kRequestKey;
        o.signingConstant = kSigning;
        service_ = new fakeservice::FakeService(o);
        // The service has to be running by now, because its base address is read here and becomes
        // the address the client calls.
        Mivu::Config::setOverride("service/api_base", QString::fromStdString(service_->baseUrl()));
        Mivu::Config::setOverride("service/sign_constant", QString::fromLatin1(kSigning));
        MvProtocolConfig::instance()->setSessionKey(QString::fromLatin1(kSession));
        MvProtocolConfig::instance()->setUserAgent(QStringLiteral("User-Agent: MivuTest"));
        MvProtocolConfig::instance()->setCustomDns(false);
    }
    static void TearDownTestSuite() {
        // Stopped before it is deleted, so no handler can still be running on a destroyed object.
        service_->stop();
        delete service_;
        service_ = nullptr;
    }

    void SetUp() override {
        // Events are compared as whole lists, so leftovers from an earlier test would make the
        // first comparison fail.
        drainEvents();
        Core::instance()->setLoginFromOldSession(false);
        Core::instance()->setStateLogin(0);
        // Starts from the default services and replaces single entries, so a service not named
        // below keeps its default behaviour.
        MivuSignIn::Services s = MivuSignIn::defaultServices();
        // A copy of the default is taken before the entry is overwritten. The recorder notes the
        // call and then runs that copy, so the files are really deleted and sessionFilesExist()
        // can check the disk.
        const auto deleteFiles = s.deleteSessionFiles;
        s.deleteSessionFiles = [this, deleteFiles] {
            calls_ << "deleteSessionFiles";
            deleteFiles();
        };
        // Reads remembered_ at the time of the call, so a test can change the remembered account
        // between rows without installing the services again.
        s.rememberedLogin = [this] { return remembered_; };
        s.fetchLoginPicture = [this](const QString& link) { calls_ << "fetchLoginPicture(" + link + ")"; };
        // Five fixed entries, of which the last two can survive a login: an answer that brings
        // only a new fourth value must be saved together with "oldCaptcha".
        s.savedCertificates = [] { return QStringList{"a", "b", "c", "oldSecurity", "oldCaptcha"}; };
        s.saveCertificates = [this](const QString& a, const QString& b, const QString& c, const QString& d,
                                    const QString& e) { calls_ << QStringList{"saveCertificates", a, b, c, d, e}.join(' '); };
        s.startConnectionWatch = [this] { calls_ << "startConnectionWatch"; };
        // The login step and state are captured at the moment of the call, which turns the
        // recorded text into a check of order. "step 8 state 0" means that step 8 was already set
        // while the state had not yet become 1.
        s.fetchOwnProfile = [this](bool delayed) {
            calls_ << QString("fetchOwnProfile(%1) step %2 state %3")
                          .arg(delayed)
                          .arg(MivuCache::instance()->getLoginStep())
                          .arg(Core::instance()->getStateLogin());
        };
        s.endSignInWaits = [this] { calls_ << QString("endSignInWaits state %1").arg(Core::instance()->getStateLogin()); };
        MivuSignIn::setServices(s);
    }
    void TearDown() override {
        // The recorders capture this, so they must be replaced before the fixture object is
        // destroyed; a later call would otherwise write into a dead calls_.
        MivuSignIn::setServices(MivuSignIn::defaultServices());
        service_->clearRequests();
        drainEvents();
    }

    // The answer as the confirmation wait receives it: read whole by the call.
    static ServiceResult fetchLoginInfo() {
        // Builds the request from the fake service's address, the path and the common query, and
        // returns the result as callService gives it. The tests of the wire path pass it on to
        // DoLogin unchanged, while the others hand DoLogin a JSON text.
        ServiceRequest req;
        req.url = QString::fromStdString(service_->baseUrl()) + kLoginInfoPath + buildCommonQuery(QString());
        req.path = kLoginInfoPath;
        req.maxTries = 0;
        req.answer = AnswerForm::Walked;
        ServiceResult answer = callService(req, QString());
        // Tells a failed transfer apart from a refused answer: a refusal made by serveRefusal
        // still has to arrive with transport status 200.
        EXPECT_EQ(answer.transport, 200);
        return answer;
    }
    static void serve(const fakeservice::LoginInfoSeed& seed) {
        // The handler runs later, when the request comes in, so it holds its own copy of the seed
        // and does not depend on the caller's variable.
        service_->api(kLoginInfoPath.toStdString(),
                      [seed](const fakeservice::ApiCall&) { return fakeservice::loginInfoApiAnswer(seed); });
    }
    static void serveRefusal(int code) {
        // The refusal lies in the answer's code and not in the HTTP status; its data part is
        // empty.
        service_->api(kLoginInfoPath.toStdString(), [code](const fakeservice::ApiCall&) {
            return fakeservice::ApiAnswer{code, "refused", std::string()};
        });
    }
    void writeSessionFiles() {
        // Empty files are enough, since the tests look only at whether they exist.
        for (const char* name : {"lastSession", "device"}) {
            QFile f(Mivu::Paths::homeDir() + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    bool sessionFilesExist() const {
        // True while either file is left, so a false result proves that both are gone.
        return QFile::exists(Mivu::Paths::homeDir() + "lastSession") || QFile::exists(Mivu::Paths::homeDir() + "device");
    }

    // Static because SetUpTestSuite and TearDownTestSuite run without a fixture object.
    static fakeservice::FakeService* service_;
    mivutest::TempHome home_;
    // Calls made to the replaced services, in order. Tests with several rows clear it before each
    // login, so a row sees only its own calls.
    QStringList calls_;
    QStringList remembered_;
};

fakeservice::FakeService* LoginApply::service_ = nullptr;

// Goes the whole way: a seeded answer is served, fetched with callService and applied by DoLogin,
// and the checks then walk through the core, the service map, the model and the recorded calls.
TEST_F(LoginApply, AnswerFromTheServiceConfiguresTheSession) {
    fakeservice::LoginInfoSeed seed;
    seed.session = kSession;
    // Differs from the request key the service was set up with, so finding it in the core
    // afterwards shows that it came from the answer.
    seed.requestKey = "next-request-key";
    seed.dbKey = "database-key";
    seed.baseUrl = service_->baseUrl();
    seed.messageServers = {seed.baseUrl + "/lp/m1", seed.baseUrl + "/lp/m2"};
    seed.messageTimeout = 55;
    // The two time-outs differ, 55 and 65, so a mix-up of the message and control values would
    // show.
    seed.controlTimeout = 65;
    serve(seed);

    const ServiceResult answer = fetchLoginInfo();
    // Set to true on purpose: the check after the login then shows that DoLogin itself cleared the
    // flag.
    Core::instance()->setSignInEnded(true); // an earlier session signed out
    ASSERT_EQ(MivuDoLoginAfterGetInfo::DoLogin(answer, MivuDoLoginAfterGetInfo::kPhoneSignIn, "", "", "", false), 0)
        << answer.body.toStdString();
    EXPECT_FALSE(Core::instance()->isSignInEnded()) << "the new session's start-up steps run";

    Core* core = Core::instance();
    EXPECT_EQ(core->getSession(), kSession);
    EXPECT_EQ(core->getKey(), "next-request-key");
    // The database key is kept only encrypted under the run's local key.
    EXPECT_NE(core->getDbKey(), "database-key");
    // Decrypting with the same local key must give the seeded text back, which shows that the
    // stored value is the encrypted key and not merely something different from it.
    EXPECT_EQ(Mivu::Utility::AESUtils::decryptData(MivuRun::localEncryptKey(), core->getDbKey()), "database-key");
    const QString base = QString::fromStdString(seed.baseUrl);
    auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
    for (const QString& url : {urls->getFriendUrl(), urls->getProfileUrl(), urls->getFileUrl(), urls->getChatTextUrl(),
                               urls->getChatGroupUrl(), urls->getChatStickerUrl(), urls->getVoipCallUrl(),
                               urls->getMediaStoreUrl()})
        EXPECT_EQ(url, base);
    // GetMessageServer moves on with each call, so two calls in a row give m1 and then m2, in the
    // order of the answer.
    EXPECT_EQ(core->GetMessageServer(), base + "/lp/m1");
    EXPECT_EQ(core->GetMessageServer(), base + "/lp/m2");
    EXPECT_EQ(core->getTimeoutLpMsg(), 55);
    EXPECT_EQ(core->getTimeoutLpCtl(), 65);
    EXPECT_TRUE(core->isEnableCall());
    EXPECT_TRUE(MivuModel::instance()->getCallFunc());
    EXPECT_TRUE(MivuModel::instance()->isEnableMediaStoreGlobalFlag());
    EXPECT_EQ(MivuCache::instance()->getLoginStep(), "8");
    // "Signed in" waits for the user's set-up (its databases open).
    EXPECT_EQ(Login::instance()->state(), Login::kNone);
    EXPECT_EQ(core->getStateLogin(), 1);
    // Last steps in order: profile fetch after the login step, then state 1, then the waits end.
    EXPECT_EQ(calls_, (QStringList{"startConnectionWatch", "fetchOwnProfile(0) step 8 state 0",
                                   "endSignInWaits state 1"}));
    // The switches the core announces itself: GIFs on, sticker suggestions.
    EXPECT_EQ(drainEvents(), (QStringList{"1212", "1224"}));
}

TEST_F(LoginApply, SingleValuesKeepTheCoreDefaultsBelowTheirFloors) {
    // One row is one login: prepare presets the value, members is the inside of the answer's
    // "data" object, read fetches the value afterwards as text, and expected is what it must be.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* members;
        std::function<QString()> read;
        QString expected;
    };
    Core* core = Core::instance();
    MivuModel* model = MivuModel::instance();
    MvProtocolConfig* transport = MvProtocolConfig::instance();
    // Joins both time-outs into one text, message first, so a single comparison covers the pair.
    const auto lpBoth = [core] { return QString("%1/%2").arg(core->getTimeoutLpMsg()).arg(core->getTimeoutLpCtl()); };
    // 77 and 78 occur in no answer below, so reading "77/78" afterwards means the login left both
    // values alone.
    const auto lpPreset = [core] {
        core->setTimeoutLpMsg(77);
        core->setTimeoutLpCtl(78);
    };
    // Several rows sit on both sides of a limit. With retries preset to 10, an answer of 5 leaves
    // 10 and an answer of 6 gives 6. Zero or negative long-poll time-outs keep the preset, while
    // the text "50" counts as the number 50. The recall time arrives in seconds and is held in
    // milliseconds, 120 becoming 120000. A value of -1 means off for the media store but on for
    // calls. With keep-alive off, startConnectionWatch must not be among the calls.
    const Case cases[] = {
        {"long-poll time-outs missing", lpPreset, "", lpBoth, "77/78"},
        {"long-poll time-outs 0", lpPreset, R"("lp_msg_timeout":0,"lp_ctl_timeout":0)", lpBoth, "77/78"},
        {"long-poll time-outs negative", lpPreset, R"("lp_msg_timeout":-5,"lp_ctl_timeout":-1)", lpBoth, "77/78"},
        {"long-poll time-outs given", lpPreset, R"("lp_msg_timeout":45,"lp_ctl_timeout":"50")", lpBoth, "45/50"},
        {"http time-out 10", [transport] { transport->setTimeout(10); }, R"("http_timeout":10)",
         [transport] { return QString::number(transport->timeout()); }, "10"},
        {"http time-out 11", [transport] { transport->setTimeout(10); }, R"("http_timeout":11)",
         [transport] { return QString::number(transport->timeout()); }, "11"},
        {"http retries 5", [transport] { transport->setMaxRetries(10); }, R"("http_retry":5)",
         [transport] { return QString::number(transport->maxRetries()); }, "10"},
        {"http retries 6", [transport] { transport->setMaxRetries(10); }, R"("http_retry":6)",
         [transport] { return QString::number(transport->maxRetries()); }, "6"},
        {"public address empty", [] {}, R"("public_ip":"")", [core] { return core->getPublicIP(); }, "192.168.1.1"},
        {"public address given", [] {}, R"("public_ip":"203.0.113.9")", [core] { return core->getPublicIP(); },
         "203.0.113.9"},
        {"recall time in seconds", [] {}, R"("time_undomsg":120)",
         [model] { return QString::number(model->getTimeUndoMessage()); }, "120000"},
        {"recall time 0", [model] { model->setTimeUndoMessage(4000); }, R"("time_undomsg":0)",
         [model] { return QString::number(model->getTimeUndoMessage()); }, "4000"},
        {"media store -1 is off, calls -1 are on", [] {}, R"("enable_media_store":-1,"enable_call":-1)",
         [model, core] { return QString("%1/%2/%3").arg(model->isEnableMediaStoreGlobalFlag()).arg(model->getCallFunc()).arg(core->isEnableCall()); },
         "0/1/1"},
        {"idle time 0", [core] { core->setIdleTime(600); }, R"("idle_time":0)",
         [core] { return QString::number(core->getIdleTime()); }, "600"},
        {"online interval 0", [core] { core->setIntervalUpdateListOnline(900); }, R"("interval_update_list_status":0)",
         [core] { return QString::number(core->getIntervalUpdateListOnline()); }, "900"},
        {"online interval negative", [core] { core->setIntervalUpdateListOnline(900); },
         R"("interval_update_list_status":-30)", [core] { return QString::number(core->getIntervalUpdateListOnline()); }, "900"},
        {"online interval given", [core] { core->setIntervalUpdateListOnline(900); }, R"("interval_update_list_status":120)",
         [core] { return QString::number(core->getIntervalUpdateListOnline()); }, "120"},
        {"group size 0", [model] { model->setMaxGroupMember(80); }, R"("max_member":0)",
         [model] { return QString::number(model->getMaxGroupMember()); }, "80"},
        {"restricted extensions", [] {}, R"("restricted_ext":".exe,.bat")",
         [] { return MivuBlackList::instance()->getBlackList(); }, ".exe,.bat"},
        {"keep-alive off", [] {}, R"("keepalive":{"alway_keepalive":0,"keepalive_duration":30})",
         [this] { return QString("%1/%2/%3").arg(MivuCache::instance()->getParamEnableKeepAlive()).arg(MivuCache::instance()->getDurationKeepAlive()).arg(calls_.contains("startConnectionWatch")); },
         "0/30/0"},
        {"certificates over the saved ones", [] {}, R"("quest_cert":"newSecurity")",
         [this] { return calls_.filter("saveCertificates").join('|'); }, "saveCertificates t1 t2 t3 newSecurity oldCaptcha"},
    };
    for (const Case& c : cases) {
        // The preset has to come before the login, and the calls are cleared after it, so the
        // keep-alive and certificate rows judge only what this login did.
        c.prepare();
        calls_.clear();
        // Empty members give {"error_code":0,"data":{}}, an accepted answer without any values,
        // which is how the row for missing time-outs is made.
        const QString answer = QString("{\"error_code\":0,\"data\":{%1}}").arg(QString::fromUtf8(c.members));
        // The texts t1, t2 and t3 matter to the certificate row, which expects them as the first
        // three saved entries. A failed login ends the test here, since reading values after it
        // would prove nothing.
        ASSERT_EQ(MivuDoLoginAfterGetInfo::DoLogin(answer, 4, "t1", "t2", "t3", false), 0) << c.name;
        EXPECT_EQ(c.read(), c.expected) << c.name;
    }
    // Without the three texts the certificates are not saved.
    calls_.clear();
    // Only the second text is empty, and that alone is enough to stop the saving, although the
    // answer does bring a certificate.
    MivuDoLoginAfterGetInfo::DoLogin(R"({"error_code":0,"quest_cert":"q"})", 4, "t1", "", "t3", false);
    EXPECT_TRUE(calls_.filter("saveCertificates").isEmpty());
}

// The product's own services keep the answer's certificates in the saved
// settings, over the ones saved before.
TEST_F(LoginApply, CertificatesAreSavedByDefault) {
    // Takes the fixture's recording set and puts back just the two certificate services, so the
    // rest of the login still goes through the recorders.
    MivuSignIn::Services s = MivuSignIn::services();
    const MivuSignIn::Services defaults = MivuSignIn::defaultServices();
    s.savedCertificates = defaults.savedCertificates;
    s.saveCertificates = defaults.saveCertificates;
    MivuSignIn::setServices(s);
    // Gives the settings known older entries. The three "o" texts must be replaced by the login's
    // arguments and "oldSecurity" by the answer's value, while "oldCaptcha" must remain because
    // the answer has nothing for it.
    MivuSettings::saveSecurityCapchaCert("o1", "o2", "o3", "oldSecurity", "oldCaptcha");
    ASSERT_EQ(MivuDoLoginAfterGetInfo::DoLogin(R"({"error_code":0,"data":{"quest_cert":"newSecurity"}})", 4, "t1",
                                               "t2", "t3", false),
              0);
    EXPECT_EQ(MivuSettings::getSecurityCapchaCert(), (QStringList{"t1", "t2", "t3", "newSecurity", "oldCaptcha"}));
}

TEST_F(LoginApply, ControlServersAreAddedInOrderEachTime) {
    // The list stands beside the error code here and not inside a "data" object; it is read in
    // this form too.
    const QString answer = R"({"error_code":0,"mvpw_ctrs_new":["ctl-1","ctl-2"]})";
    ASSERT_EQ(MivuDoLoginAfterGetInfo::DoLogin(answer, 4, "", "", "", false), 0);
    ASSERT_EQ(MivuDoLoginAfterGetInfo::DoLogin(answer, 4, "", "", "", false), 0);
    QStringList taken;
    // Five takes are one more than the four entries of two logins, so the last one shows that
    // taking starts over at ctl-1 when the list is used up.
    for (int i = 0; i < 5; ++i)
        taken << Core::instance()->GetControlServer();
    EXPECT_EQ(taken, (QStringList{"ctl-1", "ctl-2", "ctl-1", "ctl-2", "ctl-1"}));
}

TEST_F(LoginApply, RefusalsPushTheirEventAndApplyNothing) {
    // One row is one refused answer. The type passed to DoLogin selects the event, and the texts
    // in events must match the drained queue exactly, in number and order.
    struct Case {
        const char* name;
        QString answer;
        int type;
        QStringList events;
    };
    // Templates in a refused answer are released, never handed on.
    const QString templates = R"("avt_group_template":[{"title_en":"A","avt_template":["https://a/1.png"]}])";
    // For types 1, 4 and 2 a general refusal gives events 1132, 1190 and 1047, whereas code 18009
    // gives 1043. For type 1 the event carries the code and the time left: code 7 with "60000"
    // gives result(0,7,60000,), and without a time left 900000 is used. An empty or unreadable
    // answer counts as code -1. Some rows carry a foreign "mvpw_sek", which must not reach the
    // core.
    const Case cases[] = {
        {"code 18009", R"({"error_code":18009,"mvpw_sek":"other"})", 1, {"1043"}},
        {"phone sign-in", R"({"error_code":7,"time_left":"60000","mvpw_sek":"other"})", 1,
         {"1132 result(0,7,60000,)"}},
        {"phone sign-in without time left", R"({"error_code":7})", 1, {"1132 result(0,7,900000,)"}},
        {"front-end sign-in", "{\"error_code\":9," + templates + "}", 4, {"1190 result(0,9,-1,)"}},
        {"front-end sign-in, not JSON", "{", 4, {"1190 result(0,-1,-1,)"}},
        {"empty answer", "", 4, {"1190 result(0,-1,-1,)"}},
        {"other sign-in", R"({"error_code":3})", 2, {"1047 textid(-1,837)"}},
        {"no error code", R"({"mvpw_sek":"other"})", 2, {"1047 textid(-1,837)"}},
    };
    // Earlier tests may have left another session in the core, so the value that must survive each
    // refusal is set here.
    Core::instance()->setSession(kSession);
    for (const Case& c : cases) {
        calls_.clear();
        EXPECT_EQ(MivuDoLoginAfterGetInfo::DoLogin(c.answer, c.type, "", "", "", false), -1) << c.name;
        // Draining also empties the queue, so the next row starts without this row's events.
        EXPECT_EQ(drainEvents(), c.events) << c.name;
        EXPECT_TRUE(calls_.isEmpty()) << c.name << ": " << calls_.join(',').toStdString();
        EXPECT_EQ(Core::instance()->getSession(), kSession) << c.name;
        // The state was set to 0 in SetUp, and a refused answer must not move it on to 1.
        EXPECT_EQ(Core::instance()->getStateLogin(), 0) << c.name;
    }
}

// Answers of code 0 that the session cannot be set up from: a key that is no
// text, a service map that is no object, server lists that are no lists of
// texts. Refused as an answer without a code; nothing of them is kept.
TEST_F(LoginApply, AnswersOfTheWrongShapeSignInToNothing) {
    fakeservice::LoginInfoSeed seed;
    // Unlike kSession on purpose: if a refused answer were applied even in part, the core's
    // session would change visibly.
    seed.session = "ses.other";
    seed.requestKey = "next-request-key";
    seed.dbKey = "database-key";
    seed.baseUrl = service_->baseUrl();
    seed.messageServers = {seed.baseUrl + "/lp/m1"};
    seed.controlServers = {seed.baseUrl + "/lp/c1"};
    // The data text of an answer that does sign in. Each row below changes one place in it, so a
    // refusal can be traced to that one change.
    const std::string good = fakeservice::loginInfoData(seed);
    const std::string messageServers = "[" + fakeservice::jsonText(seed.baseUrl + "/lp/m1") + "]";
    // Cuts the service map out of the good text, from {"friend" up to and including the next
    // closing brace. With the start at 10 and the brace at 50 the length is 50 + 1 - 10 = 41. This
    // works only while the map holds no nested object and "friend" is its first member.
    const std::string serviceMap = good.substr(good.find("{\"friend\""), good.find('}', good.find("{\"friend\"")) + 1 -
                                                                           good.find("{\"friend\""));
    struct Case {
        const char* name;
        std::string from, to; // replaced in the good answer
    };
    // Each replacement is still valid JSON, so it is the shape of a value that gets refused and
    // not the parsing. The from texts must match the good answer character for character, spacing
    // included.
    const Case cases[] = {
        {"database key as an object", R"("dkey":"database-key")", R"("dkey":{"key":"database-key"})"},
        {"database key as a list", R"("dkey":"database-key")", R"("dkey":["database-key"])"},
        {"session key as an object", R"("mvpw_sek":"ses.other")", R"("mvpw_sek":{"k":"ses.other"})"},
        {"service map as a list", serviceMap, "[" + serviceMap + "]"},
        {"message servers as a text", messageServers, fakeservice::jsonText(seed.baseUrl + "/lp/m1")},
        {"message servers holding an object", messageServers, R"([{"url":"x"}])"},
        {"control servers as a text", "[" + fakeservice::jsonText(seed.baseUrl + "/lp/c1") + "]", R"("c1")"},
    };
    Core* core = Core::instance();
    core->setSession(kSession);
    // Read from the core and not written out, because the stored key is encrypted and depends on
    // what earlier tests left. The rows only have to show that it does not change.
    const QString dbKey = core->getDbKey();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = good;
        const size_t at = data.find(c.from);
        // Without this check a from text that no longer occurs could not be replaced, since
        // std::string::replace throws when its position is past the end.
        ASSERT_NE(at, std::string::npos);
        data.replace(at, c.from.size(), c.to);
        service_->api(kLoginInfoPath.toStdString(), [data](const fakeservice::ApiCall&) {
            fakeservice::ApiAnswer a;
            a.data = data;
            a.plainData = true;
            return a;
        });
        calls_.clear();
        // The answer is fetched over the wire for each row. The expected event, 1047 with
        // textid(-1,837), is the one the refusal table expects for an answer that has no error
        // code.
        EXPECT_EQ(MivuDoLoginAfterGetInfo::DoLogin(fetchLoginInfo(), SignInKind::QrCode, "", "", "", false), -1);
        EXPECT_EQ(drainEvents(), QStringList{"1047 textid(-1,837)"});
        EXPECT_TRUE(calls_.isEmpty()) << calls_.join(',').toStdString();
        EXPECT_EQ(core->getSession(), kSession);
        EXPECT_EQ(core->getDbKey(), dbKey);
        EXPECT_EQ(core->getStateLogin(), 0);
        // This test writes no session files itself, so one found here would have been left by the
        // refused login.
        EXPECT_FALSE(sessionFilesExist());
    }
    // The good answer itself signs in.
    serve(seed);
    // The counter-check: the same seed without a change is accepted and its session applied, so
    // the refusals above come from the replaced values alone.
    EXPECT_EQ(MivuDoLoginAfterGetInfo::DoLogin(fetchLoginInfo(), SignInKind::QrCode, "", "", "", false), 0);
    EXPECT_EQ(core->getSession(), "ses.other");
}

TEST_F(LoginApply, RefusedSavedSessionForgetsTheSessionFiles) {
    const QString picture = "https://cdn.example/avatars/me.jpg";
    // The local copy takes the last part of the link, me.jpg, and lies in the temp folder under
    // the home folder.
    const QString localPicture = Mivu::Paths::homeDir() + "temp/me.jpg";
    // One row is one refused resume: the remembered account handed in, whether its picture is
    // already on disk, the events and calls expected, and the entries saved for the next sign-in.
    struct Case {
        const char* name;
        QStringList remembered;
        bool pictureOnDisk;
        QStringList expected; // events, then calls
        QStringList rememberedAfter;
    };
    const QStringList none{"", "", "", "", ""};
    // The picture is fourth in the remembered list but last in the saved one, where the local path
    // replaces the link. Event 1274 carries 0 for a complete account and 1 when the region is
    // empty or there are fewer than five entries; a missing picture alone still gives 0. The
    // picture is fetched only when there is a link and no file on disk. A short list saves
    // nothing, so the five entries stay empty.
    const Case cases[] = {
        {"complete remembered account", {"912345678", "VN", "+84", picture, "Lan"}, false,
         {"1274 int(0)", "fetchLoginPicture(" + picture + ")", "deleteSessionFiles"},
         {"912345678", "VN", "+84", "Lan", localPicture}},
        {"picture already on disk", {"912345678", "VN", "+84", picture, "Lan"}, true,
         {"1274 int(0)", "deleteSessionFiles"}, {"912345678", "VN", "+84", "Lan", localPicture}},
        {"no picture", {"912345678", "VN", "+84", "", "Lan"}, false, {"1274 int(0)", "deleteSessionFiles"},
         {"912345678", "VN", "+84", "Lan", ""}},
        {"region missing", {"912345678", "", "+84", picture, "Lan"}, false,
         {"1274 int(1)", "fetchLoginPicture(" + picture + ")", "deleteSessionFiles"},
         {"912345678", "", "+84", "Lan", localPicture}},
        {"fewer than five entries", {"912345678", "VN", "+84"}, false, {"1274 int(1)", "deleteSessionFiles"}, none},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so what is read back afterwards was saved by this row's login and
        // not by the one before.
        MivuSetting::instance()->setInfoLoginRemember("", "", "", "", "");
        remembered_ = c.remembered;
        // Removed first and created again only where the row asks for it, so a file from the
        // previous row cannot suppress the expected fetch.
        QFile::remove(localPicture);
        if (c.pictureOnDisk) {
            QDir().mkpath(Mivu::Paths::homeDir() + "temp");
            QFile f(localPicture);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        writeSessionFiles();
        // The login clears this flag, the token and the session files, so all three are set up
        // again for each row; otherwise the later checks would pass without the login doing
        // anything.
        Core::instance()->setLoginFromOldSession(true);
        Mivu::Setting::getInstance()->token = "sync-token";
        calls_.clear();

        EXPECT_EQ(MivuDoLoginAfterGetInfo::DoLogin(R"({"error_code":11})", 3, "", "", "", false), -1) << c.name;
        // Events and calls come from two separate lists that are joined here. The comparison fixes
        // the order within each list, but not whether an event came before or after a call.
        EXPECT_EQ(drainEvents() + calls_, c.expected) << c.name;
        EXPECT_EQ(MivuSetting::instance()->getInfoLoginRemember(), c.rememberedAfter) << c.name;
        EXPECT_FALSE(sessionFilesExist()) << c.name;
        EXPECT_FALSE(Core::instance()->isLoginFromOldSession()) << c.name;
        EXPECT_TRUE(Mivu::Setting::getInstance()->token.isEmpty()) << c.name;
    }

    // Code 18009 while resuming: only its event; the session and its files stay.
    writeSessionFiles();
    // Same starting point as the rows above, a resumed session with its files on disk, so that
    // only the error code makes the difference.
    Core::instance()->setLoginFromOldSession(true);
    calls_.clear();
    EXPECT_EQ(MivuDoLoginAfterGetInfo::DoLogin(R"({"error_code":18009})", 3, "", "", "", false), -1);
    // One event and no calls: neither deleteSessionFiles nor a picture fetch may appear for this
    // code.
    EXPECT_EQ(drainEvents() + calls_, QStringList{"1043"});
    EXPECT_TRUE(sessionFilesExist());
    EXPECT_TRUE(Core::instance()->isLoginFromOldSession());
}

// The refusal tables hand DoLogin plain texts; here code 18009 comes from the service as a fetched
// result and must lead to the same single event.
TEST_F(LoginApply, RefusalFromTheServiceOverTheWire) {
    serveRefusal(18009);
    EXPECT_EQ(MivuDoLoginAfterGetInfo::DoLogin(fetchLoginInfo(), 1, "", "", "", false), -1);
    EXPECT_EQ(drainEvents(), QStringList{"1043"});
}

} // namespace
