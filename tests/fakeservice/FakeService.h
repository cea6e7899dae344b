#pragma once
// A fake messaging service on 127.0.0.1 for tests: HTTP or HTTPS (with a test
// authority made at start), its own implementation of the service cipher, the
// checks the service makes on every request by the rule of its endpoint
// (session from the cookie or the query, signature, sealed or plain
// parameters), per-path and per-session scripting of faults and a record of
// every request.
//
// One FakeService is one host with its own signing rule; hosts that share a
// World (Options::world) see the same accounts, sessions and streams, so the
// service map of a login answer can point at several of them. Areas add their
// endpoints in files of their own (Endpoints.h) through route() and api().
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakeservice/World.h"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace fakeservice {

// The service cipher (AES-256-GCM, key = SHA-256 of the key text, Base64 text form).
std::string seal(const std::string& keyText, const std::string& plain, const std::string& nonce = std::string());
// The same text made a part at a time from a plain text given in parts (in
// the order they join): an answer too long to seal before it is sent goes out
// as it is sealed. With `badTag`, a character of the tag is changed.
class SealedText {
public:
    SealedText(const std::string& keyText, std::vector<std::string> plainParts, bool badTag = false,
               const std::string& nonce = std::string());
    ~SealedText();
    SealedText(const SealedText&) = delete;
    SealedText& operator=(const SealedText&) = delete;
    // The text's length in all.
    size_t size() const { return size_; }
    // Appends the text's next part to `out`; false once the whole text was made.
    bool next(std::string* out);

private:
    struct Cipher;
    std::vector<std::string> parts_;
    size_t part_ = 0;   // the plain part read next
    size_t offset_ = 0; // how far into it
    std::string carry_; // sealed bytes not yet in the text (under three, or the nonce)
    size_t size_ = 0;
    bool badTag_ = false;
    bool finished_ = false;
    std::unique_ptr<Cipher> cipher_;
};
// Empty on any failure (bad Base64, short input, tag mismatch).
std::string open(const std::string& keyText, const std::string& text);
std::string percentDecode(const std::string& s);

// A certificate authority and a server certificate for 127.0.0.1 (PEM texts).
struct TestAuthority {
    std::string caPem;
    std::string certPem;
    std::string keyPem;
    static TestAuthority generate(const std::string& commonName);
};

// One part of a multipart form body.
struct FormPart {
    std::string name;
    std::string fileName;
    std::string contentType;
    std::string bytes;
};

struct RecordedRequest {
    std::string method;
    std::string target; // path and query as sent
    std::string path;
    std::multimap<std::string, std::string> headers;
    std::string body;   // empty for a multipart body: see parts
    std::string client; // remote address:port, one per connection
    std::string header(const std::string& name) const;
    // Filled as the request is checked:
    std::string session;         // the session key the request carried (decoded), empty when none
    std::string params;          // the decoded parameters (opened, or the plain text of a long poll)
    std::vector<FormPart> parts; // a multipart body, part by part
    bool bodyComplete = true;    // false when the client ended the connection inside the body
    long long seq = 0;           // order of arrival
};

// Answers a scripted fault puts in place of the normal one.
enum class Garbage {
    None,
    Undecryptable, // error_code 0 with a "data" that does not open under the session's key
    NotJson,       // HTTP 200 with a body that is not JSON
};

