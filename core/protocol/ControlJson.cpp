// JSON helpers of the control answers and the control-action readers.
#include "core/protocol/ControlJson.h"

#include <MivuUtils/JsonUtils.h>

#include "core/protocol/ServiceCall.h"

namespace controljson {

bool parse(const QString& text, rapidjson::Document& doc) {
    // Iterative, and refusing nesting beyond JsonUtils::kMaxDepth, so that a
    // hostile answer cannot drive this parse or the walks below off the stack.
    return !Mivu::Utility::JsonUtils::parseJson(doc, text).HasParseError();
}

QString text(const rapidjson::Value& v) { return v.IsObject() || v.IsArray() ? jsonWrite(v) : jsonText(v); }

qint64 number64(const rapidjson::Value& v) { return text(v).toLongLong(); }
int number32(const rapidjson::Value& v) { return text(v).toInt(); }

void walk(const rapidjson::Value& value,
          const std::function<void(const QString& name, const rapidjson::Value&)>& visit) {
    walkMembers(value, [&visit](QLatin1String name, const rapidjson::Value& v) { visit(QString(name), v); });
}

void walkText(const QString& text,
              const std::function<void(const QString& name, const rapidjson::Value&)>& visit) {
    rapidjson::Document doc;
    if (parse(text, doc))
        walk(doc, visit);
}

} // namespace controljson
