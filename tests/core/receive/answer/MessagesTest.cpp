// One record per message of the answer's "msgs", "groupMsgs" and "pageMsgs".
#include "core/protocol/ContentTypes.h"
#include "core/receive/HTTPMsgRecv.h"

#include "support/ReceiveTestEnv.h"
#include "cachemodel/MvTimeUtilities.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

namespace {

// Reads a decrypted answer whose data holds the given members.
std::unique_ptr<HTTPMsgRecv> readData(ReceiveTestEnv& env, const QString& dataMembers) {
    // Encryption and the outer envelope are skipped: the text goes straight to the inner reader,
    // with inner code 0. Callers pass members without the surrounding braces, so one call can hold
    // several lists, cursors and flags side by side.
    auto recv = std::make_unique<HTTPMsgRecv>(env);
    recv->readInnerAnswer(QStringLiteral(R"({"error_code":0,"data":{%1}})").arg(dataMembers));
    return recv;
}

// A one-to-one message with the usual header and the given type and extra members.
QString message(const QString& msgType, const QString& extra, const QString& cliMsgId = QStringLiteral("1")) {
    // The status is 2 so that a test expecting 1 shows the member was not taken over. The comma
    // before the extra members is added only when there are some, which keeps the JSON valid for a
    // bare header. All three values go into one arg call, so a percent sign inside one value is
    // not taken as a place for the next.
    return QStringLiteral(R"({"actionId":"40","msgId":"900","cliMsgId":"%1","msgType":"%2","uidFrom":"7",
        "idTo":"1000","dName":"Lan","ts":"1700000000000","status":2%3})")
        .arg(cliMsgId, msgType, extra.isEmpty() ? QString() : QLatin1Char(',') + extra);
}

// Only filled slots are listed, each with its index, so comparing the whole string also proves
// that nothing landed in a slot the row does not name. A voice message gives "1=v.aac" and nothing
// else. A slot set to an empty text looks the same as one never set.
QString texts(const received_msg_st& r) {
    QStringList out;
    for (int i = 0; i < 14; ++i)
        if (!r.content.texts[i].isEmpty())
            out << QStringLiteral("%1=%2").arg(i).arg(r.content.texts[i]);
    return out.join(QLatin1Char('|'));
}

} // namespace

