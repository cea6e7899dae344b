/*
 * Turns a service answer into the flat record of a send. A text body is first read into a
 * ServiceResult marked as status 200, then takes the same path as a finished call's result.
 * Failures found before the data is walked leave the ids and links untouched.
 */
#include "core/protocol/SendResponse.h"

void parseSendResponse(const QString& body, send_response_st* out, const QString& key) {
    if (body.isEmpty()) {
        out->error_code = -1;
        out->error_message = QStringLiteral("get response fail");
        return;
    }
    ServiceResult result;
    result.transport = 200;
    readServiceAnswer(body.toUtf8(), key, result);
    sendResponseFromResult(result, out);
}

void sendResponseFromResult(const ServiceResult& result, send_response_st* out) {
    // Nothing is reset here, so a reused record would keep its earlier values.
    if (result.transport != 200)
        return;
    if (result.errorCode == ServiceResult::kNoAnswer) {
        out->error_code = -1;
        out->error_message = QStringLiteral("parse json fail");
        return;
    }
    if (result.errorCode == ServiceResult::kUndecryptable) {
        out->error_code = -1;
        out->error_message = QStringLiteral("decrypt data fail");
        return;
    }
    out->error_code = result.errorCode;
    out->error_message = result.errorMessage;
    if (result.data.isEmpty())
        return;
    // Data such as a bare number has no members to walk, so -1 replaces the service's own code.
    if (!result.json.IsObject() && !result.json.IsArray()) {
        out->error_code = -1;
        out->error_message = QStringLiteral("parse json fail");
        return;
    }
    readSendResponse(result, out);
}

void readSendResponse(const ServiceResult& result, send_response_st* out) {
    // An inner code wins even when it is 0: outer 0 with inner 403 gives 403. An empty inner
    // message keeps the outer one.
    if (result.innerCode != ServiceResult::kNoInnerCode) {
        out->error_code = result.innerCode;
        if (!result.innerMessage.isEmpty())
            out->error_message = result.innerMessage;
    }
    // Codes nested deeper are not matched here, so they cannot change the result. A text "1" for
    // isFinish gives false.
    walkMembers(result.json, [out](QLatin1String name, const rapidjson::Value& v) {
        if (name == QLatin1String("msgId"))
            out->msgId = jsonInt64(v);
        else if (name == QLatin1String("fileId"))
            out->fileId = jsonInt64(v);
        else if (name == QLatin1String("thumbUrl"))
            out->thumbUrl = jsonText(v);
        else if (name == QLatin1String("oriUrl"))
            out->oriUrl = jsonText(v);
        else if (name == QLatin1String("hdUrl"))
            out->hdUrl = jsonText(v);
        else if (name == QLatin1String("url"))
            out->url = jsonText(v);
        else if (name == QLatin1String("href"))
            out->href = jsonText(v);
        else if (name == QLatin1String("isFinish"))
            out->isFinish = v.IsBool() ? v.GetBool() : v.IsNumber() && v.GetDouble() != 0;
    });
}
