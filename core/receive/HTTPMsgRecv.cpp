#include "core/receive/HTTPMsgRecv.h"

#include "core/receive/ReceiveEnv.h"

#include <Logger/Logger.h>
#include "core/protocol/ServiceCall.h"
#include <MivuUtils/JsonUtils.h>

#include <exception>

using Mivu::Utility::JsonUtils;

HTTPMsgRecv::HTTPMsgRecv(ReceiveEnv& env) : env_(env) {}

HTTPMsgRecv::~HTTPMsgRecv() {
    qDeleteAll(userMessages);
    qDeleteAll(groupMessages);
    qDeleteAll(deliveredReceipts);
}

void HTTPMsgRecv::setData(const QByteArray& data) { body = data; }

void HTTPMsgRecv::Handle() {
    const QString outerText = QString::fromUtf8(body.constData(), int(qstrnlen(body.constData(), uint(body.size()))));
    rapidjson::Document outer;
    try {
        readErrorCode(outer, outerText);
    } catch (const std::exception&) {
        resultCode = kUnreadable;
    }
    if (resultCode == 0) {
        try {
            const QString cipher = JsonUtils::getString(outer, "data");
            readInnerAnswer(openServiceData(env_.sessionKey(), cipher));
        } catch (const std::exception&) {
            resultCode = kUnreadable;
        }
    }
    reportFailure();
}

void HTTPMsgRecv::readInnerAnswer(const QString& innerText) {
    rapidjson::Document inner;
    try {
        readErrorCode(inner, innerText);
        if (resultCode == 0)
            parseBatch(inner);
        else if (resultCode == kCursorReset)
            parseCursorsOnly(inner);
    } catch (const std::exception&) {
        resultCode = kUnreadable;
    }
}

void HTTPMsgRecv::reportFailure() {
    if (resultCode == 0)
        return;
    if (Mivu::Log::Logger::LOG_CORE.load(std::memory_order_relaxed)) {
        Mivu::Log::Logger_p* log = Mivu::Log::Logger_p::getInstance();
        log->initLogFile();
        log->log(4, "[Error-Chat] Error {}", resultCode);
    }
    if (resultCode == kKickedOut)
        env_.kickOut();
}

void HTTPMsgRecv::readErrorCode(rapidjson::Document& doc, const QString& text) {
    JsonUtils::parseJson(doc, text);
    resultCode = JsonUtils::getInt(doc, "error_code");
}

void HTTPMsgRecv::parseBatch(const rapidjson::Value& inner) {
    const rapidjson::Value& data = JsonUtils::getJsonObject(inner, "data");
    lastActionId = JsonUtils::tryGetLongFromStr(data, "lastActionId", 0);
    lastActionIdOther = JsonUtils::tryGetLongFromStr(data, "lastActionIdOther", 0);
    more = JsonUtils::tryGetInt(data, "more", 0);
    parseMessages(JsonUtils::tryGetJsonArray(data, "msgs"), MessageKind::User);
    parseMessages(JsonUtils::tryGetJsonArray(data, "groupMsgs"), MessageKind::Group);
    parseMessages(JsonUtils::tryGetJsonArray(data, "pageMsgs"), MessageKind::Page);
    parseDelivereds(JsonUtils::tryGetJsonArray(data, "delivereds"));
    parseClearUnreads(JsonUtils::tryGetJsonArray(data, "clearUnreads"));
    parseSeens(JsonUtils::tryGetJsonArray(data, "seens"));
}

void HTTPMsgRecv::parseCursorsOnly(const rapidjson::Value& inner) {
    const rapidjson::Value& data = JsonUtils::getJsonObject(inner, "data");
    lastActionId = JsonUtils::tryGetLongFromStr(data, "lastActionId", -1);
    lastActionIdOther = JsonUtils::tryGetLongFromStr(data, "lastActionIdOther", -1);
}

void HTTPMsgRecv::parseDelivereds(const rapidjson::Value& array) {
    if (!array.IsArray())
        return;
    for (const rapidjson::Value& item : array.GetArray()) {
        try {
            const qint64 actionId = JsonUtils::getLongFromStr(item, "actionId");
            const qint64 msgId = JsonUtils::getLongFromStr(item, "msgId");
            auto* receipt = new delivered_receipt_st;
            receipt->actionId = actionId;
            receipt->msgId = msgId;
            receipt->seen = JsonUtils::tryGetInt(item, "seen", 0);
            deliveredReceipts.append(receipt);
        } catch (const std::exception&) {
            // an unreadable receipt is dropped alone
        }
    }
}

void HTTPMsgRecv::parseClearUnreads(const rapidjson::Value& array) {
    if (!array.IsArray())
        return;
    for (const rapidjson::Value& item : array.GetArray()) {
        try {
            const qint64 actionId = JsonUtils::getLongFromStr(item, "actionId");
            const qint64 idTo = JsonUtils::getLongFromStr(item, "idTo");
            QMap<qint64, qint64>& map = JsonUtils::getBool(item, "isGroup") ? groupClearUnreads : userClearUnreads;
            if (actionId > map.value(idTo, -1))
                map.insert(idTo, actionId);
        } catch (const std::exception&) {
        }
    }
}

void HTTPMsgRecv::parseSeens(const rapidjson::Value& array) {
    if (!array.IsArray())
        return;
    for (const rapidjson::Value& item : array.GetArray()) {
        try {
            seens.append(JsonUtils::getLongFromStr(item, "idTo"));
        } catch (const std::exception&) {
        }
    }
}
