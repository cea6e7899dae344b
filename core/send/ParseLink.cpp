/*
 * Turns a link into a RichContent preview by asking the service and keeps the record in the shared
 * MivuCache. A fetch sends the request, moves its result into ParseLinkAnswer and caches the
 * record that parse filled, while cached hands back a stored record that has not expired. An
 * answer's error code is -1 until parse has run, so it is read after that call.
 */
#include "core/send/ParseLink.h"

#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ServiceMap.h"
#include "core/send/SendSteps.h"

QString ParseLinkRequest::body(const QString& link) {
    return QStringLiteral("{\"link\": ") + jsonStringLiteral(link) + QLatin1Char('}');
}

ServiceResult ParseLinkRequest::send() {
    // Read once, so the request and its answer use the same key even if the session's key changes
    // in between.
    const QString key = Core::instance()->getKey();
    return callService(ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getFileUrl(),
                                           ApiPath::MESSAGE_PARSELINK, body(link_), key),
                       key);
}

ParseLinkAnswer::ParseLinkAnswer(const QString& answer) {
    // A bare text brings no transport result, and parse reports an outer error code only when this
    // is 200.
    result_.transport = 200;
    readServiceAnswer(answer.toUtf8(), Core::instance()->getKey(), result_);
}

void ParseLinkAnswer::parse(RichContent* out) {
    // The outer code only says the call went through; the opened part decides.
    const int code = result_.errorCode;
    // A service code such as 7 is passed on with its message and leaves the record untouched; the
    // two marker codes end as -1 below.
    if (result_.transport == 200 && code != 0 && code != ServiceResult::kNoAnswer &&
        code != ServiceResult::kUndecryptable) {
        errorCode_ = code;
        errorMessage_ = result_.errorMessage;
        return;
    }
    errorCode_ = -1;
    if (result_.errorCode != 0 || !result_.json.IsObject())
        return;
    // Without an inner code the result stays -1, a failure, although the fields below are still
    // filled. Outer 0 with inner 5 gives 5, and the fields are read then too.
    if (result_.innerCode != ServiceResult::kNoInnerCode) {
        errorCode_ = result_.innerCode;
        errorMessage_ = result_.innerMessage;
    }
    walkMembers(result_.json, [this, out](QLatin1String name, const rapidjson::Value& v) {
        if (name == QLatin1String("message")) {
            out->message = jsonText(v);
        } else if (name == QLatin1String("title")) {
            out->title = jsonText(v);
        } else if (name == QLatin1String("desc")) {
            out->desc = jsonText(v);
        } else if (name == QLatin1String("src")) {
            out->src = jsonText(v);
        } else if (name == QLatin1String("href")) {
            out->href = jsonText(v);
        } else if (name == QLatin1String("thumb")) {
            out->thumb = jsonText(v);
        } else if (name == QLatin1String("url")) {
            out->url = jsonText(v);
        } else if (name == QLatin1String("media")) {
            out->media = jsonWrite(v);
            if (!v.IsObject())
                return;
            if (auto m = v.FindMember("type"); m != v.MemberEnd())
                out->type = MivuUtil::GetLocalRichType(jsonText(m->value).toInt());
            if (auto m = v.FindMember("mediaTitle"); m != v.MemberEnd())
                out->mediaTitle = jsonText(m->value);
            if (auto m = v.FindMember("count"); m != v.MemberEnd())
                out->count = jsonText(m->value).toInt();
            if (auto m = v.FindMember("artist"); m != v.MemberEnd())
                out->artist = jsonText(m->value);
            if (auto m = v.FindMember("streamUrl"); m != v.MemberEnd())
                out->streamUrl = jsonText(m->value);
        }
    });
}

namespace richlink {

bool expired(const RichContent& record, qint64 nowMs) {
    // An age of exactly 1,000,000 ms is still fresh, 1,000,001 is not. A record stamped ahead of
    // the clock has a negative age and is kept.
    const qint64 age = nowMs - record.fetchedAt;
    return age >= 0 && age > kPreviewLifetimeMs;
}

std::shared_ptr<const RichContent> cached(const QString& link) {
    MivuCache* cache = MivuCache::instance();
    std::shared_ptr<const RichContent> record = cache->getRichContent(link);
    if (record && expired(*record, MvTimeUtilities::currentMSecsSinceEpoch())) {
        cache->deleteRichContent(link);
        return nullptr;
    }
    return record;
}

Fetched fetch(const QString& link) {
    Fetched out;
    ServiceResult answer = ParseLinkRequest(link).send();
    // Tested before the result is moved into the reader, since its body must not be relied on
    // afterwards.
    if (answer.transport != 200 || answer.body.isEmpty())
        return out;
    auto record = std::make_shared<RichContent>(MvTimeUtilities::currentMSecsSinceEpoch());
    ParseLinkAnswer reader(std::move(answer));
    reader.parse(record.get());
    out.ok = reader.errorCode() == 0;
    out.record = record;
    MivuCache::instance()->setRichContent(link, record);
    return out;
}

} // namespace richlink
