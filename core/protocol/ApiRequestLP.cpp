#include "core/protocol/ApiRequestLP.h"

#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>

#include "core/protocol/NetworkManagerFactory.h"
#include "core/protocol/HttpConnection.h"

namespace MivuCore {
namespace Request {

namespace {
constexpr int kRestartPauseMs = 200;
}

ApiRequestLP::ApiRequestLP(int timeoutMs, int maxTry, bool post) : maxTry_(maxTry) {
    requestKind = post ? 1 : 0;
    timeout = timeoutMs;
    autoDelete = false;
    thread->start(QThread::InheritPriority);
}

ApiRequestLP::~ApiRequestLP() = default;

void ApiRequestLP::Start() {
    stopped_.storeRelaxed(0);
    tryCount_.storeRelaxed(1);
    QMetaObject::invokeMethod(this, "RunRequest", Qt::AutoConnection);
}

void ApiRequestLP::Stop() {
    stopped_.storeRelaxed(1);
    cancelRequest();
}

void ApiRequestLP::RunRequest() {
    if (stopped_.loadRelaxed())
        return;
    Net::HttpConnection* conn = ensureConnection();
    if (!networkManager_) {
        // Owned by the connection; the factory does not track it.
        networkManager_ = new QNetworkAccessManager(conn);
        Net::NetworkManagerFactory::getInstance()->doConfig(networkManager_);
    }
    Handle(networkManager_);
    if (tryCount_.loadRelaxed() == 1)
        emit SigRequestStarted();
}

void ApiRequestLP::DoCompletedApiRequest() {
    if (stopOnSuccess_ && errorCode == 0)
        return;
    DoRestart();
}

void ApiRequestLP::DoRestart() {
    if (stopped_.loadRelaxed())
        return;
    if (tryCount_.fetchAndAddRelaxed(1) + 1 > maxTry_)
        return;
    // The pause is a timer on the request's own thread: a Stop during it is
    // seen by the RunRequest that follows.
    QTimer::singleShot(kRestartPauseMs, this, [this] { RunRequest(); });
}

} // namespace Request
} // namespace MivuCore
