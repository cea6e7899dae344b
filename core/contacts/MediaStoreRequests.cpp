/*
 * Lists and removes the stored media of a group through the media store service. Both requests
 * build their parameters as JSON, wrap them with mediaStoreCall() and block in callTask() until
 * the outcome is known. A listing answers with one event whatever happens, while a removal speaks
 * up only when it fails. The worker queue defined here is registered with the core's component
 * table during static initialisation.
 */
#include "core/contacts/MediaStoreRequests.h"
#include "core/contacts/ContactsContext.h"

#include "MivuUtils/JsonUtils.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/StringHelper.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/receive/ControlEvents.h"
#include "core/contacts/GroupEvents.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "core/protocol/ServiceTask.h"
#include "core/state/CoreComponents.h"
#include "core/protocol/ProtocolCodes.h"

using Mivu::Utility::JsonUtils;

namespace {
// The first three numbers are text ids for StringHelper; the two after them are codes of the
// service, matched with refusedInside().
constexpr int kFailedText = 296;    // "%1": the code
constexpr int kNotAllowedText = 998;
constexpr int kAlreadyGoneText = 1006;
constexpr int kNotAllowed = 166;
constexpr int kAlreadyGone = 212;

TaskRequest mediaStoreCall(const QString& path, const QString& params, int maxTries) {
    TaskRequest spec;
    spec.base = MivuCore::Request::ServiceMapManager::getInstance()->getMediaStoreUrl();
    spec.path = path;
    spec.params = params;
    // Passed on as given: the listing uses 0 and the removal -1.
    spec.maxTries = maxTries;
    return spec;
}

void notice(const QString& text) {
    contactsContext().show(-1, true, ViewEvent::Notice, new text_event_st(-1, text));
}

// Core starts and stops the queue on its row of the component table.
const bool g_installed = installCoreComponent(
    "HTTPMediaStoreThread",
    [] {
        // Runs when the core starts this component, not at registration, so the queue is not
        // touched during static initialisation.
        HTTPMediaStoreThread::instance()->doStart();
        return true;
    },
    [] { HTTPMediaStoreThread::instance()->Destroy(); });

} // namespace

HTTPMediaStoreThread* HTTPMediaStoreThread::instance() {
    (void)g_installed;
    return mivu::mt::WorkerQueueAccess::local<HTTPMediaStoreThread>();
}

// The two constructors differ only in the type of the fourth argument, which therefore selects the
// paging: a qint64 is a last id, an int is an offset. A plain literal such as 20 picks the offset
// form, so a last id must be passed as qint64.
MivuGetMediaStoreRequest::MivuGetMediaStoreRequest(qint64 groupId, const QString& mediaType, int limit, qint64 lastId,
                                                   int tag, bool flag)
    : mediaType_(mediaType), lastId_(lastId), groupId_(groupId), tag_(tag), limit_(limit), flag_(flag) {}

MivuGetMediaStoreRequest::MivuGetMediaStoreRequest(qint64 groupId, const QString& mediaType, int limit, int offset,
                                                   int tag, bool flag)
    : mediaType_(mediaType), groupId_(groupId), tag_(tag), offset_(offset), limit_(limit), flag_(flag) {}

QString MivuGetMediaStoreRequest::paramsJson() const {
    rapidjson::Document p;
    JsonUtils::addMember(p, "group_id", QString::number(groupId_));
    JsonUtils::addMember(p, "media_type", mediaType_);
    JsonUtils::addMember(p, "limit", QString::number(limit_));
    // -1 means not given, and a last id takes precedence over an offset. An offset of 0 is still
    // sent, as "0"; if both are -1, neither member is written.
    if (lastId_ != -1)
        JsonUtils::addMember(p, "last_id", QString::number(lastId_));
    else if (offset_ != -1)
        JsonUtils::addMember(p, "offset", QString::number(offset_));
    return JsonUtils::toString(p);
}

void MivuGetMediaStoreRequest::Handle() {
    // One attempt: the front end pages on and asks again itself.
    const TaskAnswer a = callTask(mediaStoreCall(ApiPath::MEDIASTORE_LIST, paramsJson(), 0));
    // No answer at all is reported as -1, and the data is passed on only with code 0, so a
    // receiver should check the code before reading it.
    const int code = a.unanswered() ? -1 : a.code;
    const QString answer = code == 0 ? a.result.data : QString();
    contactsContext().show(-1, false, ViewEvent::MediaStoreList,
                           new media_store_list_event_st(tag_, groupId_, mediaType_, code, answer, flag_));
}

void MivuDeleteMediaStoreRequest::Handle() {
    rapidjson::Document p;
    JsonUtils::addMember(p, "group_id", QString::number(groupId_));
    JsonUtils::addMember(p, "media_type", mediaType_);
    JsonUtils::addMember(p, "media_id", QString::number(mediaId_));
    const TaskAnswer a = callTask(mediaStoreCall(ApiPath::MEDIASTORE_REMOVE, JsonUtils::toString(p), -1));
    // The HTTP status when no answer came, else the service's code.
    const bool noAnswer = a.result.outcome == ServiceOutcome::RetryLater || a.result.outcome == ServiceOutcome::NoConnection;
    // The sign keeps the two kinds of code apart: HTTP status 503 becomes -503, while a service
    // code such as 212 stays positive. The general notice below shows this value.
    errorCode_ = noAnswer ? -a.code : a.code;
    if (a.accepted())
        return;
    // Two refusals have their own wording and are tested before the general text.
    if (a.refusedInside(kNotAllowed)) {
        notice(StringHelper::noticeText(kNotAllowedText));
    } else if (a.refusedInside(kAlreadyGone)) {
        notice(StringHelper::noticeText(kAlreadyGoneText));
        // The item no longer exists on the service, so besides the notice it is reported as
        // removed, which lets the front end follow.
        contactsContext().show(-1, false, ViewEvent::MediaRemoved,
                               new media_store_event_st(groupId_, mediaId_, mediaType_, QString()));
    } else {
        // Every other failure is shown too: a silent one would read as success.
        notice(StringHelper::noticeText(kFailedText).arg(errorCode_));
    }
}
