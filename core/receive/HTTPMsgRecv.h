#pragma once
// Reader of one answer of the message long poll (or of the polling sync).
//
// Not a queued task: the polling thread creates it on its own stack, calls
// setData and Handle, reads the public results in place and takes the records
// over (clearing the lists it took). Records still held are freed with the
// object. One object per answer; Handle runs once.
//
// The answer is read by the service call's reader (readServiceAnswer, opened
// data cut for depth); this class reads its result. The long poll hands the
// call's own result (takeCallResult); Handle reads a body given by setData.
//
// Result code: -1 before Handle; then 0 (lists filled), the service's code
// (nothing more read; -109 still sets both cursors, default -1), or -603 when
// the outer or inner answer cannot be read. 600 also ends the session (Handle
// ends it; a call's result was already ended by the call).
#include "core/protocol/ServiceCall.h"
#include "core/receive/ReceivedRecords.h"

#include "mvutils/mt.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QPair>
#include <QSet>

#include <rapidjson/document.h>

class ReceiveEnv;
struct ServiceResult;

class HTTPMsgRecv : public mivu::mt::Message {
public:
    // Answers that cannot be read.
    static constexpr int kUnreadable = -603;
    // Inner code of an answer that only resets the cursors.
    static constexpr int kCursorReset = -109;
    // The service ended the session.
    static constexpr int kKickedOut = 600;

    HTTPMsgRecv();                           // the engine's environment
    explicit HTTPMsgRecv(ReceiveEnv& env);
    ~HTTPMsgRecv() override;
    HTTPMsgRecv(const HTTPMsgRecv&) = delete;
    HTTPMsgRecv& operator=(const HTTPMsgRecv&) = delete;

    void setData(const QByteArray& body);
    void Handle() override;

    // Reads the result of the long poll's service call (AnswerForm::Sealed,
    // cutTooDeep) and logs a failure, as Handle does with a body.
    void takeCallResult(const ServiceResult& answer);
    // Reads an already decrypted inner answer (envelope and data), not logged.
    void readInnerAnswer(const QString& inner);
    // Reads a read answer: its codes, then the opened data's "data" object.
    // A message holding a value cut for depth is skipped alone.
    void readResult(const ServiceResult& answer);
    // The opened answer's "data" object.
    void parseBatch(const rapidjson::Value& data);
    void parseCursorsOnly(const rapidjson::Value& data);
    void parseDelivereds(const rapidjson::Value& array);
    void parseClearUnreads(const rapidjson::Value& array);
    void parseSeens(const rapidjson::Value& array);
    // One element of each, read alone (an unreadable one is dropped alone).
    void parseDelivered(const rapidjson::Value& item);
    void parseClearUnread(const rapidjson::Value& item);
    void parseSeen(const rapidjson::Value& item);
    // One entry of a long answer read alone (AnswerEntries::take), by its
    // array: a message of "msgs", "pageMsgs" or "groupMsgs" (one cut for
    // depth is skipped), or a receipt (past receivedbounds::kReceipts of its
    // kind in the answer, dropped with one log line). An entry over
    // AnswerEntries::kMaxEntryBytes is skipped alone with a log line.
    void readEntry(const AnswerEntries::Entry& entry);

    // Message records, one reader per content type (HTTPMsgRecvContent.cpp).
    // `name`: the array's member name, which identifies messages cut for depth.
    void parseMessages(const rapidjson::Value& array, int kind, const char* name);
    // The message at `index` of the array `name`; `cut`: it holds a value cut for depth (skipped).
    void parseMessage(const rapidjson::Value& item, int kind, const char* name, int index, bool cut);
    bool parseTextMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseOtherMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseVoiceMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parsePhotoMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseVideoMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseStickerMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseDoodleMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseRecommendedMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseLocationMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseRecallMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseDeleteMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseGifMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseListActionMessage(const rapidjson::Value& msg, received_msg_st* rec);
    bool parseFileMessage(const rapidjson::Value& msg, received_msg_st* rec);
    void parseQuote(const rapidjson::Value& msg, received_msg_st* rec);
    void parseMentions(const rapidjson::Value& msg, received_msg_st* rec);

    qint64 lastActionId = 0;
    int resultCode = -1;
    QList<received_msg_st*> userMessages;           // "msgs" and "pageMsgs", answer order
    QList<delivered_receipt_st*> deliveredReceipts;
    QList<received_msg_st*> groupMessages;          // "groupMsgs", answer order
    QMap<qint64, qint64> userClearUnreads;           // conversation -> highest action id
    QMap<qint64, qint64> groupClearUnreads;          // group -> highest action id
    QMultiMap<qint64, received_msg_st*> userIndex;   // sender -> records (sender 0 left out)
    QMultiMap<qint64, received_msg_st*> groupIndex;  // group -> records (sender 0 left out)
    QList<qint64> seens;
    qint64 lastActionIdOther = 0;
    int more = 0;
    QByteArray body;

private:
    // Header members every reader fills; withStatus false leaves status at 1.
    static void readHeader(const rapidjson::Value& msg, received_msg_st* rec, bool withStatus);
    // What a reader's "content" member must be.
    enum class ContentKind { Object, Array };
    // The header with its status, then `read` (the content, returning nothing
    // or whether the content held what its type requires) on the message's
    // "content" member; false when that member is missing or of another kind.
    template <class Read>
    static bool readContent(const rapidjson::Value& msg, received_msg_st* rec, ContentKind kind, Read&& read);
    // Reads the message by its content type; false when it lacks a member its
    // type requires (it is then dropped).
    bool dispatchReader(int contentType, const rapidjson::Value& msg, received_msg_st* rec);
    // Logs a result other than 0.
    void reportFailure();

    ReceiveEnv& env_;
    QSet<QPair<QString, int>> cutMessages_; // (array name, index) of messages cut for depth
    int streamedReceipts_[3] = {0, 0, 0};    // receipts of each kind readEntry was given
    QSet<QPair<qint64, qint64>> clientIds_;  // (sender, client id) of the messages this answer holds
};
