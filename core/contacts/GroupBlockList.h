#pragma once
// The members blocked from one group (control event 1252 with type 1012),
// fetched page by page and reported as one view event 1252: the whole list in
// the order received, or on any failure one result record (type 1000, action
// 1012, text 1005) and nothing of the pages read before.
#include <memory>

#include "core/contacts/GroupEvents.h"
#include "core/contacts/MivuRequestMessage.h"

class MivuRequestGroupBlockList : public MivuRequestMessage {
public:
    static constexpr int kPageSize = 50;
    // Paging stops after this many pages (5,000 members), whatever the
    // service says, and at a page that adds no member.
    static constexpr int kMaxPages = 100;

    explicit MivuRequestGroupBlockList(qint64 groupId);

    int page() const { return page_; }

protected:
    void parseData(const rapidjson::Value& envelope) override;
    bool nextPage() override;
    void onFinish() override;

private:
    void buildParams();

    qint64 groupId_;
    int page_ = 0;
    bool hasMore_ = true;
    int addedOnPage_ = 0;
    std::unique_ptr<group_member_event_st> result_;
};
