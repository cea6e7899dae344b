#include "core/send/ParseLink.h"

#include <cstdlib>

#include "Logger/Logger.h"
#include "MivuUtils/AESUtils.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/ApiCommandTable.h"
#include "core/Core.h"
#include "core/MivuUtil.h"
#include "core/ServiceMap.h"
#include "core/send/SendSteps.h"
#include "core/wjson.h"

using Mivu::Utility::AESUtils;

namespace {
const char16_t* wide(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// Takes a text the JSON library handed out and releases it.
QString taken(char16_t* s) {
    const QString out = s ? QString::fromUtf16(s) : QString();
    wjson_free(s);
    return out;
}
QString textOf(wjson_node* node) { return taken(wjson_as_string(node)); }
} // namespace

ParseLinkRequest::ParseLinkRequest(const QString& link) : protocol_(false), link_(link) {}

QString ParseLinkRequest::body(const QString& link) {
    return QStringLiteral("{\"link\": ") + sendsteps::jsonString(link) + QLatin1Char('}');
}

QString ParseLinkRequest::send() {
    const QString key = Core::instance()->getKey();
    const QString params = key.isEmpty() ? QString() : AESUtils::encryptData(key, body(link_));
    if (params.isEmpty())
        return QString();
    const QString& path = ApiPath::MESSAGE_PARSELINK;
    const QString url = MivuCore::Request::ServiceMapManager::getInstance()->getFileUrl() + path +
                        buildCommonQuery(params);
    const int requestId = nextApiRequestId();
    const int status = sendRequestWithRetry(protocol_.get(), 0, url, path, -1, false);
    if (status != 200) {
        Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", requestId,
                                        ApiCommandTable::indexForPath(path), status);
        return QString();
    }
    return QString::fromUtf8(protocol_->body());
}

bool ParseLinkAnswer::walk(wjson_node* node, RichContent* out) {
    for (wjson_position it = wjson_begin(node), end = wjson_end(node); it != end; ++it) {
        wjson_node* child = *it;
        if (!child)
            return false;
        const unsigned char type = wjson_type(child);
        if (type == WJSON_ARRAY || type == WJSON_OBJECT)
            walk(child, out);
        const QString name = taken(wjson_name(child));
        if (name == QLatin1String("message")) {
            out->message = textOf(child);
        } else if (name == QLatin1String("title")) {
            out->title = textOf(child);
        } else if (name == QLatin1String("desc")) {
            out->desc = textOf(child);
        } else if (name == QLatin1String("src")) {
            out->src = textOf(child);
        } else if (name == QLatin1String("href")) {
            out->href = textOf(child);
        } else if (name == QLatin1String("thumb")) {
            out->thumb = textOf(child);
        } else if (name == QLatin1String("url")) {
            out->url = textOf(child);
        } else if (name == QLatin1String("error_code")) {
            errorCode_ = textOf(child).toInt();
        } else if (name == QLatin1String("error_message")) {
            errorMessage_ = textOf(child);
        } else if (name == QLatin1String("data")) {
            if (firstPass_) {
                data_ = textOf(child);
                firstPass_ = false;
                return true;
            }
        } else if (name == QLatin1String("media")) {
            out->media = taken(wjson_write(child));
            if (wjson_node* v = wjson_get(child, u"type"))
                out->type = MivuUtil::GetLocalRichType(textOf(v).toInt());
            if (wjson_node* v = wjson_get(child, u"mediaTitle"))
                out->mediaTitle = textOf(v);
            if (wjson_node* v = wjson_get(child, u"count"))
                out->count = textOf(v).toInt();
            if (wjson_node* v = wjson_get(child, u"artist"))
                out->artist = textOf(v);
            if (wjson_node* v = wjson_get(child, u"streamUrl"))
                out->streamUrl = textOf(v);
        }
    }
    return true;
}

void ParseLinkAnswer::parse(RichContent* out) {
    wjson_node* root = wjson_parse(wide(answer_));
    if (!root)
        return;
    walk(root, out);
    wjson_delete(root);
    if (errorCode_ != 0)
        return;
    // The outer code only says the call went through; the opened part decides.
    errorCode_ = -1;
    const QString opened = data_.isEmpty() ? QString() : AESUtils::decryptData(Core::instance()->getKey(), data_);
    if (opened.isEmpty())
        return;
    wjson_node* inner = wjson_parse(wide(opened));
    if (!inner)
        return;
    walk(inner, out);
    wjson_delete(inner);
}

namespace richlink {

bool expired(const RichContent& record, qint64 nowMs) {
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
    QString answer;
    {
        ParseLinkRequest request(link);
        answer = request.send();
    }
    if (answer.isEmpty())
        return out;
    auto record = std::make_shared<RichContent>(MvTimeUtilities::currentMSecsSinceEpoch());
    ParseLinkAnswer reader(answer);
    reader.parse(record.get());
    out.ok = reader.errorCode() == 0;
    out.record = record;
    MivuCache::instance()->setRichContent(link, record);
    return out;
}

} // namespace richlink
