#include "core/protocol/MvProtocol.h"

#include <algorithm>
#include <chrono>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/protocol/ApiCommandTable.h"
#include "Logger/Logger.h"
#include "MivuUtils/CryptoThreadState.h"
#include "cachemodel/MivuCache.h"
#include "core/protocol/MivuQoSThread.h"
#include "cachemodel/MivuVersion.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/DownloadPolicy.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/protocol/TransportHooks.h"
#include "core/protocol/ProtocolCodes.h"

using Mivu::Log::Logger;
using Mivu::Log::Logger_p;

namespace {

void logDebug(std::string_view format, const QString& value) {
    if (!Logger::LOG_FILE.load(std::memory_order_relaxed))
        return;
    Logger_p::getInstance()->log(0, format, Mivu::Log::redactSecrets(value));
}

struct SocketObserver {
    std::mutex lock;
    std::function<void(int)> opened;
    std::function<void()> closed;
};
SocketObserver& observer() {
    static SocketObserver o;
    return o;
}

// The sockets of the transfers in flight or kept open for reuse. The exit shuts
// them down, which wakes a transfer held by the service at once instead of at
// its time-out. A socket leaves the set before it is closed, so a shut-down
// never reaches a number the system has handed out again.
struct OpenSockets {
    std::mutex lock;
    std::set<int> fds;
};
OpenSockets& openSockets() {
    static OpenSockets s;
    return s;
}

void shutDownOpenSockets() {
    OpenSockets& s = openSockets();
    std::lock_guard<std::mutex> g(s.lock);
    for (int fd : s.fds)
        ::shutdown(fd, SHUT_RDWR);
}

// The certificates every TLS connection is verified against: libcurl's own
// default bundle and folder plus the configured CA file. Reading the system
// bundle costs tens of milliseconds of processor time, which every new
// connection used to pay (eight at once for one segmented download); it is
// read once per CA file setting and shared, the store being reference counted.
//
// Many connections verify against the store at once, from the first ones of a
// start, so it is complete before any connection is given it and is only read
// after:
// - the folder's certificates (its "<hash>.<n>" files, the names a lookup
//   opens) are read here, not looked up lazily, which would add certificates
//   to a store other threads are searching;
// - what the TLS library derives from a certificate at its first use (its
//   digest, key identifiers, flags and public key) is derived here, on the
//   building thread, not by the first verifications at the same time;
// - every certificate of the configured file must be usable as read (its
//   derived data, a public key that verifies its own signature): a store
//   that would not trust the configured authority is built again, and if it
//   still would not, no store is kept and the next connection tries anew, so
//   one bad build never refuses the service for the life of the process.
struct TrustStore {
    std::mutex lock;
    QByteArray caFile;
    X509_STORE* store = nullptr;
};

std::function<void(X509*)>& configuredCertificateHook() {
    static std::function<void(X509*)> hook; // set by tests only, before any connection
    return hook;
}

QByteArray curlDefaultLocation(CURLINFO what) {
    QByteArray out;
    if (CURL* h = curl_easy_init()) {
        char* value = nullptr;
        if (curl_easy_getinfo(h, what, &value) == CURLE_OK && value)
            out = value;
        curl_easy_cleanup(h);
    }
    return out;
}

// Adds every certificate of a PEM file; false when it holds none.
bool addFileCertificates(X509_STORE* store, const QByteArray& file, std::vector<X509*>* added = nullptr) {
    X509_STORE* read = X509_STORE_new();
    bool ok = read && X509_STORE_load_file(read, file.constData()) == 1;
    if (ok) {
        STACK_OF(X509)* certs = X509_STORE_get1_all_certs(read);
        ok = certs && sk_X509_num(certs) > 0;
        for (int i = 0; ok && i < sk_X509_num(certs); ++i) {
            X509* x = sk_X509_value(certs, i);
            if (added) {
                if (configuredCertificateHook())
                    configuredCertificateHook()(x);
                added->push_back(x);
                X509_up_ref(x);
            }
            ok = X509_STORE_add_cert(store, x) == 1;
        }
        sk_X509_pop_free(certs, X509_free);
    }
    X509_STORE_free(read);
    ERR_clear_error(); // a folder file that is no certificate is passed over
    return ok;
}

// The folder's hashed certificate files, read whole.
void addFolderCertificates(X509_STORE* store, const QByteArray& folder) {
    static const QRegularExpression hashed(QStringLiteral("^[0-9a-f]{8}\\.[0-9]+$"));
    const QDir dir(QString::fromLocal8Bit(folder));
    const QStringList names = dir.entryList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : names)
        if (hashed.match(name).hasMatch())
            addFileCertificates(store, QFile::encodeName(dir.filePath(name)));
}

// Derives what verification reads of each certificate; true when every
// configured certificate is usable as read: its derived data and public key
// are there, and one that names itself as its issuer verifies its own
// signature with that key.
bool completeStore(X509_STORE* store, const std::vector<X509*>& configured) {
    STACK_OF(X509)* all = X509_STORE_get1_all_certs(store);
    for (int i = 0; all && i < sk_X509_num(all); ++i) {
        X509* x = sk_X509_value(all, i);
        X509_check_purpose(x, -1, 0);
        X509_get0_pubkey(x);
    }
    sk_X509_pop_free(all, X509_free);
    bool ok = true;
    for (X509* x : configured) {
        EVP_PKEY* key = X509_get0_pubkey(x);
        ok = ok && X509_check_purpose(x, -1, 0) == 1 && key &&
             (X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)) != 0 || X509_verify(x, key) == 1);
    }
    ERR_clear_error();
    return ok;
}

X509_STORE* buildTrustStore(const QByteArray& caFile, const QByteArray& systemFile, const QByteArray& systemDir) {
    X509_STORE* store = X509_STORE_new();
    std::vector<X509*> configured;
    bool ok = store != nullptr;
    if (ok && !systemFile.isEmpty())
        ok = X509_STORE_load_file(store, systemFile.constData()) == 1;
    if (ok && !systemDir.isEmpty())
        addFolderCertificates(store, systemDir);
    if (ok && !caFile.isEmpty())
        ok = addFileCertificates(store, caFile, &configured);
    if (ok)
        ok = completeStore(store, configured);
    for (X509* x : configured)
        X509_free(x);
    if (!ok) {
        X509_STORE_free(store);
        return nullptr;
    }
    // The flags libcurl gives the stores it builds itself.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// A new reference to the shared store; nullptr when it cannot be built (the
// connection then fails as it would with a bad CA file).
X509_STORE* sharedTrustStore(const QByteArray& caFile) {
    constexpr int kBuilds = 3;
    static TrustStore t;
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.store || t.caFile != caFile) {
        static const QByteArray systemFile = curlDefaultLocation(CURLINFO_CAINFO);
        static const QByteArray systemDir = curlDefaultLocation(CURLINFO_CAPATH);
        X509_STORE* store = nullptr;
        for (int i = 0; i < kBuilds && !store; ++i)
            store = buildTrustStore(caFile, systemFile, systemDir);
        if (!store) {
            Logger_p::getInstance()->log(4, "[TLS] the trusted certificates (system and {0}) could not be read",
                                         caFile.toStdString());
            return nullptr;
        }
        X509_STORE_free(t.store);
        t.store = store;
        t.caFile = caFile;
    }
    X509_STORE_up_ref(t.store);
    return t.store;
}

