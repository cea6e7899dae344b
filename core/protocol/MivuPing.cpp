/*
 * Probes the service until it is reached or a stop is asked for. run() repeats cycle(), which on a
 * failure also checks the network and a second site, then stores and emits the state found. Both
 * connection attempts go through probe() and so share the proxy flags and the resolver toggle.
 * stop() sets the token read by the pause and by libcurl's progress callback, then joins the
 * thread.
 */
#include "core/protocol/MivuPing.h"

#include <curl/curl.h>

#include "Logger/Logger.h"
#include "MivuUtils/CryptoThreadState.h"
#include "cachemodel/StringHelper.h"
#include "config/Config.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/protocol/TransportHooks.h"
#include "mvutils/MvPing.h"

using Mivu::Log::Logger;
using Mivu::Log::Logger_p;

namespace {
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kDnsCacheSeconds = 300;
} // namespace

MivuPing::MivuPing(QObject* parent) : MivuPing(Probes{}, parent) {}

MivuPing::MivuPing(Probes probes, QObject* parent) : QThread(parent), probes_(std::move(probes)) {
    // Only a check left empty gets its default, so a caller can replace one and keep the other.
    if (!probes_.connect)
        probes_.connect = [this](const QString& url) { return curlConnect(url, stop_, &why_); };
    if (!probes_.networkUp)
        probes_.networkUp = [] { return MvPing::ping(QString()); };
}

MivuPing::~MivuPing() { stop(); }

void MivuPing::stop() {
    stop_.stop();
    // On the probe's own thread, as from a directly connected slot, a join would wait for itself;
    // there the token alone ends the loop.
    if (QThread::currentThread() == this)
        return;
    if (isRunning())
        wait();
    std::lock_guard<std::mutex> ended(endLock_);
}

bool MivuPing::curlConnect(const QString& url, const mivu::mt::StopToken& stop, QString* why) {
    CURL* h = curl_easy_init();
    if (!h) {
        *why = QStringLiteral("no connection could be set up");
        return false;
    }
    // Zeroed so that an empty text shows that libcurl wrote no detail; the general text for the
    // result code is used then.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    MvProtocolConfig* c = MvProtocolConfig::instance();
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    const QByteArray dns = c->dnsServers().toUtf8();
    if (!dns.isEmpty()) {
        // libcurl refuses this option when built without c-ares; the probe then goes on with the
        // default resolver.
        if (curl_easy_setopt(h, CURLOPT_DNS_SERVERS, dns.constData()) != CURLE_OK) {
            if (Logger::LOG_FILE.load(std::memory_order_relaxed))
                Logger_p::getInstance()->log(0, "Set DNS server fail");
        } else {
            curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
        }
    }
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Verified like every other request: a probe that reaches an impostor is
    // not a reachable service.
    if (url.startsWith(QLatin1String("https")))
        Transport::applyTlsVerification(h);
    Transport::applyProxy(h);
    // Success means the connection stands, TLS included; no HTTP status is seen, so a service that
    // would answer with an error still counts as reached.
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    // A stop (the engine's exit) ends a connect that waits for its time-out.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
    // A non-zero return makes libcurl abort the transfer, and the probe then counts as failed.
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION,
                     +[](void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                         return static_cast<const mivu::mt::StopToken*>(token)->stopRequested() ? 1 : 0;
                     });
    Mivu::Utility::releaseCryptoStateAtThreadEnd(); // the TLS exchange's state on this thread
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK)
        *why = QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc)).trimmed();
    return rc == CURLE_OK;
}

void MivuPing::tellUnreachable(const QString& url) {
    QString text = StringHelper::noticeText(MivuPing::kUnreachableText);
    // A replaced connect check has no way to set why_, hence the fallback text.
    const QString why = why_.isEmpty() ? QStringLiteral("no connection") : why_;
    text += QStringLiteral(" (%1: %2)").arg(url, why);
    Logger_p::getInstance()->log(4, "[Network] the service at {0} cannot be reached: {1}", url.toStdString(),
                                 why.toStdString());
    MivuRun::showNotice(-1, text);
}

bool MivuPing::probe(const QString& url) {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    if (!c->proxyAddress().isEmpty())
        proxyUsed_ = true;
    if (probes_.connect(url)) {
        if (proxyUsed_)
            proxyWorked_ = true;
        return true;
    }
    // Failed probes alternate between the public resolvers and the system's.
    c->setCustomDns(!dnsToggle_);
    // Starts as true: the first failure switches custom DNS off, the second on, and so on.
    dnsToggle_ = !dnsToggle_;
    if (proxyUsed_)
        proxyWorked_ = false;
    return false;
}

bool MivuPing::cycle() {
    if (stop_.stopRequested())
        return false;
    const QString service = Transport::apiBaseUrl();
    why_.clear();
    if (probe(service)) {
        if (failures_ > 0)
            Logger_p::getInstance()->log(3, "[Network] the service at {0} is reached after {1} failed probes",
                                         service.toStdString(), failures_);
        emit onNetworkOk();
        return false;
    }
    // Equality, not >=, gives one notice at the tenth failure and none at the eleventh. Only
    // probes of the service count here, not those of the second site. With a failing proxy the
    // tenth failure drops the proxy instead, and the notice needs ten more failures without one.
    if (++failures_ == kFailuresBeforeNotice) {
        if (!proxyUsed_) {
            // Must come before the second site is probed, whose failure would overwrite why_.
            tellUnreachable(service);
        } else if (!proxyWorked_) {
            MvProtocolConfig::instance()->clearProxy();
            failures_ = 0;
            proxyUsed_ = false;
        }
    }
    int state = kNoNetworkState;
    if (probes_.networkUp())
        state = probe(Mivu::Config::text(QStringLiteral("network/probe_site"))) ? kNoServiceState
                                                                                 : kNothingReachableState;
    // Stored before the signal, so a receiver that reads the settings finds the state it was told.
    MvProtocolConfig::instance()->setNetworkState(state);
    emit onNetworkFail(state);
    return !stop_.stopRequested();
}

void MivuPing::run() {
    while (cycle() && !stop_.waitFor(kCycleDelayMs)) {
    }
    std::lock_guard<std::mutex> ended(endLock_);
}
