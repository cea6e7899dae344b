// Proxy translation and CA installation of the Qt network manager factory.
#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "FakeService.h"
#include "NetworkManagerFactory.h"
#include "protocol/MvProtocol.h"

using MivuCore::Net::NetworkManagerFactory;

namespace {

TEST(NetworkFactory, ProxyTranslation) {
    struct Case {
        const char* address;
        const char* user;
        const char* password;
        int type;
        bool set; // a proxy is set on the manager
        QNetworkProxy::ProxyType qtType;
        int port;
        const char* expectUser;
        const char* expectPassword;
    };
    const Case cases[] = {
        {"10.0.0.1:8080", "", "", 1, true, QNetworkProxy::HttpProxy, 8080, "", ""},
        {"10.0.0.1:1080", "bob", "", 2, true, QNetworkProxy::Socks5Proxy, 1080, "bob", ""},
        {"10.0.0.1:3128", "", "pw", 1, true, QNetworkProxy::HttpProxy, 3128, "", ""},
        {"10.0.0.1:3128", "bob", "pw", 1, true, QNetworkProxy::HttpProxy, 3128, "bob", "pw"},
        {"10.0.0.1:40000", "", "", 1, true, QNetworkProxy::HttpProxy, 40000, "", ""}, // above 32767
        {"10.0.0.1:65535", "", "", 1, true, QNetworkProxy::HttpProxy, 65535, "", ""},
        {"10.0.0.1", "", "", 1, false, {}, 0, "", ""},
        {"10.0.0.1:0", "", "", 1, false, {}, 0, "", ""},
        {"10.0.0.1:-5", "", "", 1, false, {}, 0, "", ""},
        {"10.0.0.1:x", "", "", 1, false, {}, 0, "", ""},
        {"10.0.0.1:65536", "", "", 1, false, {}, 0, "", ""},
    };
    NetworkManagerFactory* f = NetworkManagerFactory::getInstance();
    for (const Case& c : cases) {
        MvProtocolConfig::instance()->setProxy(c.address, c.user, c.password, c.type);
        QNetworkAccessManager m;
        m.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        f->doConfig(&m);
        EXPECT_FALSE(QNetworkProxyFactory::usesSystemConfiguration()) << c.address;
        if (!c.set) {
            EXPECT_EQ(m.proxy().type(), QNetworkProxy::NoProxy) << c.address;
            continue;
        }
        EXPECT_EQ(m.proxy().type(), c.qtType) << c.address;
        EXPECT_EQ(m.proxy().hostName(), QStringLiteral("10.0.0.1"));
        EXPECT_EQ(m.proxy().port(), c.port) << c.address;
        EXPECT_EQ(m.proxy().user(), QString::fromLatin1(c.expectUser)) << c.address;
        EXPECT_EQ(m.proxy().password(), QString::fromLatin1(c.expectPassword)) << c.address;
    }
    // Empty address: the system configuration, the manager keeps its proxy.
    MvProtocolConfig::instance()->clearProxy();
    QNetworkAccessManager m;
    m.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "h", 1));
    f->doConfig(&m);
    EXPECT_TRUE(QNetworkProxyFactory::usesSystemConfiguration());
    EXPECT_EQ(m.proxy().hostName(), QStringLiteral("h"));
}

TEST(NetworkFactory, ChangeAndResetReachTrackedManagersOnly) {
    NetworkManagerFactory* f = NetworkManagerFactory::getInstance();
    MvProtocolConfig::instance()->setProxy("10.0.0.2:8080", "", "", 1);
    QNetworkAccessManager* tracked = f->getNetworkManager();
    QNetworkAccessManager own;
    f->doConfig(&own);
    MvProtocolConfig::instance()->setProxy("10.0.0.3:9090", "", "", 1);
    f->onProxyChange();
    EXPECT_EQ(tracked->proxy().hostName(), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(own.proxy().hostName(), QStringLiteral("10.0.0.2"));
    f->onProxyReset();
    EXPECT_EQ(tracked->proxy().type(), QNetworkProxy::NoProxy);
    EXPECT_EQ(own.proxy().type(), QNetworkProxy::HttpProxy);
    f->removeNetworkManager(tracked);
    delete tracked;
    MvProtocolConfig::instance()->clearProxy();
}

TEST(SystemProxy, ComesFromTheEnvironment) {
    const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* n : names)
        qunsetenv(n);
    MvProtocolConfig* c = MvProtocolConfig::instance();
    c->setProxy(QString(), QString(), QString(), 0);
    c->loadSystemProxy(); // none configured: nothing changes
    EXPECT_EQ(c->proxyType(), 0);
    EXPECT_TRUE(c->proxyAddress().isEmpty());
    qputenv("http_proxy", "http://10.1.1.1:3128");
    c->loadSystemProxy();
    EXPECT_EQ(c->proxyType(), 1);
    EXPECT_EQ(c->proxyAddress(), QStringLiteral("http://10.1.1.1:3128"));
    qunsetenv("http_proxy");
    c->setProxy(QString(), QString(), QString(), 0);
}

TEST(NetworkFactory, InitPutsTheFileCertificatesInFront) {
    QTemporaryDir dir;
    const auto a = fakeservice::TestAuthority::generate("Factory CA");
    QFile f(dir.filePath("two.pem"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((a.caPem + a.certPem).c_str());
    f.close();
    const int before = QSslConfiguration::defaultConfiguration().caCertificates().size();
    NetworkManagerFactory::getInstance()->Init(dir.filePath("missing.pem"));
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().size(), before);
    NetworkManagerFactory::getInstance()->Init(f.fileName());
    const auto certs = QSslConfiguration::defaultConfiguration().caCertificates();
    ASSERT_EQ(certs.size(), before + 2);
    EXPECT_EQ(certs[0].toPem().toStdString(), a.caPem);
}

} // namespace
