#include "NetworkManagerFactory.h"

#include <QFile>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QTextStream>

#include "MvProtocol.h"
#include "TransportConfigKeys.h"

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
    certs += config.caCertificates();
    config.setCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(config);
}

QNetworkAccessManager* NetworkManagerFactory::getNetworkManager() {
    auto* m = new QNetworkAccessManager();
    doConfig(m);
    QMutexLocker lock(&mutex_);
    managers_.append(m);
    return m;
}

void NetworkManagerFactory::removeNetworkManager(QNetworkAccessManager* manager) {
    QMutexLocker lock(&mutex_);
    managers_.removeAll(manager);
}

void NetworkManagerFactory::doConfig(QNetworkAccessManager* manager) {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    const QString address = c->proxyAddress();
    if (address.isEmpty()) {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        return;
    }
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? address : address.left(colon);
    bool ok = false;
    // Every valid TCP port, 1 to 65535.
    const int port = colon < 0 ? 0 : address.mid(colon + 1).toInt(&ok);
    if (host.isEmpty() || !ok || port < 1 || port > 65535)
        return;
    QNetworkProxy proxy(c->proxyType() == 2 ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, host,
                        quint16(port));
    if (!c->proxyUser().isEmpty()) {
        proxy.setUser(c->proxyUser());
        if (!c->proxyPassword().isEmpty())
            proxy.setPassword(c->proxyPassword());
    }
    manager->setProxy(proxy);
}

void NetworkManagerFactory::onProxyChange() {
    QMutexLocker lock(&mutex_);
    for (QNetworkAccessManager* m : managers_)
        doConfig(m);
}

void NetworkManagerFactory::onProxyReset() {
    QMutexLocker lock(&mutex_);
    for (QNetworkAccessManager* m : managers_)
        m->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

} // namespace Net
} // namespace MivuCore
