// API request objects and the long-poll request object against the fake service.
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "FrameworkFixture.h"
#include "MivuUtils/AESUtils.h"
#include "core/protocol/ApiRequestLP.h"
#include "core/state/Core.h"

using namespace frameworktest;
using namespace MivuCore::Request;
using MivuCore::DataItem::AbstractDataItem;
using MivuCore::DataItem::AbstractDataItemFactory;
using MivuCore::DataItem::DataItemParser;

namespace {
class EchoItem : public AbstractDataItem {
public:
    void parse(const rapidjson::Value& v) override {
        echo = v.HasMember("echo") ? QString::fromUtf8(v["echo"].GetString()) : QString();
    }
    QString toString() const override { return echo; }
    QString echo;
};

class EchoFactory : public AbstractDataItemFactory {
public:
    AbstractDataItem* createDataItem(int type) override { return type == kSmsType ? new EchoItem : nullptr; }
};

using Get = TestRequest<ApiRequestGET>;
using Post = TestRequest<ApiRequestPOST>;
using Multipart = TestRequest<ApiRequestMULTIPART>;

// Starts a request as the worker does and waits for its outcome.
Outcome send(ApiRequest* r, Recorder& rec) {
    const size_t before = rec.outcomes().size();
    r->Start();
    r->Handle(nullptr);
    EXPECT_TRUE(rec.waitFor(before + 1));
    auto all = rec.outcomes();
    return all.empty() ? Outcome{false, -1, QString(), false, QString()} : all.back();
}

// An answer whose members `outer` ("name":value, each followed by a comma)
// precede "data" sealed from `inner`.
std::string sealedAnswer(const std::string& outer, const std::string& inner) {
    return "{" + outer + "\"data\":\"" + fakeservice::seal(kRequestKey, inner) + "\"}";
}

// A GET to the canned peer's answer at `prefix`, set up further by `setUp`.
template <class Request = Get, class SetUp> Outcome sendCanned(const char* prefix, Recorder& rec, SetUp setUp) {
    auto* r = new Request(cannedBaseUrl() + prefix, kSmsType, QHash<QString, QString>());
    r->setListener(&rec);
    setUp(*r);
    return send(r, rec);
}

fakeservice::RecordedRequest lastRequest(fakeservice::FakeService& f) {
    auto all = f.requests();
    return all.empty() ? fakeservice::RecordedRequest() : all.back();
}

struct Framework : ::testing::Test {
    // One factory for the process (the parser deletes it at exit), installed
    // again by each run of the suite.
    static void SetUpTestSuite() {
        static EchoFactory* const factory = new EchoFactory;
        DataItemParser::getInstance()->InitParser(factory);
    }
    void TearDown() override { settle(); }
};
} // namespace

