// The requests made before there is a session: password rules and the server
// clock, the country lists handed to the model, and the captcha picture.
#include <gtest/gtest.h>

#include "support/SessionTestSupport.h"

#include <QFile>
#include <memory>

#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/SessionRecords.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProtect.h"
#include "core/state/MivuUserAgent.h"
#include "core/state/MivuUtil.h"
#include "core/session/PreLoginRequests.h"
#include "core/protocol/MvProtocol.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/SignInDesk.h"

namespace {

using fakeservice::FakeService;

// The same constant goes to the fake service as its signing option and to the client as
// "service/sign_constant", so the two must stay equal.
constexpr char kSigning[] = "Tk9#x2Q";

// The text is taken as UTF-8 bytes before escaping. The expected request targets below are built
// with the same encoder.
QString enc(const QString& s) { return MivuUtil::urlEncode(s.toUtf8().toStdString()); }

// Flattens each entry to "name/callingCode/isoCode" so that a whole list, its order included, is
// compared in one expectation. An empty field still leaves its slash, as in "Nowhere/999/".
QStringList names(const QList<CountryCodeRef>& list) {
    QStringList out;
    for (const CountryCodeRef& c : list)
        out << c->name + "/" + c->callingCode + "/" + c->isoCode;
    return out;
}

// One service, world and desk serve the whole suite, so a desk answer set by one test stays until
// another replaces it. Each test therefore sets its answer before calling Handle(), and reads the
// recorded requests afterwards to check what was sent.
class PreLogin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = std::make_shared<fakeservice::World>();
        FakeService::Options o;
        o.cipherKey = "unused";
        o.signingConstant = kSigning;
        o.world = world_;
        api_ = new FakeService(o);
        desk_ = std::make_shared<fakeservice::SignInDesk>(*world_);
        fakeservice::addSignInRequestEndpoints(*api_, *api_, desk_);
        // The service's base URL is known only once it has been constructed. Both base keys are
        // pointed at it, so a request reaches it whichever of the two it reads.
        for (const char* key : {"service/api_base", "service/api_base_dev"})
            Mivu::Config::setOverride(key, QString::fromStdString(api_->baseUrl()));
        Mivu::Config::setOverride("service/sign_constant", QString::fromLatin1(kSigning));
        MvProtocolConfig::instance()->setUserAgent(QStringLiteral("User-Agent: MivuTest"));
        MvProtocolConfig::instance()->setCustomDns(false);
    }
    static void TearDownTestSuite() {
        // The service is stopped before it is deleted, while the world and desk it was set up with
        // are still held by their shared pointers.
        api_->stop();
        delete api_;
    }
    // Requests recorded by an earlier test are dropped, which makes requests().front() the first
    // request of the current test.
    void SetUp() override { api_->clearRequests(); }

    static std::shared_ptr<fakeservice::World> world_;
    static FakeService* api_;
    static std::shared_ptr<fakeservice::SignInDesk> desk_;
};

std::shared_ptr<fakeservice::World> PreLogin::world_;
FakeService* PreLogin::api_ = nullptr;
std::shared_ptr<fakeservice::SignInDesk> PreLogin::desk_;

// Rules are paired in either key order, a pattern waits for its message; the
// clock is re-based on the server time whether sent as a number or as digits,
// and left alone when the answer has none (it would otherwise go to 1970).
TEST_F(PreLogin, ServerInformation) {
    struct Row {
        const char* name;
        std::string body;
        int result;
        qint64 clock; // the server clock afterwards
        QMap<QString, QString> rules;
    };
    // 100,000 opening brackets and as many closing ones: balanced, but far too deep. The row using
    // it expects result -1 and an unmoved clock, although a valid server_time comes before the
    // nested part.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Four entries make three rules: the third has a pattern and no message, the fourth a message
    // and no pattern, so "[A-Z]" ends up with "a capital". The unknown key "x" has no effect.
    const std::string rules = "\"rules\":[{\"regex\":\"^.{8,}$\",\"msg\":\"at least 8\"},"
                              "{\"msg\":\"a digit\",\"regex\":\"[0-9]\"},{\"regex\":\"[A-Z]\"},{\"x\":1,\"msg\":\"a capital\"}]";
    const Row rows[] = {
        {"number", "{\"error_code\":0,\"data\":{\"server_time\":1700000000," + rules + "}}", 0, 1700000000,
         {{"^.{8,}$", "at least 8"}, {"[0-9]", "a digit"}, {"[A-Z]", "a capital"}}},
        {"digits", "{\"error_code\":\"0\",\"data\":{\"server_time\":\"1700000100\"}}", 0, 1700000100, {}},
        {"no time", "{\"error_code\":0,\"data\":{\"enable_passw_login\":1}}", 0, 1600000000, {}},
        {"refused", "{\"error_code\":5,\"data\":{\"server_time\":1700000200}}", 5, 1600000000, {}},
        {"not json", "<html>", -1, 1600000000, {}},
        {"nested too deep", "{\"error_code\":0,\"data\":{\"server_time\":1700000300,\"x\":" + deep + "}}", -1,
         1600000000, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from 1600000000, so a clock that was left alone can be told from one an
        // earlier row moved. The "refused" row carries a server_time of 1700000200, yet still
        // expects 1600000000 because its error code is 5.
        Core::instance()->setTimeCurrent(1600000000);
        desk_->setServerInfo(row.body);
        MivuGetServerInfo info;
        info.Handle();
        EXPECT_EQ(info.getResult(), row.result);
        EXPECT_EQ(Core::instance()->getTimeServer(), row.clock);
        EXPECT_EQ(info.getPasswordRules(), row.rules);
    }
    // The first recorded request belongs to the "number" row. Its target is compared only up to
    // "&signkey=", which leaves the signature out of the expectation.
    const auto r = api_->requests().front();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target.substr(0, r.target.find("&signkey=")),
              "/api/login/getServerInfo?mvpw_type=20&mvpw_ver=60&language=" +
                  MivuSetting::instance()->getLanguageString().toStdString());
}

