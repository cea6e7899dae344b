/*
 * Collects a group's blocked members over several requests into one record. Parameters for a page
 * are prepared before it is asked for, its answer adds members to result_, and the paging check
 * then either prepares the next page or ends the series. The view hears of it once, at the finish.
 */
#include "core/contacts/GroupBlockList.h"
#include "core/contacts/ContactsContext.h"

#include <QMap>

#include "Logger/Logger.h"
#include "MivuUtils/JsonUtils.h"
#include "cachemodel/StringHelper.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/contacts/GroupJson.h"
#include "core/protocol/ProtocolCodes.h"

using Mivu::Utility::JsonUtils;

namespace {
constexpr int kFailedText = 1005;
}

MivuRequestGroupBlockList::MivuRequestGroupBlockList(qint64 groupId)
    : groupId_(groupId), result_(new group_member_event_st(groupId, -1, GroupType::kBlockList)) {
    // Starts as a failure, so onFinish reports one unless the request has set 0.
    error_ = -1;
    path_ = ApiPath::GROUP_BLOCKEDMEMS_LIST;
    buildParams();
}

void MivuRequestGroupBlockList::buildParams() {
    // Counted up first, so the constructor's call asks for page 1 and nextPage's first call for
    // page 2. The two resets below make an answer without a data object end the paging.
    ++page_;
    hasMore_ = false;
    addedOnPage_ = 0;
    QMap<QString, QString> p;
    p.insert(QStringLiteral("grid"), QString::number(groupId_));
    p.insert(QStringLiteral("page"), QString::number(page_));
    p.insert(QStringLiteral("count"), QString::number(kPageSize));
    params_ = JsonUtils::BuildJsonString(p);
}

void MivuRequestGroupBlockList::parseData(const rapidjson::Value& envelope) {
    const rapidjson::Value& d = JsonUtils::tryGetJsonObject(envelope, "data");
    if (!d.IsObject())
        return;
    addedOnPage_ = groupjson::appendMembers(JsonUtils::tryGetJsonArray(d, "blocked_members"), result_->members);
    hasMore_ = JsonUtils::tryGetInt(d, "has_more", 0) == 1;
}

bool MivuRequestGroupBlockList::nextPage() {
    if (!hasMore_ || addedOnPage_ == 0)
        return false;
    // page_ is the page just read: after page 100 no request for 101 is built, and what was
    // gathered is still reported.
    if (page_ >= kMaxPages) {
        Mivu::Log::Logger_p::getInstance()->log(3, "Group {0} block list: stopped after {1} pages", groupId_, page_);
        return false;
    }
    buildParams();
    return true;
}

void MivuRequestGroupBlockList::onFinish() {
    if (error_ != 0) {
        contactsContext().show(groupId_, true, ViewEvent::GroupChange,
                               new group_result_event_st(groupId_, -1, error_,
                                                         StringHelper::getAppString(kFailedText),
                                                         GroupType::kBlockList));
        return;
    }
    if (result_) // handed over once
        contactsContext().show(groupId_, true, ViewEvent::GroupChange, result_.release());
}