TEST_F(Framework, GetCarriesSignedQueryAndSessionCookieOnly) {
    Recorder rec;
    struct Case {
        const char* name;
        QHash<QString, QString> params;
        bool success; // the fake service's own check agrees only for plain values
    } cases[] = {
        {"no parameters", {}, false},
        {"plain values", {{"b", "2"}, {"a", "1"}}, true},
        {"value with a space", {{"text", "xin chao"}}, false},
        {"session parameter dropped", {{"mvpw_sek", "leak"}, {"a", "1"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* r = new Get(baseUrl(), kSmsType, c.params);
        r->setListener(&rec);
        const Outcome o = send(r, rec);
        EXPECT_EQ(c.success, o.success) << o.code;
        const auto req = lastRequest(service());
        EXPECT_EQ("GET", req.method);
        EXPECT_EQ(std::string("mvpw_sek=") + kSession, req.header("Cookie"));
        EXPECT_EQ(std::string::npos, req.target.find("leak"));
        QHash<QString, QString> expected = c.params;
        expected.remove("mvpw_sek");
        if (expected.isEmpty()) {
            EXPECT_EQ("/api/message/sms", req.target) << "no '?' and no signkey";
            continue;
        }
        const auto pairs = formPairs(req.target.substr(req.target.find('?') + 1));
        ASSERT_EQ(size_t(expected.size() + 1), pairs.size());
        EXPECT_EQ("signkey", pairs.back().first);
        EXPECT_EQ(frameworkSignature(req.path, pairs, std::string()), pairs.back().second);
        for (size_t i = 0; i + 1 < pairs.size(); ++i)
            EXPECT_EQ(expected.value(QString::fromStdString(pairs[i].first)).toStdString(), pairs[i].second);
        if (c.params.contains("text")) {
            EXPECT_NE(std::string::npos, req.target.find("text=xin%20chao&signkey="));
        }
    }
}

TEST_F(Framework, PostCarriesEncryptedParamsOpenedByTheService) {
    Recorder rec;
    auto* r = new Post(lenientBaseUrl(), kSmsType, {}, QStringLiteral("{\"to\":42}"));
    r->setListener(&rec);
    Outcome o = send(r, rec);
    ASSERT_TRUE(o.success) << o.code << " " << o.message.toStdString();
    EXPECT_EQ(QStringLiteral("{\"to\":42}"), o.item) << "the service's echo, read from the opened answer";
    auto req = lastRequest(lenientService());
    EXPECT_EQ("POST", req.method);
    EXPECT_EQ(0u, req.body.rfind("params=", 0)) << "no signkey without parameters";
    EXPECT_EQ(std::string::npos, req.body.find("signkey"));

    // With parameters the body is signed over the values and the cipher.
    auto* signedPost = new Post(baseUrl(), kSmsType, {{"lang", "vi"}}, QStringLiteral("{\"to\":42}"));
    signedPost->setListener(&rec);
    send(signedPost, rec);
    req = lastRequest(service());
    const auto pairs = formPairs(req.body);
    ASSERT_EQ(3u, pairs.size());
    EXPECT_EQ("lang", pairs[0].first);
    EXPECT_EQ("signkey", pairs[1].first);
    EXPECT_EQ("params", pairs[2].first);
    EXPECT_EQ(frameworkSignature(req.path, pairs, pairs[2].second), pairs[1].second);
    EXPECT_EQ("{\"to\":42}", fakeservice::open(kRequestKey, pairs[2].second));
    EXPECT_EQ("/api/message/sms", req.target);
}

TEST_F(Framework, AnswersParsedIntoResults) {
    Recorder rec;
    const std::string bad = "{\"error_code\":0,\"error_message\":\"\",\"data\":\"not a cipher\"}";
    const std::string refused = "{\"error_code\":102,\"error_message\":\"expired\",\"data\":\"\"}";
    const std::string inner = fakeservice::seal(kRequestKey, "{\"error_code\":7,\"error_message\":\"inner\"}");
    const std::string innerFail = "{\"error_code\":0,\"data\":\"" + inner + "\"}";
    cannedAnswer("/api/message/sms", {200, "{\"error_code\":0,\"data\":\"" +
                                               fakeservice::seal(kRequestKey, "{\"echo\":\"hi\"}") + "\"}"});
    cannedAnswer("/bad/api/message/sms", {200, bad});
    cannedAnswer("/refused/api/message/sms", {200, refused});
    cannedAnswer("/inner/api/message/sms", {200, innerFail});
    cannedAnswer("/junk/api/message/sms", {200, "<html>"});
    struct Case {
        const char* prefix;
        bool success;
        int code;
        const char* message;
    } cases[] = {
        {"", true, 0, ""},          {"/bad", false, -606, ""},   {"/refused", false, 102, "expired"},
        {"/inner", false, 7, "inner"}, {"/junk", false, -603, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const Outcome o = sendCanned(c.prefix, rec, [](Get&) {});
        EXPECT_EQ(c.success, o.success);
        EXPECT_EQ(c.code, o.code);
        EXPECT_EQ(QString::fromLatin1(c.message), o.message);
        EXPECT_EQ(c.success, o.hasItem);
    }
}

// Codes by the service call's one rule, outside and inside the opened data:
// a text holding an integer is that code; a value that is no code (true, a
// fraction, a word, an object, a number beyond 32 bits), an answer nested
// past the reader's limit or without its data is a parse failure.
TEST_F(Framework, AnswerCodesByOneRule) {
    Recorder rec;
    const auto sealedWith = [](const std::string& code, const std::string& inner) {
        return sealedAnswer("\"error_code\":" + code + ",", inner);
    };
    const int parse = MivuCore::Error::MivuErrorBase::ERROR_PARSE_JSON;
    struct Case {
        const char* prefix;
        std::string body;
        int code;
    };
    const Case cases[] = {
        {"/deep", "{\"error_code\":0,\"x\":" + std::string(600, '[') + std::string(600, ']') + "}", parse},
        {"/nodata", "{\"error_code\":0}", parse},
        {"/textcode", sealedWith("\"0\"", "{\"echo\":\"hi\"}"), 0},
        {"/innertext", sealedWith("0", "{\"error_code\":\"7\"}"), 7},
        {"/bool", sealedWith("true", "{}"), parse},
        {"/fraction", sealedWith("5.5", "{}"), parse},
        {"/word", sealedWith("\"abc\"", "{}"), parse},
        {"/object", sealedWith("{}", "{}"), parse},
        {"/wide", sealedWith("4294967296", "{}"), parse},
        {"/innerbool", sealedWith("0", "{\"error_code\":true}"), parse},
        {"/innerword", sealedWith("0", "{\"error_code\":\"abc\"}"), parse},
        {"/innerwide", sealedWith("0", "{\"error_code\":4294967296}"), parse},
    };
    for (const Case& c : cases)
        cannedAnswer(std::string(c.prefix) + "/api/message/sms", {200, c.body});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const Outcome o = sendCanned(c.prefix, rec, [](Get&) {});
        EXPECT_EQ(o.success, c.code == 0);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.hasItem, c.code == 0);
    }
}

// What the item reads and which code and message decide, for sealed answers
// (the opened object, whose own code is the verdict when it names one) and
// plain ones (the whole answer, decided by its top-level code alone). A
// refusal runs the refusal hook and keeps its code even when its data opens.
TEST_F(Framework, AnswerFormsDecideCodeMessageAndItem) {
    Recorder rec;
    const int parse = MivuCore::Error::MivuErrorBase::ERROR_PARSE_JSON;
    const int empty = MivuCore::Error::MivuErrorBase::ERROR_INVALID_RESPONSE_DATA;
    struct Case {
        const char* prefix;
        bool encrypted;
        std::string body;
        int code;
        const char* message;
        const char* item; // null: no item
        bool errorData;
    };
    const Case cases[] = {
        {"/s-nojson", true, sealedAnswer("\"error_code\":0,", "hello"), parse, "", nullptr, false},
        {"/s-nodata", true, "{\"error_code\":0,\"error_message\":\"m\",\"data\":\"\"}", empty, "m", nullptr,
         false},
        {"/s-nomember", true, "{\"error_code\":0,\"error_message\":\"m\"}", parse, "m", nullptr, false},
        {"/s-array", true, sealedAnswer("\"error_code\":0,", "[1]"), parse, "", nullptr, false},
        {"/s-innerok", true,
         sealedAnswer("\"error_code\":0,\"error_message\":\"out\",",
                      "{\"error_code\":0,\"error_message\":\"in\",\"echo\":\"hi\"}"),
         0, "in", "hi", false},
        {"/s-nocode", true, sealedAnswer("\"error_code\":0,\"error_message\":\"out\",", "{\"echo\":\"hi\"}"),
         0, "out", "hi", false},
        {"/s-refused", true,
         sealedAnswer("\"error_code\":5,\"error_message\":\"no\",", "{\"error_code\":0,\"echo\":\"hi\"}"), 5,
         "no", nullptr, true},
        {"/p-ok", false, "{\"error_code\":0,\"error_message\":\"m\",\"echo\":\"hi\"}", 0, "m", "hi", false},
        {"/p-nested", false, "{\"error_code\":\"0\",\"data\":{\"error_code\":7},\"echo\":\"hi\"}", 0, "",
         "hi", false},
        {"/p-refused", false, "{\"error_code\":9,\"error_message\":\"no\",\"echo\":\"hi\"}", 9, "no", nullptr,
         true},
        {"/p-word", false, "{\"error_code\":\"abc\",\"echo\":\"hi\"}", parse, "", nullptr, false},
        {"/p-wide", false, "{\"error_code\":-2147483649,\"echo\":\"hi\"}", parse, "", nullptr, false},
        {"/p-sealed", false, sealedAnswer("\"error_code\":0,", "{\"echo\":\"hi\"}"), 0, "", "", false},
        {"/p-junk", false, "<html>", parse, "", nullptr, false},
    };
    for (const Case& c : cases)
        cannedAnswer(std::string(c.prefix) + "/api/message/sms", {200, c.body});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        auto errorData = std::make_shared<std::atomic<bool>>(false);
        const Outcome o = sendCanned(c.prefix, rec, [&](Get& r) {
            r.setEncrypted(c.encrypted);
            r.onErrorData = [errorData, &c](const QByteArray& body) {
                *errorData = body.toStdString() == c.body;
            };
        });
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.success, c.code == 0);
        EXPECT_EQ(o.message, QString::fromLatin1(c.message));
        EXPECT_EQ(o.hasItem, c.item != nullptr);
        EXPECT_EQ(o.item, QString::fromLatin1(c.item ? c.item : ""));
        EXPECT_EQ(errorData->load(), c.errorData);
    }
}

