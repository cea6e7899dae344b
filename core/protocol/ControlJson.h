#pragma once
// JSON helpers of the control long poll's answers and the control-action
// readers: parsed under the depth limit, members read as text or numbers.
#include <QString>
#include <functional>

#include <rapidjson/document.h>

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
// Visits every member of every object in the tree, in document order; a
// member holding an object or array is descended into before it is visited.
void walk(const rapidjson::Value& value, const std::function<void(const QString& name, const rapidjson::Value&)>& visit);
// Parses `text` and walks it; nothing is visited when it is not JSON.
void walkText(const QString& text, const std::function<void(const QString& name, const rapidjson::Value&)>& visit);

} // namespace controljson
