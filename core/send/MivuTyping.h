#pragma once
// Tells the chat service that the user is typing (command 1095), run once on
// HTTPQueueSend: one attempt on a private request object, the answer not
// read, nothing reported or stored. A failure is only logged.
#include "mvutils/mt.h"

#include <QtGlobal>

class MivuTyping : public mivu::mt::Message {
public:
    MivuTyping(qint64 toId, bool isGroup) : toId_(toId), isGroup_(isGroup) {}
    void Handle() override;

    qint64 toId() const { return toId_; }
    bool isGroup() const { return isGroup_; }

private:
    qint64 toId_;
    bool isGroup_;
};