std::string nameText(const X509_NAME* name) {
    std::string out;
    if (BIO* b = BIO_new(BIO_s_mem())) {
        X509_NAME_print_ex(b, name, 0, XN_FLAG_ONELINE);
        char* p = nullptr;
        const long n = BIO_get_mem_data(b, &p);
        if (p && n > 0)
            out.assign(p, size_t(n));
        BIO_free(b);
    }
    return out;
}

// What the store holds for the certificate that failed: each certificate
// named as its issuer, whether its key is there and why it was not taken as
// the issuer, and what a fresh look-up in the same store finds.
std::string issuerCandidates(X509_STORE* store, X509* cert) {
    std::string out;
    int named = 0;
    STACK_OF(X509)* all = X509_STORE_get1_all_certs(store);
    for (int i = 0; all && i < sk_X509_num(all); ++i) {
        X509* c = sk_X509_value(all, i);
        if (X509_NAME_cmp(X509_get_subject_name(c), X509_get_issuer_name(cert)) != 0)
            continue;
        ++named;
        const int why = X509_check_issued(c, cert);
        out += fmt::format("; candidate {}: key {}, {}, flags {:#x}", named, X509_get0_pubkey(c) ? "present" : "missing",
                           why == X509_V_OK ? "issued it" : X509_verify_cert_error_string(why),
                           X509_get_extension_flags(c));
    }
    // A certificate whose digest could not be computed is passed over as an
    // issuer's subject: its flags and a digest look-up now say whether that
    // was so.
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    out = fmt::format("its flags {:#x}, SHA-1 {}; store of {} certificates, {} named as its issuer",
                      X509_get_extension_flags(cert), sha1 ? "available" : "not available",
                      all ? sk_X509_num(all) : -1, named) +
          out;
    EVP_MD_free(sha1);
    sk_X509_pop_free(all, X509_free);
    if (X509_STORE_CTX* fresh = X509_STORE_CTX_new()) {
        X509* issuer = nullptr;
        int found = -2;
        if (X509_STORE_CTX_init(fresh, store, cert, nullptr) == 1)
            found = X509_STORE_CTX_get1_issuer(&issuer, fresh, cert);
        out += fmt::format("; a fresh look-up {}", found == 1 ? "finds it" : found == 0 ? "finds none" : "fails");
        X509_free(issuer);
        X509_STORE_CTX_free(fresh);
    }
    return out;
}

// A failed verification names what was missing in the log: the error and the
// certificate it was found at, what the store offered as its issuer, the TLS
// library's queued errors, the thread, and the configured authority's file
// at that moment. Only public certificate data and a file name are written.
int logFailedVerification(int ok, X509_STORE_CTX* ctx) {
    if (ok)
        return ok;
    const int error = X509_STORE_CTX_get_error(ctx);
    X509* cert = X509_STORE_CTX_get_current_cert(ctx);
    std::string queued;
    unsigned long e = 0;
    while ((e = ERR_peek_error()) != 0) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        queued += queued.empty() ? "" : " | ";
        queued += text;
        ERR_get_error();
    }
    const QThread* thread = QThread::currentThread();
    Logger_p::getInstance()->log(
        4, "[TLS] verification failed: {0} (error {1}) at depth {2}: subject {3}, issuer {4}; {5}; queued errors: {6}; "
           "thread {7} ({8}); configured authority file '{9}'",
        X509_verify_cert_error_string(error), error, X509_STORE_CTX_get_error_depth(ctx),
        cert ? nameText(X509_get_subject_name(cert)) : std::string("none"),
        cert ? nameText(X509_get_issuer_name(cert)) : std::string("none"),
        cert ? issuerCandidates(X509_STORE_CTX_get0_store(ctx), cert) : std::string("no certificate"),
        queued.empty() ? std::string("none") : queued,
        thread ? thread->objectName().toStdString() : std::string(), quintptr(QThread::currentThreadId()),
        Transport::caFile().toStdString());
    return ok;
}

int sslContextHook(CURL*, void* sslctx, void*) {
    X509_STORE* store = sharedTrustStore(Transport::caFile().toLocal8Bit());
    if (!store)
        return CURLE_SSL_CACERT_BADFILE;
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    SSL_CTX_set_cert_store(ctx, store); // takes the reference
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &logFailedVerification);
    return CURLE_OK;
}
} // namespace

// ---- settings ----

namespace {
// Core's session, quality switch and exit flag reach the settings from load on.
const bool g_hooksInstalled = [] {
    MivuRun::TransportHooks hooks;
    hooks.setSessionKey = [](const QString& key) { MvProtocolConfig::instance()->setSessionKey(key); };
    hooks.setQosEnabled = [](bool on) { MvProtocolConfig::instance()->setQosEnabled(on); };
    hooks.setExiting = [](bool on) { MvProtocolConfig::instance()->setExiting(on); };
    MivuRun::setTransportHooks(std::move(hooks));
    return true;
}();
} // namespace

MvProtocolConfig* MvProtocolConfig::instance() {
    static MvProtocolConfig config;
    return &config;
}

QString MvProtocolConfig::text(const QString& field) const {
    std::lock_guard<std::mutex> g(lock_);
    return field;
}
QString MvProtocolConfig::sessionKey() const { return text(sessionKey_); }
QString MvProtocolConfig::userAgent() const { return text(userAgent_); }
QString MvProtocolConfig::proxyAddress() const {
    std::lock_guard<std::mutex> g(lock_);
    return proxy_.isValid() ? proxy_.hostAndPort() : proxy_.host;
}
ProxyAddress MvProtocolConfig::proxy() const {
    std::lock_guard<std::mutex> g(lock_);
    return proxy_;
}
QStringList MvProtocolConfig::noProxy() const {
    std::lock_guard<std::mutex> g(lock_);
    return noProxy_;
}
QString MvProtocolConfig::proxyUser() const { return text(proxyUser_); }
QString MvProtocolConfig::proxyPassword() const { return text(proxyPassword_); }

