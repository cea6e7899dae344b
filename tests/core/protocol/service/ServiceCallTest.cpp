// callService against the fake service: success, service error, data that
// does not open, answers that are not the service's, transport failures; the
// borrowed request object goes back to the pool on every path. Calls sent
// together: each result as one call alone gives it, retries by round, kept
// connections, the exit. An upload's sent bytes reach its own request.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "Logger/Logger.h"
#include "cachemodel/MivuEvent.h"

#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/UploadForm.h"
#include "fakeservice/FakeService.h"
#include "support/ServiceHarness.h"

using namespace testsupport;

namespace {

// Pooled objects lent and not given back (none once every lease ended;
// objects given back while the program exits are not counted).
int leasesOut() { return MvProtocolPool::instance()->lentCount(); }

TEST(ServiceCall, AnswersAndTheirResults) {
    Services& s = services();
    s.https->api(ApiPath::FRIEND_PROFILE_GET.toStdString(), [](const fakeservice::ApiCall& call) {
        if (call.params == "{\"uid\":\"7\"}")
            return fakeservice::ApiAnswer{0, "", "{\"name\":\"Lan\",\"uid\":\"7\"}"};
        if (call.params.empty())
            return fakeservice::ApiAnswer{0, "", ""};
        return fakeservice::ApiAnswer{-5, "no such user", ""};
    });
    s.https->file("/static/page", "<html>not an answer</html>");

    struct Case {
        const char* name;
        QString path;
        QString params;
        QString key;     // the request key the caller opens data with
        int script;      // scripted HTTP status; 0: none
        int transport;
        int errorCode;
        QString data;
    };
    const QString key = QString::fromLatin1(kCipherKey);
    const QString profile = ApiPath::FRIEND_PROFILE_GET;
    const Case cases[] = {
        {"success", profile, "{\"uid\":\"7\"}", key, 0, 200, 0, "{\"name\":\"Lan\",\"uid\":\"7\"}"},
        {"success without data", profile, "", key, 0, 200, 0, ""},
        {"service error", profile, "{\"uid\":\"8\"}", key, 0, 200, -5, ""},
        {"data does not open", profile, "{\"uid\":\"7\"}", "other-key", 0, 200, ServiceResult::kUndecryptable, ""},
        {"not an answer", "/static/page", "", key, 0, 200, ServiceResult::kNoAnswer, ""},
        {"HTTP failure", profile, "{\"uid\":\"7\"}", key, 503, 503, ServiceResult::kNoAnswer, ""},
    };
    for (const Case& c : cases) {
        if (c.script)
            s.https->script(profile.toStdString(), fakeservice::Script{c.script});
        ServiceRequest req = ServiceRequest::api(httpsBase(), c.path, c.params, key);
        req.maxTries = 0;
        const ServiceResult r = callService(req, c.key);
        EXPECT_EQ(r.transport, c.transport) << c.name;
        EXPECT_EQ(r.errorCode, c.errorCode) << c.name;
        EXPECT_EQ(r.ok(), c.transport == 200 && c.errorCode == 0) << c.name;
        EXPECT_EQ(r.data, c.data) << c.name;
        EXPECT_EQ(leasesOut(), 0) << c.name << ": the lease was not returned";
        s.https->clearScript(profile.toStdString());
    }

    // The parsed document and the service's message.
    ServiceRequest req = ServiceRequest::api(httpsBase(), profile, "{\"uid\":\"7\"}", key);
    ServiceResult r = callService(req, key);
    ASSERT_TRUE(r.json.IsObject());
    EXPECT_STREQ(r.json["name"].GetString(), "Lan");
    r = callService(ServiceRequest::api(httpsBase(), profile, "{\"uid\":\"8\"}", key), key);
    EXPECT_EQ(r.errorMessage, QStringLiteral("no such user"));
}

// Lines of the in-memory log that start a failure line of request `id`.
std::vector<std::string> failureLines(int id) {
    std::vector<std::string> out;
    const std::string mark = "[Error-" + std::to_string(id) + "] ";
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
        if (line.find(mark) != std::string::npos)
            out.push_back(line);
    return out;
}

// Request `id` wrote no failure line (`code` null), or exactly one naming
// itself, the API index and `code`.
void expectFailureLine(int id, int index, const int* code) {
    const std::vector<std::string> lines = failureLines(id);
    if (!code) {
        EXPECT_TRUE(lines.empty());
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[Error-" + std::to_string(id) + "] [" + std::to_string(index) + "] Error " +
                            std::to_string(*code)),
              std::string::npos)
        << lines[0];
}

int countViewEvents(int code) {
    QList<MivuEvent*> all;
    MivuViewEvent::instance()->GetAllEvent(&all);
    int n = 0;
    for (MivuEvent* e : all) {
        n += e->getCommand() == code;
        delete e;
    }
    return n;
}