TEST(MsgRecvMessages, EveryContentType) {
    // Numbers such as sizes, sticker ids and card ids do not show in the joined texts, so a row
    // that needs them brings its own check in more. The others leave it null.
    struct Row {
        const char* name;
        QString msg;
        QString texts; // non-empty texts as "index=value|..."
        std::function<void(const received_msg_st&)> more;
    };
    // The params member is itself JSON carried as a text, hence the escaped quotes. A non-empty hd
    // address takes the place of href in slot 1; an empty or absent one leaves href there. Video
    // durations end as whole seconds from 0 to INT_MAX: 12.7 gives 12, -4.5 gives 0 and 1e300
    // gives INT_MAX. Coordinates keep the digits they came with, whether sent as a number or as a
    // text.
    const Row rows[] = {
        {"text", message("webchat", R"("content":"hello \"there\"")"), R"(0=hello "there")", nullptr},
        {"text without content", message("webchat", ""), "", nullptr},
        {"drawing is read as other: header only, status stays 1", message("webchat.draw", R"("content":{"href":"h"})"), "",
         [](const received_msg_st& r) { EXPECT_EQ(r.status, 1); }},
        {"voice", message("chat.voice", R"("content":{"href":"v.aac"})"), "1=v.aac", nullptr},
        {"photo with hd and size",
         message("chat.photo", R"("content":{"title":"t","description":"d","href":"h","thumb":"th",
                 "params":"{\"hd\":\"hd.jpg\",\"width\":640,\"height\":480}"})"),
         "1=hd.jpg|2=th|4=t|6=d",
         [](const received_msg_st& r) {
             EXPECT_EQ(r.content.width, 640);
             EXPECT_EQ(r.content.height, 480);
         }},
        {"photo with width 0 and no height",
         message("chat.photo", R"("content":{"href":"h","params":"{\"hd\":\"\",\"width\":0}"})"), "1=h",
         [](const received_msg_st& r) {
             // Here -1 stands for an unknown size: a width of 0 counts as unknown just as the
             // missing height does.
             EXPECT_EQ(r.content.width, -1);
             EXPECT_EQ(r.content.height, -1);
         }},
        {"photo whose params is not JSON", message("chat.photo", R"("content":{"href":"h","params":"{width"})"), "1=h",
         nullptr},
        {"video with whole seconds",
         message("chat.video.msg", R"("content":{"title":"t","href":"h","thumb":"th","params":"{\"duration\":30}"})"),
         "0=30|1=h|2=th|4=t", nullptr},
        {"video with fractional seconds",
         message("chat.video.msg", R"("content":{"params":"{\"duration\":12.7}"})"), "0=12", nullptr},
        {"video without duration", message("chat.video.msg", R"("content":{})"), "0=0", nullptr},
        {"video with a negative duration", message("chat.video.msg", R"("content":{"params":"{\"duration\":-4.5}"})"),
         "0=0", nullptr},
        {"video with a huge duration", message("chat.video.msg", R"("content":{"params":"{\"duration\":1e300}"})"),
         QStringLiteral("0=%1").arg(INT_MAX), nullptr},
        {"sticker", message("chat.sticker", R"("content":{"catId":10,"id":3,"type":2})"), "",
         [](const received_msg_st& r) {
             // A sticker fills no text slot, so these three numbers are all that the row's content
             // leaves in the record.
             EXPECT_EQ(r.content.stickerCategory, 10);
             EXPECT_EQ(r.content.stickerId, 3);
             EXPECT_EQ(r.content.type, 2);
         }},
        {"doodle", message("chat.doodle", R"("content":{"title":"t","description":"d","href":"h","thumb":"th"})"),
         "1=h|2=th|4=t|6=d", nullptr},
        {"recommended user card",
         message("chat.recommended", R"("content":{"title":"t","description":"d","href":"l","thumb":"th",
                 "action":"recommened.user","params":"123456789012"})"),
         "3=recommened.user|4=t|6=d|7=l|8=th",
         [](const received_msg_st& r) { EXPECT_EQ(r.content.cardId, 123456789012LL); }},
        {"recommended sticker set",
         message("chat.recommended", R"("content":{"thumb":"th","action":"recommened.stickerset",
                 "params":"{\"iconPreview\":\"icon\",\"id\":\"55\"}"})"),
         "3=recommened.stickerset|8=icon", [](const received_msg_st& r) { EXPECT_EQ(r.content.cardId, 55); }},
        {"recommended link card, params carried as text",
         message("chat.recommended", R"("content":{"action":"recommened.link","params":
                 "{\"src\":\"s\",\"mediaTitle\":\"m\",\"streamUrl\":\"u\",\"type\":\"3\",\"artist\":\"a\"}"})"),
         "3=recommened.link|5=m|9=u|10=a|11=s", [](const received_msg_st& r) { EXPECT_EQ(r.content.type, 3); }},
        {"recommended card of another action", message("chat.recommended", R"("content":{"action":"x","params":"9"})"),
         "3=x", [](const received_msg_st& r) { EXPECT_EQ(r.content.cardId, 0); }},
        {"location keeps the received precision",
         message("chat.location", R"("content":{"title":"t","description":"d",
                 "params":"{\"longitude\":105.854321,\"latitude\":\"21.0285123\"}"})"),
         "4=t|6=d|12=105.854321|13=21.0285123", nullptr},
        {"new location without params", message("chat.location.new", R"("content":{})"), "12=0|13=0", nullptr},
        {"recall", message("chat.undo", R"("content":{"globalMsgId":9007199254740993,"cliMsgId":44})"),
         "0=9007199254740993|1=44", nullptr},
        {"gif with hd", message("chat.gif", R"("content":{"thumb":"th","href":"h","params":"{\"hd\":\"hd.gif\"}"})"),
         "1=hd.gif|2=th", nullptr},
        {"gif without hd", message("chat.gif", R"("content":{"href":"h"})"), "1=h", nullptr},
        {"file", message("share.file", R"("content":{"title":"a.pdf","href":"h",
                 "params":"{\"fileSize\":\"2048\",\"checksum\":\"abc\"}"})"),
         "0=2048|1=h|2=abc|4=a.pdf", nullptr},
        {"unknown type is other", message("chat.future", R"("content":{"x":1})"), "",
         [](const received_msg_st& r) { EXPECT_EQ(r.status, 1); }},
        {"type names are case-sensitive", message("WebChat", R"("content":"hi")"), "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReceiveTestEnv env;
        auto recv = readData(env, QStringLiteral(R"("msgs":[%1])").arg(row.msg));
        ASSERT_EQ(recv->resultCode, 0);
        ASSERT_EQ(recv->userMessages.size(), 1);
        // The count is asserted first because this line takes the only element. The reference is
        // used while recv is still in scope.
        const received_msg_st& r = *recv->userMessages[0];
        EXPECT_EQ(texts(r), row.texts);
        // The header is read the same way for all the rows, including those whose type is unknown
        // and whose content is ignored.
        EXPECT_EQ(r.msgId, 900);
        EXPECT_EQ(r.actionId, 40);
        EXPECT_EQ(r.uidFrom, 7);
        EXPECT_EQ(r.idTo, 1000);
        EXPECT_EQ(r.ts, 1700000000000LL);
        EXPECT_EQ(r.dName, "Lan");
        // A null std::function throws when called, so rows without a further check must be passed
        // over.
        if (row.more)
            row.more(r);
    }
}