void MvProtocolConfig::setSessionKey(const QString& key) {
    std::lock_guard<std::mutex> g(lock_);
    sessionKey_ = key;
}

void MvProtocolConfig::setUserAgent(const QString& line) {
    std::lock_guard<std::mutex> g(lock_);
    userAgent_ = line;
}

void MvProtocolConfig::setProxy(const QString& address, const QString& user, const QString& password, int type) {
    const ProxyAddress parsed = ProxyAddress::parse(address);
    std::lock_guard<std::mutex> g(lock_);
    proxy_ = parsed;
    noProxy_.clear();
    proxyUser_ = user;
    proxyPassword_ = password;
    proxyType_ = type;
}

void MvProtocolConfig::clearProxy() {
    std::lock_guard<std::mutex> g(lock_);
    proxy_ = ProxyAddress();
    noProxy_.clear();
    proxyUser_.clear();
    proxyPassword_.clear();
}

void MvProtocolConfig::loadSystemProxy() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        const QString value = qEnvironmentVariable(name).trimmed();
        if (value.isEmpty())
            continue;
        const ProxyAddress parsed = ProxyAddress::parse(value);
        if (!parsed.isValid()) {
            logDebug("Environment proxy not understood{}", QString()); // the text may hold a password
            return;
        }
        QString bypass = qEnvironmentVariable("no_proxy");
        if (bypass.isEmpty())
            bypass = qEnvironmentVariable("NO_PROXY");
        QStringList hosts;
        for (const QString& h : bypass.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!h.trimmed().isEmpty())
                hosts << h.trimmed();
        std::lock_guard<std::mutex> g(lock_);
        proxyType_ = 1;
        proxy_ = parsed;
        noProxy_ = hosts;
        proxyUser_ = parsed.user;
        proxyPassword_ = parsed.password;
        return;
    }
}

// ---- proxy address ----

QString ProxyAddress::hostAndPort() const {
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return h + QLatin1Char(':') + QString::number(port);
}

QString ProxyAddress::forCurl() const {
    return scheme.isEmpty() ? hostAndPort() : scheme + QStringLiteral("://") + hostAndPort();
}

ProxyAddress ProxyAddress::parse(const QString& text) {
    ProxyAddress a;
    QString rest = text.trimmed();
    const int sep = rest.indexOf(QStringLiteral("://"));
    if (sep >= 0) {
        a.scheme = rest.left(sep).toLower();
        rest = rest.mid(sep + 3);
    }
    const int slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        rest.truncate(slash);
    const int at = rest.lastIndexOf(QLatin1Char('@')); // credentials travel separately
    if (at >= 0) {
        const QString credentials = rest.left(at);
        const int colon = credentials.indexOf(QLatin1Char(':'));
        a.user = QUrl::fromPercentEncoding(credentials.left(colon < 0 ? credentials.size() : colon).toUtf8());
        if (colon >= 0)
            a.password = QUrl::fromPercentEncoding(credentials.mid(colon + 1).toUtf8());
        rest = rest.mid(at + 1);
    }
    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return ProxyAddress();
        a.host = rest.mid(1, close - 1);
        if (rest.mid(close + 1).startsWith(QLatin1Char(':')))
            portText = rest.mid(close + 2);
    } else {
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        a.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0)
            portText = rest.mid(colon + 1);
    }
    if (portText.isEmpty()) {
        // Without a port only a named scheme says which one.
        if (a.scheme == QLatin1String("http"))
            a.port = 80;
        else if (a.scheme == QLatin1String("https"))
            a.port = 443;
        else if (a.scheme.startsWith(QLatin1String("socks")))
            a.port = 1080;
    } else {
        bool ok = false;
        const int port = portText.toInt(&ok);
        a.port = ok && port >= 1 && port <= 65535 ? port : 0;
    }
    return a;
}

bool hostBypassesProxy(const QString& host, const QStringList& noProxy) {
    const QString h = host.toLower();
    for (QString entry : noProxy) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*"))
            return true;
        if (entry.startsWith(QLatin1Char('.')))
            entry = entry.mid(1);
        if (entry.isEmpty())
            continue;
        if (h == entry || h.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

QString MvProtocolConfig::dnsServers() const {
    return customDns_ ? QStringLiteral("8.8.8.8,8.8.4.4") : QString();
}

void MvProtocolConfig::editSet(QSet<qint64>& set, qint64 id, bool add) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (add)
            set.insert(id);
        else
            set.remove(id);
    }
    exit_.wake(); // a wait for this transfer's stop looks again
}
bool MvProtocolConfig::inSet(const QSet<qint64>& set, qint64 id) const {
    std::lock_guard<std::mutex> g(lock_);
    return set.contains(id);
}
void MvProtocolConfig::markTransferStopped(qint64 id) { editSet(stopped_, id, true); }
void MvProtocolConfig::clearTransferStopped(qint64 id) { editSet(stopped_, id, false); }
void MvProtocolConfig::markTransferCancelled(qint64 id) { editSet(cancelled_, id, true); }
void MvProtocolConfig::clearTransferCancelled(qint64 id) { editSet(cancelled_, id, false); }
bool MvProtocolConfig::isStopped(qint64 id) const { return inSet(stopped_, id); }
void MvProtocolConfig::setExiting(bool on) {
    if (!on) {
        exit_.rearm();
        return;
    }
    exit_.stop();
    shutDownOpenSockets();
}
bool MvProtocolConfig::waitStopped(qint64 id, int ms) {
    return exit_.waitFor(ms, [&] { return isStopped(id); });
}
bool MvProtocolConfig::waitExiting(int ms) { return exit_.waitFor(ms); }
bool MvProtocolConfig::isCancelled(qint64 id) const { return inSet(cancelled_, id); }
MvProtocolConfig::TransferMarks MvProtocolConfig::transferMarks() const {
    std::lock_guard<std::mutex> g(lock_);
    return {stopped_, cancelled_};
}
void MvProtocolConfig::restoreTransferMarks(const TransferMarks& marks) {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopped_ = marks.stopped;
        cancelled_ = marks.cancelled;
    }
    exit_.wake(); // a wait for a transfer's stop looks again
}
int MvProtocolConfig::countFailure() {
    std::lock_guard<std::mutex> g(lock_);
    notice_ = true;
    return ++failures_;
}
void MvProtocolConfig::resetFailures() {
    std::lock_guard<std::mutex> g(lock_);
    failures_ = 0;
    notice_ = false;
}
int MvProtocolConfig::failureCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return failures_;
}
bool MvProtocolConfig::failureNotice() const {
    std::lock_guard<std::mutex> g(lock_);
    return notice_;
}