// Every outcome class, the shared service codes among them: one failure line
// naming the request's own id and code, and the session ended once on 600.
TEST(ServiceCall, OutcomeOfEachKindOfAnswer) {
    Services& s = services();
    const std::string path = ApiPath::FRIEND_PROFILE_GET.toStdString();
    s.https->api(path, [](const fakeservice::ApiCall& call) {
        const int code = std::stoi(call.params.empty() ? "0" : call.params);
        return fakeservice::ApiAnswer{code, code ? "refused" : "", code ? "" : "{\"uid\":\"7\"}"};
    });
    const QString key = QString::fromLatin1(kCipherKey);
    const int index = ApiCommandTable::indexForPath(ApiPath::FRIEND_PROFILE_GET);
    countViewEvents(ViewEvent::KickedOut);

    struct Case {
        const char* name;
        QString params;          // the error code the fake answers with
        fakeservice::Script script;
        bool noConnection;
        QString requestKey;      // the key the parameters are sealed with
        ServiceOutcome outcome;
        SharedCode shared;
        int code;                // in the failure line
    };
    fakeservice::Script none, notJson, sealedWrong, down;
    notJson.garbage = fakeservice::Garbage::NotJson;
    sealedWrong.garbage = fakeservice::Garbage::Undecryptable;
    down.status = 503;
    const Case cases[] = {
        {"ok", "0", none, false, key, ServiceOutcome::Ok, SharedCode::None, 0},
        {"session ended", "600", none, false, key, ServiceOutcome::SessionEnded, SharedCode::SessionEnded, 600},
        {"forbidden", "403", none, false, key, ServiceOutcome::Refused, SharedCode::Forbidden, 403},
        {"server notice, first", "119", none, false, key, ServiceOutcome::Refused, SharedCode::ServerNotice, 119},
        {"server notice, last", "130", none, false, key, ServiceOutcome::Refused, SharedCode::ServerNotice, 130},
        {"upload notice, first", "205", none, false, key, ServiceOutcome::Refused, SharedCode::UploadNotice, 205},
        {"upload notice, last", "206", none, false, key, ServiceOutcome::Refused, SharedCode::UploadNotice, 206},
        {"session invalid", "-101", none, false, key, ServiceOutcome::Refused, SharedCode::SessionRejected, -101},
        {"parameters invalid", "-103", none, false, key, ServiceOutcome::Refused, SharedCode::SessionRejected, -103},
        {"the task's own code", "131", none, false, key, ServiceOutcome::Refused, SharedCode::None, 131},
        {"not JSON", "0", notJson, false, key, ServiceOutcome::Unreadable, SharedCode::None, ServiceResult::kNoAnswer},
        {"data does not open", "0", sealedWrong, false, key, ServiceOutcome::Unreadable, SharedCode::None,
         ServiceResult::kUndecryptable},
        {"HTTP error", "0", down, false, key, ServiceOutcome::RetryLater, SharedCode::None, 503},
        {"no connection", "0", none, true, key, ServiceOutcome::NoConnection, SharedCode::None, 7},
        {"sealing failed", "0", none, false, QString(), ServiceOutcome::NotSent, SharedCode::None, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.https->clearScript(path);
        if (c.script.status || c.script.garbage != fakeservice::Garbage::None)
            s.https->script(path, c.script);
        s.https->clearRequests();
        const QString base = c.noConnection ? QStringLiteral("http://127.0.0.1:1") : httpsBase();
        ServiceRequest req = ServiceRequest::api(base, ApiPath::FRIEND_PROFILE_GET, c.params, c.requestKey);
        req.maxTries = 0;
        const ServiceResult r = callService(req, key);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.shared, c.shared);
        EXPECT_EQ(r.ok(), c.outcome == ServiceOutcome::Ok);
        EXPECT_GT(r.requestId, 0);
        expectFailureLine(r.requestId, index, c.outcome == ServiceOutcome::Ok ? nullptr : &c.code);
        if (c.outcome == ServiceOutcome::Ok) {
            EXPECT_EQ(r.json["uid"].GetString(), std::string("7"));
        }
        EXPECT_EQ(countViewEvents(ViewEvent::KickedOut), c.outcome == ServiceOutcome::SessionEnded ? 1 : 0) << "kick-out";
        if (c.outcome == ServiceOutcome::NotSent) {
            EXPECT_TRUE(s.https->requests().empty()) << "sent without its parameters";
        }
        EXPECT_EQ(leasesOut(), 0) << "the lease was not returned";
    }
    s.https->clearScript(path);
}

