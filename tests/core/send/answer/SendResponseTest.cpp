// The send answer: outer object, sealed data, members overriding in reading
// order, and each failure reported through the record.
#include <gtest/gtest.h>

#include "MivuUtils/AESUtils.h"
#include "core/protocol/SendResponse.h"

using Mivu::Utility::AESUtils;

namespace {

const QString kKey = QStringLiteral("send-key");

QString answer(int code, const QString& message, const QString& plainData) {
    QString body = QStringLiteral("{\"error_code\":%1,\"error_message\":\"%2\"").arg(code).arg(message);
    if (!plainData.isNull())
        body += QStringLiteral(",\"data\":\"%1\"").arg(plainData.isEmpty() ? QString()
                                                                           : AESUtils::encryptData(kKey, plainData));
    return body + QLatin1Char('}');
}

TEST(SendResponse, AnswerTable) {
    struct Case {
        const char* name;
        QString body;
        int errorCode;
        QString errorMessage;
        qint64 msgId;
    };
    const Case cases[] = {
        {"id as text", answer(0, "", "{\"msgId\":\"123\"}"), 0, "", 123},
        {"id as number", answer(0, "", "{\"msgId\":9007199254740993}"), 0, "", 9007199254740993LL},
        {"service error without data", answer(119, "x", QString()), 119, "x", -1},
        {"empty data ends after the outer object", answer(0, "", ""), 0, "", -1},
        {"inner code overrides outer", answer(0, "", "{\"error_code\":5,\"msgId\":\"4\"}"), 5, "", 4},
        {"inner code as text with its message", answer(0, "", "{\"error_code\":\"7\",\"error_message\":\"m\"}"), 7,
         "m", -1},
        {"a code nested in a record is no verdict", answer(0, "", "{\"list\":[{\"error_code\":9}],\"msgId\":\"4\"}"), 0,
         "", 4},
        {"id that is no number reads 0", answer(0, "", "{\"msgId\":\"abc\"}"), 0, "", 0},
        {"id nested in an array", answer(0, "", "{\"list\":[{\"msgId\":\"77\"}]}"), 0, "", 77},
        {"later member wins", answer(0, "", "{\"msgId\":\"1\",\"msgId\":\"2\"}"), 0, "", 2},
        {"empty body", "", -1, "get response fail", -1},
        {"body not JSON", "<html>502</html>", -1, "parse json fail", -1},
        {"data not JSON", answer(0, "", "not json"), -1, "parse json fail", -1},
        {"data does not open", "{\"error_code\":0,\"error_message\":\"\",\"data\":\"!!garbage\"}", -1,
         "decrypt data fail", -1},
    };
    for (const Case& c : cases) {
        send_response_st r;
        parseSendResponse(c.body, &r, kKey);
        EXPECT_EQ(r.error_code, c.errorCode) << c.name;
        EXPECT_EQ(r.error_message, c.errorMessage) << c.name;
        EXPECT_EQ(r.msgId, c.msgId) << c.name;
    }
}

TEST(SendResponse, UploadMembers) {
    send_response_st r;
    parseSendResponse(answer(0, "", "{\"fileId\":\"31\",\"thumbUrl\":\"t\",\"oriUrl\":\"o\",\"hdUrl\":\"h\","
                                    "\"url\":\"u\",\"isFinish\":true}"),
                      &r, kKey);
    EXPECT_EQ(r.fileId, 31);
    EXPECT_EQ(r.thumbUrl, "t");
    EXPECT_EQ(r.oriUrl, "o");
    EXPECT_EQ(r.hdUrl, "h");
    EXPECT_EQ(r.url, "u");
    EXPECT_TRUE(r.isFinish);
    EXPECT_EQ(r.msgId, -1);
}

TEST(SendResponse, FromServiceResult) {
    struct Case {
        const char* name;
        int transport;
        int errorCode;
        QString data;
        int wantCode;
        QString wantMessage;
        qint64 wantId;
    };
    const Case cases[] = {
        {"success", 200, 0, "{\"msgId\":\"8\"}", 0, "", 8},
        {"inner code", 200, 0, "{\"error_code\":3}", 3, "", -1},
        {"not an answer", 200, ServiceResult::kNoAnswer, "", -1, "parse json fail", -1},
        {"data does not open", 200, ServiceResult::kUndecryptable, "", -1, "decrypt data fail", -1},
        {"transport failure", 503, ServiceResult::kNoAnswer, "", -1, "", -1},
    };
    for (const Case& c : cases) {
        ServiceResult result;
        if (!c.data.isEmpty()) // read as the call reads a plain answer
            readServiceAnswer(QStringLiteral("{\"error_code\":%1,\"data\":%2}").arg(c.errorCode).arg(c.data).toUtf8(),
                              kKey, result, AnswerForm::Plain);
        result.transport = c.transport;
        result.errorCode = c.errorCode;
        send_response_st r;
        sendResponseFromResult(result, &r);
        EXPECT_EQ(r.error_code, c.wantCode) << c.name;
        EXPECT_EQ(r.error_message, c.wantMessage) << c.name;
        EXPECT_EQ(r.msgId, c.wantId) << c.name;
    }
}

} // namespace
