// The host: request intake, scripted faults, the checks of each endpoint's rule,
// the record of requests, files with ranges and the stop of every wait.
#include "fakeservice/FakeService.h"
#include "fakeservice/Internal.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <set>
#include <stdexcept>
#include <strings.h>
#include <thread>
#include <vector>

namespace fakeservice {

namespace {
// Hosts still serving. Test programs keep hosts until they exit (an engine's
// job may still call in while the program ends); at exit each one stops, and
// so joins its workers, before the crypto library's own clean-up frees what a
// worker sealing an answer would still use.
std::mutex runningLock;
std::vector<FakeService*>* runningHosts = nullptr;

void stopRunningHosts() {
    std::vector<FakeService*> hosts;
    {
        std::lock_guard<std::mutex> g(runningLock);
        if (runningHosts)
            hosts = *runningHosts;
    }
    for (FakeService* host : hosts)
        host->stop();
}

void addRunningHost(FakeService* host) {
    // Handlers run at exit in the reverse order of their registration: the
    // library's own, registered by its initialisation, runs after this one.
    static const bool registered = [] {
        OPENSSL_init_crypto(0, nullptr);
        runningHosts = new std::vector<FakeService*>;
        return std::atexit(stopRunningHosts) == 0;
    }();
    (void)registered;
    std::lock_guard<std::mutex> g(runningLock);
    runningHosts->push_back(host);
}

// The workers of a host's connections. The first connection, the host's own
// probe at its start, is served on the accepting thread before the workers
// start: the HTTP library sets up tables of its own on its first request, in
// its shared library, which is built without the thread checker, so the
// checker cannot see them published to the worker that reads them next.
// Starting the workers after that request orders the set-up before them.
// Only the thread checker's build needs this order; other builds start the
// library's pool at once and make no probe.
#if defined(__SANITIZE_THREAD__)
constexpr bool kProbeFirst = true;
#else
constexpr bool kProbeFirst = false;
#endif

class ConnectionWorkers : public httplib::TaskQueue {
public:
    explicit ConnectionWorkers(size_t threads) : threads_(threads) {}

    void enqueue(std::function<void()> serve) override {
        if (!pool_) {
            serve();
            pool_.reset(new httplib::ThreadPool(threads_));
            return;
        }
        pool_->enqueue(std::move(serve));
    }

    void shutdown() override {
        if (pool_)
            pool_->shutdown();
    }

private:
    const size_t threads_;
    std::unique_ptr<httplib::ThreadPool> pool_;
};

// The host's own first request: a request no endpoint serves (OPTIONS), on a
// connection it closes, so that nothing is recorded and no worker is held. It
// asks for a range: the library reads every request's Range header with
// matchers it makes on the first one it meets, so they are made here too.
void probe(const std::string& scheme, int port) {
    httplib::Client client(scheme + "://127.0.0.1:" + std::to_string(port));
    client.enable_server_certificate_verification(false); // the host's own certificate, on loopback
    client.set_keep_alive(false);
    client.set_connection_timeout(5);
    client.Options("/", {{"Range", "bytes=0-0"}});
}

void removeRunningHost(FakeService* host) {
    std::lock_guard<std::mutex> g(runningLock);
    if (runningHosts)
        runningHosts->erase(std::remove(runningHosts->begin(), runningHosts->end(), host), runningHosts->end());
}

// Ends the service's side of every connection it accepted on `port`. A kept-
// alive connection otherwise holds its worker until the keep-alive time-out
// passes, and stopping the server joins every worker. The client sockets of
// the same process have other local ports and are left alone.
void shutdownAcceptedSockets(int port) {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return;
    while (dirent* entry = readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(fds))
            continue;
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.ss_family != AF_INET)
            continue;
        int listening = 0;
        socklen_t flagLength = sizeof listening;
        if (getsockopt(int(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) == 0 && listening)
            continue;
        if (ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port) == port)
            shutdown(int(fd), SHUT_RDWR);
    }
    closedir(fds);
}

struct Endpoint {
    Rule rule;
    std::function<Reply(const Call&)> handler;
};

