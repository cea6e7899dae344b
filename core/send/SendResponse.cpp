/*
 * Reads the service's answer to a send into a send_response_st, from the raw body or from a result
 * the service call already opened. A raw body takes two passes over the same reader: the outer
 * answer yields the encrypted data text, which is decrypted and read into the same record. Members
 * that are absent leave their fields as they were, so the caller's initial values matter.
 */
#include "core/send/SendResponse.h"

#include "core/Core.h"
#include "MivuUtils/AESUtils.h"
#include "core/wjson.h"

using Mivu::Utility::AESUtils;

namespace {
const char16_t* wide(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }
// Takes a text the JSON library handed over and frees it.
QString text(char16_t* s) {
    // A null text becomes an empty string; the characters are copied before the library's buffer
    // is freed.
    const QString out = s ? QString::fromUtf16(s) : QString();
    wjson_free(s);
    return out;
}
// A number or a number text; anything else reads 0.
qint64 idOf(wjson_node* node) { return text(wjson_as_string(node)).toLongLong(); }
} // namespace

QString readSendResponseNode(wjson_node* node, send_response_st* out, bool firstPass) {
    for (wjson_position it = wjson_begin(node), end = wjson_end(node); it != end; ++it) {
        wjson_node* child = *it;
        // A null child ends the reading of this level, and fields set so far stay.
        if (!child)
            return QString();
        const unsigned char type = wjson_type(child);
        // Nested members land in the same record, so a later member of the same name overwrites an
        // earlier one. The nested call's returned data text is dropped.
        if (type == WJSON_ARRAY || type == WJSON_OBJECT)
            readSendResponseNode(child, out, firstPass);
        const QString name = text(wjson_name(child));
        if (name == QLatin1String("error_code")) {
            out->error_code = wjson_as_int(child);
        } else if (name == QLatin1String("error_message")) {
            out->error_message = text(wjson_as_string(child));
        } else if (name == QLatin1String("data")) {
            // The first pass stops here, so outer members that follow data are not read; the
            // second pass ignores the name and goes on.
            if (firstPass)
                return text(wjson_as_string(child));
        } else if (name == QLatin1String("msgId")) {
            out->msgId = idOf(child);
        } else if (name == QLatin1String("fileId")) {
            out->fileId = idOf(child);
        } else if (name == QLatin1String("thumbUrl")) {
            out->thumbUrl = text(wjson_as_string(child));
        } else if (name == QLatin1String("oriUrl")) {
            out->oriUrl = text(wjson_as_string(child));
        } else if (name == QLatin1String("hdUrl")) {
            out->hdUrl = text(wjson_as_string(child));
        } else if (name == QLatin1String("url")) {
            out->url = text(wjson_as_string(child));
        } else if (name == QLatin1String("isFinish")) {
            out->isFinish = wjson_as_bool(child);
        }
    }
    return QString();
}

QString parseSendResponseText(const QString& json, send_response_st* out, bool firstPass) {
    wjson_node* root = wjson_parse(wide(json));
    if (!root) {
        out->error_code = -1;
        out->error_message = QStringLiteral("parse json fail");
        return QString();
    }
    const QString data = readSendResponseNode(root, out, firstPass);
    wjson_delete(root);
    return data;
}

void parseSendResponse(const QString& body, send_response_st* out, const QString& key) {
    if (body.isEmpty()) {
        out->error_code = -1;
        out->error_message = QStringLiteral("get response fail");
        return;
    }
    const QString data = parseSendResponseText(body, out, true);
    // With no data text the outer code and message stand as the outcome.
    if (data.isEmpty())
        return;
    const QString plain = AESUtils::decryptData(key, data);
    if (plain.isEmpty()) {
        out->error_code = -1;
        out->error_message = QStringLiteral("decrypt data fail");
        return;
    }
    // An inner error code replaces the outer one: outer 0 with inner 211 ends as 211.
    parseSendResponseText(plain, out, false);
}

void parseSendResponse(const QString& body, send_response_st* out) {
    parseSendResponse(body, out, Core::instance()->getKey());
}

void sendResponseFromResult(const ServiceResult& result, send_response_st* out) {
    // The record is left untouched, so the caller has to judge a transport failure from the result
    // itself.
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
    // The data is already decrypted here, hence the second-pass reading and no key.
    if (!result.data.isEmpty())
        parseSendResponseText(result.data, out, false);
}