// The opened data's own envelope is read once by the call, the same for every
// request: its code (a number or the text of one), message and data, the
// shared codes of that code (a 600 inside signs the user out once), and, for
// a request whose verdict it is, the failure line of its refusal.
TEST(ServiceCall, TheOpenedDataOwnEnvelope) {
    Services& s = services();
    const std::string path = ApiPath::FRIEND_PROFILE_GET.toStdString();
    s.https->api(path, [](const fakeservice::ApiCall& call) { return fakeservice::ApiAnswer{0, "", call.params}; });
    const QString key = QString::fromLatin1(kCipherKey);
    const int index = ApiCommandTable::indexForPath(ApiPath::FRIEND_PROFILE_GET);
    countViewEvents(ViewEvent::KickedOut);
    struct Case {
        const char* opened; // the opened data the fake answers with
        int innerCode;
        const char* innerMessage;
        SharedCode shared;
        bool dataIsObject;
        int kickOuts;
        int loggedCode;     // in the failure line of an envelope request; 0: none
    };
    constexpr int none = ServiceResult::kNoInnerCode;
    const Case cases[] = {
        {R"({"error_code":0,"error_message":"","data":{"uid":"7"}})", 0, "", SharedCode::None, true, 0, 0},
        {R"({"error_code":600,"error_message":"x","data":""})", 600, "x", SharedCode::SessionEnded, false, 1, 600},
        {R"({"error_code":"600","error_message":"x"})", 600, "x", SharedCode::SessionEnded, false, 1, 600},
        {R"({"error_code":403,"data":{}})", 403, "", SharedCode::Forbidden, true, 0, 403},
        {R"({"error_code":212,"error_message":"too late"})", 212, "too late", SharedCode::None, false, 0, 212},
        {R"({"error_message":"no code","data":{"error_code":5}})", none, "no code", SharedCode::None, true, 0, -4},
        {R"([{"error_code":0}])", none, "", SharedCode::None, false, 0, -4},
        {R"({"error_code":{"n":0}})", none, "", SharedCode::None, false, 0, -4},
        {R"({"error_code":"5.5"})", none, "", SharedCode::None, false, 0, -4},
    };
    for (const bool envelope : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.opened) + (envelope ? " (envelope request)" : ""));
            ServiceRequest req = ServiceRequest::api(httpsBase(), ApiPath::FRIEND_PROFILE_GET, c.opened, key);
            req.maxTries = 0;
            req.innerEnvelope = envelope;
            req.innerMissingCode = -4;
            const ServiceResult r = callService(req, key);
            EXPECT_EQ(r.outcome, ServiceOutcome::Ok);
            EXPECT_EQ(r.innerCode, c.innerCode);
            EXPECT_EQ(r.innerMessage, QString::fromUtf8(c.innerMessage));
            EXPECT_EQ(r.innerShared, c.shared);
            EXPECT_EQ(r.accepted(), c.innerCode == 0);
            EXPECT_EQ(r.innerData().IsObject(), c.dataIsObject);
            EXPECT_EQ(countViewEvents(ViewEvent::KickedOut), c.kickOuts);
            expectFailureLine(r.requestId, index, envelope && c.loggedCode != 0 ? &c.loggedCode : nullptr);
        }
    }
    s.https->clearScript(path);
}

// Opened data without a code of its own is refused, with the request's code
// in the one failure line, for the data the request names: any that is not
// empty, also none at all, only a JSON document, only what is no JSON
// document, or never.
TEST(ServiceCall, OpenedDataWithoutACode) {
    Services& s = services();
    const std::string path = ApiPath::FRIEND_PROFILE_GET.toStdString();
    s.https->api(path, [](const fakeservice::ApiCall& call) { return fakeservice::ApiAnswer{0, "", call.params}; });
    const QString key = QString::fromLatin1(kCipherKey);
    const int index = ApiCommandTable::indexForPath(ApiPath::FRIEND_PROFILE_GET);
    const char* const opened[] = {"", "not json", R"({"data":{}})", R"({"error_code":3})"};
    struct Case {
        InnerMissing missing;
        int logged[4]; // per opened data above: the code of the line; 0: none
    };
    const Case cases[] = {
        {InnerMissing::Opened, {0, -4, -4, 3}},
        {InnerMissing::Always, {-4, -4, -4, 3}},
        {InnerMissing::Document, {0, 0, -4, 3}},
        {InnerMissing::NoDocument, {0, -4, 0, 3}},
        {InnerMissing::Never, {0, 0, 0, 3}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::to_string(int(c.missing)) + ": " + opened[i]);
            ServiceRequest req = ServiceRequest::api(httpsBase(), ApiPath::FRIEND_PROFILE_GET, opened[i], key);
            req.maxTries = 0;
            req.innerEnvelope = true;
            req.innerMissingCode = -4;
            req.innerMissing = c.missing;
            const ServiceResult r = callService(req, key);
            ASSERT_EQ(r.outcome, ServiceOutcome::Ok);
            EXPECT_EQ(r.data.isEmpty(), i == 0);
            expectFailureLine(r.requestId, index, c.logged[i] ? &c.logged[i] : nullptr);
        }
    }
    s.https->clearScript(path);
}