// ---- shared libcurl setup ----

namespace Transport {
void applyTlsVerification(CURL* h) {
    // The store is built here, before the transfer opens its connection: a
    // connection that waited for it inside the handshake (the context hook)
    // could outlast the peer's patience on a loaded machine.
    if (X509_STORE* store = sharedTrustStore(caFile().toLocal8Bit()))
        X509_STORE_free(store);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl reads no certificates itself: the context hook hands every
    // connection the shared store.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &sslContextHook);
}

void setConfiguredCertificateHookForTests(std::function<void(X509*)> hook) {
    configuredCertificateHook() = std::move(hook);
}

void applyProxy(CURL* h) {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    const ProxyAddress proxy = c->proxy();
    if (!proxy.isValid())
        return;
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.forCurl().toUtf8().constData());
    const QStringList bypass = c->noProxy();
    if (!bypass.isEmpty())
        curl_easy_setopt(h, CURLOPT_NOPROXY, bypass.join(QLatin1Char(',')).toUtf8().constData());
    if (c->proxyUser().isEmpty())
        return;
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, c->proxyUser().toUtf8().constData());
    if (!c->proxyPassword().isEmpty())
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, c->proxyPassword().toUtf8().constData());
}
} // namespace Transport

// ---- request object ----

MvProtocol::MvProtocol(int index, int progressMode) : index_(index) {
    static const bool globalInit = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)globalInit;
    handle_ = curl_easy_init();
    reset();
    progressMode_ = progressMode;
    const QString dns = MvProtocolConfig::instance()->dnsServers();
    if (handle_ && !dns.isEmpty()) {
        // Debian's libcurl has no c-ares: the system resolver is used. Said once.
        if (curl_easy_setopt(handle_, CURLOPT_DNS_SERVERS, dns.toLatin1().constData()) != CURLE_OK) {
            static std::once_flag once;
            std::call_once(once, [] { logDebug("Set DNS server for curl fail{}", QString()); });
        } else if (curl_easy_setopt(handle_, CURLOPT_DNS_CACHE_TIMEOUT, 3600L) != CURLE_OK) {
            logDebug("Set dns cache timeout fail{}", QString());
        }
    }
    progressRelay_ = false;
    answered_ = false;
    socket_ = -1;
}