// Absent numbers become -1, not 0, and the difference matters: a sender of 0 marks an own message,
// as the duplicate test below shows. The second message has no uidFrom and must therefore not look
// like one the user sent.
TEST(MsgRecvMessages, HeaderStatusAndDefaults) {
    ReceiveTestEnv env;
    auto recv = readData(env, R"("msgs":[{"msgId":"5","cliMsgId":"2","msgType":"webchat","uidFrom":"7","status":3},
                                         {"msgId":"6","cliMsgId":"3","msgType":"chat.draw"}])");
    ASSERT_EQ(recv->userMessages.size(), 2);
    const received_msg_st& a = *recv->userMessages[0];
    EXPECT_EQ(a.status, 3);
    EXPECT_EQ(a.actionId, -1);
    EXPECT_EQ(a.idTo, -1);
    EXPECT_EQ(a.msgType, "webchat");
    EXPECT_EQ(recv->userMessages[1]->uidFrom, -1);
}

// A time that is not a positive number (missing included) is replaced by the
// time the message was received; a real one is kept.
TEST(MsgRecvMessages, TimeThatIsNotPositiveTakesTheReceiveTime) {
    // The time is pasted into the JSON exactly as written, quotes included, so one table covers
    // texts, numbers, null and the absent member.
    struct Row {
        const char* ts; // the member as written, or nullptr for none
        bool kept;
    };
    const Row rows[] = {{R"("1700000000000")", true}, {"1700000000001", true}, {R"("-1")", false}, {"-1", false},
                        {R"("0")", false},           {R"("soon")", false},  {"null", false},    {nullptr, false}};
    for (const Row& r : rows) {
        ReceiveTestEnv env;
        // Both bounds come from MvTimeUtilities, whose clock can be corrected away from the local
        // one; bounds from the system clock could miss a right answer. They are inclusive, as the
        // whole reading may fall within one millisecond.
        const qint64 before = MvTimeUtilities::currentMSecsSinceEpoch();
        auto recv = readData(env, QStringLiteral(R"("msgs":[{"msgId":"5","cliMsgId":"2","msgType":"webchat",)"
                                                 R"("uidFrom":"7","content":"hi"%1}])")
                                      .arg(r.ts ? QStringLiteral(R"(,"ts":)") + QLatin1String(r.ts) : QString()));
        const qint64 after = MvTimeUtilities::currentMSecsSinceEpoch();
        // This loop has no trace scope, so the name is added to each message instead. The null row
        // needs a name of its own because it has no text to show.
        const QString name = QLatin1String(r.ts ? r.ts : "none");
        ASSERT_EQ(recv->userMessages.size(), 1) << name.toStdString();
        const qint64 ts = recv->userMessages[0]->ts;
        if (r.kept)
            EXPECT_GE(ts, 1700000000000LL) << name.toStdString();
        else
            EXPECT_TRUE(ts >= before && ts <= after) << name.toStdString() << " gave " << ts;
    }
}

// Six entries go in and one comes out. The sticker lacks its id, the photo's content is a text,
// the deletion's content is an object instead of an array, the action list has no content, and the
// fifth entry is no message at all. Each has its own client id, so none is lost as a repeat of
// another.
TEST(MsgRecvMessages, UnreadableMessagesAreDroppedAlone) {
    ReceiveTestEnv env;
    auto recv = readData(env, QStringLiteral(R"("msgs":[%1,%2,%3,%4,"text",%5])")
                                  .arg(message("chat.sticker", R"("content":{"catId":1,"type":1})", "1"),
                                       message("chat.photo", R"("content":"not an object")", "2"),
                                       message("chat.delete", R"("content":{})", "3"),
                                       message("chat.list.action", "", "4"),
                                       message("webchat", R"("content":"kept")", "5")));
    ASSERT_EQ(recv->resultCode, 0);
    ASSERT_EQ(recv->userMessages.size(), 1);
    EXPECT_EQ(recv->userMessages[0]->content.texts[0], "kept");
    // Only what was kept is recorded: a corrected delivery of a dropped message is read.
    auto again = readData(env, QStringLiteral(R"("msgs":[%1])")
                                   .arg(message("chat.sticker", R"("content":{"catId":1,"id":2,"type":1})", "1")));
    // The second answer goes through the same environment with the same sender and client id 1,
    // now with the sticker id present. Had the dropped message been recorded, this one would be
    // taken for a repeat.
    ASSERT_EQ(again->userMessages.size(), 1);
    EXPECT_EQ(again->userMessages[0]->content.stickerId, 2);
}

namespace {
// A text of sender 7 with the given server and client id members (as written).
QString textWith(const QString& msgId, const QString& cliMember, const QString& content) {
    // msgId and cliMember go in as raw JSON: the caller writes the quotes, and cliMember brings
    // its own trailing comma so that an empty string removes the member altogether. The sender is
    // fixed at 7, which leaves the client id as the only thing that tells two texts apart in the
    // repeat check.
    return QStringLiteral(R"({"actionId":"40","msgId":%1,%2"msgType":"webchat","uidFrom":"7","content":"%3"})")
        .arg(msgId, cliMember, content);
}
// A value nested `levels` arrays deep.
QString nested(int levels) { return QString(levels, QLatin1Char('[')) + QString(levels, QLatin1Char(']')); }
} // namespace

