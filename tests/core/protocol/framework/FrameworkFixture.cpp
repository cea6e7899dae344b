/*
 * Runs two fake services and a small canned HTTP server for the tests, all built by the first
 * accessor call and shared from then on. The accessors go through peers(), which also puts the
 * session and the request key back into Core after a save of the engine state, so a test that
 * wants other values must call an accessor before it sets them. Results come back through
 * Recorder, filled by the engine's callbacks and polled by the test under one mutex. formPairs and
 * frameworkSignature work out from the request as sent what its signature must be.
 */
#include "FrameworkFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <httplib.h>
#include <map>
#include <thread>

#include "config/Config.h"
#include "core/state/Core.h"
#include "support/EngineState.h"
#include "support/Wait.h"

namespace frameworktest {
namespace {
fakeservice::ApiAnswer echo(const fakeservice::ApiCall& call) {
    return fakeservice::ApiAnswer{0, std::string(),
                                  "{\"error_code\":0,\"echo\":" + fakeservice::jsonText(call.params) + "}"};
}

struct Peers {
    std::unique_ptr<fakeservice::FakeService> strict, lenient;
    httplib::Server canned;
    std::thread cannedThread;
    int cannedPort = 0;
    std::mutex lock;
    std::map<std::string, CannedAnswer> answers;

    Peers() {
        fakeservice::FakeService::Options o;
        o.sessionKey = kSession;
        o.cipherKey = kRequestKey;
        o.signingConstant = kSigning;
        strict.reset(new fakeservice::FakeService(o));
        // Both services share the other options, so the strict one has to be built before this
        // switch is turned off.
        o.signatureRequired = false;
        lenient.reset(new fakeservice::FakeService(o));
        for (auto* f : {strict.get(), lenient.get()}) {
            f->api("/api/message/sms", echo);
            f->api("/api/login/getLoginInfo", echo);
        }
        // Runs on the server's worker threads while a test may be adding answers, hence the lock.
        // The path is matched without its query, so one entry serves a request with any
        // parameters.
        canned.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> g(lock);
            auto it = answers.find(req.path);
            if (it == answers.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.status;
            if (!it->second.contentEncoding.empty())
                res.set_header("Content-Encoding", it->second.contentEncoding);
            // Not a type the peer compresses on its own.
            res.set_content(it->second.body, "application/octet-stream");
        });
        // One answer per connection: a connection the engine keeps open would
        // hold one of the server's few workers until its keep-alive ends, and
        // a test of many canned answers would wait for a free one.
        canned.set_keep_alive_max_count(1);
        // Binding before the thread starts makes the port known to cannedBaseUrl() at once. The
        // loop below then waits up to 500 x 2 ms, one second, for the server to accept.
        cannedPort = canned.bind_to_any_port("127.0.0.1");
        cannedThread = std::thread([this] { canned.listen_after_bind(); });
        for (int i = 0; i < 500 && !canned.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Mivu::Config::setOverride("service/sign_constant", QString::fromLatin1(kSigning));
    }
    ~Peers() {
        // stop() makes the listening call return; without it join() would block, and destroying a
        // thread still joinable would end the process.
        canned.stop();
        if (cannedThread.joinable())
            cannedThread.join();
    }
};

Peers& peers() {
    static Peers p;
    // The session and the key again after each save of the engine state,
    // which the guard puts back once the test or the suite has ended.
    static int applied = -1;
    if (mivutest::firstUseSinceSave(&applied)) {
        Core::instance()->setSession(QString::fromLatin1(kSession));
        Core::instance()->setEncryptKey(QString::fromLatin1(kRequestKey));
    }
    return p;
}

std::string md5hex(const std::string& s) {
    return QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Md5).toHex().toStdString();
}
} // namespace

fakeservice::FakeService& service() { return *peers().strict; }
QString baseUrl() { return QString::fromStdString(service().baseUrl()); }
fakeservice::FakeService& lenientService() { return *peers().lenient; }
QString lenientBaseUrl() { return QString::fromStdString(lenientService().baseUrl()); }

void cannedAnswer(const std::string& path, const CannedAnswer& answer) {
    std::lock_guard<std::mutex> g(peers().lock);
    // A second answer for the same path replaces the first.
    peers().answers[path] = answer;
}

QString cannedBaseUrl() { return QStringLiteral("http://127.0.0.1:%1").arg(peers().cannedPort); }

std::vector<std::pair<std::string, std::string>> formPairs(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // Splits before decoding, so an encoded '&' inside a value does not cut it. Keys stay as sent.
    // "a=1&&b" gives (a, 1) and (b, empty); an empty text gives no pairs.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            out.emplace_back(part.substr(0, eq),
                             eq == std::string::npos ? std::string() : fakeservice::percentDecode(part.substr(eq + 1)));
        }
        start = end + 1;
    }
    return out;
}

std::string frameworkSignature(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs,
                               const std::string& cipher) {
    // The last path segment in lower case: "/api/login/getLoginInfo" gives "getlogininfo".
    std::string method = path.rfind('/') == std::string::npos ? std::string() : path.substr(path.rfind('/') + 1);
    std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::tolower(c); });
    std::vector<std::pair<std::string, std::string>> sorted;
    for (const auto& p : pairs)
        if (p.first != "signkey" && p.first != "params")
            sorted.push_back(p);
    // The cipher is sorted in under its key like any other value; for a GET it is empty and adds
    // nothing to the input.
    sorted.emplace_back("params", cipher);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        // QString compares UTF-16 units, which can order keys differently from the bytes of
        // std::string.
        return QString::fromStdString(a.first) < QString::fromStdString(b.first);
    });
    std::string input = std::string(kSigning) + method;
    // Values only, without keys or separators: b=2 and a=1 sent to ".../sms" append "sms12" to the
    // constant.
    for (const auto& p : sorted)
        input += p.second;
    return md5hex(input);
}

bool Recorder::waitFor(size_t n, int ms) {
    // Exchanges started on this thread need its event loop while we wait.
    const auto arrived = [&] {
        // Locked anew for each poll, so that add() can get in between. The count runs from the
        // recorder's creation, not from this call.
        std::lock_guard<std::mutex> g(m_);
        return outcomes_.size() >= n;
    };
    return mivutest::waitUntil(arrived, mivutest::ExactMs{ms},
                               [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}

std::vector<Outcome> Recorder::outcomes() {
    std::lock_guard<std::mutex> g(m_);
    return outcomes_;
}

void Recorder::add(bool ok, MivuCore::Request::IApiRequest* r) {
    std::lock_guard<std::mutex> g(m_);
    // Everything is copied out during the callback, because a request that deletes itself may be
    // gone afterwards.
    MivuCore::DataItem::AbstractDataItem* item = r->getDataItem();
    outcomes_.push_back(Outcome{ok, r->getErrorCode(), r->getErrorMessage(), item != nullptr,
                                item ? item->toString() : QString()});
}

void settle() {
    for (int i = 0; i < 50; ++i) {
        // Deferred deletes are sent by hand because processEvents() leaves out those posted
        // outside a running event loop. All 50 rounds run, so a call takes at least 250 ms.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

} // namespace frameworktest