MvProtocol::~MvProtocol() {
    closeSpill();
    if (handle_)
        curl_easy_cleanup(handle_);
    curl_slist_free_all(headerList_);
    if (multi_)
        curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void MvProtocol::reset() {
    url_.clear();
    body_.clear();
    rawUrl_ = persistent_ = multipart_ = false;
    form_ = nullptr;
    explicitBody_ = QByteArray();
    forcedGet_ = 0;
    spillLong_ = false;
    closeSpill();
    progressMode_ = 0;
    transferId_ = 0;
    lastUploaded_ = 0;
    stop_ = nullptr;
    progressClock_ = nullptr;
    heldTimeout_ = 0;
    arrived_ = 0;
    // The path stays readable; a request that sets none of its own is signed
    // with its URL's path, never with the object's previous one.
    pathSet_ = false;
    if (handle_)
        curl_easy_reset(handle_);
}

bool MvProtocol::isConnectionAlive() const {
    if (socket_ < 0 || !answered_)
        return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(socket_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

void MvProtocol::setSocketObserver(std::function<void(int)> opened, std::function<void()> closed) {
    std::lock_guard<std::mutex> g(observer().lock);
    observer().opened = std::move(opened);
    observer().closed = std::move(closed);
}

size_t MvProtocol::onWrite(char* data, size_t size, size_t n, void* self) {
    auto* p = static_cast<MvProtocol*>(self);
    const size_t bytes = size * n;
    p->arrived_ += qint64(bytes);
    if (p->progressClock_)
        p->progressClock_->store(QDateTime::currentSecsSinceEpoch());
    if (p->spill_ < 0 && size_t(p->body_.size()) + bytes > size_t(kMaxAnswerBytes) &&
        !(p->spillLong_ && p->startSpill())) {
        // Refused before it is held: the transfer ends here.
        p->tooLarge_ = !p->spillFailed_;
        p->body_ = QByteArray();
        return 0;
    }
    if (p->spill_ >= 0) {
        if (p->spilledBytes_ + qint64(bytes) > kMaxSpilledBytes) {
            p->closeSpill();
            p->tooLarge_ = true;
            return 0;
        }
        for (size_t done = 0; done < bytes;) {
            const ssize_t w = ::write(p->spill_, data + done, bytes - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                p->spillErrno_ = w < 0 ? errno : ENOSPC;
                p->closeSpill();
                p->spillFailed_ = true;
                return 0;
            }
            done += size_t(w);
        }
        p->spilledBytes_ += qint64(bytes);
        return bytes;
    }
    p->body_.append(data, int(bytes));
    return bytes;
}

namespace {
// Whether a temporary folder that could not keep a long answer was named in a notice.
std::atomic<bool>& spillNamed() {
    static std::atomic<bool> named{false};
    return named;
}
// The temporary folder as named: Qt's, or the one the environment names
// where Qt finds none (it is not there).
QString temporaryFolder() {
    const QString dir = QDir::tempPath();
    return dir.isEmpty() ? qEnvironmentVariable("TMPDIR") : dir;
}
} // namespace

bool MvProtocol::startSpill() {
    // Made without a name where the system allows it; otherwise named at
    // random and unlinked at once. Either way a kill leaves nothing behind.
    const QByteArray dir = QFile::encodeName(QDir::tempPath());
    if (dir.isEmpty()) { // the folder named (TMPDIR) is not there: nothing goes elsewhere instead
        spillErrno_ = ENOENT;
        spillFailed_ = true;
        return false;
    }
    int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        QByteArray name = dir + "/mivu-answer-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.constData());
    }
    if (fd < 0) {
        spillErrno_ = errno;
        spillFailed_ = true;
        return false;
    }
    spill_ = fd;
    spilledBytes_ = 0;
    spillNamed().store(false); // a folder that failed before is named again when it fails again
    const QByteArray held = std::move(body_);
    body_ = QByteArray();
    for (qint64 done = 0; done < held.size();) {
        const ssize_t w = ::write(fd, held.constData() + done, size_t(held.size() - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            spillErrno_ = w < 0 ? errno : ENOSPC;
            closeSpill();
            spillFailed_ = true;
            return false;
        }
        done += w;
    }
    spilledBytes_ = held.size();
    return true;
}

void MvProtocol::closeSpill() {
    if (spill_ >= 0)
        ::close(spill_);
    spill_ = -1;
    spilledBytes_ = 0;
}

size_t MvProtocol::onHeader(char* data, size_t size, size_t n, void* self) {
    auto* p = static_cast<MvProtocol*>(self);
    p->headers_.append(data, int(size * n));
    p->arrived_ += qint64(size * n);
    return size * n;
}

int MvProtocol::onCloseSocket(void* self, int fd) {
    auto* p = static_cast<MvProtocol*>(self); // null: a connection of transfers driven together
    {
        std::lock_guard<std::mutex> g(openSockets().lock);
        openSockets().fds.erase(fd);
    }
    if (p)
        p->answered_ = false;
    if (p && p->index_ == 0) {
        std::lock_guard<std::mutex> g(observer().lock);
        if (observer().closed)
            observer().closed();
    }
    ::close(fd);
    if (p)
        p->socket_ = -1;
    return 0;
}

int MvProtocol::onSockOpt(void* self, int fd, int) {
    OpenSockets& s = openSockets();
    std::lock_guard<std::mutex> g(s.lock);
    // Checked under the lock the exit's shut-down takes: a socket opened after
    // it is refused here instead.
    if (MvProtocolConfig::instance()->exiting())
        return CURL_SOCKOPT_ERROR;
    s.fds.insert(fd);
    if (self)
        static_cast<MvProtocol*>(self)->socket_ = fd;
    return CURL_SOCKOPT_OK;
}

int MvProtocol::onProgress(void* self, long long, long long, long long ulTotal, long long ulNow) {
    auto* p = static_cast<MvProtocol*>(self);
    MvProtocolConfig* c = MvProtocolConfig::instance();
    if (c->exiting())
        return -1;
    if (p->progressMode_ != 2)
        return 0;
    if (c->isStopped(p->transferId_)) {
        logDebug("MvProtocol::SEND_FILE Chunk Fail or Cancel LongPolling{}", QString());
        return -1;
    }
    if (c->isCancelled(p->transferId_) && ulTotal > ulNow)
        return -1;
    if (ulNow != p->lastUploaded_) {
        emit p->setSendStatus(p->transferId_, ulNow - p->lastUploaded_, -1);
        p->lastUploaded_ = ulNow;
    }
    return 0;
}

QString MvProtocol::computeSignature() const {
    const int q = url_.indexOf(QLatin1Char('?'));
    const QString query = q < 0 ? url_ : url_.mid(q + 1);
    std::map<QString, QString> parts; // ordered by the whole part text
    for (const QString& part : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QStringList kv = part.split(QLatin1Char('='), Qt::SkipEmptyParts);
        parts[part] = kv.size() >= 2 ? kv.at(1) : QString();
    }
    const QString path = pathSet_ && !path_.isEmpty() ? path_ : apiPathFromUrl(url_);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(Transport::signingConstant().toUtf8());
    md5.addData(path.mid(slash + 1).toLower().toUtf8());
    for (const auto& p : parts)
        md5.addData(p.second.toUtf8());
    return QString::fromLatin1(md5.result().toHex());
}

int MvProtocol::perform(int timeoutSeconds) {
    int result = 0;
    if (!begin(timeoutSeconds, &result))
        return result;
    // The TLS exchange makes crypto state on this thread.
    Mivu::Utility::releaseCryptoStateAtThreadEnd();
    return end(stop_ ? CURLcode(performHeld()) : curl_easy_perform(handle_));
}

bool MvProtocol::begin(int timeoutSeconds, int* result) {
    if (!url_.startsWith(QLatin1String("http")) && !url_.startsWith(QLatin1String("www"))) {
        logDebug("url invalid {}", url_);
        pathSet_ = false;
        *result = -1;
        return false;
    }
    MvProtocolConfig* c = MvProtocolConfig::instance();
    const QString cookieKey = Transport::sessionQueryKey();
    const QString paramsKey = Transport::paramsQueryKey();
    CURL* h = handle_;
    body_.clear();
    headers_.clear();
    postBody_.clear();
    tooLarge_ = false;
    spillFailed_ = false;
    closeSpill();

    // Session cookie: the pair as it stands in the query, taken out when
    // another pair follows it.
    QByteArray cookie;
    if (url_.contains(cookieKey + QLatin1Char('=')) && !rawUrl_) {
        const int start = url_.indexOf(cookieKey);
        const int amp = url_.indexOf(QLatin1Char('&'), start);
        cookie = (amp < 0 ? url_.mid(start) : url_.mid(start, amp - start)).toUtf8();
        if (amp >= 0)
            url_.remove(start, amp - start + 1);
    }
    if (!rawUrl_ && !url_.contains(QLatin1String("keepalive"))) {
        const QString base = Transport::apiBaseUrl(), dev = Transport::apiDevBaseUrl();
        if ((!base.isEmpty() && url_.contains(base)) || (!dev.isEmpty() && url_.contains(dev)))
            url_ += QStringLiteral("&signkey=%1").arg(computeSignature());
    }
    pathSet_ = false; // the next exchange names its own path, or signs with its URL's
    bool post = false;
    if (!forcedGet_ && url_.contains(paramsKey + QLatin1Char('=')) && !rawUrl_ && !form_) {
        const int start = url_.indexOf(paramsKey);
        const int amp = url_.indexOf(QLatin1Char('&'), start);
        if (amp >= 0) {
            postBody_ = url_.mid(start, amp - start).toUtf8();
            url_.remove(start, amp - start);
        } else {
            postBody_ = url_.mid(start).toUtf8();
            url_.truncate(start - 1);
        }
        post = true;
    }
    if (!post && !forcedGet_ && !explicitBody_.isNull() && !form_) {
        postBody_ = explicitBody_;
        post = true;
    }
    if (!h) {
        *result = finish(CURLE_FAILED_INIT);
        return false;
    }

    // A clean request state first: nothing of the previous exchange on this
    // handle (method, body, form, cookie) reaches this one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, -1L);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    curl_easy_setopt(h, CURLOPT_HTTPPOST, nullptr);
#pragma GCC diagnostic pop
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_COOKIE, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXY, nullptr);

    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The session cookie never leaves the service's hosts: a request that
    // carries it stays on its URL. Raw-URL requests carry no cookie and may
    // follow redirects, over http and https only.
    const bool follow = cookie.isEmpty();
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    DownloadPolicy::applyToCurl(h, 0); // schemes and the redirect bound; no size cap
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 10L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &MvProtocol::onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &MvProtocol::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &MvProtocol::onCloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &MvProtocol::onSockOpt);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
    Transport::applyProxy(h);

    curl_slist_free_all(headerList_);
    headerList_ = curl_slist_append(nullptr, c->userAgent().toUtf8().constData());
    headerList_ = curl_slist_append(headerList_, "Connection: keep-alive");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList_);
    if (url_.startsWith(QLatin1String("https")))
        Transport::applyTlsVerification(h);
    const long timeout = long(timeoutSeconds != 0 ? timeoutSeconds : c->timeout());
    if (stop_) {
        // Held: the time-out bounds the connection and the wait for the
        // answer, not the answer itself (a long page on a slow link would
        // otherwise be cut at the same point, and asked for again, for ever).
        // performHeld judges the progress itself: libcurl's own speed check
        // would wake the thread every second of a quiet hold.
        curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 0L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 0L);
        heldTimeout_ = timeout;
    } else {
        curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 0L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 0L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 0L);
    }
    // Every transfer watches the exit, whatever its progress mode: a held one
    // by its wait (performHeld), any other through the progress callback.
    if (!stop_) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &MvProtocol::onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    }
    if (form_ && multipart_) {
        // The callers build their forms with the classic form list.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        curl_easy_setopt(h, CURLOPT_HTTPPOST, form_);
#pragma GCC diagnostic pop
    }
    if (!cookie.isEmpty())
        curl_easy_setopt(h, CURLOPT_COOKIE, cookie.constData()); // libcurl copies it
    if (post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(postBody_.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody_.constData());
    }
    curl_easy_setopt(h, CURLOPT_URL, url_.toUtf8().constData()); // libcurl copies it
    return true;
}

