#pragma once
// Group requests: the house's request task on the group service (list, block
// list, member and information changes).
#include "core/protocol/ServiceTask.h"

class MivuRequestMessage : public ServiceTask {
protected:
    MivuRequestMessage() = default;
    // The service URL; the group service unless a request says otherwise.
    QString serviceUrl() const override;
};
