// Multipart uploads recorded part by part, chunks put together into a file
// that downloads with ranges, and a body rate cap that lets a client cancel
// in the middle of a transfer.
#include <rapidjson/document.h>

#include "PeerClient.h"
#include "fakeservice/Internal.h"

namespace peertest {
namespace {

using fakeservice::FormPart;
using fakeservice::Session;

// Sends a file in two multipart chunks and follows it through the service: the answers, the
// recorded parts, the download and the recipient's stream. chunkParams describes a chunk and
// chunkRequest seals that text into the query, so the form body holds the file bytes alone. The
// service finishes the file when the second chunk arrives, and compares it with the announced size
// then. The last test slows the body down to abort an upload halfway.
std::string chunkParams(int chunkId, const std::string& total, const std::string& checksum) {
    return "{\"toid\":\"2\",\"clientId\":\"1800\",\"fileName\":\"notes.txt\",\"totalSize\":\"" + total +
           "\",\"totalChunk\":\"2\",\"chunkId\":\"" + std::to_string(chunkId) + "\",\"checksum\":\"" + checksum +
           "\",\"extension\":\"txt\"}";
}

// The engine's upload form: parameters sealed in the query, the chunk as the only part.
Request chunkRequest(const std::string& base, const Session& s, const std::string& params, const std::string& bytes) {
    Request r;
    r.cookie = "mvpw_sek=" + percentEncode(s.key);
    r.url = base + "/api/message/sharefile?mvpw_type=20&mvpw_ver=60&params=" +
            percentEncode(fakeservice::seal(s.cipherKey, params));
    r.parts = {FormPart{"chunkContent", "notes.txt", "application/gzip", bytes}};
    return r;
}

TEST_F(PeerTest, ChunkedUploadIsRecordedAssembledAndDownloadable) {
    const Session a = world->login(kA), b = world->login(kB);
    world->setPollHoldMs(50);
    // The explicit length 8 keeps the bytes after the NUL, where the literal would otherwise end.
    // NUL, CRLF and two dashes also resemble multipart syntax, so a parser that splits on them
    // would damage the chunk.
    const std::string first(1000, 'a'), second = std::string("b\0c\r\n--x", 8);
    const std::string whole = first + second;
    const std::string size = std::to_string(whole.size());
    const std::string md5 = fakeservice::md5hex(whole); // the checksum of the whole file
    Result r = perform(chunkRequest(chat->baseUrl(), a, chunkParams(1, size, md5), first));
    ASSERT_EQ(errorCode(r.body), 0) << r.status << " " << r.body;
    rapidjson::Document d;
    d.Parse(openData(r.body, a.cipherKey).c_str());
    EXPECT_FALSE(d["isFinish"].GetBool());
    // The file id is given with the first chunk, while msgId and url are read only from the
    // finishing answer.
    EXPECT_GT(std::stoll(d["fileId"].GetString()), 0);

    r = perform(chunkRequest(chat->baseUrl(), a, chunkParams(2, size, md5), second));
    ASSERT_EQ(errorCode(r.body), 0) << r.body;
    d.Parse(openData(r.body, a.cipherKey).c_str());
    ASSERT_TRUE(d.IsObject());
    EXPECT_TRUE(d["isFinish"].GetBool());
    EXPECT_GT(std::stoll(d["msgId"].GetString()), 0);
    const std::string url = d["url"].GetString();

    // Recorded part by part.
    const auto requests = chat->requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[1].parts.size(), 1u);
    EXPECT_EQ(requests[1].parts[0].name, "chunkContent");
    EXPECT_EQ(requests[1].parts[0].fileName, "notes.txt");
    EXPECT_EQ(requests[1].parts[0].contentType, "application/gzip");
    EXPECT_EQ(requests[1].parts[0].bytes, second);
    EXPECT_EQ(requests[1].params, chunkParams(2, size, md5));

    // The download carries no session cookie; the URL alone is enough.
    Request get;
    get.url = url;
    EXPECT_EQ(perform(get).body, whole);
    // Both ends of a range are included. The first chunk fills bytes 0 to 999, so 1000-1002 is the
    // first three bytes of the second.
    get.range = "1000-1002";
    const Result part = perform(get);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, second.substr(0, 3));

    // The recipient is told about the file.
    d.Parse(poll(messagePoll(chat->baseUrl(), b, 0, 0), b).c_str());
    ASSERT_EQ(d["data"]["msgs"].Size(), 1u);
    EXPECT_EQ(std::string(d["data"]["msgs"][0]["msgType"].GetString()), "share.file");
    EXPECT_EQ(std::string(d["data"]["msgs"][0]["content"]["href"].GetString()), url);
}

// Five bytes are announced but 3 + 3 = 6 arrive, so the second chunk is the one refused.
TEST_F(PeerTest, UploadThatDoesNotMatchItsSizeIsRefused) {
    const Session a = world->login(kA);
    perform(chunkRequest(chat->baseUrl(), a, chunkParams(1, "5", ""), "abc"));
    const Result r = perform(chunkRequest(chat->baseUrl(), a, chunkParams(2, "5", ""), "def"));
    EXPECT_EQ(errorCode(r.body), fakeservice::FakeService::kBadRequest) << r.body;
}

TEST_F(PeerTest, BodyRateCapLetsAClientCancelMidTransfer) {
    const Session a = world->login(kA);
    fakeservice::Script slow;
    // At 64 KiB per second the 512 KiB body would take about 8 s, which leaves ample time to abort
    // after 100 KiB.
    slow.bodyBytesPerSecond = 64 * 1024;
    chat->script("/api/message/sharefile", slow);
    Request req = chunkRequest(chat->baseUrl(), a, chunkParams(1, "524288", ""), std::string(512 * 1024, 'z'));
    req.abortAfterUpload = 100 * 1024;
    const Result r = perform(req);
    EXPECT_EQ(r.code, CURLE_ABORTED_BY_CALLBACK);
    // The client returns as soon as it aborts, while the service notices the broken transfer a
    // little later, so the record has to be waited for.
    ASSERT_TRUE(waitFor(5000, [&] {
        const auto rs = chat->requests();
        return rs.size() == 1 && !rs[0].bodyComplete;
    }));
    const auto rs = chat->requests();
    EXPECT_LT(rs[0].body.size(), 512u * 1024);
}

} // namespace
} // namespace peertest