// Popular countries leave the full list; each entry starts empty; a later
// entry of one name replaces the earlier; a refusal leaves the model alone.
TEST_F(PreLogin, CountryLists) {
    // The data covers several cases at once: Viet Nam is in both lists, Laos comes twice with
    // codes 856 and 8560, Nowhere has no ISO code, and Angola is sent last.
    desk_->setCountries(
        "{\"error_code\":0,\"data\":{"
        "\"often_countries\":[{\"country_name\":\"Viet Nam\",\"country_code\":\"84\",\"iso_country_code\":\"VN\"}],"
        "\"countries\":[{\"country_name\":\"Viet Nam\",\"country_code\":\"84\",\"iso_country_code\":\"VN\"},"
        "{\"country_name\":\"Laos\",\"country_code\":\"856\",\"iso_country_code\":\"LA\"},"
        "{\"country_name\":\"Nowhere\",\"country_code\":\"999\"},"
        "{\"country_name\":\"Laos\",\"country_code\":\"8560\",\"iso_country_code\":\"LA\"},"
        "{\"country_name\":\"Angola\",\"country_code\":\"244\",\"iso_country_code\":\"AO\"}]}}");
    MivuGetSupportCountry countries;
    countries.Handle();
    EXPECT_EQ(countries.getResult(), 0);
    MivuModel* model = MivuModel::instance();
    EXPECT_EQ(names(model->getListMostPupular()), QStringList{"Viet Nam/84/VN"});
    // The result is in name order, not in the order sent. Laos appears once, with the later code
    // 8560, and Nowhere has an empty ISO part instead of the "LA" of the entry before it.
    EXPECT_EQ(names(model->getListCountryCode()), (QStringList{"Angola/244/AO", "Laos/8560/LA", "Nowhere/999/"}));
    const auto r = api_->requests().front();
    EXPECT_EQ(r.target.substr(0, r.target.find("&signkey=")),
              ("/api/login/getSupportCountry?imei=" + enc(MivuProtect::instance()->getImei()) +
               "&language=VN&type=20&client_version=60").toStdString());

    // The refusal brings an empty list, so a model that took it over would drop from 3 entries to
    // 0. The size check below would show that.
    desk_->setCountries("{\"error_code\":3,\"data\":{\"countries\":[]}}");
    MivuGetSupportCountry refused;
    refused.Handle();
    EXPECT_EQ(refused.getResult(), 3);
    EXPECT_EQ(model->getListCountryCode().size(), 3);
}

// The left picture lands in "capcha_l.jpg" with its token kept; a picture
// that does not decode is a failure and keeps no token. The computer name
// and agent travel percent-encoded.
TEST_F(PreLogin, Captcha) {
    // The length is given explicitly because the bytes contain a NUL, at which a plain C string
    // would end. The 26 bytes are 4 of picture header, 10 of text, the NUL and 11 more of text.
    const std::string picture("\xff\xd8\xff\xe0 a picture\0 with a NUL", 26);
    desk_->setCaptcha(fakeservice::SignInDesk::captchaAnswer(picture, "tok-1"));
    MivuGetCapcha left(true);
    left.Handle();
    EXPECT_EQ(left.get_error_code(), 0);
    EXPECT_EQ(left.get_capcha_img_path(), MivuMisc::instance()->getHomeDir() + "capcha_l.jpg");
    QFile file(left.get_capcha_img_path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), picture);
    EXPECT_EQ(Core::instance()->getTokenCapcha(), "tok-1");
    const auto r = api_->requests().front();
    EXPECT_EQ(r.target.substr(0, r.target.find("&signkey=")),
              ("/api/login/getCaptcha?type=20&client_version=60&computer_name=" + enc(MivuUserAgent::getComputerName()) +
               "&User-Agent=" + enc(MivuUserAgent::getUserAgent()) + "&imei=" + enc(MivuProtect::instance()->getImei()))
                  .toStdString());

    // The answer reports success and has a token, but '*' is not a base64 character. Finding
    // "tok-1" still in place afterwards shows that "tok-2" was not taken from an answer whose
    // picture failed.
    desk_->setCaptcha("{\"error_code\":0,\"data\":{\"captcha_img\":\"not*base64\",\"token\":\"tok-2\"}}");
    MivuGetCapcha right(false);
    right.Handle();
    EXPECT_EQ(right.get_error_code(), -1);
    EXPECT_EQ(Core::instance()->getTokenCapcha(), "tok-1");
}

} // namespace
