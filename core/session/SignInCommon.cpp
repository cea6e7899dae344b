#include "core/session/SignInCommon.h"

#include "Logger/Logger.h"
#include "cachemodel/MivuVersion.h"
#include "core/MivuUserAgent.h"
#include "core/MivuUtil.h"
#include "core/ApiCommandTable.h"
#include "core/wjson.h"

namespace SignInCommon {

QString text(wjson_node* node) {
    char16_t* t = wjson_as_string(node);
    const QString out = t ? QString::fromUtf16(t) : QString();
    wjson_free(t);
    return out;
}

int integer(wjson_node* node) { return wjson_as_int(node); }

qint64 textNumber(wjson_node* node) { return text(node).toLongLong(nullptr, 10); }

bool isContainer(wjson_node* node) {
    const unsigned char type = wjson_type(node);
    return type == WJSON_OBJECT || type == WJSON_ARRAY;
}

void walk(wjson_node* node, const Visitor& visit) {
    if (!isContainer(node))
        return;
    const bool object = wjson_type(node) == WJSON_OBJECT;
    for (wjson_position it = wjson_begin(node), end = wjson_end(node); it != end; ++it) {
        wjson_node* child = *it;
        if (isContainer(child))
            walk(child, visit);
        if (object) {
            char16_t* name = wjson_name(child);
            const QString key = name ? QString::fromUtf16(name) : QString();
            wjson_free(name);
            visit(key, child);
        }
    }
}

bool walkAnswer(const QString& answer, const Visitor& visit) {
    wjson_node* root = wjson_parse(reinterpret_cast<const char16_t*>(answer.utf16()));
    if (!root)
        return false;
    walk(root, visit);
    wjson_delete(root);
    return true;
}

void readWaitAnswer(const QString& answer, WaitAnswer into, const Visitor& more) {
    const bool ok = walkAnswer(answer, [&](const QString& name, wjson_node* v) {
        if (name == QLatin1String("error_code"))
            into.result = integer(v);
        else if (name == QLatin1String("error_message"))
            into.message = text(v);
        else if (name == QLatin1String("display_name"))
            into.displayName = text(v);
        else if (name == QLatin1String("avatar"))
            into.pictureLink = text(v);
        else if (more)
            more(name, v);
    });
    if (!ok) {
        into.result = -1;
        into.message = QStringLiteral("parse json failure");
    }
}

void logFailure(const QString& apiPath, int code, int requestId) {
    Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", requestId,
                                    ApiCommandTable::indexForPath(apiPath), code);
}

QString encoded(const QString& value) { return MivuUtil::urlEncode(value.toUtf8().toStdString()); }

int clientType() { return MivuUserAgent::getTypeClient(); }
int clientVersion() { return Mivu::MivuVersion::getClientVersion(); }

} // namespace SignInCommon
