/*
 * Fetches one URL with GET and passes the result code and the body, read as UTF-8, to a listener.
 * The helper deletes itself after the answer, so it must be created with new, and the listener
 * must live until then.
 */
#include "core/protocol/HTTPRequestHelper.h"

#include "core/protocol/HttpConnection.h"

IHTTPResponse::~IHTTPResponse() = default;

HTTPRequestHelper::HTTPRequestHelper(const QString& url, IHTTPResponse* listener) : listener_(listener), url_(url) {}

void HTTPRequestHelper::Start() {
    auto* connection = new MivuCore::Net::HttpConnection();
    connect(connection, &MivuCore::Net::HttpConnection::notifyRequestComplete, this,
            &HTTPRequestHelper::OnHTTPCompleted);
    connection->get(nullptr, url_, {}, -1);
}

void HTTPRequestHelper::OnHTTPCompleted() {
    auto* connection = qobject_cast<MivuCore::Net::HttpConnection*>(sender());
    if (!connection)
        return;
    if (listener_)
        listener_->OnHTTPResponse(connection->resultCode(), QString::fromUtf8(connection->responseData()));
    // Deferred because the connection is still inside its own signal, with its mutex held.
    connection->deleteLater();
    deleteLater();
}