int MvProtocol::end(int curlCode) {
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
    return finish(curlCode);
}

int MvProtocol::performHeld() {
    if (!multi_)
        multi_ = curl_multi_init();
    auto* multi = static_cast<CURLM*>(multi_);
    if (!multi || curl_multi_add_handle(multi, handle_) != CURLM_OK)
        return CURLE_FAILED_INIT;
    mivu::mt::StopToken& exit = MvProtocolConfig::instance()->exitToken();
    curl_waitfd fds[2];
    unsigned count = 0;
    for (int fd : {stop_->pollFd(), exit.pollFd()})
        if (fd >= 0)
            fds[count++] = curl_waitfd{fd, CURL_WAIT_POLLIN, 0};
    // libcurl shortens a wait to its own next deadline (the transfer's
    // time-out among them). Without a descriptor to wake it, the tokens are
    // looked at every second instead.
    const int longestWaitMs = count == 2 ? 60 * 1000 : 1000;
    // The progress bound: until the answer starts, one time-out in all; from
    // then on, each time-out's window must bring kHeldLowSpeedBytes a second.
    using Clock = std::chrono::steady_clock;
    const Clock::duration window = std::chrono::seconds(std::max(heldTimeout_, 1L));
    Clock::time_point windowStart = Clock::now();
    qint64 windowBytes = arrived_;
    bool answering = false;
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE && m->easy_handle == handle_) {
                rc = m->data.result;
                done = true;
            }
        if (done)
            break;
        if (running == 0) { // ended without a result: never seen, but never waited on
            rc = CURLE_GOT_NOTHING;
            break;
        }
        if (stop_->stopRequested() || exit.stopRequested()) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (!answering && arrived_ > windowBytes) {
            answering = true;
            windowStart = now;
            windowBytes = arrived_;
        }
        if (now - windowStart >= window) {
            const qint64 least = answering ? qint64(kHeldLowSpeedBytes) * std::max(heldTimeout_, 1L) : 1;
            if (arrived_ - windowBytes < least) {
                rc = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            windowStart = now;
            windowBytes = arrived_;
        }
        const auto untilCheck =
            std::chrono::duration_cast<std::chrono::milliseconds>(windowStart + window - now).count() + 1;
        const int waitMs = int(std::max<long long>(1, std::min<long long>(longestWaitMs, untilCheck)));
        if (curl_multi_poll(multi, fds, count, waitMs, nullptr) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, handle_);
    return rc;
}

namespace {
// The multi handles of exchanges driven together. One is lent per call and
// given back with its open connections, which the next call reuses; no two
// threads drive one at once. The connections outlive the objects that opened
// them, so their sockets are watched without an object (see onSockOpt).
struct TogetherMultis {
    static constexpr long kKeptConnections = 32;
    static constexpr std::size_t kKeptHandles = 2;
    std::mutex lock;
    std::vector<CURLM*> idle;
    bool closed = false;

    CURLM* lend() {
        {
            std::lock_guard<std::mutex> g(lock);
            if (!idle.empty()) {
                CURLM* m = idle.back();
                idle.pop_back();
                return m;
            }
        }
        CURLM* m = curl_multi_init();
        // By default a multi handle keeps four connections per handle still
        // added, so the last transfers to end would close the warm ones.
        if (m)
            curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, kKeptConnections);
        return m;
    }
    void giveBack(CURLM* m) {
        if (!m)
            return;
        {
            std::lock_guard<std::mutex> g(lock);
            if (!closed && !MvProtocolConfig::instance()->exiting() && idle.size() < kKeptHandles) {
                idle.push_back(m);
                return;
            }
        }
        curl_multi_cleanup(m);
    }
    void close() {
        std::vector<CURLM*> ended;
        {
            std::lock_guard<std::mutex> g(lock);
            closed = true;
            ended.swap(idle);
        }
        for (CURLM* m : ended)
            curl_multi_cleanup(m);
    }
};
TogetherMultis& togetherMultis() {
    static TogetherMultis* const t = new TogetherMultis; // lives to the process end, like the pool
    return *t;
}
} // namespace