// Answers read from fixed bodies: a whole document walked for its last code at
// any depth, and an answer naming its data before its code.
TEST(ServiceCall, FixedBodies) {
    Services& s = services();
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* name;
        std::string body;
        AnswerForm form;
        int errorCode;
        bool json;
        bool dataBeforeCode;
    };
    const Case cases[] = {
        {"walked, code at any depth", R"({"error_code":1,"data":[{"x":{"error_code":"77"}}]})",
         AnswerForm::Walked, 77, true, false},
        {"walked, the last code", R"({"error_code":3,"data":{"error_code":4}})", AnswerForm::Walked, 4, true,
         false},
        {"walked, nested before its name", R"({"data":{"error_code":4},"error_code":3})", AnswerForm::Walked,
         3, true, false},
        {"walked, no code", R"({"data":{}})", AnswerForm::Walked, ServiceResult::kNoAnswer, true, false},
        {"walked, an array", "[1,2]", AnswerForm::Walked, ServiceResult::kNoAnswer, false, false},
        {"walked, blank", " ", AnswerForm::Walked, ServiceResult::kNoAnswer, false, false},
        {"walked, not JSON", "<html/>", AnswerForm::Walked, ServiceResult::kNoAnswer, false, false},
        {"walked, nested too deep", "{\"error_code\":3,\"data\":" + deep + "}", AnswerForm::Walked,
         ServiceResult::kNoAnswer, false, false},
        {"whole, its own code", R"({"error_code":0,"data":{"error_code":4}})", AnswerForm::Whole, 0, true,
         false},
        {"data before code", R"({"data":"","error_code":0})", AnswerForm::Sealed, 0, false, true},
        {"code before data", R"({"error_code":0,"data":""})", AnswerForm::Sealed, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.https->file("/static/fixed", c.body);
        ServiceRequest req = ServiceRequest::raw(httpsBase() + "/static/fixed", ApiPath::FRIEND_PROFILE_GET, false);
        req.maxTries = 0;
        req.answer = c.form;
        const ServiceResult r = callService(req, QString::fromLatin1(kCipherKey));
        EXPECT_EQ(r.transport, 200);
        EXPECT_EQ(r.outcome, ServiceOutcome::Ok);
        EXPECT_EQ(r.errorCode, c.errorCode);
        EXPECT_EQ(r.json.IsObject(), c.json);
        EXPECT_EQ(r.dataBeforeCode, c.dataBeforeCode);
    }
}

// Retry waits follow the request's policy and end at once when the program exits.
TEST(ServiceCall, RetryWaitsArePolicyAndEndAtExit) {
    ServiceRequest req;
    req.url = QStringLiteral("http://127.0.0.1:1/api/message/sms") + buildCommonQuery(QString());
    req.path = ApiPath::MESSAGE_SMS;
    req.maxTries = 2;
    req.retry.networkWaitMs = 50;
    QElapsedTimer t;
    t.start();
    ServiceResult r = callService(req, QString::fromLatin1(kCipherKey));
    EXPECT_EQ(r.outcome, ServiceOutcome::NoConnection);
    EXPECT_LT(t.elapsed(), 1000) << "waited the transport's default instead of the request's own";

    // A long wait is ended by the exit. (The shared object: a pooled one
    // given back while exiting stays lent.)
    req.retry.networkWaitMs = 60000;
    req.shared = true;
    MvProtocolConfig* config = MvProtocolConfig::instance();
    std::thread exiting([config] {
        QThread::msleep(200);
        config->setExiting(true);
    });
    t.restart();
    r = callService(req, QString::fromLatin1(kCipherKey));
    exiting.join();
    config->setExiting(false);
    EXPECT_EQ(r.outcome, ServiceOutcome::NoConnection);
    EXPECT_LT(t.elapsed(), 10000);
}

// A plain answer: `data` is JSON as it stands, read without the request key.
TEST(ServiceCall, PlainAnswerIsReadWithoutOpening) {
    Services& s = services();
    s.https->api(ApiPath::LOGIN_QUOTES.toStdString(), [](const fakeservice::ApiCall&) {
        return fakeservice::ApiAnswer{0, "", "{\"quote\":\"q\",\"n\":[1,2]}", true};
    });
    ServiceRequest req = ServiceRequest::api(httpsBase(), ApiPath::LOGIN_QUOTES, QString(), QString());
    req.answer = AnswerForm::Plain;
    const ServiceResult r = callService(req, QString());
    ASSERT_EQ(r.outcome, ServiceOutcome::Ok);
    EXPECT_EQ(r.data, QStringLiteral("{\"quote\":\"q\",\"n\":[1,2]}"));
    ASSERT_TRUE(r.json.IsObject());
    EXPECT_EQ(jsonText(r.json["quote"]), QStringLiteral("q"));
}

// Bodies read alone: a refusal keeps its own code whatever its data, a
// long poll's answer is sealed or plain by its own flag, and a member of the
// answer itself that the caller asks for ("translate") is kept as text.
TEST(ServiceCall, AnswerBodiesReadAlone) {
    const QString key = QString::fromLatin1(kCipherKey);
    const std::string sealedInner = fakeservice::jsonText(fakeservice::seal(kCipherKey, R"({"error_code":-109})"));
    struct Case {
        const char* name;
        std::string body;
        AnswerForm form;
        int errorCode;
        int innerCode;
        bool plain;
        const char* translate = nullptr; // the kept "translate"; null: none kept
    };
    const Case cases[] = {
        {"refusal whose data does not open", R"({"error_code":212,"error_message":"x","data":"!!"})",
         AnswerForm::Sealed, 212, ServiceResult::kNoInnerCode, false},
        {"success whose data does not open", R"({"error_code":0,"data":"!!"})", AnswerForm::Sealed,
         ServiceResult::kUndecryptable, ServiceResult::kNoInnerCode, false},
        {"flag absent: sealed", R"({"error_code":0,"data":)" + sealedInner + "}", AnswerForm::Flagged, 0, -109, false},
        {"flag as text: plain", R"({"error_code":0,"flag":"1","data":"{\"error_code\":\"5\"}"})",
         AnswerForm::Flagged, 0, 5, true},
        {"flag 0: sealed", R"({"error_code":0,"flag":0,"data":"{\"error_code\":5}"})", AnswerForm::Flagged,
         ServiceResult::kUndecryptable, ServiceResult::kNoInnerCode, false},
        {"a member beside the code", R"({"error_code":212,"translate":"cat","data":"!!"})", AnswerForm::Sealed, 212,
         ServiceResult::kNoInnerCode, false, "cat"},
        {"a number beside the code", R"({"error_code":212,"translate":7})", AnswerForm::Sealed, 212,
         ServiceResult::kNoInnerCode, false, "7"},
        {"only the answer's own member", R"({"error_code":212,"x":{"translate":"dog"},"data":{"translate":"y"}})",
         AnswerForm::Sealed, 212, ServiceResult::kNoInnerCode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceResult r;
        readServiceAnswer(QByteArray::fromStdString(c.body), key, r, c.form, false, {QByteArray("translate")});
        EXPECT_EQ(r.errorCode, c.errorCode);
        EXPECT_EQ(r.innerCode, c.innerCode);
        EXPECT_EQ(r.plainData, c.plain);
        EXPECT_EQ(r.outer.contains("translate"), c.translate != nullptr);
        EXPECT_EQ(r.outer.value("translate"), QString::fromUtf8(c.translate));
    }
}

