/*
 * Builds requests as plain Request values, sends them with libcurl and decodes the answers, for
 * tests that run against two in-process hosts. apiRequest and the two poll builders only compose
 * text; perform does the network work and returns transport errors in the Result instead of
 * failing the test. errorCode and openData then read the JSON answer, the latter with the
 * session's cipher key. The fixture puts both hosts over one shared world, so a session from a
 * login there can be used in requests to the chat host.
 */
#include "fakeservice/selftest/PeerClient.h"

#include <rapidjson/document.h>

#include <chrono>
#include <thread>

#include "support/Wait.h"

namespace peertest {

namespace {
// Serves both body and headers. Returning anything but the full byte count would make libcurl
// abort the transfer with a write error.
size_t append(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// A non-zero return ends the transfer. libcurl calls this at intervals, so somewhat more than the
// limit may already have been sent.
int abortUpload(void* limit, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    return sent >= *static_cast<long long*>(limit) ? 1 : 0;
}
} // namespace

std::string percentEncode(const std::string& s) {
    static const char hx[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would index before hx and is not valid for
    // isalnum. Byte 0xC3 gives "%C3", and the '+' of base64 gives "%2B".
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += char(c);
        else
            out += {'%', hx[c >> 4], hx[c & 15]};
    }
    return out;
}

// Each call uses a new handle, so no connection or cookie carries over between requests. Without
// parts or a body it is a GET; if both are set, the parts win.
Result perform(const Request& request) {
    Result r;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for timeouts, which matters when requests run on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow ? 1L : 0L);
    if (!request.cookie.empty())
        curl_easy_setopt(curl, CURLOPT_COOKIE, request.cookie.c_str());
    if (!request.range.empty())
        curl_easy_setopt(curl, CURLOPT_RANGE, request.range.c_str());
    if (!request.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    curl_mime* mime = nullptr;
    if (!request.parts.empty()) {
        mime = curl_mime_init(curl);
        for (const auto& p : request.parts) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, p.name.c_str());
            curl_mime_data(part, p.bytes.data(), p.bytes.size());
            if (!p.fileName.empty())
                curl_mime_filename(part, p.fileName.c_str());
            if (!p.contentType.empty())
                curl_mime_type(part, p.contentType.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (!request.body.empty()) {
        // libcurl keeps this pointer without copying, so the request must outlive the transfer.
        // The length is taken up to the first NUL, which a percent-encoded body never contains.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    long long limit = request.abortAfterUpload;
    if (limit > 0) {
        // Without this libcurl leaves the progress callback uncalled.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortUpload);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &limit);
    }
    r.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(curl);
    // The handle reads the parts during the transfer, so they are freed only afterwards; a null
    // pointer is accepted.
    curl_mime_free(mime);
    return r;
}

Request apiRequest(const std::string& base, const std::string& path, const fakeservice::Session& session,
                   const std::string& plainParams, const std::string& constant, bool sign) {
    Request r;
    std::vector<std::string> pairs = {"mvpw_type=20", "mvpw_ver=60"};
    r.cookie = "mvpw_sek=" + percentEncode(session.key);
    if (plainParams.empty())
        pairs.push_back(r.cookie); // the last pair stays in the URL as well
    else
        r.body = "params=" + percentEncode(fakeservice::seal(session.cipherKey, plainParams));
    std::string query;
    for (const auto& p : pairs)
        query += (query.empty() ? "" : "&") + p;
    r.url = base + path + "?" + query;
    if (sign) {
        // The body is signed as the last pair, after the query pairs. Without parameters the
        // session pair is already in the list, so it is signed too.
        std::vector<std::string> signedPairs = pairs;
        if (!r.body.empty())
            signedPairs.push_back(r.body);
        // A POST gets "&&signkey=" and a request without a body "&signkey=". The signature is
        // computed before signkey is appended and does not cover it.
        r.url += (r.body.empty() ? "&signkey=" : "&&signkey=") + fakeservice::FakeService::signature(constant, path, signedPairs);
    }
    return r;
}

int errorCode(const std::string& body) {
    rapidjson::Document d;
    d.Parse(body.c_str());
    // The marker 1 << 30 stands for an answer with no readable integer code, so it cannot be
    // mistaken for the 0 of success.
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("error_code") || !d["error_code"].IsInt())
        return 1 << 30;
    return d["error_code"].GetInt();
}

std::string openData(const std::string& body, const std::string& key) {
    rapidjson::Document d;
    d.Parse(body.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("data") || !d["data"].IsString())
        return std::string();
    return fakeservice::open(key, d["data"].GetString());
}

Request messagePoll(const std::string& chatBase, const fakeservice::Session& session, long long a, long long b) {
    Request r;
    r.url = chatBase + "/lp/message/?mvpw_type=20&mvpw_ver=60&mvpw_sek=" + percentEncode(session.key) +
            "&params=" + std::to_string(a) + "," + std::to_string(b);
    return r;
}

Request controlPoll(const std::string& chatBase, const fakeservice::Session& session, long long cursor) {
    Request r;
    // The control poll sends the session as it is, not percent-encoded.
    r.url = chatBase + "/lp/control/?mvpw_type=20&mvpw_ver=60&mvpw_sek=" + session.key +
            "&params=" + std::to_string(cursor);
    return r;
}

bool waitFor(int ms, const std::function<bool()>& done) {
    return mivutest::waitUntil(done, ms, mivutest::JustPause{}, 10);
}

void PeerTest::SetUp() {
    world = std::make_shared<fakeservice::World>();
    world->addAccount({kA, "An", "84900000001", "", {kB}, {kGroup}});
    world->addAccount({kB, "Binh", "84900000002", "", {kA}, {kGroup}});
    world->addGroup({kGroup, "Team", {kA, kB}});
    fakeservice::FakeService::Options o;
    o.signingConstant = kConstant;
    o.world = world;
    api.reset(new fakeservice::FakeService(o));
    // The same options serve both hosts, so this change must come after the API host is built and
    // before the chat host is.
    o.signatureRequired = false;
    chat.reset(new fakeservice::FakeService(o));
    fakeservice::addStandardEndpoints(*api, *chat);
}

void PeerTest::TearDown() {
    chat->stop();
    api->stop();
}

std::string PeerTest::poll(const Request& r, const fakeservice::Session& s) {
    const Result res = perform(r);
    // EXPECT rather than ASSERT, since a function returning a value cannot use ASSERT. After a
    // failure the code goes on and typically returns an empty string.
    EXPECT_EQ(res.code, CURLE_OK);
    EXPECT_EQ(errorCode(res.body), 0) << res.body;
    return openData(res.body, s.cipherKey);
}

size_t PeerTest::recorded(const std::string& path) const {
    size_t n = 0;
    // The comparison adds 1 or 0, and only for an exact match of the path.
    for (const auto& r : chat->requests())
        n += r.path == path;
    return n;
}

} // namespace peertest
