/*
 * Holds the addresses of the services and the session key for the whole process, in two singletons
 * that each guard their state with a mutex. The named address getters and setters all pass through
 * get and set, while the base addresses are asked of Transport on every call. A link counts as the
 * service's own when its origin equals that of a base address or of a stored one.
 */
#include "core/protocol/TransportHooks.h"
#include "core/protocol/ServiceMap.h"

#include <QMutexLocker>
#include <QUrl>

#include "cachemodel/MivuVersion.h"
#include "core/protocol/TransportConfigKeys.h"

namespace MivuCore {
namespace Request {

// Built on the first call, which C++ makes thread-safe; the caller must not delete the pointer.
ServiceMapManager* ServiceMapManager::getInstance() {
    static ServiceMapManager instance;
    return &instance;
}

QString ServiceMapManager::getBaseUrl() const { return Transport::apiBaseUrl(); }

// An index given to AddToDevUrl gets the dev base address, every other index the usual one.
QString ServiceMapManager::getBaseUrlV2(int requestIndex) const {
    QMutexLocker lock(&mutex_);
    return dev_.contains(requestIndex) ? Transport::apiDevBaseUrl() : Transport::apiBaseUrl();
}

void ServiceMapManager::AddToDevUrl(int requestIndex) {
    QMutexLocker lock(&mutex_);
    dev_.insert(requestIndex);
}

// Returns a copy taken under the lock, so a later set does not change what the caller holds.
QString ServiceMapManager::get(Service s) const {
    QMutexLocker lock(&mutex_);
    return urls_[s];
}

void ServiceMapManager::set(Service s, const QString& url) {
    QMutexLocker lock(&mutex_);
    urls_[s] = url;
}

QString ServiceMapManager::getFriendUrl() const { return get(Friend); }
QString ServiceMapManager::getProfileUrl() const { return get(Profile); }
QString ServiceMapManager::getFileUrl() const { return get(File); }
QString ServiceMapManager::getChatTextUrl() const { return get(ChatText); }
QString ServiceMapManager::getChatGroupUrl() const { return get(ChatGroup); }
QString ServiceMapManager::getChatStickerUrl() const { return get(ChatSticker); }
QString ServiceMapManager::getVoipCallUrl() const { return get(VoipCall); }
QString ServiceMapManager::getMediaStoreUrl() const { return get(MediaStore); }
void ServiceMapManager::setFriendUrl(const QString& url) { set(Friend, url); }
void ServiceMapManager::setProfileUrl(const QString& url) { set(Profile, url); }
void ServiceMapManager::setFileUrl(const QString& url) { set(File, url); }
void ServiceMapManager::setChatTextUrl(const QString& url) { set(ChatText, url); }
void ServiceMapManager::setChatGroupUrl(const QString& url) { set(ChatGroup, url); }
void ServiceMapManager::setChatStickerUrl(const QString& url) { set(ChatSticker, url); }
void ServiceMapManager::setVoipCallUrl(const QString& url) { set(VoipCall, url); }
void ServiceMapManager::setMediaStoreUrl(const QString& url) { set(MediaStore, url); }

namespace {
// Scheme, host and port, the port made explicit; empty for a link without a host.
QString origin(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || scheme.isEmpty())
        return QString();
    // An https link without a port gets 443 and so equals one that writes :443; http gets 80.
    // Other schemes get -1, so two of their links without a port can still match.
    const int port = url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}
} // namespace

bool ServiceMapManager::isServiceLink(const QString& link) const {
    const QString wanted = origin(QUrl(link, QUrl::StrictMode));
    // Needed before comparing: a base address without a host also has an empty origin and would
    // equal a malformed link.
    if (wanted.isEmpty())
        return false;
    if (origin(QUrl(Transport::apiBaseUrl())) == wanted || origin(QUrl(Transport::apiDevBaseUrl())) == wanted)
        return true;
    QMutexLocker lock(&mutex_);
    // Paths play no part, so any path on a stored address's origin matches.
    for (const QString& url : urls_)
        if (!url.isEmpty() && origin(QUrl(url)) == wanted)
            return true;
    return false;
}

QString ApiRequestDefine::getAboutVersion() { return Mivu::MivuVersion::getAboutVersion(); }
QString ApiRequestDefine::getBetaVersion() { return Mivu::MivuVersion::getBetaVersion(); }
int ApiRequestDefine::getClientType() { return Mivu::MivuVersion::getClientType(); }
int ApiRequestDefine::getClientVersion() { return Mivu::MivuVersion::getClientVersion(); }
const wchar_t* ApiRequestDefine::getCrashVersion() { return Mivu::MivuVersion::getCrashVersion(); }

} // namespace Request

namespace Session {

const QString SessionManager::SESSION_INVALID = QStringLiteral("$session_invalid$");

SessionManager* SessionManager::getInstance() {
    static SessionManager instance;
    return &instance;
}

// Asks MivuRun and not key_, which getSessionKeyDirect reads.
QString SessionManager::getSessionKey() const { return MivuRun::engineSession(); }

QString SessionManager::getSessionKeyDirect() const {
    QMutexLocker lock(&mutex_);
    return key_;
}

void SessionManager::setSessionKey(const QString& key) {
    // An empty key leaves both the old key and the invalid mark as they were; resetSession is the
    // way to clear the key.
    if (key.isEmpty())
        return;
    QMutexLocker lock(&mutex_);
    key_ = key;
    invalid_ = 0;
}

void SessionManager::resetSession() {
    QMutexLocker lock(&mutex_);
    key_.clear();
    invalid_ = 1;
}

// Unlike resetSession this keeps key_, so getSessionKeyDirect still returns it; a later non-empty
// setSessionKey lifts the mark.
void SessionManager::invalidSession() {
    QMutexLocker lock(&mutex_);
    invalid_ = 1;
}

bool SessionManager::isInvalid() const {
    QMutexLocker lock(&mutex_);
    return invalid_ != 0;
}

void SessionManager::onSessionExpired(int) {}

} // namespace Session
} // namespace MivuCore
