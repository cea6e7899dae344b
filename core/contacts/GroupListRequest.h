#pragma once
// All of the user's groups, each with its settings and first members: view
// event 1253 with a group_list_event_st, or on failure one result record
// (view event 1252, id -1, type 1000, action 1014) and no list. The contact
// refresh runs it on its own thread (Handle, then delete).
#include <memory>

#include "core/contacts/GroupEvents.h"
#include "core/contacts/MivuRequestMessage.h"

class HTTPGetGroupAndAll : public MivuRequestMessage {
public:
    HTTPGetGroupAndAll();

protected:
    void parseData(const rapidjson::Value& envelope) override;
    void onFinish() override;

private:
    std::unique_ptr<group_list_event_st> groups_;
};