// One rule for a code wherever it stands: the answer's own (also of an answer
// read whole), the opened data's, and the last one of a walked document. A value that is no code
// leaves the answer without one: never a success, never a made-up refusal.
TEST(ServiceCall, CodesByOneRule) {
    const std::optional<int> none;
    const struct {
        const char* value;
        std::optional<int> code;
    } cases[] = {
        {"0", 0},          {"17", 17},          {"\"17\"", 17},        {"\"-5\"", -5},
        {"-2147483648", INT32_MIN},             {"2147483647", INT32_MAX},
        {"true", none},    {"false", none},     {"5.5", none},         {"\"5.5\"", none},
        {"\"abc\"", none}, {"\"\"", none},      {"\" 17\"", none},     {"\"+17\"", none},
        {"null", none},    {"{}", none},        {"[]", none},          {"1e1", none},
        {"2147483648", none},                   {"-2147483649", none}, {"\"2147483648\"", none},
        {"\"00000000017\"", 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string value = c.value;
        rapidjson::Document doc;
        doc.Parse(value.c_str());
        ASSERT_FALSE(doc.HasParseError());
        EXPECT_EQ(readCode(doc), c.code);

        ServiceResult outer;
        readServiceAnswer(QByteArray::fromStdString(R"({"error_code":)" + value + "}"), QString(), outer);
        EXPECT_EQ(outer.errorCode, c.code.value_or(ServiceResult::kNoAnswer));

        ServiceResult inner;
        readServiceAnswer(QByteArray::fromStdString(R"({"error_code":0,"data":{"error_code":)" + value + "}}"),
                          QString(), inner, AnswerForm::Plain);
        EXPECT_EQ(inner.innerCode, c.code.value_or(ServiceResult::kNoInnerCode));
        EXPECT_EQ(inner.innerCodeUnreadable, !c.code);

        // Read whole: the answer's own code alone decides, not one nested in its data.
        ServiceResult whole;
        readServiceAnswer(
            QByteArray::fromStdString(R"({"error_code":)" + value + R"(,"data":{"error_code":0}})"),
            QString(), whole, AnswerForm::Whole);
        EXPECT_EQ(whole.errorCode, c.code.value_or(ServiceResult::kNoAnswer));

        // Walked: an earlier success does not outweigh a later odd code.
        ServiceResult walked;
        readServiceAnswer(QByteArray::fromStdString(R"({"error_code":0,"data":{"error_code":)" + value + "}}"),
                          QString(), walked, AnswerForm::Walked);
        EXPECT_EQ(walked.errorCode, c.code.value_or(ServiceResult::kNoAnswer));
    }
}

TEST(ServiceCall, TransportFailureAndSharedLease) {
    Services& s = services();
    (void)s;
    // Nothing listens on port 1 of 127.0.0.1: the connection is refused.
    ServiceRequest req;
    req.url = QStringLiteral("http://127.0.0.1:1/api/message/sms") + buildCommonQuery(QString());
    req.path = ApiPath::MESSAGE_SMS;
    req.maxTries = 0;
    ServiceResult r = callService(req, QString::fromLatin1(kCipherKey));
    EXPECT_EQ(r.transport, 7);
    EXPECT_EQ(r.errorCode, ServiceResult::kNoAnswer);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(leasesOut(), 0);

    // The shared object is lent and given back as shared: still entry 0, reset.
    req = ServiceRequest::api(httpsBase(), ApiPath::MESSAGE_SMS, QString(), QString::fromLatin1(kCipherKey));
    req.shared = true;
    r = callService(req, QString::fromLatin1(kCipherKey));
    EXPECT_TRUE(r.ok());
    MvProtocol* shared = MvProtocolPool::instance()->acquire(true);
    EXPECT_EQ(shared->index(), 0);
    EXPECT_TRUE(shared->url().isEmpty());
    MvProtocolPool::instance()->release(shared, true);
    EXPECT_EQ(leasesOut(), 0);
}

TEST(ServiceCall, CallsOfOneQueueShareOneConnection) {
    Services& s = services();
    for (auto* svc : {s.http.get(), s.https.get()}) {
        svc->clearRequests();
        const QString base = QString::fromStdString(svc->baseUrl());
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(callService(ServiceRequest::api(base, ApiPath::MESSAGE_SMS, "{\"to\":7}",
                                                        QString::fromLatin1(kCipherKey)),
                                    QString::fromLatin1(kCipherKey)).ok());
        EXPECT_EQ(svc->requests().size(), 5u);
        EXPECT_EQ(svc->connectionCount(), 1) << svc->baseUrl();
    }
}

// Calls sent together give, in order, what each gives alone: its outcome, its
// failure line, its lease back; a later batch reuses the connections.
TEST(ServiceCall, CallsSentTogether) {
    Services& s = services();
    s.https->api(ApiPath::FRIEND_PROFILE_GET.toStdString(), [](const fakeservice::ApiCall& call) {
        if (call.params == "{\"uid\":\"8\"}")
            return fakeservice::ApiAnswer{-5, "no such user", ""};
        return fakeservice::ApiAnswer{0, "", "{\"uid\":\"7\"}"};
    });
    const QString key = QString::fromLatin1(kCipherKey);
    const QString profile = ApiPath::FRIEND_PROFILE_GET;
    struct Case {
        const char* name;
        QString base;
        QString params;
        QString sealKey;
        ServiceOutcome outcome;
        int transport;
    };
    const Case cases[] = {
        {"answered", httpsBase(), "{\"uid\":\"7\"}", key, ServiceOutcome::Ok, 200},
        {"refused", httpsBase(), "{\"uid\":\"8\"}", key, ServiceOutcome::Refused, 200},
        {"not sealed: not sent", httpsBase(), "{\"uid\":\"7\"}", QString(), ServiceOutcome::NotSent, -1},
        {"no connection", "http://127.0.0.1:1", "{\"uid\":\"7\"}", key, ServiceOutcome::NoConnection, 7},
        {"answered again", httpsBase(), "{\"uid\":\"7\"}", key, ServiceOutcome::Ok, 200},
    };
    std::vector<ServiceRequest> requests;
    for (const Case& c : cases) {
        requests.push_back(ServiceRequest::api(c.base, profile, c.params, c.sealKey));
        requests.back().maxTries = 0;
    }
    s.https->clearRequests();
    const std::vector<ServiceResult> results = callServiceTogether(requests, key);
    ASSERT_EQ(results.size(), std::size(cases));
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i].outcome, cases[i].outcome);
        EXPECT_EQ(results[i].transport, cases[i].transport);
        EXPECT_EQ(failureLines(results[i].requestId).size(), cases[i].outcome == ServiceOutcome::Ok ? 0u : 1u);
    }
    EXPECT_EQ(jsonText(results[0].json["uid"]), QStringLiteral("7"));
    EXPECT_EQ(results[1].errorCode, -5);
    EXPECT_EQ(results[1].errorMessage, QStringLiteral("no such user"));
    EXPECT_EQ(s.https->requests().size(), 3u);
    EXPECT_EQ(leasesOut(), 0) << "a lease was not returned";

    // Three at once open three connections; the next three go over them.
    std::vector<ServiceRequest> three(3, requests[0]);
    s.https->clearRequests();
    for (int round = 0; round < 2; ++round)
        for (const ServiceResult& r : callServiceTogether(three, key))
            EXPECT_TRUE(r.ok());
    EXPECT_EQ(s.https->requests().size(), 6u);
    EXPECT_LE(s.https->connectionCount(), 3);
}