namespace {
// A front end's request that decides codes itself: a missing item counts as
// done, every other code as the framework reads it.
class MissingItemIsDone : public Get {
public:
    using Get::Get;

protected:
    int parseErrorCode(const rapidjson::Value& value) override {
        const int code = Get::parseErrorCode(value);
        return code == MivuCore::Error::MivuErrorBase::ERROR_ITEM_NOT_FOUND ? 0 : code;
    }
};
} // namespace

// The framework asks the request's parseErrorCode for the answer's code and
// for the opened object's, and the override's verdict stands: a refusal it
// accepts reads the data and makes the item, one it keeps runs the refusal hook.
TEST_F(Framework, OverriddenErrorCodeDecides) {
    Recorder rec;
    const int missing = MivuCore::Error::MivuErrorBase::ERROR_ITEM_NOT_FOUND;
    struct Case {
        const char* prefix;
        std::string body;
        int plainCode;      // as ApiRequest reads it
        int overriddenCode; // as MissingItemIsDone decides
        bool plainRefused;  // the plain read runs the refusal hook (the override accepts every such answer)
    };
    const Case cases[] = {
        {"/o-outer", sealedAnswer("\"error_code\":1001,\"error_message\":\"gone\",", "{\"echo\":\"hi\"}"), missing,
         0, true},
        {"/o-inner", sealedAnswer("\"error_code\":0,", "{\"error_code\":1001,\"echo\":\"hi\"}"), missing, 0,
         false},
        {"/o-other", sealedAnswer("\"error_code\":0,", "{\"error_code\":5,\"echo\":\"hi\"}"), 5, 5, false},
        {"/o-empty", "{\"error_code\":1001,\"data\":\"\"}", missing,
         MivuCore::Error::MivuErrorBase::ERROR_INVALID_RESPONSE_DATA, true},
    };
    for (const Case& c : cases)
        cannedAnswer(std::string(c.prefix) + "/api/message/sms", {200, c.body});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        for (const bool overridden : {false, true}) {
            SCOPED_TRACE(overridden ? "overridden" : "plain");
            const int code = overridden ? c.overriddenCode : c.plainCode;
            auto errorData = std::make_shared<std::atomic<bool>>(false);
            const auto setUp = [errorData](Get& r) { r.onErrorData = [errorData](const QByteArray&) { *errorData = true; }; };
            const Outcome o = overridden ? sendCanned<MissingItemIsDone>(c.prefix, rec, setUp)
                                         : sendCanned(c.prefix, rec, setUp);
            EXPECT_EQ(o.code, code);
            EXPECT_EQ(o.success, code == 0);
            EXPECT_EQ(o.item, QString::fromLatin1(code == 0 ? "hi" : ""));
            EXPECT_EQ(errorData->load(), !overridden && c.plainRefused);
        }
    }
}