std::vector<int> MvProtocol::performTogether(const std::vector<MvProtocol*>& objects,
                                             const std::vector<int>& timeoutSeconds, std::vector<int>* elapsedMs) {
    const std::size_t n = objects.size();
    std::vector<int> results(n, -1);
    if (elapsedMs)
        elapsedMs->assign(n, 0);
    QElapsedTimer clock;
    clock.start();
    Mivu::Utility::releaseCryptoStateAtThreadEnd();
    TogetherMultis& multis = togetherMultis();
    CURLM* multi = multis.lend();
    std::vector<bool> running(n, false);
    std::size_t pending = 0;
    for (std::size_t i = 0; i < n; ++i) {
        MvProtocol* p = objects[i];
        if (!p || p->stop_ || !p->begin(i < timeoutSeconds.size() ? timeoutSeconds[i] : 0, &results[i]))
            continue; // a held exchange has its own wait (perform)
        // The connection stays in the multi handle after this object is lent
        // again: its socket callbacks name no object.
        curl_easy_setopt(p->handle_, CURLOPT_CLOSESOCKETDATA, nullptr);
        curl_easy_setopt(p->handle_, CURLOPT_SOCKOPTDATA, nullptr);
        if (!multi || curl_multi_add_handle(multi, p->handle_) != CURLM_OK) {
            results[i] = p->end(CURLE_FAILED_INIT);
            continue;
        }
        running[i] = true;
        ++pending;
    }
    // The exit wakes the wait; each transfer's progress callback then ends it.
    mivu::mt::StopToken& exit = MvProtocolConfig::instance()->exitToken();
    curl_waitfd exitFd{exit.pollFd(), CURL_WAIT_POLLIN, 0};
    const unsigned fdCount = exitFd.fd >= 0 ? 1 : 0;
    auto endOne = [&](CURL* easy, int code) {
        for (std::size_t i = 0; i < n; ++i)
            if (running[i] && objects[i]->handle_ == easy) {
                curl_multi_remove_handle(multi, easy);
                running[i] = false;
                --pending;
                results[i] = objects[i]->end(code);
                if (elapsedMs)
                    (*elapsedMs)[i] = int(clock.elapsed());
                return;
            }
    };
    while (pending > 0) {
        int active = 0;
        if (curl_multi_perform(multi, &active) != CURLM_OK)
            break;
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE)
                endOne(m->easy_handle, m->data.result);
        if (pending == 0 || active == 0)
            break;
        // libcurl shortens the wait to its next deadline (time-outs, progress).
        if (curl_multi_poll(multi, fdCount ? &exitFd : nullptr, fdCount, 1000, nullptr) != CURLM_OK)
            break;
    }
    // Transfers the multi handle gave up on without a result.
    for (std::size_t i = 0; i < n; ++i)
        if (running[i])
            endOne(objects[i]->handle_, CURLE_GOT_NOTHING);
    multis.giveBack(multi);
    return results;
}

bool MvProtocol::answerStarted() const {
    long status = 0;
    return handle_ && curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0;
}

int MvProtocol::finish(int code) {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    if (code == CURLE_OK) {
        if (c->failureNotice()) {
            c->resetFailures();
            MivuRun::showNotice(NoticeCode::NetworkBack);
        }
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200)
            answered_ = true;
        if (index_ == 0 && socket_ >= 0) {
            std::lock_guard<std::mutex> g(observer().lock);
            if (observer().opened)
                observer().opened(socket_);
        }
        return int(status);
    }
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return 42;
    if (tooLarge_) {
        Logger_p::getInstance()->logText(4, "An answer larger than the transport takes was refused");
        return code;
    }
    if (spillFailed_) {
        // Named once until a long answer is kept again: the messages wait
        // (the poll asks again) until the folder has room or can be written.
        const QString text = QStringLiteral("A long page of messages could not be kept in the temporary folder %1 "
                                            "(%2): the messages after it wait until it has room and can be written.")
                                 .arg(QDir::toNativeSeparators(temporaryFolder()),
                                      QString::fromLocal8Bit(std::strerror(spillErrno_)));
        Logger_p::getInstance()->log(4, "{}", text);
        if (!spillNamed().exchange(true))
            MivuRun::showNotice(-1, text);
        return code;
    }
    // Ended by the exit (its socket was shut down): not a network failure.
    if (c->exiting())
        return 42;
    if (code == CURLE_FAILED_INIT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) {
        if (c->countFailure() == 10)
            MivuRun::showNotice(NoticeCode::NetworkDown);
    } else if (c->failureNotice() && answerStarted()) {
        // The network is back only when the service really answered (a
        // status line came, even if the transfer then failed): a time-out
        // or a connection ended without a word leaves the notice standing.
        c->resetFailures();
        MivuRun::showNotice(NoticeCode::NetworkBack);
    }
    if (progressMode_ == 2 && (c->isCancelled(transferId_) || c->isStopped(transferId_)))
        return 42;
    return code;
}

// ---- pool ----

// Lives until the process ends, its objects with it: nothing is torn down
// while exit handlers may still run requests. Core::Destroy closes it first.
MvProtocolPool* MvProtocolPool::instance() {
    static MvProtocolPool* const pool = new MvProtocolPool;
    return pool;
}

MvProtocolPool::MvProtocolPool() {
    for (int i = 0; i < 10; ++i)
        entries_.append(Entry{false, new MvProtocol(i, 0)});
    count_ = 10;
}

MvProtocol* MvProtocolPool::acquire(bool shared, bool) {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_)
        return new MvProtocol(-100, 0);
    if (shared)
        return entries_[0].object;
    for (int i = 1; i < entries_.size(); ++i) {
        if (!entries_[i].busy) {
            entries_[i].busy = true;
            return entries_[i].object;
        }
    }
    auto* p = new MvProtocol(count_, 0);
    entries_.append(Entry{true, p});
    ++count_;
    return p;
}

void MvProtocolPool::release(MvProtocol* p, bool shared, bool) {
    if (!p)
        return;
    std::lock_guard<std::mutex> g(lock_);
    if (p->index() == -100) {
        delete p;
        return;
    }
    if (closed_) {
        // Lent before close: the pool owned it, so nobody else will free it.
        if (lentAtClose_.removeOne(p))
            delete p;
        return;
    }
    if (MvProtocolConfig::instance()->exiting()) {
        // Neither reset nor lent again; close still frees it.
        for (int i = 1; i < entries_.size(); ++i)
            if (entries_[i].object == p)
                entries_[i].returned = true;
        return;
    }
    if (shared) {
        MivuCache* cache = MivuCache::instance();
        if (cache->countCouldntResolveHostReachable() == 3) {
            delete entries_[0].object;
            entries_[0].object = new MvProtocol(0, 0);
            cache->resetCouldntResolveHost();
        } else {
            entries_[0].object->reset();
        }
        return;
    }
    for (int i = 1; i < entries_.size(); ++i) {
        if (entries_[i].object->index() == p->index()) {
            entries_[i].busy = false;
            entries_[i].object->reset();
            return;
        }
    }
}