// An answer longer than the transport holds, for a request that reads one
// entry at a time: kept sealed in a file, its tag checked in a first reading,
// its entries handed one by one in a second once the reader agreed; an entry
// over its bound or nested too deep is marked, never read whole. Nothing of
// an answer whose tag does not verify or that is refused is handed to take,
// and the file is gone when the call ends.
TEST(ServiceCall, LongAnswersAreReadAnEntryAtATime) {
    Services& s = services();
    const std::string path = ApiPath::MESSAGE_SMS.toStdString();
    const QString key = QString::fromLatin1(kCipherKey);
    constexpr size_t kMiB = 1024 * 1024;

    struct Seen {
        std::string array;
        int index;
        bool whole;
        bool cut;
        std::string actionId;
    };
    struct Entries : AnswerEntries {
        std::vector<Seen> surveyed, taken;
        int verifiedCalls = 0;
        static Seen seen(const Entry& e) {
            std::string id;
            if (e.value && e.value->IsObject() && e.value->HasMember("actionId") && (*e.value)["actionId"].IsString())
                id = (*e.value)["actionId"].GetString();
            return Seen{std::string(e.array.data(), size_t(e.array.size())), e.index, e.value != nullptr, e.cut, id};
        }
        void survey(const Entry& e) override { surveyed.push_back(seen(e)); }
        bool verified(const ServiceResult& r) override {
            ++verifiedCalls;
            return r.errorCode == 0 && r.innerCode == 0;
        }
        void take(const Entry& e) override { taken.push_back(seen(e)); }
    };
    // Files of the temporary folder this process holds open.
    const auto tempFiles = [] {
        int n = 0;
        const QString temp = QDir::tempPath();
        for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System))
            if (fd.symLinkTarget().startsWith(temp))
                ++n;
        return n;
    };
    std::string deep;
    for (int i = 0; i < 600; ++i)
        deep += "[";
    for (int i = 0; i < 600; ++i)
        deep += "]";
    const std::string entries = R"({"actionId":"1","t":"first"},{"actionId":"2","t":")" + std::string(17 * kMiB, 'x') +
                                R"("},{"actionId":"3","deep":)" + deep + R"(},{"actionId":"4","t":"a\"b\\\/c"})";
    const auto inner = [&](int code) {
        return "{\"error_code\":" + std::to_string(code) + R"(,"data":{"lastActionId":"77","more":0,"msgs":[)" +
               entries + R"(],"seens":[{"idTo":"5"}]}})";
    };
    // The sealed text as the answer carries it: "/" written "\/", as JSON may.
    const auto answer = [&](int outerCode, int innerCode, bool badTag) {
        std::string sealed = fakeservice::seal(kCipherKey, inner(innerCode));
        if (badTag)
            sealed[sealed.size() - 6] = sealed[sealed.size() - 6] == 'A' ? 'B' : 'A';
        std::string text;
        for (char c : sealed)
            text += c == '/' ? std::string("\\/") : std::string(1, c);
        return R"({"error_code":)" + std::to_string(outerCode) + R"(,"error_message":"","data":")" + text + "\"}";
    };
    const std::vector<Seen> all = {{"msgs", 0, true, false, "1"}, {"msgs", 1, false, false, ""},
                                   {"msgs", 2, true, true, "3"},  {"msgs", 3, true, false, "4"},
                                   {"seens", 0, true, false, ""}};
    struct Case {
        const char* name;
        int outerCode, innerCode;
        bool badTag;
        ServiceOutcome outcome;
        int errorCode;
        int verifiedCalls;
        bool taken;
    } const cases[] = {
        {"an answer read whole", 0, 0, false, ServiceOutcome::Ok, 0, 1, true},
        {"a tag that does not verify", 0, 0, true, ServiceOutcome::Unreadable, ServiceResult::kUndecryptable, 0, false},
        {"refused by its opened data", 0, 3, false, ServiceOutcome::Ok, 0, 1, false},
        {"refused by the answer", 5, 0, false, ServiceOutcome::Refused, 5, 0, false},
    };
    const int filesBefore = tempFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeservice::Script script;
        script.body = answer(c.outerCode, c.innerCode, c.badTag);
        ASSERT_GT(script.body.size(), size_t(MvProtocol::kMaxAnswerBytes));
        s.https->script(path, script);
        Entries sink;
        ServiceRequest req = ServiceRequest::api(httpsBase(), ApiPath::MESSAGE_SMS, "{\"to\":7}", key);
        req.maxTries = 0;
        req.cutTooDeep = true;
        req.entries = &sink;
        const ServiceResult r = callService(req, key);
        s.https->clearScript(path);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.errorCode, c.errorCode);
        EXPECT_TRUE(r.streamed);
        EXPECT_TRUE(r.body.isEmpty());
        EXPECT_EQ(sink.verifiedCalls, c.verifiedCalls);
        EXPECT_EQ(sink.surveyed.size(), c.outerCode == 0 ? all.size() : 0u);
        ASSERT_EQ(sink.taken.size(), c.taken ? all.size() : 0u);
        for (size_t i = 0; i < sink.taken.size(); ++i) {
            EXPECT_EQ(sink.taken[i].array, all[i].array) << i;
            EXPECT_EQ(sink.taken[i].index, all[i].index) << i;
            EXPECT_EQ(sink.taken[i].whole, all[i].whole) << i;
            EXPECT_EQ(sink.taken[i].cut, all[i].cut) << i;
            EXPECT_EQ(sink.taken[i].actionId, all[i].actionId) << i;
        }
        if (c.taken) {
            // The opened data without its entries: its own members, its arrays empty.
            const rapidjson::Value& data = r.innerData();
            ASSERT_TRUE(data.IsObject());
            EXPECT_STREQ(data["lastActionId"].GetString(), "77");
            EXPECT_EQ(data["msgs"].Size(), 0u);
            EXPECT_EQ(data["seens"].Size(), 0u);
        }
        EXPECT_EQ(tempFiles(), filesBefore) << "the answer's file outlived the call";
    }
    EXPECT_EQ(leasesOut(), 0);
}

