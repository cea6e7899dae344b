#pragma once
// The steps every message send shares: the answer table, the identifier
// links, the status event, and the helpers that build bodies with the JSON
// writer.
#include <QList>
#include <QPair>
#include <QHash>
#include <QString>
#include <QtGlobal>

#include "core/protocol/json/JsonWrite.h"
#include "core/protocol/SendResponse.h"
#include "core/state/ChatMessage.h"

struct media_info_st;

namespace sendsteps {

// The client id of a new send (clientids::next): no other send of the
// process, a file's among them, has it.
qint64 nextClientId();

// Posts `paramsJson` to base + path on the shared request object and reads the
// send answer. An empty `paramsJson` or a seal that gives nothing sends nothing
// and returns false. `transport`, when given, gets the transport's result
// (200 for an answer).
bool post(const QString& base, const QString& path, const QString& paramsJson, send_response_st* answer,
          int* transport = nullptr);

// Applies the answer table; returns the new status (-3 or -5). With
// `batchedRow` the server id seen is written with the send's row changes
// (storeText) instead of at once.
int applyAnswer(const send_response_st& answer, qint64 targetId, bool isGroup, int chatId, qint64 localId,
                qint64 clientId, bool batchedRow = false);

// Language texts of the send notices: the service refused the send (403),
// the service was not reached.
constexpr int kForbiddenText = 811;
constexpr int kNotReachedText = 812;

// Event 1051 with the notice text `textId` (StringHelper::noticeText).
void notice(qint64 targetId, bool isGroup, int textId);
// Event 1051 with the engine's own words, for a refusal no language names.
void notice(qint64 targetId, bool isGroup, const QString& text);

// Identifier links; the msgId-keyed ones only for a real server id.
void linkIds(qint64 clientId, qint64 serverId, qint64 localId, int chatId, bool withChatLink);

// Event 1049 when the model's status is lower than `status` or `status` is -5.
void reportStatus(qint64 targetId, bool isGroup, qint64 localId, int status);
// Event 1049 with the status, once per value: a status the send was last
// shown at is not shown again (until newAttempt).
void pushStatus(qint64 targetId, bool isGroup, qint64 localId, int status);
// A new send command for the local id: its statuses are shown afresh.
void newAttempt(qint64 localId);
// The status each send was last shown at, by local id; the tests put it back.
QHash<qint64, int> shownStatusValues();
void restoreShownStatusValues(QHash<qint64, int> values);

// The picture (kind 4) or file (kind 2) of a sent message: the local path
// to store, and events 1050 and 1266 for a picture after a success.
QString mediaPath(const media_info_st* media, qint64 targetId, bool isGroup, qint64 serverId, qint64 clientId,
                  qint64 localId, int chatId);
// `"dimension": {...}` when the media has both sizes, else empty.
QString dimensionPiece(const media_info_st* media);

// Stores the text being sent (content type 1) at SendStatus::Sending (a row
// left at it by a run that ended mid-send becomes failed at the next start),
// before the request goes out, so a crash during the send does not lose it; storeText
// then changes that row. No preview, no event.
//
// The rows of text sends are written once. What an answer changes (the row's
// status and ids, the server id seen, the conversation's preview) waits while
// more tasks are queued behind the send on its queue: the row changes go in
// one transaction with the next send's row, before that request goes out, and
// whatever is still waiting (the newest preview of each conversation among
// it) is written when the queue has emptied, or at once when nothing waits
// behind the send. A run that ends in between leaves those rows at
// SendStatus::Sending, which the next start shows as failed.
// Returns whether the row was stored (a failure is logged).
bool storeSending(int chatId, const QString& text, qint64 clientId, qint64 localId, qint64 quoteCliMsgId);
// Stores the rows of sends as their commands are taken (sendqueue::take), with
// the row changes that wait, in one transaction; whether they were stored.
bool storeTaken(const QList<MessageRow>& rows);
// Writes the row changes and server ids that wait (see storeSending) now: a
// send whose row was stored when its command was taken calls it before its
// request, as storeSending would have.
void writeWaitingRows();
// Stores the whole row of a send other than a text (its sending row, its
// answered one): written now, or kept when the write fails and written with
// the next writes of the sends. Only a send's first row is added, and never
// one the user deleted before it was (MivuUtil::StoreOwnRow); once its
// row is stored (also when its command was taken), a later one replaces it
// while it is still there (one deleted meanwhile stays deleted), never below
// the status a receipt raised it to; whether the row was written now.
bool storeRow(const MessageRow& row);
// Stores a server id the user's send was answered with; kept like a row
// when it cannot be written now.
void storeServerId(qint64 serverId);
// Writes everything that waits, also what an earlier write could not store
// (answered sends are kept until they are written): the sends' last step
// before the databases close.
void writeEverythingWaiting();

// The user's sends a previous run left at SendStatus::Sending become failed (-5)
// and each is reported (event 1049), so the user can send it again; so does
// an own file stored sent that the service has no sign of having (no server
// id, a transfer state that does not say sent: an upload never answered). A
// row left sending that the service has (a server id, a file's transfer state
// that says sent) becomes sent instead, reported too. Returns how many failed.
int failUnfinishedSends();

// Stores the sent text (content type 1) with its preview (see storeSending:
// written with the next send or once the queue is empty); one-to-one targets
// are marked as having a message from the user.
void storeText(qint64 targetId, bool isGroup, int chatId, int status, const QString& text, const QString& filePath,
               qint64 clientId, qint64 serverId, qint64 localId, const QString& link, const QString& metadata,
               qint64 quoteCliMsgId, int flags);

// Preview of the first link of `text`.
void probeFirstLink(const QString& text, qint64 targetId, bool isGroup, qint64 localId, qint64 clientId);

} // namespace sendsteps