TEST_F(Framework, MultipartCompletesAtOnceAndKeptRequestsRunAgain) {
    Recorder rec;
    service().clearRequests();
    auto* m = new Multipart(baseUrl(), kSmsType, {{"a", "1"}});
    m->setListener(&rec);
    const Outcome o = send(m, rec);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(MivuCore::Error::MivuErrorBase::ERROR_INVALID_SUBMIT_DATA, o.code);
    EXPECT_TRUE(service().requests().empty());

    // autoDelete false: the request survives and is handled again on its connection.
    auto* kept = new Get(lenientBaseUrl(), kSmsType, {});
    kept->setListener(&rec);
    kept->setAutoDelete(false);
    EXPECT_TRUE(send(kept, rec).success);
    EXPECT_EQ(lenientBaseUrl() + "/api/message/sms?", kept->BuildUrl());
    kept->Handle(nullptr);
    EXPECT_TRUE(rec.waitFor(3));
    EXPECT_TRUE(rec.outcomes().back().success);
    kept->deleteLater();
}

TEST_F(Framework, EmptySessionSendsNoCookie) {
    Recorder rec;
    const QString base = lenientBaseUrl(); // the services set the session when first made
    Core::instance()->setSession(QString());
    auto* r = new Get(base, kSmsType, {});
    r->setListener(&rec);
    const Outcome o = send(r, rec);
    Core::instance()->setSession(QString::fromLatin1(kSession));
    EXPECT_FALSE(o.success);
    EXPECT_EQ(fakeservice::FakeService::kSessionInvalid, o.code);
    EXPECT_EQ("", lastRequest(lenientService()).header("Cookie"));
}

