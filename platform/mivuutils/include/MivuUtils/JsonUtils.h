#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <rapidjson/document.h>

#include <optional>
#include <stdexcept>

namespace Mivu {
namespace Utility {

// The one exception the strict getters raise: a member or element that is
// missing or of another kind. The message names the member, never its value.
class JsonException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Readers and writers over RapidJSON values.
// Strict getters (get*) throw JsonException; tolerant getters (tryGet*) never throw.
// Every getter accepts any value: a value that is not an object (or not an array
// for the element form) counts as "member missing".
class JsonUtils
{
public:
    // Deepest nesting of arrays and objects a parsed text may have; deeper texts
    // are refused like malformed ones (keeps parsing and writing off the stack limit).
    static constexpr int kMaxDepth = 512;

    // Parses the text into the document and returns it. Never throws: a text that is
    // not JSON leaves a null document (HasParseError() is true), so the strict
    // getters that follow raise JsonException.
    static rapidjson::Document& parseJson(rapidjson::Document& doc, const QString& text);
    static rapidjson::Document parseJson(const QString& text);
    // As parseJson, from UTF-8 bytes (no conversion through a text).
    static rapidjson::Document& parseJsonUtf8(rapidjson::Document& doc, const QByteArray& utf8);
    // As parseJsonUtf8, parsing inside `utf8`, which it changes: the document's
    // strings point into those bytes, which must outlive it. A text nested
    // deeper than kMaxDepth is refused before anything is changed, and then
    // `tooDeep` (when given) is set.
    static rapidjson::Document& parseJsonInSitu(rapidjson::Document& doc, QByteArray& utf8,
                                                bool* tooDeep = nullptr);
    // As parseJson; returns the root value, which is null when the text is not JSON.
    static const rapidjson::Value& tryParseJson(rapidjson::Document& doc, const QString& text);
    static rapidjson::Document tryParseJson(const QString& text);

    // The member `key` of an object; null when the value is not an object or
    // has no such member.
    static const rapidjson::Value* findMember(const rapidjson::Value& value, const char* key);
    // A JSON integer within 64 bits, or a text that is one whole: an optional
    // '-' and decimal digits, nothing else; no value otherwise.
    static std::optional<qint64> decimalLong(const rapidjson::Value& value);

    static int getInt(const rapidjson::Value& value, const char* key);
    static qint64 getLong(const rapidjson::Value& value, const char* key);
    // A 64-bit integer written as decimal text ("-?[0-9]+"); a JSON integer is read alike.
    static qint64 getLongFromStr(const rapidjson::Value& value, const char* key);
    static QString getString(const rapidjson::Value& value, const char* key);
    static bool getBool(const rapidjson::Value& value, const char* key);
    static const rapidjson::Value& getJsonObject(const rapidjson::Value& value, const char* key);
    // Element `index` of an array, which must be an object.
    static const rapidjson::Value& getJsonObject(const rapidjson::Value& array, int index);
    static const rapidjson::Value& getJsonArray(const rapidjson::Value& value, const char* key);

    static int tryGetInt(const rapidjson::Value& value, const char* key, int def = 0);
    static qint64 tryGetLong(const rapidjson::Value& value, const char* key, qint64 def = 0);
    static qint64 tryGetLongFromStr(const rapidjson::Value& value, const char* key, qint64 def = 0);
    static int tryGetIntFromStr(const rapidjson::Value& value, const char* key, int def = 0);
    // A JSON integer or a decimal text.
    static int tryGetIntOrStr(const rapidjson::Value& value, const char* key, int def = 0);
    static double tryGetDouble(const rapidjson::Value& value, const char* key, double def = 0.0);
    // A JSON number or a finite decimal number text ("1.5", "-2e3").
    static double tryGetDoubleOrStr(const rapidjson::Value& value, const char* key, double def = 0.0);
    static bool tryGetBool(const rapidjson::Value& value, const char* key, bool def = false);
    static QString tryGetString(const rapidjson::Value& value, const char* key, const QString& def = QString());
    // The member when it is an object (resp. array), else a null value (IsNull()).
    static const rapidjson::Value& tryGetJsonObject(const rapidjson::Value& value, const char* key);
    static const rapidjson::Value& tryGetJsonArray(const rapidjson::Value& value, const char* key);

    // Compact JSON text of the value.
    static QString toString(const rapidjson::Value& value);

    // Appends a member to the document (made an object first if it is not one);
    // members keep call order. A value is deep-copied into the document.
    static void addMember(rapidjson::Document& doc, const char* name, int value);
    static void addMember(rapidjson::Document& doc, const char* name, long value);
    static void addMember(rapidjson::Document& doc, const char* name, long long value);
    static void addMember(rapidjson::Document& doc, const char* name, bool value);
    static void addMember(rapidjson::Document& doc, const char* name, const char* value);
    static void addMember(rapidjson::Document& doc, const char* name, const QString& value);
    static void addMember(rapidjson::Document& doc, const char* name, const rapidjson::Value& value);

    // A compact JSON object whose values are all JSON strings, keys in map order.
    static QString BuildJsonString(const QMap<QString, QString>& map);
};

} // namespace Utility
} // namespace Mivu