// A failed attempt is tried again in the next round, after the request's
// wait, with a retry line; one that ends retrying is not.
TEST(ServiceCall, CallsSentTogetherRetryByRound) {
    Services& s = services();
    const std::string path = ApiPath::MESSAGE_SMS.toStdString();
    const QString key = QString::fromLatin1(kCipherKey);
    fakeservice::Script once;
    once.status = 404; // below the policy's end: tried again
    once.times = 1;
    s.https->script(path, once);
    s.https->clearRequests();
    std::vector<ServiceRequest> requests(2, ServiceRequest::api(httpsBase(), ApiPath::MESSAGE_SMS, "{\"to\":7}", key));
    for (ServiceRequest& r : requests) {
        r.maxTries = 2;
        r.retry.waitMs = 20;
    }
    requests[1].retry.endFromStatus = 404; // ends at its first failure, if it gets the scripted one
    std::vector<ServiceResult> results = callServiceTogether(requests, key);
    s.https->clearScript(path);
    // Whichever request drew the 404: the first tries again and succeeds, the
    // second ends with it.
    const bool firstDrew = s.https->requests().size() == 3;
    EXPECT_EQ(results[0].transport, 200);
    EXPECT_EQ(results[1].transport, firstDrew ? 200 : 404);
    EXPECT_EQ(s.https->requests().size(), firstDrew ? 3u : 2u);
    EXPECT_EQ(leasesOut(), 0);
}