void MvProtocolPool::close() {
    togetherMultis().close();
    std::lock_guard<std::mutex> g(lock_);
    for (const Entry& e : entries_) {
        if (!e.busy || e.returned)
            delete e.object;
        else
            lentAtClose_.append(e.object);
    }
    entries_.clear();
    count_ = 0;
    closed_ = true;
}

int MvProtocolPool::entryCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return entries_.size();
}

int MvProtocolPool::lentCount() const {
    std::lock_guard<std::mutex> g(lock_);
    int n = lentAtClose_.size();
    for (const Entry& e : entries_)
        if (e.busy && !e.returned)
            ++n;
    return n;
}

// ---- query and sender ----

QString buildCommonQuery(const QString& encryptedParams) {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    QString q = QStringLiteral("?%1=%2").arg(Transport::clientTypeKey()).arg(c->clientType());
    q += QStringLiteral("&%1=%2").arg(Transport::clientVersionKey()).arg(Mivu::MivuVersion::getClientVersion());
    q += QStringLiteral("&%1=%2").arg(Transport::sessionQueryKey(),
                                      QString::fromLatin1(QUrl::toPercentEncoding(c->sessionKey())));
    if (!encryptedParams.isEmpty())
        q += QStringLiteral("&%1=%2").arg(Transport::paramsQueryKey(),
                                          QString::fromLatin1(QUrl::toPercentEncoding(encryptedParams)));
    return q;
}

QString apiPathFromUrl(const QString& url) {
    const int start = url.indexOf(QLatin1String("/api/"));
    if (start < 0)
        return QString();
    const int end = url.indexOf(QLatin1Char('?'));
    if (end < 0)
        return QString();
    return url.mid(start, end - start);
}

void reportQosRecord(const QString& path, int status, int durationMs) {
    MivuQoSThread::instance()->addRecord(new QosRecord{durationMs, path, status});
}

RetryPolicy RetryPolicy::forPath(const QString& path) {
    RetryPolicy policy;
    policy.keepAlive = path == ApiPath::KEEPALIVE;
    return policy;
}

int sendRequestWithRetry(MvProtocol* p, int timeoutSeconds, const QString& url, const QString& path, int maxTries,
                         bool measure) {
    const QString usedPath = path.isEmpty() ? apiPathFromUrl(url) : path;
    return sendWithRetry(p, timeoutSeconds, url, usedPath, maxTries, RetryPolicy::forPath(usedPath), measure);
}

namespace {
// What one attempt leaves: the retry line, the quality record and the measured
// time. True when the request is done: answered, or its count or its policy
// ends retrying (a request of one attempt writes neither line nor record).
bool attemptEnds(int attempts, int maxTries, const QString& path, int result, int elapsedMs,
                 const RetryPolicy& policy, bool measure) {
    if (maxTries == 0)
        return true;
    // A request the exit ended (42 once the exit began) was not refused:
    // it is no error and leaves no error line.
    const bool endedByExit = result == CURLE_ABORTED_BY_CALLBACK && MvProtocolConfig::instance()->exiting();
    if (result != 200 && !endedByExit)
        Logger::logCoreError("[Retry-{0}] [{1}] Error {2}", attempts, ApiCommandTable::indexForPath(path), result);
    if (MvProtocolConfig::instance()->qosEnabled() && !path.isEmpty())
        reportQosRecord(path, result, elapsedMs);
    if (result == 200) {
        if (measure)
            MivuCache::instance()->setLastExecTime(elapsedMs);
        return true;
    }
    return policy.endsRetrying(result) || attempts > maxTries;
}
} // namespace

void sendTogetherWithRetry(std::vector<TogetherSend>& sends) {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    std::vector<std::size_t> pending;
    std::vector<int> attempts(sends.size(), 0);
    for (std::size_t i = 0; i < sends.size(); ++i) {
        TogetherSend& s = sends[i];
        s.result = 0;
        if (s.url.isEmpty() || !s.protocol) {
            s.result = -1;
            continue;
        }
        if (s.maxTries == -1)
            s.maxTries = c->maxRetries();
        if (s.path.isEmpty())
            s.path = apiPathFromUrl(s.url);
        pending.push_back(i);
    }
    while (!pending.empty() && !c->exiting()) {
        std::vector<MvProtocol*> objects;
        std::vector<int> timeouts;
        for (std::size_t i : pending) {
            sends[i].protocol->setPath(sends[i].path);
            sends[i].protocol->setUrl(sends[i].url);
            objects.push_back(sends[i].protocol);
            timeouts.push_back(sends[i].timeoutSeconds);
        }
        std::vector<int> elapsed;
        const std::vector<int> results = MvProtocol::performTogether(objects, timeouts, &elapsed);
        std::vector<std::size_t> again;
        int waitMs = 0;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            TogetherSend& s = sends[pending[k]];
            s.result = results[k];
            const int tries = ++attempts[pending[k]];
            if (!attemptEnds(tries, s.maxTries, s.path, s.result, elapsed[k], s.retry, s.measure)) {
                again.push_back(pending[k]);
                waitMs = qMax(waitMs, s.retry.waitAfter(s.result));
            }
        }
        if (!again.empty() && c->waitExiting(waitMs))
            break;
        pending.swap(again);
    }
}

int sendWithRetry(MvProtocol* p, int timeoutSeconds, const QString& url, const QString& path, int maxTries,
                  const RetryPolicy& policy, bool measure) {
    if (url.isEmpty() || !p)
        return -1;
    MvProtocolConfig* c = MvProtocolConfig::instance();
    if (maxTries == -1)
        maxTries = c->maxRetries();
    const QString usedPath = path.isEmpty() ? apiPathFromUrl(url) : path;
    int result = 0;
    int attempts = 0;
    while (attempts <= maxTries && !c->exiting()) {
        const qint64 begin = MvTimeUtilities::currentMSecsSinceEpoch();
        p->setPath(usedPath);
        p->setUrl(url);
        result = p->perform(timeoutSeconds);
        ++attempts;
        const int elapsed = int(MvTimeUtilities::currentMSecsSinceEpoch() - begin);
        if (attemptEnds(attempts, maxTries, usedPath, result, elapsed, policy, measure))
            break;
        if (policy.keepAlive) {
            if (MivuCache::instance()->hasMsgInQueue())
                break;
            continue;
        }
        if (c->waitExiting(policy.waitAfter(result)))
            break;
    }
    if (p->index() == 0) {
        if (result == 6)
            MivuCache::instance()->increaseCouldntResolveHost();
        else
            MivuCache::instance()->resetCouldntResolveHost();
    }
    return result;
}
