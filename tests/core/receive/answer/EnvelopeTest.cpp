// The outer and inner envelopes of a message long-poll answer, its cursors and
// the receipt, clear-unread and seen lists.
#include "core/receive/HTTPMsgRecv.h"

#include "support/ReceiveTestEnv.h"
#include "support/TempHome.h"

#include <Logger/Logger.h>
#include <MivuUtils/AESUtils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using Mivu::Utility::AESUtils;

namespace {

// Failures are logged to the engine's log file: keep it in a temporary home for the whole run.
const mivutest::TempHome* const kHome = &mivutest::runHome();

// An answer as the service sends it: the inner text sealed under the session key.
QByteArray answer(const QString& key, int outerCode, const QString& inner) {
    // The outer envelope stays plain JSON and only the inner text is sealed, so a row can pair any
    // outer code with any inner text. Sealing under a key other than the environment's gives an
    // answer whose envelope reads but whose data does not.
    const QString data = AESUtils::encryptData(key, inner);
    return QStringLiteral(R"({"error_code":%1,"error_message":"","data":"%2"})").arg(outerCode).arg(data).toUtf8();
}

// Both codes are 0 here, so the reader goes on to the data. The text is sealed under this
// environment's own key, the one its reader asks for.
QByteArray batch(const ReceiveTestEnv& env, const QString& innerData) {
    return answer(env.key, 0, QStringLiteral(R"({"error_code":0,"data":%1})").arg(innerData));
}

// Whole lines are compared, so a code must match exactly. The recent lines belong to one logger
// shared by the process; a caller that wants only its own run's lines clears them first.
bool logged(const std::string& line) {
    const auto lines = Mivu::Log::Logger_p::getInstance()->recentLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// setData comes before Handle, since Handle works on the body already given. The reader itself is
// returned because the tests take the code, cursors and lists from its members afterwards.
std::unique_ptr<HTTPMsgRecv> run(ReceiveTestEnv& env, const QByteArray& body) {
    auto recv = std::make_unique<HTTPMsgRecv>(env);
    recv->setData(body);
    recv->Handle();
    return recv;
}

} // namespace

TEST(MsgRecvEnvelope, ResultCodesAndCursors) {
    // The rows are sealed with the key of a throwaway environment, before the environment that
    // reads them exists. This works only while each ReceiveTestEnv starts with the same key; a
    // random one would turn the readable rows into -603.
    const QString key = ReceiveTestEnv().key;
    struct Row {
        const char* name;
        QByteArray body;
        int code;
        qint64 lastActionId, lastActionIdOther;
        bool decrypts;
        int kickOuts;
    };
    // A failure to read either envelope gives -603, while a code the service sent is passed on as
    // it is. Cursors are 0 unless read: code 5 ignores its "9" and leaves 0, yet -109 does read
    // them, giving 77 and -1. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a
    // cursor that passed through floating point would come out changed.
    const Row rows[] = {
        {"outer failure is not decrypted", R"({"error_code":28,"error_message":"x"})", 28, 0, 0, false, 0},
        {"inner 600 ends the session", answer(key, 0, R"({"error_code":600})"), 600, 0, 0, true, 1},
        {"outer 600 ends the session", R"({"error_code":600})", 600, 0, 0, false, 1},
        {"cursor reset keeps the given cursor, -1 for the missing one",
         answer(key, 0, R"({"error_code":-109,"data":{"lastActionId":"77"}})"), -109, 77, -1, true, 0},
        {"cursor reset without cursors", answer(key, 0, R"({"error_code":-109,"data":{}})"), -109, -1, -1, true, 0},
        {"other inner code ends the reading", answer(key, 0, R"({"error_code":5,"data":{"lastActionId":"9"}})"), 5, 0,
         0, true, 0},
        {"empty data gives zero cursors", answer(key, 0, R"({"error_code":0,"data":{}})"), 0, 0, 0, true, 0},
        {"cursors as decimal texts", answer(key, 0, R"({"error_code":0,"data":{"lastActionId":"9007199254740993",
            "lastActionIdOther":"12","more":1}})"), 0, 9007199254740993LL, 12, true, 0},
        {"body is not JSON", "<html>busy</html>", -603, 0, 0, false, 0},
        {"empty body", "", -603, 0, 0, false, 0},
        {"outer code missing", R"({"data":"abc"})", -603, 0, 0, false, 0},
        {"outer code of another type", R"({"error_code":true,"data":"abc"})", -603, 0, 0, false, 0},
        {"outer code as the text of an integer", R"({"error_code":"28"})", 28, 0, 0, false, 0},
        {"outer data missing", R"({"error_code":0})", -603, 0, 0, false, 0},
        {"outer data not a text", R"({"error_code":0,"data":{}})", -603, 0, 0, false, 0},
        {"data sealed under another key", answer("other key", 0, R"({"error_code":0,"data":{}})"), -603, 0, 0, true,
         0},
        {"inner text not JSON", answer(key, 0, "not json"), -603, 0, 0, true, 0},
        {"inner code missing", answer(key, 0, R"({"data":{}})"), -603, 0, 0, true, 0},
        {"inner data missing", answer(key, 0, R"({"error_code":0})"), -603, 0, 0, true, 0},
        {"inner data not an object", answer(key, 0, R"({"error_code":0,"data":[]})"), -603, 0, 0, true, 0},
        {"body read up to its first zero byte", QByteArray(R"({"error_code":28})") + '\0' + "trailing", 28, 0, 0,
         false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReceiveTestEnv env;
        // Several rows expect -603, so a line left by the row before would satisfy the check even
        // if this row logged nothing.
        Mivu::Log::Logger_p::getInstance()->clearRecentLines();
        auto recv = run(env, row.body);
        EXPECT_EQ(recv->resultCode, row.code);
        EXPECT_EQ(recv->lastActionId, row.lastActionId);
        EXPECT_EQ(recv->lastActionIdOther, row.lastActionIdOther);
        // A key read marks the attempt to decrypt, not its success: the row sealed under another
        // key expects true together with -603.
        EXPECT_EQ(env.keyReads > 0, row.decrypts);
        EXPECT_EQ(env.kickOuts, row.kickOuts);
        EXPECT_EQ(logged("[Error-Chat] Error " + std::to_string(row.code)), row.code != 0);
        if (row.code != 0) {
            EXPECT_TRUE(recv->userMessages.isEmpty() && recv->groupMessages.isEmpty());
            EXPECT_TRUE(recv->deliveredReceipts.isEmpty() && recv->seens.isEmpty());
        }
    }
}

// Of the six receipts only 501 and 503 remain: a missing, zero or negative msgId and the bare 7
// each drop their entry alone. User conversation 77 gets 420, 500 and 430 and keeps 500; its 1000
// lacks isGroup and is dropped, otherwise it would win.
TEST(MsgRecvEnvelope, ReceiptsClearUnreadsAndSeens) {
    ReceiveTestEnv env;
    auto recv = run(env, batch(env, R"({
        "more": 1,
        "delivereds": [
            {"actionId":"11","msgId":"501","seen":1},
            {"actionId":"12"},
            {"actionId":"13","msgId":"503"},
            {"actionId":"14","msgId":"0"},
            {"actionId":"15","msgId":"-503"},
            7
        ],
        "clearUnreads": [
            {"actionId":"420","idTo":"77","isGroup":false},
            {"actionId":"500","idTo":"77","isGroup":false},
            {"actionId":"430","idTo":"77","isGroup":false},
            {"actionId":"300","idTo":"88","isGroup":false},
            {"actionId":"999","idTo":"77","isGroup":true},
            {"actionId":"1000","idTo":"77"},
            {"actionId":"x","idTo":"77","isGroup":false},
            {"actionId":"600","idTo":"0","isGroup":false},
            {"actionId":"600","idTo":"-77","isGroup":true}
        ],
        "seens": [{"idTo":"5"}, {"other":"6"}, {"idTo":"7"}, {"idTo":"0"}, {"idTo":"-7"}]
    })"));
    ASSERT_EQ(recv->resultCode, 0);
    EXPECT_EQ(recv->more, 1);

    ASSERT_EQ(recv->deliveredReceipts.size(), 2);
    EXPECT_EQ(recv->deliveredReceipts[0]->msgId, 501);
    EXPECT_EQ(recv->deliveredReceipts[0]->actionId, 11);
    EXPECT_EQ(recv->deliveredReceipts[0]->seen, 1);
    EXPECT_EQ(recv->deliveredReceipts[1]->msgId, 503);
    EXPECT_EQ(recv->deliveredReceipts[1]->seen, 0);

    // Highest action per conversation, whatever the order; groups apart.
    EXPECT_EQ(recv->userClearUnreads, (QMap<qint64, qint64>{{77, 500}, {88, 300}}));
    EXPECT_EQ(recv->groupClearUnreads, (QMap<qint64, qint64>{{77, 999}}));

    EXPECT_EQ(recv->seens, (QList<qint64>{5, 7}));
}

TEST(MsgRecvEnvelope, ClearUnreadKeepsTheHighestInEitherOrder) {
    // A reader that kept the last entry would give 420 for the first order; one that kept the
    // first entry would give 420 for the second.
    for (const char* order : {R"([{"actionId":"500","idTo":"3","isGroup":true},{"actionId":"420","idTo":"3","isGroup":true}])",
                              R"([{"actionId":"420","idTo":"3","isGroup":true},{"actionId":"500","idTo":"3","isGroup":true}])"}) {
        SCOPED_TRACE(order);
        ReceiveTestEnv env;
        auto recv = run(env, batch(env, QStringLiteral(R"({"clearUnreads":%1})").arg(QLatin1String(order))));
        EXPECT_EQ(recv->groupClearUnreads, (QMap<qint64, qint64>{{3, 500}}));
        EXPECT_TRUE(recv->userClearUnreads.isEmpty());
    }
}
