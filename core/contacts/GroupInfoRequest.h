#pragma once
// The information of one group with all its members and admins, fetched page
// by page ("hasMoreMember") on the caller's thread into a group record of type
// 1011. Built on the stack: fetch, read, then take the record over
// (`takeInfo`); a record not taken is freed with the request.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include <rapidjson/document.h>

#include "core/contacts/GroupEvents.h"

class GroupInfoRequest {
public:
    static constexpr int kPageSize = 50;
    // Paging stops after this many pages (5,000 members), whatever the
    // service says, and at a page that adds no member or admin.
    static constexpr int kMaxPages = 100;

    explicit GroupInfoRequest(qint64 groupId);

    // Runs the page loop; 0, the service's error_code (600 also ends the
    // session), -1 for an unreadable answer, or minus the transport status.
    int fetch();

    int error() const { return error_; }
    const QString& errorMessage() const { return errorMessage_; }
    int page() const { return page_; } // the page that would be asked for next

    const group_info_st* info() const { return info_.get(); }
    std::unique_ptr<group_info_st> takeInfo() { return std::move(info_); }

    // Members then admins, each id once (at its first place), in decimal.
    QStringList getMemberIdList() const;
    // The same, without the users `isKnown` accepts.
    QStringList getMissingProfileIdList(const std::function<bool(qint64)>& isKnown) const;
    QString getGroupName() const;

private:
    void readPage(const rapidjson::Value& envelope);

    const qint64 groupId_; // the group asked for: every page and the record name it
    std::unique_ptr<group_info_st> info_;
    bool hasMore_ = true;
    int page_ = 1;
    int addedOnPage_ = 0;
    int error_ = 0;
    QString errorMessage_;
};