std::string cookieSession(const httplib::Request& req) {
    for (const std::string& part : split(req.get_header_value("Cookie"), ';')) {
        std::string p = part;
        p.erase(0, p.find_first_not_of(' '));
        if (p.rfind("mvpw_sek=", 0) == 0)
            return p.substr(9);
    }
    return std::string();
}

// The raw query pairs of a target, in order.
std::vector<std::string> queryPairs(const std::string& target) {
    const size_t q = target.find('?');
    return q == std::string::npos ? std::vector<std::string>() : split(target.substr(q + 1), '&');
}

std::string pairValue(const std::vector<std::string>& pairs, const std::string& key) {
    for (const std::string& p : pairs)
        if (p.rfind(key + "=", 0) == 0)
            return p.substr(key.size() + 1);
    return std::string();
}

// The accepted socket of a connection, found by its two ends.
int findSocket(const std::string& peerAddr, int peerPort, int localPort) {
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_storage peer{}, local{};
        socklen_t pl = sizeof peer, ll = sizeof local;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 || peer.ss_family != AF_INET ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0)
            continue;
        const auto* p = reinterpret_cast<sockaddr_in*>(&peer);
        const auto* l = reinterpret_cast<sockaddr_in*>(&local);
        char addr[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &p->sin_addr, addr, sizeof addr);
        if (ntohs(p->sin_port) == peerPort && ntohs(l->sin_port) == localPort && peerAddr == addr)
            return fd;
    }
    return -1;
}
} // namespace

struct FakeService::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::shared_ptr<World> world;
    mutable std::mutex lock;
    std::condition_variable stopped;
    std::atomic<bool> stopping{false};
    std::map<std::string, Endpoint> endpoints;
    std::map<std::string, std::shared_ptr<const std::string>> files; // shared: large files are not copied per request
    std::set<std::string> sessionFiles; // paths of `files` served only with a live "session_key"
    std::map<std::pair<std::string, std::string>, Script> scripts; // (path, session)
    std::vector<RecordedRequest> requests;
    long long seq = 0;
    std::string publicBase; // the links' base when a relay stands in front (empty: the base URL)

    // Waits `ms` or until stop(); false when stopped.
    bool pause(long long ms) {
        std::unique_lock<std::mutex> g(lock);
        return !stopped.wait_for(g, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
    }
    bool takeScript(const std::string& path, const std::string& session, Script* out);
    void updateRecord(long long seq, const RecordedRequest& rec);
    // The record's parameters only: its body is already there.
    void recordParams(long long seq, const std::string& params);
    void serveFile(const std::shared_ptr<const std::string>& bytes, const Script& faults, const httplib::Request& req,
                   httplib::Response& res);
};

bool FakeService::Impl::takeScript(const std::string& path, const std::string& session, Script* out) {
    std::lock_guard<std::mutex> g(lock);
    auto it = scripts.find({path, session});
    if (it == scripts.end() || it->second.times == 0)
        it = scripts.find({path, std::string()});
    if (it == scripts.end() || it->second.times == 0)
        return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    *out = it->second;
    if (it->second.times > 0)
        --it->second.times;
    return true;
}

void FakeService::Impl::updateRecord(long long s, const RecordedRequest& rec) {
    std::lock_guard<std::mutex> g(lock);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if (it->seq == s) {
            *it = rec;
            return;
        }
}

void FakeService::Impl::recordParams(long long s, const std::string& params) {
    std::lock_guard<std::mutex> g(lock);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
        if (it->seq == s) {
            it->params = params;
            return;
        }
}