// What a scripted path does instead of (or before) its normal answer.
struct Script {
    int status = 0;                 // non-zero: answer this status with an empty body (or `body`)
    int delayMs = 0;                // wait before answering (ended early by stop())
    bool dropConnection = false;    // announce a body and end the connection without it
    bool closeAfter = false;        // "Connection: close" on the answer
    long long bytesPerSecond = 0;   // rate cap of a file answer or an endpoint's answer; 0: none
    int times = -1;                 // applies to this many requests, then the path answers normally; -1: always
    bool resetConnection = false;   // end the connection with a TCP reset instead of answering
    std::optional<std::string> location = {}; // "Location" header sent with a scripted status (also an empty one)
    std::string redirect = {};      // answer a redirect (status 302, or `status` when it is 3xx) to this location
    Garbage garbage = Garbage::None;
    long long bodyBytesPerSecond = 0; // rate cap while reading the request body; 0: none
    std::string session = {};         // applies only to requests of this session; empty: any
    std::string body = {};            // non-empty: answer HTTP 200 (or `status`) with this body in place of the endpoint's
    long long hugeBytes = 0;          // non-zero: answer HTTP 200 with a JSON envelope of this many bytes, streamed
    long long unsizedBytes = 0;       // non-zero: answer HTTP 200 with this many bytes, chunked (no Content-Length),
                                      // made as they are sent
    long long bombBytes = 0;          // non-zero: answer HTTP 200 with "Content-Encoding: gzip" (or deflate) and
                                      // a body of about a thousandth of this that inflates to this many zero bytes
    bool bombDeflate = false;         // the bomb as "deflate" (zlib) instead of gzip
    bool wrongBytes = false;          // a file is served with every byte changed (same length, same ranges)
    long long stallAfterBytes = -1;   // a file answer sends this many bytes, then nothing (until the client
                                      // leaves, stop() or 10 s pass); -1: none
    bool lowerCaseHeaders = false;    // a file answer names its headers in lower case ("content-type")
    std::string contentEncoding = {}; // non-empty: a file answer says "Content-Encoding: <this>" of the file's
                                      // own bytes, sent unchanged
    long long excessBytes = 0;        // non-zero: a file answer announces its length and sends this many bytes
                                      // more after it, in the same write, then closes the connection
    bool ignoreRange = false;         // a file answer ignores Range: 200 with the whole body
    bool shortRange = false;          // a ranged file answer is a 206 with the first half of the range only
                                      // (its Content-Range says so); at least one byte is missing
    // Non-zero: HTTP 200 with this service error_code and `errorMessage`
    // ("scripted error" when empty) instead of the normal answer, in the outer
    // envelope or (innerError, API endpoints) in the opened one of a two-layer
    // answer (the group and media-store services).
    int errorCode = 0;
    std::string errorMessage = {};
    bool innerError = false;
    // Non-empty (API endpoints): HTTP 200 with error_code 0 and this text as
    // the answer's data, sealed as the endpoint seals its own (an opened part
    // nested too deep, or not JSON at all).
    std::string openedData = {};
    // Paged endpoints say that more follows on every page, past the end too.
    bool more = false;
    int skip = 0; // the first `skip` requests of the path are answered normally (not counted in `times`)

    // The hostile download hosts: a compressed bomb of `inflatedBytes`, and a
    // file answer of a few bytes a second.
    static Script bomb(long long inflatedBytes, bool deflate = false) {
        Script s;
        s.bombBytes = inflatedBytes;
        s.bombDeflate = deflate;
        return s;
    }
    static Script trickle() {
        Script s;
        s.bytesPerSecond = 1;
        return s;
    }
};

// Where an endpoint takes the session from, and what it checks.
enum class SessionFrom {
    None,   // no session (pre-login requests, confirmation waits)
    Cookie, // the "mvpw_sek" cookie (API calls)
    Query,  // the "mvpw_sek" query pair (long polls: raw URL, no cookie)
};

enum class Signing {
    Host,      // required when the host's Options::signatureRequired is set, else checked when present
    Required,  // always required
    IfPresent, // checked only when the request carries one
};

struct Rule {
    SessionFrom session = SessionFrom::Cookie;
    Signing signing = Signing::Host;
    bool plainParams = false; // "params" is plain text (a cursor), not the cipher's text form
};

class FakeService;

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    bool unknownLength = false; // sent chunked, without a Content-Length header
    long long bytesPerSecond = 0; // not 0: the body is sent at this rate (a slow link)
    // Set: the body (`madeBytes` in all, `body` unused) is made as it is
    // sent, each call appending its next part (false once all of it was
    // made), so a long answer starts at once and moves on as it is made,
    // however loaded the machine.
    std::function<bool(std::string*)> made = {};
    size_t madeBytes = 0;
    std::atomic<long long>* sentBytes = nullptr; // not null: counts the made body's bytes as they are sent
};

// A request that passed its endpoint's checks.
struct Call {
    RecordedRequest request;
    std::map<std::string, std::string> query; // the query pairs, percent-decoded
    std::string params;                       // decoded parameters
    bool hasSession = false;
    Session session;
    World* world = nullptr;
    FakeService* service = nullptr;
    const Script* script = nullptr; // the script applied to this request, or null
    // The first part with this name, or null.
    const FormPart* part(const std::string& name) const;
    // The bytes of the first part with this name, moved out of the call (the
    // request's record keeps its own): for a handler that stores them.
    std::string takePartBytes(const std::string& name) const;
    // World::hold() ended also by the host's stop().
    bool hold(int ms, const std::function<bool()>& ready) const;
    // The cipher text form of `plain` under the call's key.
    std::string seal(const std::string& plain) const;
    // An answer whose opened data is {"error_code":<code>,"data":<dataParts
    // joined>}, sealed under the call's key as it is sent (Reply::made): a
    // long page starts at once.
    Reply sealedAnswer(int errorCode, std::vector<std::string> dataParts, bool badTag = false) const;
};

