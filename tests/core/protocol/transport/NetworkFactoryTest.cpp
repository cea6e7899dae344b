// Proxy translation and CA installation of the Qt network manager factory.
#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fakeservice/FakeService.h"
#include "TransportFixture.h"
#include "core/protocol/NetworkManagerFactory.h"
#include "core/protocol/MvProtocol.h"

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
    qputenv("http_proxy", "http://10.1.1.1:3128/");
    qputenv("no_proxy", "localhost,.example.org");
    c->loadSystemProxy();
    EXPECT_EQ(c->proxyType(), 1);
    EXPECT_EQ(c->proxyAddress(), QStringLiteral("10.1.1.1:3128"));
    EXPECT_EQ(c->proxy().scheme, QStringLiteral("http"));
    EXPECT_EQ(c->noProxy(), (QStringList{"localhost", ".example.org"}));

    // The Qt side: the proxy for other hosts, direct for the no_proxy hosts.
    QNetworkAccessManager m;
    NetworkManagerFactory::getInstance()->doConfig(&m);
    ASSERT_NE(m.proxyFactory(), nullptr);
    auto proxyFor = [&m](const char* url) {
        return m.proxyFactory()->queryProxy(QNetworkProxyQuery(QUrl(QString::fromLatin1(url)))).value(0);
    };
    const QNetworkProxy viaProxy = proxyFor("http://api.mivu.example/x");
    EXPECT_EQ(viaProxy.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(viaProxy.hostName(), QStringLiteral("10.1.1.1"));
    EXPECT_EQ(viaProxy.port(), 3128);
    EXPECT_EQ(proxyFor("http://localhost:99/").type(), QNetworkProxy::NoProxy);
    EXPECT_EQ(proxyFor("https://www.example.org/").type(), QNetworkProxy::NoProxy);
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
    c->setProxy(QString(), QString(), QString(), 0);
}

TEST(SystemProxy, AddressesAreParsedOnce) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"10.0.0.1:8080", "", "10.0.0.1", 8080},
        {"http://10.0.0.1:8080/", "http", "10.0.0.1", 8080},
        {"HTTP://proxy.lan:3128", "http", "proxy.lan", 3128},
        {"http://user:pw@proxy.lan:3128/", "http", "proxy.lan", 3128},
        {"socks5://127.0.0.1:1081", "socks5", "127.0.0.1", 1081},
        {"http://proxy.lan/", "http", "proxy.lan", 80},
        {"http://[::1]:8080/", "http", "::1", 8080},
        {"proxy.lan", "", "proxy.lan", 0},
        {"proxy.lan:70000", "", "proxy.lan", 0},
        {"", "", "", 0},
    };
    for (const Case& c : cases) {
        const ProxyAddress a = ProxyAddress::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(a.scheme, QString::fromLatin1(c.scheme)) << c.text;
        EXPECT_EQ(a.host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
    EXPECT_EQ(ProxyAddress::parse("http://[::1]:8080/").forCurl(), QStringLiteral("http://[::1]:8080"));
    const ProxyAddress withLogin = ProxyAddress::parse("http://bob:p%40ss@proxy.lan:3128/");
    EXPECT_EQ(withLogin.user, QStringLiteral("bob"));
    EXPECT_EQ(withLogin.password, QStringLiteral("p@ss"));
    EXPECT_TRUE(hostBypassesProxy("api.example.org", {"example.org"}));
    EXPECT_TRUE(hostBypassesProxy("anything", {"*"}));
    EXPECT_FALSE(hostBypassesProxy("notexample.org", {"example.org"}));
}

// A one-connection HTTP proxy on 127.0.0.1: records the request line it gets
// and answers 200. Waits at most 5 s for the client.
class OneShotProxy {
public:
    OneShotProxy() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotProxy() {
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string requestLine() {
        thread_.join();
        thread_ = std::thread([] {});
        return line_;
    }

private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return;
        const int c = ::accept(fd_, nullptr, nullptr);
        std::string got;
        char buf[1024];
        for (int i = 0; i < 64 && got.find("\r\n\r\n") == std::string::npos; ++i) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 5000) != 1)
                break;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        line_ = got.substr(0, got.find("\r\n"));
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string line_;
};

TEST(SystemProxy, EnvironmentProxyWithSchemeAndSlashCarriesLibcurlRequests) {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    c->setCustomDns(false);
    OneShotProxy proxy;
    qputenv("http_proxy", QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.port()) + "/");
    qputenv("no_proxy", "127.0.0.1");
    c->loadSystemProxy();
    MvProtocol p(-1, 0);
    p.setRawUrl(true);
    p.setUrl(QStringLiteral("http://proxied.invalid/status"));
    EXPECT_EQ(p.perform(5), 200);
    EXPECT_EQ(p.body(), QByteArray("ok"));
    EXPECT_EQ(proxy.requestLine(), "GET http://proxied.invalid/status HTTP/1.1");
    // A no_proxy host is reached directly.
    transporttest::services().http->clearRequests();
    p.reset();
    p.setRawUrl(true);
    p.setUrl(transporttest::httpBase() + QStringLiteral("/plain"));
    EXPECT_EQ(p.perform(5), 404);
    EXPECT_EQ(transporttest::services().http->requests().size(), 1u);
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
    c->setProxy(QString(), QString(), QString(), 0);
}

TEST(NetworkFactory, InitPutsTheFileCertificatesInFront) {
    QTemporaryDir dir;
    const auto a = fakeservice::TestAuthority::generate("Factory CA");
    QFile f(dir.filePath("two.pem"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((a.caPem + a.certPem).c_str());
    f.close();
    // Made first: its making trusts the configured CA file.
    NetworkManagerFactory* factory = NetworkManagerFactory::getInstance();
    const int before = QSslConfiguration::defaultConfiguration().caCertificates().size();
    factory->Init(dir.filePath("missing.pem"));
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates().size(), before);
    factory->Init(f.fileName());
    const auto certs = QSslConfiguration::defaultConfiguration().caCertificates();
    ASSERT_EQ(certs.size(), before + 2);
    EXPECT_EQ(certs[0].toPem().toStdString(), a.caPem);
}

} // namespace