void FakeService::Impl::serveFile(const std::shared_ptr<const std::string>& shared, const Script& faults,
                                  const httplib::Request& req, httplib::Response& res) {
    const long long rate = faults.bytesPerSecond;
    const long long stall = faults.stallAfterBytes;
    if (!faults.contentEncoding.empty())
        res.set_header("Content-Encoding", faults.contentEncoding);
    if (faults.ignoreRange || faults.shortRange) {
        long long first = 0, last = -1;
        const bool ranged = !req.ranges.empty();
        if (ranged) {
            const long long size = (long long)shared->size();
            first = req.ranges[0].first;
            last = req.ranges[0].second < 0 || req.ranges[0].second >= size ? size - 1 : req.ranges[0].second;
        }
        // The library applies the request's ranges to whatever the answer
        // holds: these answers say themselves what they carry.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (faults.ignoreRange || !ranged || first > last) {
            res.status = 200;
            res.set_content(*shared, "application/octet-stream");
            return;
        }
        const long long n = (last - first + 1) / 2;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(first + n - 1) + "/" +
                                            std::to_string(shared->size()));
        res.set_content(shared->substr(size_t(first), size_t(n)), "application/octet-stream");
        return;
    }
    if (faults.excessBytes > 0) {
        // The announced length is the file's; the body runs on past it.
        auto whole = std::make_shared<std::string>(*shared + std::string(size_t(faults.excessBytes), 'X'));
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_header("Connection", "close");
        res.set_content_provider(shared->size(), "application/octet-stream",
                                 [whole](size_t offset, size_t, httplib::DataSink& sink) {
                                     return offset == 0 && sink.write(whole->data(), whole->size());
                                 });
        return;
    }
    // A range reaching past the end is cut to the end by the library only
    // for a body it holds itself.
    bool pastEnd = false;
    const std::string range = req.get_header_value("Range");
    const size_t dash = range.rfind('-');
    if (range.rfind("bytes=", 0) == 0 && dash != std::string::npos && dash + 1 < range.size())
        pastEnd = std::strtoll(range.c_str() + dash + 1, nullptr, 10) >= (long long)shared->size();
    if (pastEnd && rate <= 0 && stall < 0 && !faults.lowerCaseHeaders) {
        res.set_content(*shared, "application/octet-stream");
        return;
    }
    if (faults.lowerCaseHeaders) {
        // The header map compares names in any case: each is replaced by its
        // lower-case spelling.
        res.set_content(*shared, "application/octet-stream");
        res.headers.erase("Content-Type");
        res.headers.emplace("content-type", "application/octet-stream");
        res.headers.emplace("content-length", std::to_string(shared->size()));
        return;
    }
    auto sent = std::make_shared<long long>(0);
    // Served from the shared bytes (ranges included) without a copy.
    res.set_content_provider(
        shared->size(), "application/octet-stream",
        [shared, sent, rate, stall, this](size_t offset, size_t length, httplib::DataSink& sink) {
            if (stall >= 0 && *sent >= stall) {
                // Nothing more: hold the connection until the client leaves
                // (a write then fails), stop() or 10 s.
                for (int i = 0; i < 100 && pause(100); ++i)
                    if (!sink.is_writable())
                        break;
                return false;
            }
            size_t step = rate > 0 ? std::max<size_t>(1, size_t(rate / 10)) : length;
            if (stall >= 0)
                step = std::min(step, size_t(stall - *sent));
            if (rate > 0 && !pause(100))
                return false;
            const size_t n = std::min(step, length);
            if (!sink.write(shared->data() + offset, n))
                return false;
            *sent += (long long)n;
            return true;
        });
}

// ---- Call ----

