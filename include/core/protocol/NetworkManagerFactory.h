#pragma once
// Network setup of the Qt network stack: CA certificates of the default TLS
// configuration and the transport's proxy on every manager it creates, so
// that a later proxy change or reset reaches all of them.
#include <QList>
#include <QMutex>
#include <QString>

#include "core/core_export.h"

class QNetworkAccessManager;

namespace MivuCore {
namespace Net {

class MIVU_CORE_EXPORT NetworkManagerFactory {
public:
    static NetworkManagerFactory* getInstance();

    // Puts the PEM certificates of `path` in front of the default CA list.
    void Init(const QString& path);
    QNetworkAccessManager* getNetworkManager();
    void removeNetworkManager(QNetworkAccessManager* manager);
    // Applies the transport's proxy to one manager (also to untracked ones).
    void doConfig(QNetworkAccessManager* manager);
    void onProxyChange();
    void onProxyReset();

private:
    NetworkManagerFactory();
    ~NetworkManagerFactory();
    QMutex mutex_;
    QList<QNetworkAccessManager*> managers_;
};

} // namespace Net
} // namespace MivuCore
