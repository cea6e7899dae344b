// JSON helpers of the control answers and the control-action readers.
#include "core/protocol/ControlJson.h"

#include <MivuUtils/JsonUtils.h>

namespace controljson {

bool parse(const QString& text, rapidjson::Document& doc) {
    // Iterative, and refusing nesting beyond JsonUtils::kMaxDepth, so that a
    // hostile answer cannot drive this parse or the walks below off the stack.
    return !Mivu::Utility::JsonUtils::parseJson(doc, text).HasParseError();
}

QString text(const rapidjson::Value& v) { return v.IsObject() || v.IsArray() ? jsonWrite(v) : jsonText(v); }

qint64 number64(const rapidjson::Value& v) { return text(v).toLongLong(); }
int number32(const rapidjson::Value& v) { return text(v).toInt(); }

} // namespace controljson