TEST(MsgRecvMessages, OneBadMessageCostsNoOther) {
    struct Row {
        const char* name;
        QStringList answers; // the "msgs" of consecutive answers through one environment
        QStringList kept;    // contents kept over all answers, in order
    };
    // Repeats are recognised by sender and client id, so an unusable client id must not act as a
    // shared one. If "x", 0 or a missing member were all treated as the same id, "b" would be
    // dropped as a repeat of "a". Server ids are stricter: "0", "-4" and "x" each drop their text,
    // and only "8" stays.
    const Row rows[] = {
        {"no client id: later texts of the sender are still read",
         {textWith("\"1\"", "", "a"), textWith("\"2\"", "", "b"), textWith("\"3\"", R"("cliMsgId":"9",)", "c")},
         {"a", "b", "c"}},
        {"client id not a number, 0 or negative",
         {textWith("\"1\"", R"("cliMsgId":"x",)", "a"), textWith("\"2\"", R"("cliMsgId":"x",)", "b"),
          textWith("\"3\"", R"("cliMsgId":0,)", "c"), textWith("\"4\"", R"("cliMsgId":0,)", "d"),
          textWith("\"5\"", R"("cliMsgId":-2,)", "e"), textWith("\"6\"", R"("cliMsgId":-2,)", "f")},
         {"a", "b", "c", "d", "e", "f"}},
        {"a real client id repeated in one answer is still one message",
         {textWith("\"1\"", R"("cliMsgId":"9",)", "a") + "," + textWith("\"1\"", R"("cliMsgId":"9",)", "a")},
         {"a"}},
        {"reading marks nothing: a later answer's repeat is read until the message is stored",
         {textWith("\"1\"", R"("cliMsgId":"9",)", "a"), textWith("\"1\"", R"("cliMsgId":"9",)", "a")}, {"a", "a"}},
        {"a message without a server id records nothing: its re-delivery with one is read",
         {textWith("0", R"("cliMsgId":"9",)", "a"), textWith("\"1\"", R"("cliMsgId":"9",)", "a")}, {"a"}},
        {"server ids at or below 0 are skipped",
         {textWith("\"0\"", R"("cliMsgId":"1",)", "a"), textWith("\"-4\"", R"("cliMsgId":"2",)", "b"),
          textWith("\"x\"", R"("cliMsgId":"3",)", "c"), textWith("\"8\"", R"("cliMsgId":"4",)", "d")},
         {"d"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One environment serves all answers of a row while each answer gets a new reader. That
        // separates what is remembered within an answer from what would be carried over to the
        // next.
        ReceiveTestEnv env;
        QStringList kept;
        // An entry can hold several messages joined by a comma, which is how a row puts a repeat
        // inside a single answer.
        for (const QString& msg : row.answers) {
            auto recv = readData(env, QStringLiteral(R"("msgs":[%1])").arg(msg));
            // A message that is dropped must not change the result code, or the rest of the answer
            // would be lost with it.
            ASSERT_EQ(recv->resultCode, 0);
            for (const received_msg_st* r : recv->userMessages)
                kept << r->content.texts[MessageTexts::Main];
        }
        EXPECT_EQ(kept, row.kept);
    }
}

TEST(MsgRecvMessages, AnOverDeepMessageIsSkippedAndTheRestRead) {
    ReceiveTestEnv env;
    // The nesting sits in a member the reader has no use for, while the content is an ordinary
    // text. The message is still skipped, so depth counts for the whole message and not just for
    // the members that are read.
    const QString deep = QStringLiteral(R"({"actionId":"41","msgId":"2","cliMsgId":"2","msgType":"webchat",
        "uidFrom":"7","content":"deep","extra":%1})").arg(nested(600));
    // In this one the nesting is the content itself, and it is placed first in the group list, so
    // the reader has to find the start of the message after it.
    const QString deepGroup = QStringLiteral(R"({"actionId":"43","msgId":"5","cliMsgId":"5","msgType":"webchat",
        "uidFrom":"8","idTo":"500","content":%1})").arg(nested(600));
    // The deep messages have readable ones around them and "seens" comes after both lists. Getting
    // 7 from it shows that reading went on in the right place behind each skipped message. The
    // five messages are put in by one arg call.
    auto recv = readData(env, QStringLiteral(R"("lastActionId":"44","more":1,
        "msgs":[%1,%2,%3],"groupMsgs":[%4,%5],"seens":[{"idTo":"7"}])")
                                  .arg(textWith("\"1\"", R"("cliMsgId":"1",)", "before"), deep,
                                       textWith("\"3\"", R"("cliMsgId":"3",)", "after"), deepGroup,
                                       QStringLiteral(R"({"msgId":"6","cliMsgId":"6","msgType":"webchat",
                                           "uidFrom":"8","idTo":"500","content":"group"})")));
    ASSERT_EQ(recv->resultCode, 0);
    EXPECT_EQ(recv->lastActionId, 44);
    EXPECT_EQ(recv->more, 1);
    QStringList kept;
    // The user list is joined in front of the group list, so the expected order is "before",
    // "after", "group".
    for (const received_msg_st* r : recv->userMessages + recv->groupMessages)
        kept << r->content.texts[MessageTexts::Main];
    EXPECT_EQ(kept, (QStringList{"before", "after", "group"}));
    EXPECT_EQ(recv->seens, (QList<qint64>{7}));
    // The skipped message recorded nothing: delivered again within the limit, it is read.
    auto again = readData(env, QStringLiteral(R"("msgs":[%1])").arg(textWith("\"2\"", R"("cliMsgId":"2",)", "fixed")));
    ASSERT_EQ(again->userMessages.size(), 1);

    // An over-deep value outside the messages is read as null; the messages stay.
    auto outside = readData(env, QStringLiteral(R"("x":%1,"msgs":[%2])")
                                     .arg(nested(600), textWith("\"9\"", R"("cliMsgId":"9",)", "kept")));
    // The deep value stands ahead of "msgs" in the data, so the reader must get past it before it
    // reaches the message that is kept.
    ASSERT_EQ(outside->resultCode, 0);
    ASSERT_EQ(outside->userMessages.size(), 1);
}

// The five lists form one table: index i in each describes the same deletion. The bare 5 adds to
// none of them, while {"uidFrom":8} adds to all, with 0 for what it lacks. Leaving out a missing
// value in just one list would shift the third deletion and pair its ids with the wrong sender.
TEST(MsgRecvMessages, DeletionListsStayParallel) {
    ReceiveTestEnv env;
    auto recv = readData(env, QStringLiteral(R"("msgs":[%1])").arg(message("chat.delete", R"("content":[
        {"type":1,"uidFrom":7,"uidTo":1000,"clientDelMsgId":11,"globalDelMsgId":21},
        5,
        {"uidFrom":8},
        {"type":2,"uidFrom":9,"uidTo":10,"clientDelMsgId":13,"globalDelMsgId":9007199254740993}])")));
    ASSERT_EQ(recv->userMessages.size(), 1);
    const received_msg_st& r = *recv->userMessages[0];
    EXPECT_EQ(r.deletionTypes, (QList<int>{1, 0, 2}));
    EXPECT_EQ(r.deletionSenders, (QList<qint64>{7, 8, 9}));
    EXPECT_EQ(r.deletionTargets, (QList<qint64>{1000, 0, 10}));
    EXPECT_EQ(r.deletedCliMsgIds, (QList<qint64>{11, 0, 13}));
    // The last id is 2^53 + 1 and comes as a JSON number, not a text. Read through a double it
    // would end in 2, and the wrong message would be deleted.
    EXPECT_EQ(r.deletedGlobalMsgIds, (QList<qint64>{21, 0, 9007199254740993LL}));
}

TEST(MsgRecvMessages, ListActionsKeepTheirRawText) {
    ReceiveTestEnv env;
    auto recv = readData(env, QStringLiteral(R"("msgs":[%1])").arg(message("chat.list.action", R"("content":[
        {"type":"open","title":"Say \"hi\"","description":"d","href":"h","thumb":"t","extra":{"k":[1,2]}},
        "skipped",
        {"title":"second"}])")));
    ASSERT_EQ(recv->userMessages.size(), 1);
    const auto& acts = recv->userMessages[0]->actions;
    // Three entries were sent; the text between the two objects is skipped. The size is asserted
    // because both elements are indexed below.
    ASSERT_EQ(acts.size(), 2);
    EXPECT_EQ(acts[0]->type, "open");
    EXPECT_EQ(acts[0]->title, R"(Say "hi")");
    // The stored text is the entry as it was received, with its escapes and the "extra" member
    // that has no field of its own, whereas title above is unescaped. Building it again from
    // parsed values could reorder members or change escapes.
    EXPECT_EQ(acts[0]->json,
              R"({"type":"open","title":"Say \"hi\"","description":"d","href":"h","thumb":"t","extra":{"k":[1,2]}})");
    EXPECT_EQ(acts[1]->title, "second");
    EXPECT_EQ(acts[1]->json, R"({"title":"second"})");
}

TEST(MsgRecvMessages, GifSwitchOffReadsHeaderOnly) {
    ReceiveTestEnv env;
    // The switch must be off before the reading starts, as it decides how the content is read.
    env.gif = false;
    auto recv = readData(env, QStringLiteral(R"("msgs":[%1])")
                                  .arg(message("chat.gif", R"("content":{"href":"h","params":"{\"hd\":\"x\"}"})")));
    ASSERT_EQ(recv->userMessages.size(), 1);
    EXPECT_EQ(texts(*recv->userMessages[0]), "");
    // The message was sent with status 2. A value of 1 means the gif was handled like an unknown
    // type, whose status is not taken over.
    EXPECT_EQ(recv->userMessages[0]->status, 1);
}

TEST(MsgRecvMessages, DuplicatesKeepRuleAndIndexes) {
    ReceiveTestEnv env;
    // An own message has sender 0 and names the other side in idTo. Its client id 50 is therefore
    // looked up under the user's own id 1000, not under 0.
    const QString own = R"({"msgId":"1","cliMsgId":"50","msgType":"webchat","uidFrom":"0","idTo":"7","content":"mine"})";
    const QString text = message("webchat", R"("content":"a")", "60");
    // The recall and the deletion share client id 60 and sender 7 with the text. An ordinary
    // message with that pair would be a repeat, so these two show that the check leaves both kinds
    // out.
    const QString recall = message("chat.undo", R"("content":{"globalMsgId":1,"cliMsgId":60})", "60");
    const QString deletion = message("chat.delete", R"("content":[])", "60");
    auto first = readData(env, QStringLiteral(R"("msgs":[%1,%2,%3,%4,%2])").arg(own, text, recall, deletion));
    // Reading marks nothing as had: only what is stored counts as a repeat.
    EXPECT_TRUE(env.seenPairs.isEmpty());
    // The recall and the deletion repeat the text's client id and are still
    // read; the text repeated in the same answer is not.
    ASSERT_EQ(first->userMessages.size(), 4);
    EXPECT_EQ(first->userMessages[0]->uidFrom, 0);
    // Four records but three index entries: the own message, with sender 0, is not indexed, and
    // the other three stand under sender 7. Code that walks the index alone does not meet the own
    // message.
    EXPECT_EQ(first->userIndex.size(), 3);
    EXPECT_EQ(first->userIndex.values(7).size(), 3);

    // The same messages again, once stored (the own one under the own id):
    // text and own message skipped, recall and deletion read every time.
    env.seenPairs = {qMakePair(qint64(1000), qint64(50)), qMakePair(qint64(7), qint64(60))};
    // The set now holds (1000, 50) and (7, 60), which match the own message and the text. A new
    // reader is used, so only the environment can tell it about them.
    auto second = readData(env, QStringLiteral(R"("msgs":[%1,%2,%3,%4])").arg(own, text, recall, deletion));
    ASSERT_EQ(second->userMessages.size(), 2);
    EXPECT_EQ(second->userMessages[0]->msgType, "chat.undo");
    EXPECT_EQ(second->userMessages[1]->msgType, "chat.delete");

    // Keep rule: no server id, or id 0, drops all but recall and deletion.
    ReceiveTestEnv fresh;
    // Each message has its own client id, so none can be dropped as a repeat and only the server
    // id decides. Missing, 0 and -5 drop the two texts and the photo; the recall without an id and
    // the deletion with id 0 stay.
    auto kept = readData(fresh, R"("msgs":[
        {"msgId":"0","cliMsgId":"1","msgType":"webchat","uidFrom":"7"},
        {"cliMsgId":"2","msgType":"chat.photo","uidFrom":"7","content":{}},
        {"msgId":"-5","cliMsgId":"3","msgType":"webchat","uidFrom":"7"},
        {"cliMsgId":"4","msgType":"chat.undo","uidFrom":"7","content":{}},
        {"msgId":"0","cliMsgId":"5","msgType":"chat.delete","uidFrom":"7","content":[]}])");
    ASSERT_EQ(kept->userMessages.size(), 2);
    EXPECT_EQ(kept->userMessages[0]->cliMsgId, 4);
    EXPECT_EQ(kept->userMessages[1]->cliMsgId, 5);
}

TEST(MsgRecvMessages, KindsListsAndIndexes) {
    ReceiveTestEnv env;
    auto recv = readData(env, R"(
        "msgs":[{"msgId":"1","cliMsgId":"1","msgType":"webchat","uidFrom":"7","idTo":"1000"}],
        "groupMsgs":[{"msgId":"2","cliMsgId":"2","msgType":"webchat","uidFrom":"8","idTo":"500"},
                     {"msgId":"3","cliMsgId":"3","msgType":"webchat","uidFrom":"9","idTo":"500"},
                     {"msgId":"4","cliMsgId":"4","msgType":"webchat","uidFrom":"0","idTo":"500"}],
        "pageMsgs":[{"msgId":"5","cliMsgId":"5","msgType":"webchat","uidFrom":"33","idTo":"1000"}])");
    ASSERT_EQ(recv->userMessages.size(), 2);
    EXPECT_EQ(recv->userMessages[0]->kind, MessageKind::User);
    // Page messages have no list of their own: they are added to the user list after those of
    // "msgs", and kind is what tells them apart. Code that handles userMessages must look at it.
    EXPECT_EQ(recv->userMessages[1]->kind, MessageKind::Page);
    ASSERT_EQ(recv->groupMessages.size(), 3);
    EXPECT_EQ(recv->groupMessages[2]->kind, MessageKind::Group);
    // The group index is keyed by the group in idTo, unlike the user index, which is keyed by the
    // sender.
    EXPECT_EQ(recv->groupIndex.values(500).size(), 2); // sender 0 is left out
    EXPECT_EQ(recv->userIndex.keys(), (QList<qint64>{7, 33}));
}

TEST(MsgRecvMessages, MentionsAscendingByPosition) {
    ReceiveTestEnv env;
    // The name is registered before the reading because mentions get their names from the
    // environment while they are read.
    env.names.insert(2, "Binh");
    auto recv = readData(env, QStringLiteral(R"("groupMsgs":[%1])").arg(message("webchat", R"("content":"a text of twenty ch",
        "mentions":[{"uid":1,"pos":12,"len":4},{"uid":2,"pos":3,"len":5},{"uid":3,"pos":"7","len":1},
                    {"uid":4,"pos":12,"len":2},{"uid":5,"pos":0}])")));
    ASSERT_EQ(recv->groupMessages.size(), 1);
    const auto& m = recv->groupMessages[0]->content.mentions;
    ASSERT_EQ(m.size(), 3); // a mention that cannot be read is skipped alone
    // Position 3 comes first although it was sent second. Two entries are lost: uid 3, whose
    // position is a text, and uid 5, which has no length.
    EXPECT_EQ(m[0]->uid, 2);
    EXPECT_EQ(m[0]->name, "Binh");
    EXPECT_EQ(m[0]->len, 5);
    EXPECT_EQ(m[1]->uid, 1);
    // Users 1 and 4 both start at 12 and keep the order in which they were sent. Overlapping spans
    // are accepted.
    EXPECT_EQ(m[2]->uid, 4);
}

// A mention names a span of the text: at most one per character, each
// inside the text (of a card or picture, inside its text members together).
TEST(MsgRecvMessages, MentionsOutsideTheTextAreDropped) {
    struct Case {
        const char* name;
        QString content;
        QString mentions;
        QList<int> kept; // positions
    };
    // A mention fits when its start is not negative, its length is positive and start plus length
    // stays within the text. In "abcdef" 5 + 1 = 6 fits, while 6 + 1 and 4 + 3 both give 7 and do
    // not. 3 + 2147483647 exceeds an int; a wrapped negative sum would wrongly pass. In "ab" all
    // three spans fit, but two characters allow only two mentions.
    const Case cases[] = {
        {"inside", R"("abcdef")", R"({"uid":1,"pos":0,"len":6},{"uid":2,"pos":5,"len":1})", {0, 5}},
        {"past the end", R"("abcdef")", R"({"uid":1,"pos":6,"len":1},{"uid":2,"pos":4,"len":3})", {}},
        {"empty or before the start", R"("abcdef")", R"({"uid":1,"pos":2,"len":0},{"uid":2,"pos":-1,"len":2})", {}},
        {"span overflowing", R"("abcdef")", R"({"uid":1,"pos":3,"len":2147483647})", {}},
        {"more than the text holds", R"("ab")",
         R"({"uid":1,"pos":1,"len":1},{"uid":2,"pos":0,"len":1},{"uid":3,"pos":0,"len":1})", {0, 1}},
        {"a picture's caption", R"({"title":"abc","href":"h","params":"{}"})", R"({"uid":1,"pos":2,"len":1})", {2}},
        {"no text", R"("")", R"({"uid":1,"pos":0,"len":1})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveTestEnv env;
        // The content decides the type: JSON that starts with a quote is a plain text, anything
        // else is an object and is sent as a photo with a title.
        const char* type = c.content.startsWith('"') ? "webchat" : "chat.photo";
        auto recv = readData(env, QStringLiteral(R"("groupMsgs":[%1])")
                                      .arg(message(type, QStringLiteral(R"("content":%1,"mentions":[%2])")
                                                             .arg(c.content, c.mentions))));
        // Losing all its mentions does not cost the message itself.
        ASSERT_EQ(recv->groupMessages.size(), 1);
        QList<int> positions;
        for (const _mention_info_* m : recv->groupMessages[0]->content.mentions)
            positions << m->pos;
        EXPECT_EQ(positions, c.kept);
    }
}

// A group mention comes as the content {"message","mentionInfo"}: its text is
// the message, its mentions the array the mentionInfo text holds (unless the
// message has its own "mentions"), each inside the message alone.
TEST(MsgRecvMessages, AGroupMentionsContentGivesItsTextAndMentions) {
    struct Case {
        const char* name;
        QString members; // after the header
        QString text;
        QList<int> kept; // positions
    };
    // Positions are measured against the message text alone. Position 5 lies outside "ab", though
    // the content around it is much longer. "@Binh hello" has 11 characters, so the own mention at
    // 6 with length 5 ends exactly at its end and is kept, and the one in mentionInfo is then not
    // used. A mentionInfo that holds an object gives no mentions but leaves the text.
    const Case cases[] = {
        {"a plain text", R"("content":"@Binh hello")", "@Binh hello", {}},
        {"a mention's content", R"("content":{"message":"@Binh hello","mentionInfo":"[{ \"uid\":2, \"pos\":0, \"len\":5}]"})",
         "@Binh hello", {0}},
        {"a mention past its message, inside the content",
         R"("content":{"message":"ab","mentionInfo":"[{ \"uid\":2, \"pos\":5, \"len\":1}]"})", "ab", {}},
        {"the message's own mentions first",
         R"("content":{"message":"@Binh hello","mentionInfo":"[{ \"uid\":2, \"pos\":0, \"len\":5}]"},)"
         R"("mentions":[{"uid":3,"pos":6,"len":5}])",
         "@Binh hello", {6}},
        {"a mention list that is no array", R"("content":{"message":"@Binh hello","mentionInfo":"{}"})", "@Binh hello", {}},
        {"no mention list", R"("content":{"message":"@Binh hello"})", "@Binh hello", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveTestEnv env;
        auto recv = readData(env, QStringLiteral(R"("groupMsgs":[%1])").arg(message("webchat", c.members)));
        ASSERT_EQ(recv->groupMessages.size(), 1);
        // The text slot must hold the inner message, not the JSON of the content object it came
        // in.
        EXPECT_EQ(recv->groupMessages[0]->content.texts[0], c.text);
        QList<int> positions;
        for (const _mention_info_* m : recv->groupMessages[0]->content.mentions)
            positions << m->pos;
        EXPECT_EQ(positions, c.kept);
    }
}

TEST(MsgRecvMessages, QuotesWithAttachments) {
    struct Row {
        const char* name;
        QString quote;
        // The check is handed the quote pointer as it is, null included, since two rows expect a
        // quote that was dropped.
        std::function<void(const _quote_info_*)> check;
    };
    const Row rows[] = {
        {"sticker attach gives the local path",
         R"({"ownerId":7,"cliMsgId":11,"globalMsgId":12,"msg":"","cliMsgType":36,
             "attach":"{\"id\":3,\"catId\":10}"})",
         [](const _quote_info_* q) {
             // A failed assertion here leaves only the lambda, which is enough to keep the lines
             // below from using a null pointer.
             ASSERT_TRUE(q);
             EXPECT_EQ(q->contentType, 36);
             // The path puts the category before the sticker, so catId 10 and id 3 give 10/3.png
             // although the attachment names id first.
             EXPECT_EQ(q->stickerPath, "/data/sticker/10/3.png");
         }},
        {"card attach: thumbnail falls back to href, action mapped",
         R"({"ownerId":7,"cliMsgId":11,"globalMsgId":12,"msg":"m \"q\" \\","fromD":"Lan","cliMsgType":38,
             "attach":"{\"title\":\"T\",\"description\":\"D\",\"thumb\":\"\",\"href\":\"H\",\"action\":\"recommened.link\"}"})",
         [](const _quote_info_* q) {
             ASSERT_TRUE(q);
             EXPECT_EQ(q->message, R"(m "q" \)");
             EXPECT_EQ(q->fromName, "Lan");
             EXPECT_EQ(q->title, "T");
             EXPECT_EQ(q->description, "D");
             // The thumbnail in the attachment is present but empty, and that is treated like a
             // missing one.
             EXPECT_EQ(q->thumbnail, "H");
             EXPECT_EQ(q->actionType, 3);
             EXPECT_TRUE(q->stickerPath.isEmpty());
             EXPECT_EQ(q->ownerId, 7);
             EXPECT_EQ(q->cliMsgId, 11);
             EXPECT_EQ(q->globalMsgId, 12);
         }},
        {"service type numbers mapped", R"({"ownerId":1,"cliMsgId":2,"globalMsgId":3,"msg":"","cliMsgType":2521})",
         [](const _quote_info_* q) {
             ASSERT_TRUE(q);
             // The number the service uses for a quoted type differs from the content type kept in
             // the record, so 2521 arrives as 44.
             EXPECT_EQ(q->contentType, 44);
             // The quote's own JSON is kept unchanged, with the service's 2521 in it and not the
             // mapped 44.
             EXPECT_EQ(q->quoteText, R"({"ownerId":1,"cliMsgId":2,"globalMsgId":3,"msg":"","cliMsgType":2521})");
         }},
        {"quote without its text is dropped", R"({"ownerId":1,"cliMsgId":2,"globalMsgId":3,"cliMsgType":1})",
         [](const _quote_info_* q) { EXPECT_FALSE(q); }},
        {"quote that is not an object is ignored", R"("text")", [](const _quote_info_* q) { EXPECT_FALSE(q); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReceiveTestEnv env;
        auto recv = readData(env, QStringLiteral(R"("msgs":[%1])")
                                      .arg(message("webchat", QStringLiteral(R"("content":"reply","quote":%1)")
                                                                  .arg(row.quote))));
        ASSERT_EQ(recv->userMessages.size(), 1); // the message stays whatever its quote
        row.check(recv->userMessages[0]->content.quote);
    }
    // The quote-type mapping used when writing, and its reverse.
    for (auto [service, content] : {std::pair{49, 47}, {46, 201}, {44, 34}, {2521, 44}, {1, 1}})
        EXPECT_EQ(contentTypeOfQuoteType(service), content);
    // The two mappings are not exact inverses. 47 and 48 are both written as 49, and 49 is read
    // back as 47, so 48 does not survive the round trip. They must not be applied twice either:
    // 2521 becomes 44, and 44 taken as a service number becomes 34. Numbers without an entry, such
    // as 1 and 36, pass through unchanged.
    for (auto [content, service] : {std::pair{47, 49}, {48, 49}, {201, 46}, {34, 44}, {36, 36}})
        EXPECT_EQ(quoteTypeOfContentType(content), service);
}
