#pragma once
// Recalls a message the signed-in user sent (command 1003), run once on
// HTTPTextThread. The service is asked to withdraw it ("/api/message/undo" or
// "/api/group/undomsg"); only once it agrees does anything change here: event
// 1003 to the front end, the message's local files removed, the stored message
// marked as recalled, the conversation preview replaced when it showed this
// message, and every stored reply quoting it rewritten (event 1004).
//
// The request names the message by the server id its stored row keeps (else
// the one this run's send answer linked); a message with none, which the
// service never took, is refused before any request with text 833.
// A refusal changes nothing and shows one of three texts (event 1051): 831 for
// a connection that could not be made (transport results 5, 6, 7), 832 when
// the service answers 211 (too late to recall), 830 for anything else.
#include <QString>
#include <functional>

#include "mvutils/mt.h"

struct ChatMessage;

// Stops the voice clip now playing. The audio player installs it; until then a
// recall of a playing clip only logs that it could not stop it.
using RecallAudioStopper = std::function<void()>;
void setRecallAudioStopper(RecallAudioStopper stopper);

class MivuUndoMsg : public mivu::mt::Message {
public:
    MivuUndoMsg(qint64 localId, qint64 targetId, bool isGroup, int contentType);

    void Handle() override;

private:
    qint64 serverIdOf(const ChatMessage* stored) const;
    void fail(int kind) const;
    void cleanUpLocally(qint64 myId, const ChatMessage* stored) const;
    void rewriteQuotes() const;

    qint64 localId_;
    qint64 targetId_;
    bool isGroup_;
    QString errorMessage_;
    int errorCode_ = -1;
    int contentType_;
};
