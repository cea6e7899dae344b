#pragma once
// A libcurl client for the fake service's own tests, and a two-host fixture
// (an API host that requires signatures, a chat host that does not) over one
// world with two accounts and a group.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakeservice/Endpoints.h"
#include "fakeservice/FakeService.h"

namespace peertest {

struct Result {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
};

struct Request {
    std::string url;
    std::string cookie;
    std::string body; // non-empty: a POST with this body
    std::vector<fakeservice::FormPart> parts; // non-empty: a multipart POST
    long timeoutMs = 20000;
    bool follow = false;
    std::string range;
    long long abortAfterUpload = 0; // abort once this many body bytes were sent
    std::string caFile;             // the authority trusted for https; empty: the system's
};

Result perform(const Request& request);
std::string percentEncode(const std::string& s);

// A signed API request as the engine forms it (common query, cookie, sealed
// parameters in a POST body, signkey when `sign`).
Request apiRequest(const std::string& base, const std::string& path, const fakeservice::Session& session,
                   const std::string& plainParams, const std::string& constant, bool sign);
// The sealed "data" of an answer, opened under `key`; empty when absent or not openable.
std::string openData(const std::string& body, const std::string& key);
int errorCode(const std::string& body);

// A raw-URL long poll of `session` on the chat host.
Request messagePoll(const std::string& chatBase, const fakeservice::Session& session, long long a, long long b);
Request controlPoll(const std::string& chatBase, const fakeservice::Session& session, long long cursor);

// Calls `done` every 10 ms until it holds or `ms` pass; returns its last value.
bool waitFor(int ms, const std::function<bool()>& done);

class PeerTest : public ::testing::Test {
protected:
    static constexpr const char* kConstant = "k7Const";
    static constexpr long long kA = 1, kB = 2, kGroup = 10;

    void SetUp() override;
    void TearDown() override;
    std::shared_ptr<fakeservice::World> world;
    std::unique_ptr<fakeservice::FakeService> api, chat;

    // A poll answer opened: the inner object's text.
    std::string poll(const Request& r, const fakeservice::Session& s);
    // Requests recorded on the chat host for a path.
    size_t recorded(const std::string& path) const;
};

} // namespace peertest