// Each upload hears of its own body's bytes, sent together or alone; a retry
// counts from 0 again instead of adding to the failed attempt; the object
// goes back to the pool without the request's listener.
TEST(ServiceCall, UploadedBytesReachTheirRequest) {
    Services& s = services();
    const std::string path = ApiPath::MESSAGE_SMS.toStdString();
    const QString key = QString::fromLatin1(kCipherKey);
    const QByteArray small(100000, 'a'), large(300000, 'b');
    const UploadForm smallForm("part", "a.bin", small, "application/octet-stream");
    const UploadForm largeForm("part", "b.bin", large, "application/octet-stream");
    auto upload = [&](const UploadForm& form, qint64 transferId, QList<qint64>* seen) {
        ServiceRequest r = ServiceRequest::api(httpsBase(), ApiPath::MESSAGE_SMS, "{\"to\":7}", key);
        r.form = form.get();
        r.progressMode = 2;
        r.transferId = transferId;
        r.maxTries = 1;
        r.retry.waitMs = 20;
        if (seen)
            r.uploaded = [seen](qint64 sent) { seen->append(sent); };
        return r;
    };
    // The last report is the whole body: the bytes and the form's framing.
    auto wholeBody = [](const QList<qint64>& seen, qint64 bytes) {
        return !seen.isEmpty() && seen.last() >= bytes && seen.last() < bytes + 1024;
    };
    QList<qint64> a, b;
    callServiceTogether({upload(smallForm, 801, &a), upload(largeForm, 802, &b)}, key);
    EXPECT_TRUE(wholeBody(a, small.size())) << a.size();
    EXPECT_TRUE(wholeBody(b, large.size())) << b.size();

    fakeservice::Script once;
    once.status = 404; // tried again
    once.times = 1;
    s.https->script(path, once);
    s.https->clearRequests();
    QList<qint64> retried;
    callService(upload(largeForm, 803, &retried), key);
    s.https->clearScript(path);
    EXPECT_EQ(s.https->requests().size(), 2u);
    EXPECT_TRUE(wholeBody(retried, large.size())) << (retried.isEmpty() ? -1 : retried.last());
    EXPECT_FALSE(std::is_sorted(retried.begin(), retried.end())) << "the retry did not start again";

    const int heard = retried.size();
    callService(upload(largeForm, 804, nullptr), key);
    EXPECT_EQ(retried.size(), heard);
    EXPECT_EQ(leasesOut(), 0);
}

// Calls held by the service end at once when the program exits, alone or
// sent together. An exit is not a refusal: neither the failure line nor a
// retry's error line is written for them.
TEST(ServiceCall, CallsHeldAtTheExitEndAtOnceWithoutAnErrorLine) {
    Services& s = services();
    const std::string path = ApiPath::MESSAGE_SMS.toStdString();
    fakeservice::Script hold;
    hold.delayMs = 20000;
    s.https->script(path, hold);
    const QString key = QString::fromLatin1(kCipherKey);
    MvProtocolConfig* config = MvProtocolConfig::instance();
    for (const std::size_t count : {std::size_t(1), std::size_t(3)}) {
        SCOPED_TRACE(count);
        std::vector<ServiceRequest> requests(count,
                                             ServiceRequest::api(httpsBase(), ApiPath::MESSAGE_SMS, "{\"to\":7}", key));
        s.https->clearRequests();
        Mivu::Log::Logger_p::getInstance()->clearRecentLines();
        std::thread exiting([config, &s, count] {
            for (int i = 0; i < 200 && s.https->requests().size() < count; ++i)
                QThread::msleep(10);
            config->setExiting(true);
        });
        QElapsedTimer t;
        t.start();
        std::vector<ServiceResult> results;
        if (count == 1)
            results.push_back(callService(requests[0], key));
        else
            results = callServiceTogether(requests, key);
        exiting.join();
        config->setExiting(false);
        EXPECT_LT(t.elapsed(), 10000);
        for (const ServiceResult& r : results) {
            EXPECT_EQ(r.transport, 42);
            EXPECT_EQ(r.outcome, ServiceOutcome::NoConnection);
            EXPECT_TRUE(failureLines(r.requestId).empty()) << "a call the exit ended was not refused";
        }
        for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
            EXPECT_EQ(line.find("[Retry-"), std::string::npos) << "an exit is no error: " << line;
    }
    s.https->clearScript(path);
}

} // namespace