// Without a request key the data is not sealed (a cipher under an empty key
// is as good as plain text): the body carries no "params".
TEST_F(Framework, PostWithoutRequestKeySendsNoData) {
    Recorder rec;
    const QString base = lenientBaseUrl(); // the services set the key when first made
    Core::instance()->setEncryptKey(QString());
    auto* r = new Post(base, kSmsType, {{"lang", "vi"}}, QStringLiteral("{\"to\":42}"));
    r->setListener(&rec);
    send(r, rec);
    Core::instance()->setEncryptKey(QString::fromLatin1(kRequestKey));
    const auto pairs = formPairs(lastRequest(lenientService()).body);
    ASSERT_EQ(2u, pairs.size());
    EXPECT_EQ("lang", pairs[0].first);
    EXPECT_EQ("signkey", pairs[1].first);
}

TEST_F(Framework, LongPollRepeatsUntilItsLimit) {
    fakeservice::Script fail;
    fail.status = 500;
    struct Case {
        const char* name;
        int failures; // leading failing exchanges (-1: all)
        bool stopOnSuccess;
        int maxTry;
        int sends, failed;
        bool hasRetry;
    } cases[] = {
        {"all fail", -1, true, 3, 3, 3, false},
        {"second succeeds", 1, true, 3, 2, 1, true},
        {"every completion repeats", 0, false, 3, 3, 0, false},
        {"one try at most", -1, true, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lenientService().clearRequests();
        fail.times = c.failures;
        if (c.failures != 0)
            lenientService().script("/api/message/sms", fail);
        Recorder rec;
        auto* lp = new ApiRequestLP(0, c.maxTry, false);
        lp->SetBaseUrl(lenientBaseUrl());
        lp->SetRequestType(kSmsType);
        lp->SetStopOnSuccess(c.stopOnSuccess);
        lp->SetResponseListener(&rec);
        std::atomic<int> started{0};
        QObject::connect(lp, &ApiRequestLP::SigRequestStarted, lp, [&] { ++started; }, Qt::DirectConnection);
        lp->Start();
        ASSERT_TRUE(rec.waitFor(size_t(c.sends)));
        QThread::msleep(400); // a further try would have been sent by now
        const auto all = rec.outcomes();
        EXPECT_EQ(size_t(c.sends), all.size());
        EXPECT_EQ(c.failed, int(std::count_if(all.begin(), all.end(), [](const Outcome& o) { return !o.success; })));
        EXPECT_EQ(size_t(c.sends), lenientService().requests().size());
        EXPECT_EQ(c.hasRetry, lp->HasRetry());
        EXPECT_EQ(1, started.load());
        lenientService().clearScript("/api/message/sms");
        lp->deleteLater(); // on its own thread, which may still be in a completion
    }
}

TEST_F(Framework, LongPollStopsInThePauseAndStartsAgain) {
    fakeservice::Script fail;
    fail.status = 500;
    lenientService().script("/api/message/sms", fail);
    lenientService().clearRequests();
    Recorder rec;
    auto* lp = new ApiRequestLP(0, 5, false);
    lp->SetBaseUrl(lenientBaseUrl());
    lp->SetRequestType(kSmsType);
    lp->SetResponseListener(&rec);
    lp->Start();
    ASSERT_TRUE(rec.waitFor(1));
    lp->Stop(); // within the 200 ms pause
    QThread::msleep(500);
    EXPECT_EQ(1u, lenientService().requests().size());
    EXPECT_TRUE(lp->HasRetry());

    lenientService().clearScript("/api/message/sms");
    lp->Start(); // a new cycle from try 1 on the same connection
    ASSERT_TRUE(rec.waitFor(2));
    EXPECT_TRUE(rec.outcomes().back().success);
    EXPECT_EQ(1, lp->tryCount());
    lp->deleteLater();
}