struct ApiCall {
    std::string path;
    std::string params; // decrypted parameters, empty when none were sent
    const Call* call = nullptr; // the checked request (session, query, parts)
};

struct ApiAnswer {
    int errorCode = 0;
    std::string errorMessage;
    std::string data; // plain; sealed under the cipher key in the answer
    // The data is a JSON value sent as it is (the login-information answer,
    // which hands out the request key itself).
    bool plainData = false;
    // Members added to the outer envelope as they are (JSON member text, e.g.
    // "\"translate\":\"cat\"").
    std::string envelopeMembers = {};
};

class FakeService {
public:
    // Error codes of the checks (HTTP 200 answers, like the service's own).
    static constexpr int kSessionInvalid = -101;
    static constexpr int kBadSignature = -102;
    static constexpr int kBadParams = -103;
    static constexpr int kBadRequest = -104;  // parameters lack what the endpoint needs, or name nothing known
    static constexpr int kKickedOut = 600;    // the session was signed out or revoked

    struct Options {
        bool tls = false;
        const TestAuthority* authority = nullptr; // required with tls
        std::string sessionKey;        // non-empty: a fixed session, valid without a sign-in
        std::string cipherKey;         // its key (and the key of calls that carry no session)
        std::string signingConstant;
        bool signatureRequired = true; // a signkey, when present, is always checked
        std::shared_ptr<World> world;  // shared with other hosts; null: a world of its own
        long long sessionAccount = 0;  // the account of the fixed session above
        int threads = 96;              // workers: each kept-alive connection holds one
    };

    explicit FakeService(Options options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const; // "http(s)://127.0.0.1:<port>"
    // The base of the links this host hands out in its answers (uploaded
    // files, GIF renditions): the base URL unless a relay stands in front of
    // the host, whose base is then given here.
    std::string publicBaseUrl() const;
    void setPublicBaseUrl(const std::string& base);
    void setSignatureRequired(bool on);

    // An API endpoint: checked by `rule` (the cookie session, the host's
    // signing, sealed parameters by default); the answer's data is sealed
    // under the session's key.
    void api(const std::string& path, std::function<ApiAnswer(const ApiCall&)> handler);
    void api(const std::string& path, const Rule& rule, std::function<ApiAnswer(const ApiCall&)> handler);
    // An endpoint that writes its own answer (long polls, sign-in, uploads).
    void route(const std::string& path, const Rule& rule, std::function<Reply(const Call&)> handler);
    World& world() const;
    const std::atomic<bool>& stopping() const; // set by stop(): every hold of this host ends
    // The standard answer envelope; `data` is put in as given (already sealed, or plain JSON text).
    static std::string envelope(int errorCode, const std::string& message, const std::string& dataText);
    // A plain file at `path` (GET with Range support, HEAD without a body); not
    // checked as an API call. Scripts of the path apply (rate cap, stall,
    // lower-case header names, status with a Location).
    void file(const std::string& path, const std::string& bytes);
    // A file served like `file`, but only to a request whose "session_key"
    // query pair names a live session of the world (a voice clip's link);
    // 404 otherwise.
    void sessionFile(const std::string& path, const std::string& bytes);
    // Replaces the script of (path, script.session).
    void script(const std::string& path, const Script& script);
    void clearScript(const std::string& path); // every script of the path

    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    // Distinct client connections seen in the recorded requests.
    int connectionCount() const;

    void stop();

    // The signature the service expects for a path and the pairs it signs.
    static std::string signature(const std::string& constant, const std::string& path,
                                 const std::vector<std::string>& pairs);

private:
    friend struct Call;
    struct Impl;
    void serve(RecordedRequest& rec, const std::vector<std::string>& pairs, const httplib::Request& req,
               httplib::Response& res, const Script& fileFaults, const Script* script);
    std::unique_ptr<Impl> d_;
    int port_ = 0;
    Options options_;
};

} // namespace fakeservice
