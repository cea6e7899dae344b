#pragma once
// JSON helpers of the control long poll's answers and the control-action
// readers: parsed under the depth limit, members read as text or numbers.
#include <QString>

#include <rapidjson/document.h>

#include "core/protocol/ServiceCall.h"

namespace controljson {

// Parses `text`; false (and a null document) when it is not JSON or nests
// deeper than Mivu::Utility::JsonUtils::kMaxDepth.
bool parse(const QString& text, rapidjson::Document& doc);
// A member's text: a string as it is, a number in its decimal form, an object
// or array as compact JSON, true/false, empty for null.
QString text(const rapidjson::Value& value);
// 64-bit (32-bit) decimal of a member's text; 0 when it is not one.
qint64 number64(const rapidjson::Value& value);
int number32(const rapidjson::Value& value);
// Parses `text` and walks every member of it (walkMembers: document order, a
// member holding an object or array descended into before it is visited);
// nothing is visited when it is not JSON.
template <class Visit>
void walkText(const QString& text, Visit&& visit) {
    rapidjson::Document doc;
    if (parse(text, doc))
        walkMembers(doc, visit);
}

} // namespace controljson
