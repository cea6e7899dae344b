/*
 * Points group requests at the chat-group URL of the service map.
 */
#include "core/contacts/MivuRequestMessage.h"

#include "core/protocol/ServiceMap.h"

QString MivuRequestMessage::serviceUrl() const {
    return MivuCore::Request::ServiceMapManager::getInstance()->getChatGroupUrl();
}
