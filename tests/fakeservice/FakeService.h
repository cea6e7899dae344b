#pragma once
// A fake messaging service on 127.0.0.1 for tests: HTTP or HTTPS (with a test
// authority made at start), its own implementation of the service cipher, the
// checks the service makes on every API request (session cookie, signature,
// encrypted parameters), per-path scripting of faults and a record of every
// request. Later areas register their endpoints with api().
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fakeservice {

// The service cipher (AES-256-GCM, key = SHA-256 of the key text, Base64 text form).
std::string seal(const std::string& keyText, const std::string& plain, const std::string& nonce = std::string());
// Empty on any failure (bad Base64, short input, tag mismatch).
std::string open(const std::string& keyText, const std::string& text);
std::string percentDecode(const std::string& s);
// A JSON string literal (quotes and escapes) of `s`.
std::string jsonText(const std::string& s);

// A certificate authority and a server certificate for 127.0.0.1 (PEM texts).
struct TestAuthority {
    std::string caPem;
    std::string certPem;
    std::string keyPem;
    static TestAuthority generate(const std::string& commonName);
};

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string path;
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string client; // remote address:port, one per connection
    std::string header(const std::string& name) const;
};

// What a scripted path does instead of (or before) its normal answer.
struct Script {
    int status = 0;                 // non-zero: answer this status with an empty body
    int delayMs = 0;                // wait before answering (ended early by stop())
    bool dropConnection = false;    // announce a body and end the connection without it
    bool closeAfter = false;        // "Connection: close" on the answer
    long long bytesPerSecond = 0;   // rate cap of a file answer; 0: none
    int times = -1;                 // applies to this many requests, then the path answers normally; -1: always
    std::string location = {};      // "Location" header of a scripted status (a redirect)
};

struct ApiCall {
    std::string path;
    std::string params; // decrypted parameters, empty when none were sent
};

struct ApiAnswer {
    int errorCode = 0;
    std::string errorMessage;
    std::string data; // plain; sealed under the cipher key in the answer
    // The data is a JSON value sent as it is (the login-information answer,
    // which hands out the request key itself).
    bool plainData = false;
};

class FakeService {
public:
    // Error codes of the checks (HTTP 200 answers, like the service's own).
    static constexpr int kSessionInvalid = -101;
    static constexpr int kBadSignature = -102;
    static constexpr int kBadParams = -103;

    struct Options {
        bool tls = false;
        const TestAuthority* authority = nullptr; // required with tls
        std::string sessionKey;
        std::string cipherKey;
        std::string signingConstant;
        bool signatureRequired = true; // a signkey, when present, is always checked
    };

    explicit FakeService(Options options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const; // "http(s)://127.0.0.1:<port>"
    void setSignatureRequired(bool on);

    void api(const std::string& path, std::function<ApiAnswer(const ApiCall&)> handler);
    // A plain file at `path` (GET, with Range support); not checked as an API call.
    void file(const std::string& path, const std::string& bytes);
    void script(const std::string& path, const Script& script);
    void clearScript(const std::string& path);

    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    // Distinct client connections seen in the recorded requests.
    int connectionCount() const;

    void stop();

    // The signature the service expects for a path and the pairs it signs.
    static std::string signature(const std::string& constant, const std::string& path,
                                 const std::vector<std::string>& pairs);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    int port_ = 0;
    Options options_;
};

} // namespace fakeservice
