// callService against the fake service: success, service error, data that
// does not open, answers that are not the service's, transport failures; the
// borrowed request object goes back to the pool on every path.
#include <gtest/gtest.h>

#include "core/ApiCommandTable.h"
#include "core/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "support/ServiceHarness.h"

using namespace testsupport;

namespace {

// The first free pooled object; it is object 1 whenever every lease ended.
int firstFreeIndex() {
    MvProtocol* p = MvProtocolPool::instance()->acquire(false);
    const int index = p->index();
    MvProtocolPool::instance()->release(p, false);
    return index;
}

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
        EXPECT_EQ(firstFreeIndex(), 1) << c.name << ": the lease was not returned";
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
    EXPECT_EQ(firstFreeIndex(), 1);

    // The shared object is lent and given back as shared: still entry 0, reset.
    req = ServiceRequest::api(httpsBase(), ApiPath::MESSAGE_SMS, QString(), QString::fromLatin1(kCipherKey));
    req.shared = true;
    r = callService(req, QString::fromLatin1(kCipherKey));
    EXPECT_TRUE(r.ok());
    MvProtocol* shared = MvProtocolPool::instance()->acquire(true);
    EXPECT_EQ(shared->index(), 0);
    EXPECT_TRUE(shared->url().isEmpty());
    MvProtocolPool::instance()->release(shared, true);
    EXPECT_EQ(firstFreeIndex(), 1);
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

} // namespace
