#pragma once
// Tasks the receive batch queues on the chat-message queue behind a batch's
// message tasks: MivuShowPopUp stores the pop-up switch and tells the front
// end (1059); MivuSetPosition has nothing to do.
#include "core/core_export.h"
#include "mvutils/mt.h"

class MIVU_CORE_EXPORT MivuShowPopUp : public mivu::mt::Message {
public:
    explicit MivuShowPopUp(bool on);
    void Handle() override;

private:
    bool on_;
};

class MIVU_CORE_EXPORT MivuSetPosition : public mivu::mt::Message {
public:
    void Handle() override;
};
