// Each scripted fault as a libcurl client sees it.
#include "fakeservice/selftest/PeerClient.h"

#include <zlib.h>

namespace peertest {
namespace {

using fakeservice::Garbage;
using fakeservice::Script;
using fakeservice::Session;

// Table-driven: each row scripts one path, sends one request there and compares the curl code,
// then the status and an extra check where the row has them.
TEST_F(PeerTest, ScriptedFaultsReachTheClient) {
    const Session a = world->login(kA);
    chat->file("/f.bin", std::string(4000, 'x'));
    chat->file("/moved.bin", "moved");
    const std::string sms = "/api/message/sms";
    const std::string params = "{\"toid\":\"2\",\"message\":\"hi\",\"clientId\":\"7\",\"type\":\"0\"}";
    struct Case {
        const char* name;
        std::string path;
        Script script;
        long timeoutMs;
        CURLcode code;
        long status;
        std::function<void(const Result&)> check;
    };
    Script redirect;
    redirect.redirect = "/moved.bin";
    Script reset;
    reset.resetConnection = true;
    Script undecryptable;
    undecryptable.garbage = Garbage::Undecryptable;
    Script notJson;
    notJson.garbage = Garbage::NotJson;
    // 4000 bytes at 20000 a second take about 0.2 s, far below the row's 5000 ms limit, so the
    // capped file must still arrive whole.
    Script slowFile;
    slowFile.bytesPerSecond = 20000;
    const Case cases[] = {
        {"status", sms, Script{503}, 5000, CURLE_OK, 503, nullptr},
        {"delay beyond the client's limit", sms, Script{0, 3000}, 300, CURLE_OPERATION_TIMEDOUT, 0, nullptr},
        {"dropped connection", "/f.bin", Script{0, 0, true}, 5000, CURLE_PARTIAL_FILE, 200, nullptr},
        {"close after answer", sms, Script{0, 0, false, true}, 5000, CURLE_OK, 200,
         [](const Result& r) { EXPECT_NE(r.headers.find("Connection: close"), std::string::npos) << r.headers; }},
        {"connection reset", sms, reset, 5000, CURLE_RECV_ERROR, 0, nullptr},
        {"redirect", "/f.bin", redirect, 5000, CURLE_OK, 200, [](const Result& r) { EXPECT_EQ(r.body, "moved"); }},
        {"undecryptable data", sms, undecryptable, 5000, CURLE_OK, 200,
         [&a](const Result& r) {
             // The outer JSON still parses and reports 0; only the text inside "data" fails to
             // open under the session's key.
             EXPECT_EQ(errorCode(r.body), 0);
             EXPECT_EQ(openData(r.body, a.cipherKey), "");
         }},
        {"not JSON", sms, notJson, 5000, CURLE_OK, 200,
         [](const Result& r) { EXPECT_EQ(errorCode(r.body), 1 << 30) << r.body; }},
        {"rate-capped file", "/f.bin", slowFile, 5000, CURLE_OK, 200,
         [](const Result& r) { EXPECT_EQ(r.body.size(), 4000u); }},
    };
    for (const Case& c : cases) {
        chat->script(c.path, c.script);
        Request req = c.path == sms ? apiRequest(chat->baseUrl(), sms, a, params, kConstant, false) : Request();
        if (c.path != sms)
            req.url = chat->baseUrl() + c.path;
        req.timeoutMs = c.timeoutMs;
        // Only the redirect row depends on this: its 200 and its body "moved" are those of
        // /moved.bin, not of the redirect answer itself.
        req.follow = true;
        const Result r = perform(req);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << curl_easy_strerror(r.code);
        // A 0 in the table means the status is not compared, as when the timeout strikes before
        // any answer.
        if (c.status) {
            EXPECT_EQ(r.status, c.status) << c.name;
        }
        // Calling an empty std::function throws, so rows with nullptr must skip this.
        if (c.check)
            c.check(r);
        // Rows share paths, so a script left in place could leak into the next row.
        chat->clearScript(c.path);
    }
}

// The compressed bomb: a small body, announced with its encoding, that
// inflates to the zero bytes asked for.
TEST_F(PeerTest, CompressedBombsInflateToTheirSize) {
    chat->file("/bomb.bin", "plain");
    for (bool deflateForm : {false, true}) {
        chat->script("/bomb.bin", Script::bomb(64LL << 20, deflateForm));
        Request req;
        req.url = chat->baseUrl() + "/bomb.bin";
        // perform() never asks libcurl to decode, so the body stays compressed as sent. Deflate
        // shrinks zeros at most about 1032 to 1, which puts 64 MiB near 65 KB, well under the 256
        // KiB bound.
        const Result r = perform(req);
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_NE(r.headers.find(deflateForm ? "Content-Encoding: deflate" : "Content-Encoding: gzip"), std::string::npos)
            << r.headers;
        EXPECT_LT(r.body.size(), 256u * 1024);
        z_stream z{};
        // Adding 16 makes zlib expect a gzip wrapper; plain MAX_WBITS expects the zlib wrapper,
        // which is the form "deflate" names in HTTP.
        ASSERT_EQ(inflateInit2(&z, deflateForm ? MAX_WBITS : 16 + MAX_WBITS), Z_OK);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(r.body.data()));
        z.avail_in = uInt(r.body.size());
        // One 1 MiB buffer is reused for each round, so the 64 MiB are never held at once.
        std::string out(1 << 20, '\0');
        long long inflated = 0;
        bool zeros = true;
        int rc = Z_OK;
        // Ends at Z_STREAM_END or at an error; a truncated body runs into Z_BUF_ERROR instead of
        // looping forever.
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
            const size_t n = out.size() - z.avail_out;
            // Only the first n bytes belong to this round. With no non-zero byte the search gives
            // npos, which is also >= n.
            zeros = zeros && out.find_first_not_of('\0') >= n;
            inflated += (long long)n;
        }
        inflateEnd(&z);
        EXPECT_EQ(rc, Z_STREAM_END) << "deflate form " << deflateForm;
        EXPECT_EQ(inflated, 64LL << 20);
        EXPECT_TRUE(zeros);
    }
    chat->clearScript("/bomb.bin");
}

// The limit of two is used up across sessions: a and b each get a 500, and the third request, from
// a again, gets 200. The session filter leaves a alone and hits b.
TEST_F(PeerTest, ScriptsCountTimesAndSelectSessions) {
    const Session a = world->login(kA), b = world->login(kB);
    const std::string params = "{\"msg_ids\":[1],\"seen\":0}";
    Script twice{500};
    twice.times = 2;
    chat->script("/api/message/delivered", twice);
    Script onlyB{401};
    onlyB.session = b.key;
    chat->script("/api/message/seen", onlyB);
    auto status = [&](const char* path, const Session& s) {
        return perform(apiRequest(chat->baseUrl(), path, s, params, kConstant, false)).status;
    };
    EXPECT_EQ(status("/api/message/delivered", a), 500);
    EXPECT_EQ(status("/api/message/delivered", b), 500);
    EXPECT_EQ(status("/api/message/delivered", a), 200);
    EXPECT_EQ(status("/api/message/seen", a), 200);
    EXPECT_EQ(status("/api/message/seen", b), 401);
}

} // namespace
} // namespace peertest
