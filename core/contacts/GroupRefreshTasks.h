#pragma once
// Keeping one group current.
// - MivuGroupInfo (update-info queue): fetches the group for the front end and
//   answers with view event 1252 (the information, or a result record with
//   action 1011), then, when asked, view event 1151 with the group.
// - MivuUpdateGroup (MivuCommonQueue): makes a group seen in a message known to
//   the model, from the group database, or from the service when the database
//   knows neither its name nor its members; then view event 1015.
#include <QtGlobal>

#include "mvutils/mt.h"

class MivuGroupInfo : public mivu::mt::Message {
public:
    explicit MivuGroupInfo(qint64 groupId) : groupId_(groupId) {}
    void setNotifyStatus(bool notify) { notifyStatus_ = notify; }
    void Handle() override;
    qint64 groupId() const { return groupId_; }
    bool notifyStatus() const { return notifyStatus_; }

private:
    qint64 groupId_;
    bool notifyStatus_ = false;
};

class MivuUpdateGroup : public mivu::mt::Message {
public:
    explicit MivuUpdateGroup(qint64 groupId) : groupId_(groupId) {}
    void Handle() override;

private:
    qint64 groupId_;
};