const FormPart* Call::part(const std::string& name) const {
    for (const FormPart& p : request.parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

std::string Call::takePartBytes(const std::string& name) const {
    // Every call is built by the host as a modifiable object and handed to
    // its handler as const; the bytes are the call's own copy.
    for (FormPart& p : const_cast<Call*>(this)->request.parts)
        if (p.name == name)
            return std::move(p.bytes);
    return std::string();
}

bool Call::hold(int ms, const std::function<bool()>& ready) const {
    return world->hold(ms, service->stopping(), ready);
}

std::string Call::seal(const std::string& plain) const {
    return fakeservice::seal(hasSession ? session.cipherKey : service->options_.cipherKey, plain);
}

Reply Call::sealedAnswer(int errorCode, std::vector<std::string> dataParts, bool badTag) const {
    dataParts.insert(dataParts.begin(), "{\"error_code\":" + std::to_string(errorCode) + ",\"data\":");
    dataParts.push_back("}");
    auto text = std::make_shared<SealedText>(hasSession ? session.cipherKey : service->options_.cipherKey,
                                             std::move(dataParts), badTag);
    // The envelope around the text: its data member is the text as a JSON
    // string, in which Base64 needs no escapes.
    const std::string whole = FakeService::envelope(0, "", "\"\"");
    const std::string head = whole.substr(0, whole.size() - 2);
    const std::string tail = whole.substr(whole.size() - 2);
    Reply reply;
    reply.madeBytes = head.size() + text->size() + tail.size();
    auto stage = std::make_shared<int>(0); // 0: the head next, 1: the text, 2: the tail, 3: done
    reply.made = [text, head, tail, stage](std::string* out) {
        switch (*stage) {
        case 0:
            out->append(head);
            *stage = 1;
            return true;
        case 1:
            if (text->next(out))
                return true;
            *stage = 2;
            [[fallthrough]];
        case 2:
            out->append(tail);
            *stage = 3;
            return true;
        default:
            return false;
        }
    };
    return reply;
}

// ---- FakeService ----

std::string FakeService::envelope(int errorCode, const std::string& message, const std::string& dataText) {
    return "{\"error_code\":" + std::to_string(errorCode) + ",\"error_message\":" + jsonText(message) +
           ",\"data\":" + dataText + "}";
}

FakeService::FakeService(Options options) : d_(new Impl), options_(std::move(options)) {
    // A TLS answer written to a client that has already gone writes through
    // OpenSSL's socket BIO, which raises SIGPIPE: that must end the write,
    // not the process the service runs in.
    static const bool pipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeIgnored;
    d_->world = options_.world ? options_.world : std::make_shared<World>();
    if (!options_.sessionKey.empty()) {
        Session fixed;
        fixed.key = options_.sessionKey;
        fixed.cipherKey = options_.cipherKey;
        fixed.account = options_.sessionAccount;
        d_->world->addSession(fixed);
    }
    if (options_.tls) {
        if (!options_.authority)
            throw std::invalid_argument("tls needs an authority");
        BIO* cb = BIO_new_mem_buf(options_.authority->certPem.data(), int(options_.authority->certPem.size()));
        BIO* kb = BIO_new_mem_buf(options_.authority->keyPem.data(), int(options_.authority->keyPem.size()));
        X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        BIO_free(cb);
        BIO_free(kb);
        d_->server.reset(new httplib::SSLServer(cert, key));
        X509_free(cert);
        EVP_PKEY_free(key);
    } else {
        d_->server.reset(new httplib::Server());
    }
    httplib::Server& srv = *d_->server;
    // Each kept-alive connection occupies one worker for its whole life: the
    // engine holds a pool, a shared connection, two long polls and downloads
    // open at once, so the pool is sized for that, not for the CPU count.
    const size_t threads = size_t(std::max(1, options_.threads));
    srv.new_task_queue = [threads]() -> httplib::TaskQueue* {
        if (kProbeFirst)
            return new ConnectionWorkers(threads);
        return new httplib::ThreadPool(threads);
    };
    srv.set_keep_alive_max_count(100000);
    // Accepted sockets inherit TCP_NODELAY: answers are written in pieces, and
    // without it each one waits for the client's delayed acknowledgement.
    auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
    srv.set_socket_options([listening](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        *listening = sock;
    });
    srv.set_keep_alive_timeout(30);

    auto handler = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.target = req.target;
        rec.path = req.path;
        rec.client = req.remote_addr + ":" + std::to_string(req.remote_port);
        for (const auto& h : req.headers)
            rec.headers.emplace(h.first, h.second);
        const std::vector<std::string> pairs = queryPairs(req.target);
        std::string rawSession = cookieSession(req);
        if (rawSession.empty())
            rawSession = pairValue(pairs, "mvpw_sek");
        rec.session = percentDecode(rawSession);
        Script sc;
        const bool scripted = d_->takeScript(req.path, rec.session, &sc);
        {
            std::lock_guard<std::mutex> g(d_->lock);
            rec.seq = ++d_->seq;
            d_->requests.push_back(rec);
        }
        // The body, read here so that a rate cap can slow it down. A multipart
        // body is recorded part by part.
        if (reader) {
            const auto start = std::chrono::steady_clock::now();
            const long long rate = scripted ? sc.bodyBytesPerSecond : 0;
            long long received = 0;
            // A part is at most the body: taking its size at once (up to
            // 256 MiB) spares copying the part over and over as it grows.
            const size_t bodySize = std::min<size_t>(
                size_t(std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10)), size_t(256) << 20);
            auto take = [&](std::string& into, const char* data, size_t n) {
                if (into.empty() && bodySize > n)
                    into.reserve(bodySize);
                into.append(data, n);
                received += (long long)n;
                if (rate <= 0)
                    return true;
                const auto due = start + std::chrono::milliseconds(1000LL * received / rate);
                const auto now = std::chrono::steady_clock::now();
                return due <= now || d_->pause(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
            };
            if (req.is_multipart_form_data())
                rec.bodyComplete = (*reader)(
                    [&](const httplib::MultipartFormData& file) {
                        rec.parts.push_back(FormPart{file.name, file.filename, file.content_type, std::string()});
                        return true;
                    },
                    [&](const char* data, size_t n) { return take(rec.parts.back().bytes, data, n); });
            else
                rec.bodyComplete = (*reader)([&](const char* data, size_t n) { return take(rec.body, data, n); });
            d_->updateRecord(rec.seq, rec);
            if (!rec.bodyComplete || d_->stopping)
                return;
        }
        if (scripted && sc.delayMs > 0)
            d_->pause(sc.delayMs);
        if (scripted && sc.closeAfter)
            res.set_header("Connection", "close");
        if (scripted && sc.resetConnection) {
            // Linger 0 and the last close of the connection's socket: the
            // peer gets a reset, not a FIN. The descriptor number stays valid
            // for the server, on a fresh unconnected socket that it closes later.
            const int fd = findSocket(req.remote_addr, req.remote_port, port_);
            const int spare = fd >= 0 ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
            if (spare >= 0) {
                linger l{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                dup2(spare, fd);
                ::close(spare);
            }
            res.set_content_provider(4096, "application/octet-stream",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (scripted && sc.dropConnection) {
            res.set_content_provider(4096, "application/octet-stream",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (scripted && !sc.redirect.empty()) {
            res.status = sc.status >= 300 && sc.status < 400 ? sc.status : 302;
            res.set_header("Location", sc.redirect);
            return;
        }
        if (scripted && sc.status != 0) {
            res.status = sc.status;
            if (sc.location)
                res.set_header("Location", *sc.location);
            if (!sc.body.empty())
                res.set_content(sc.body, "application/json");
            return;
        }
        if (scripted && !sc.body.empty()) {
            res.set_content(sc.body, "application/json");
            return;
        }
        if (scripted && sc.hugeBytes > 0) {
            // {"error_code":0,"data":"AAA...A"}, made piece by piece as it is sent.
            const size_t total = size_t(sc.hugeBytes);
            res.set_content_provider(total, "application/json",
                                     [total](size_t offset, size_t length, httplib::DataSink& sink) {
                                         static const std::string head = R"({"error_code":0,"data":")";
                                         static const std::string tail = "\"}";
                                         std::string piece(std::min<size_t>(length, 1 << 16), 'A');
                                         for (size_t i = 0; i < piece.size(); ++i) {
                                             const size_t at = offset + i;
                                             if (at < head.size())
                                                 piece[i] = head[at];
                                             else if (at + tail.size() >= total)
                                                 piece[i] = tail[at + tail.size() - total];
                                         }
                                         return sink.write(piece.data(), piece.size());
                                     });
            return;
        }
        if (scripted && sc.bombBytes > 0) {
            auto bomb = std::make_shared<CompressedBomb>(sc.bombBytes, !sc.bombDeflate);
            auto next = std::make_shared<long long>(0);
            const_cast<httplib::Request&>(req).ranges.clear();
            res.set_header("Content-Encoding", sc.bombDeflate ? "deflate" : "gzip");
            res.set_content_provider(size_t(bomb->size()), "application/octet-stream",
                                     [bomb, next](size_t, size_t, httplib::DataSink& sink) {
                                         const std::string piece = bomb->piece((*next)++);
                                         return !piece.empty() && sink.write(piece.data(), piece.size());
                                     });
            return;
        }
        if (scripted && sc.unsizedBytes > 0) {
            auto left = std::make_shared<long long>(sc.unsizedBytes);
            res.set_chunked_content_provider("application/octet-stream", [left](size_t, httplib::DataSink& sink) {
                if (*left <= 0) {
                    sink.done();
                    return true;
                }
                const std::string piece(size_t(std::min<long long>(*left, 1 << 16)), 'B');
                *left -= (long long)piece.size();
                return sink.write(piece.data(), piece.size());
            });
            return;
        }
        serve(rec, pairs, req, res, scripted ? sc : Script(), scripted ? &sc : nullptr);
        if (scripted && sc.garbage != Garbage::None && res.status == 200) {
            if (sc.garbage == Garbage::NotJson)
                res.set_content("<html><body>Service unavailable</body></html>", "text/html");
            else
                res.set_content(envelope(0, "", jsonText(fakeservice::seal(randomKey(12), "{}"))), "application/json");
        }
    };
    srv.Get(R"(/.*)", [handler](const httplib::Request& req, httplib::Response& res) { handler(req, res, nullptr); });
    srv.Post(R"(/.*)", [handler](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { handler(req, res, &reader); });
    port_ = srv.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("fake service: cannot bind 127.0.0.1");
    // The library listens with a backlog of 5: connections opened together
    // beyond that lose their SYN and wait a second or more to retry. Listening
    // again on the bound socket raises the backlog.
    if (*listening != INVALID_SOCKET)
        ::listen(*listening, 256);
    d_->thread = std::thread([&srv] { srv.listen_after_bind(); });
    for (int i = 0; i < 500 && !srv.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (kProbeFirst)
        probe(options_.tls ? "https" : "http", port_);
    addRunningHost(this);
}

void FakeService::serve(RecordedRequest& rec, const std::vector<std::string>& pairs, const httplib::Request& req,
                        httplib::Response& res, const Script& fileFaults, const Script* script) {
    Endpoint endpoint;
    std::shared_ptr<const std::string> fileBytes;
    bool isFile = false, found = false, gated = false;
    bool signatureRequired;
    {
        std::lock_guard<std::mutex> g(d_->lock);
        signatureRequired = options_.signatureRequired;
        auto f = d_->files.find(req.path);
        if (f != d_->files.end()) {
            fileBytes = f->second;
            isFile = true;
            gated = d_->sessionFiles.count(req.path) > 0;
        } else {
            auto e = d_->endpoints.find(req.path);
            if (e != d_->endpoints.end()) {
                endpoint = e->second;
                found = true;
            }
        }
    }
    if (!isFile && !found && req.method == "GET") {
        fileBytes = d_->world->uploadedBytes(req.path);
        isFile = fileBytes != nullptr;
    }
    if (gated) {
        Session live;
        const std::string key = req.get_param_value("session_key");
        if (key.empty() || !d_->world->session(key, &live) || live.revoked) {
            res.status = 404;
            return;
        }
    }
    if (isFile) {
        if (fileFaults.wrongBytes && fileBytes) {
            auto changed = std::make_shared<std::string>(*fileBytes);
            for (char& c : *changed)
                c = char(c ^ 0x5a);
            fileBytes = changed;
        }
        d_->serveFile(fileBytes, fileFaults, req, res);
        return;
    }
    if (!found) {
        res.status = 404;
        return;
    }
    const Rule& rule = endpoint.rule;
    Call call;
    call.script = script;
    call.world = d_->world.get();
    call.service = this;
    std::string signkey, rawParams;
    std::vector<std::string> signedPairs;
    for (const std::string& p : pairs) {
        if (p.rfind("signkey=", 0) == 0) {
            signkey = p.substr(8);
            continue;
        }
        signedPairs.push_back(p);
        const size_t eq = p.find('=');
        call.query[percentDecode(p.substr(0, eq))] = eq == std::string::npos ? std::string() : percentDecode(p.substr(eq + 1));
        if (p.rfind("params=", 0) == 0)
            rawParams = p.substr(7);
    }
    if (req.method == "POST" && rec.parts.empty() && rec.body.rfind("params=", 0) == 0) {
        signedPairs.push_back(rec.body);
        rawParams = rec.body.substr(7);
    }
    // The session: the cookie for API calls, the query pair for raw-URL polls.
    std::string sessionKey;
    if (rule.session == SessionFrom::Cookie)
        sessionKey = percentDecode(cookieSession(req));
    else if (rule.session == SessionFrom::Query)
        sessionKey = percentDecode(pairValue(pairs, "mvpw_sek"));
    auto fail = [&](int code, const char* message) { res.set_content(envelope(code, message, "\"\""), "application/json"); };
    if (rule.session != SessionFrom::None) {
        if (sessionKey.empty() || !d_->world->session(sessionKey, &call.session))
            return fail(kSessionInvalid, "session invalid");
        if (call.session.revoked)
            return fail(kKickedOut, "session ended");
        call.hasSession = true;
    }
    const bool mustSign = rule.signing == Signing::Required || (rule.signing == Signing::Host && signatureRequired);
    if ((!signkey.empty() || mustSign) && signkey != signature(options_.signingConstant, req.path, signedPairs))
        return fail(kBadSignature, "signature mismatch");
    if (!rawParams.empty()) {
        call.params = rule.plainParams ? percentDecode(rawParams)
                                       : open(call.hasSession ? call.session.cipherKey : options_.cipherKey,
                                              percentDecode(rawParams));
        if (call.params.empty())
            return fail(kBadParams, "params invalid");
    }
    rec.params = call.params;
    d_->recordParams(rec.seq, rec.params);
    call.request = std::move(rec); // the record keeps its own copy: a body is not copied again here
    // A scripted outer service error answers in place of the endpoint, once
    // the request is recorded with its parameters (an inner one is the API
    // endpoints' business: it goes into the opened envelope).
    if (script && script->errorCode != 0 && !script->innerError) {
        const std::string& message = script->errorMessage;
        res.set_content(envelope(script->errorCode, message.empty() ? "scripted error" : message, "\"\""),
                        "application/json");
        return;
    }
    Reply reply = endpoint.handler(call);
    if (script && script->bytesPerSecond > 0 && reply.bytesPerSecond <= 0)
        reply.bytesPerSecond = script->bytesPerSecond; // a slow link for this endpoint's answer
    res.status = reply.status;
    if (reply.made) {
        // Made as it goes; at a tenth of the rate every 100 ms on a slow link.
        struct Pending {
            std::string bytes;
            size_t sent = 0;
        };
        auto pending = std::make_shared<Pending>();
        const long long rate = reply.bytesPerSecond;
        Impl* d = d_.get();
        res.set_content_provider(
            reply.madeBytes, reply.contentType,
            [pending, made = reply.made, counter = reply.sentBytes, rate, d](size_t, size_t length,
                                                                              httplib::DataSink& sink) {
                while (pending->sent == pending->bytes.size()) {
                    pending->bytes.clear();
                    pending->sent = 0;
                    if (!made(&pending->bytes))
                        return false; // shorter than announced: the client sees the cut
                }
                size_t n = std::min(length, pending->bytes.size() - pending->sent);
                if (rate > 0) {
                    if (!d->pause(100))
                        return false;
                    n = std::min(n, std::max<size_t>(1, size_t(rate / 10)));
                }
                if (!sink.write(pending->bytes.data() + pending->sent, n))
                    return false;
                pending->sent += n;
                if (counter)
                    *counter += (long long)n;
                return true;
            });
    } else if (reply.bytesPerSecond > 0) {
        // A tenth of the rate every 100 ms; the status line and headers at once.
        auto body = std::make_shared<std::string>(reply.body);
        const size_t step = std::max<size_t>(1, size_t(reply.bytesPerSecond / 10));
        Impl* d = d_.get();
        res.set_content_provider(body->size(), reply.contentType,
                                 [body, step, d](size_t offset, size_t length, httplib::DataSink& sink) {
                                     return d->pause(100) && sink.write(body->data() + offset, std::min(step, length));
                                 });
    } else if (reply.unknownLength) {
        auto body = std::make_shared<std::string>(reply.body);
        res.set_chunked_content_provider(reply.contentType, [body](size_t, httplib::DataSink& sink) {
            sink.write(body->data(), body->size());
            sink.done();
            return true;
        });
    } else if (!reply.body.empty() || reply.status == 200)
        res.set_content(reply.body, reply.contentType);
}

FakeService::~FakeService() {
    removeRunningHost(this);
    stop();
}

void FakeService::stop() {
    {
        std::lock_guard<std::mutex> g(d_->lock);
        d_->stopping = true;
    }
    d_->stopped.notify_all();
    d_->world->wake();
    if (d_->thread.joinable()) {
        d_->server->stop();
        shutdownAcceptedSockets(port_);
        d_->thread.join();
    }
}

std::string FakeService::baseUrl() const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeService::publicBaseUrl() const {
    std::lock_guard<std::mutex> g(d_->lock);
    return d_->publicBase.empty() ? baseUrl() : d_->publicBase;
}

void FakeService::setPublicBaseUrl(const std::string& base) {
    std::lock_guard<std::mutex> g(d_->lock);
    d_->publicBase = base;
}

void FakeService::setSignatureRequired(bool on) {
    std::lock_guard<std::mutex> g(d_->lock);
    options_.signatureRequired = on;
}

World& FakeService::world() const { return *d_->world; }

const std::atomic<bool>& FakeService::stopping() const { return d_->stopping; }

void FakeService::route(const std::string& path, const Rule& rule, std::function<Reply(const Call&)> handler) {
    std::lock_guard<std::mutex> g(d_->lock);
    d_->endpoints[path] = Endpoint{rule, std::move(handler)};
}

void FakeService::api(const std::string& path, std::function<ApiAnswer(const ApiCall&)> handler) {
    api(path, Rule(), std::move(handler));
}

void FakeService::api(const std::string& path, const Rule& rule, std::function<ApiAnswer(const ApiCall&)> handler) {
    route(path, rule, [handler](const Call& call) {
        // An outer scripted error is answered before any endpoint runs; an inner
        // one goes into the opened envelope.
        if (call.script && call.script->errorCode != 0 && call.script->innerError) {
            const std::string& message = call.script->errorMessage;
            return Reply{200, envelope(0, "", jsonText(call.seal(envelope(call.script->errorCode,
                                                                           message.empty() ? "scripted error" : message,
                                                                           "\"\""))))};
        }
        if (call.script && !call.script->openedData.empty())
            return Reply{200, envelope(0, "", jsonText(call.seal(call.script->openedData)))};
        const ApiAnswer answer = handler(ApiCall{call.request.path, call.params, &call});
        // A plain data part goes out as the JSON value it is; any other is sealed.
        const std::string data = answer.plainData
                                     ? answer.data
                                     : jsonText(answer.data.empty() ? std::string() : call.seal(answer.data));
        std::string body = envelope(answer.errorCode, answer.errorMessage, data);
        if (!answer.envelopeMembers.empty())
            body.insert(body.size() - 1, "," + answer.envelopeMembers);
        return Reply{200, body};
    });
}

void FakeService::file(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> g(d_->lock);
    d_->files[path] = std::make_shared<const std::string>(bytes);
    d_->sessionFiles.erase(path);
}

void FakeService::sessionFile(const std::string& path, const std::string& bytes) {
    std::lock_guard<std::mutex> g(d_->lock);
    d_->files[path] = std::make_shared<const std::string>(bytes);
    d_->sessionFiles.insert(path);
}

void FakeService::script(const std::string& path, const Script& script) {
    std::lock_guard<std::mutex> g(d_->lock);
    d_->scripts[{path, script.session}] = script;
}

void FakeService::clearScript(const std::string& path) {
    std::lock_guard<std::mutex> g(d_->lock);
    for (auto it = d_->scripts.begin(); it != d_->scripts.end();)
        it = it->first.first == path ? d_->scripts.erase(it) : std::next(it);
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard<std::mutex> g(d_->lock);
    return d_->requests;
}

void FakeService::clearRequests() {
    std::lock_guard<std::mutex> g(d_->lock);
    d_->requests.clear();
}

int FakeService::connectionCount() const {
    std::lock_guard<std::mutex> g(d_->lock);
    std::set<std::string> clients;
    for (const auto& r : d_->requests)
        clients.insert(r.client);
    return int(clients.size());
}

} // namespace fakeservice
