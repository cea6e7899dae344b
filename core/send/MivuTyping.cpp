/*
 * Builds one small JSON request from the target's id and sends it with the session key, dropping
 * the result.
 */
#include "core/send/MivuTyping.h"

#include "core/state/Core.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceCall.h"

using MivuCore::Request::ServiceMapManager;

void MivuTyping::Handle() {
    const QString key = Core::instance()->getKey();
    const QString body = QString::fromLatin1(isGroup_ ? "{\"grid\":%1}" : "{\"toid\":%1}").arg(toId_);
    // Nothing to say before a sign-in.
    if (key.isEmpty())
        return;
    ServiceMapManager* urls = ServiceMapManager::getInstance();
    // Host, path and the body's field switch together on isGroup_: id 42 goes as {"grid":42} for a
    // group and as {"toid":42} otherwise.
    ServiceRequest req = ServiceRequest::api(isGroup_ ? urls->getChatGroupUrl() : urls->getChatTextUrl(),
                                             isGroup_ ? ApiPath::GROUP_TYPING : ApiPath::MESSAGE_TYPING, body, key);
    req.maxTries = 0;
    req.shared = false;
    req.measure = false;
    callService(req, key);
}
