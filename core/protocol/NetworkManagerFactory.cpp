/*
 * Hands out QNetworkAccessManager objects set up with the configured proxy and keeps each in a
 * shared list guarded by mutex_, so that a later proxy change can be applied to those already in
 * use. The configured CA file is loaded once, when the singleton is first requested, into Qt's
 * default SSL configuration. Callers must unregister a manager before deleting it, because the
 * list holds plain pointers.
 */
#include "core/protocol/NetworkManagerFactory.h"

#include <QFile>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QTextStream>

#include "core/protocol/MvProtocol.h"
#include "core/protocol/TransportConfigKeys.h"

namespace MivuCore {
namespace Net {

NetworkManagerFactory* NetworkManagerFactory::getInstance() {
    static NetworkManagerFactory factory;
    return &factory;
}

NetworkManagerFactory::NetworkManagerFactory() {
    // Qt verifies peers against the system's CA list; the configured CA file
    // is trusted beside it, as on the libcurl side.
    const QString ca = Transport::caFile();
    if (!ca.isEmpty())
        Init(ca);
}

NetworkManagerFactory::~NetworkManagerFactory() {
    QMutexLocker lock(&mutex_);
    for (QNetworkAccessManager* m : managers_)
        m->deleteLater();
    managers_.clear();
}

void NetworkManagerFactory::Init(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    QList<QSslCertificate> certs = QSslCertificate::fromData(in.readAll().toUtf8(), QSsl::Pem);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // setCaCertificates replaces the whole list, so the existing CAs are appended first; without
    // this, only the file's certificates would remain.
    certs += config.caCertificates();
    config.setCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(config);
}

QNetworkAccessManager* NetworkManagerFactory::getNetworkManager() {
    auto* m = new QNetworkAccessManager();
    // doConfig takes no lock itself, so it can run before locking here and under the lock in
    // onProxyChange.
    doConfig(m);
    QMutexLocker lock(&mutex_);
    managers_.append(m);
    return m;
}

// Only drops the pointer from the list; the manager is not deleted, and its deletion is left to
// the caller.
void NetworkManagerFactory::removeNetworkManager(QNetworkAccessManager* manager) {
    QMutexLocker lock(&mutex_);
    managers_.removeAll(manager);
}

namespace {
// The transport's proxy for every host except those of the no_proxy list.
class BypassingProxyFactory : public QNetworkProxyFactory {
public:
    // Holds copies of the settings, so a changed proxy or no_proxy list takes effect only when
    // doConfig installs a new factory.
    BypassingProxyFactory(const QNetworkProxy& proxy, const QStringList& noProxy)
        : proxy_(proxy), noProxy_(noProxy) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        if (hostBypassesProxy(query.peerHostName(), noProxy_))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return {proxy_};
    }

private:
    QNetworkProxy proxy_;
    QStringList noProxy_;
};
} // namespace

void NetworkManagerFactory::doConfig(QNetworkAccessManager* manager) {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    const ProxyAddress address = c->proxy();
    if (address.host.isEmpty()) {
        // This switch applies to the whole application, not just to this manager.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return;
    }
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    // Every valid TCP port, 1 to 65535; the address was parsed once when set.
    if (!address.isValid())
        return;
    // Either setting selects SOCKS: a "socks5h" scheme gives Socks5Proxy even when proxyType() is
    // not 2. Everything else becomes an HTTP proxy.
    const bool socks = c->proxyType() == 2 || address.scheme.startsWith(QLatin1String("socks"));
    QNetworkProxy proxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, address.host,
                        quint16(address.port));
    // A password without a user name is ignored.
    if (!c->proxyUser().isEmpty()) {
        proxy.setUser(c->proxyUser());
        if (!c->proxyPassword().isEmpty())
            proxy.setPassword(c->proxyPassword());
    }
    const QStringList bypass = c->noProxy();
    if (bypass.isEmpty())
        manager->setProxy(proxy);
    else
        manager->setProxyFactory(new BypassingProxyFactory(proxy, bypass)); // the manager owns it
}

void NetworkManagerFactory::onProxyChange() {
    QMutexLocker lock(&mutex_);
    for (QNetworkAccessManager* m : managers_)
        doConfig(m);
}

void NetworkManagerFactory::onProxyReset() {
    QMutexLocker lock(&mutex_);
    // NoProxy means direct connections, bypassing the system proxy too. The stored configuration
    // is untouched, so managers created later still go through doConfig's choice.
    for (QNetworkAccessManager* m : managers_)
        m->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

} // namespace Net
} // namespace MivuCore
