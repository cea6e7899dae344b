#pragma once
// What the service answers to a send (text, mention, quote, sticker, photo,
// forward, upload chunk, language setting): {error_code, error_message, data},
// `data` sealed under the session key and holding the ids and links of what
// was sent. The record is filled once per answer on the caller's stack.
//
// The code and message are the service call's: the outer ones, then the opened
// data's own (top-level) ones when it carries a code. The opened data's other
// members are walked in full, members nested in arrays and objects included,
// and a member read later overwrites one read earlier. Every failure is reported through the record: error_code -1 with
// "get response fail" (empty body), "parse json fail" (not JSON) or
// "decrypt data fail" (data that does not open).
#include <QString>

#include "core/protocol/ServiceCall.h"

struct send_response_st {
    bool isFinish = false;
    int error_code = -1;
    qint64 msgId = -1;
    qint64 fileId = -1;
    QString error_message;
    QString thumbUrl;
    QString oriUrl;
    QString hdUrl;
    QString url;
    QString href; // the link the service gives a sent GIF
};

// Fills `out` from an HTTP 200 answer body held as text, opening `data` under
// `key` (the session key, or the key a request was sealed with), with the
// service call's own reader. A task hands the call's result instead
// (sendResponseFromResult): its answer is read once, by the call.
void parseSendResponse(const QString& body, send_response_st* out, const QString& key);
// Fills `out` from an answer already read by callService: the service's code
// and message, then every member of the opened data, from the document the
// call parsed (the answer is not parsed again). A call without an answer
// body leaves the record at its defaults.
void sendResponseFromResult(const ServiceResult& result, send_response_st* out);
// The opened data of a call's answer into `out`: its own code and message when
// it carries a code (`out` keeps its code otherwise), then every other member.
void readSendResponse(const ServiceResult& result, send_response_st* out);
