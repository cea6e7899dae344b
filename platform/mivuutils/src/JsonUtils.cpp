/*
 * Parses JSON text into RapidJSON documents, reads typed members out of them and adds members to
 * documents being built. A text is scanned for nesting depth before the parser sees it; one that
 * is too deep or malformed leaves a null root with the parse error set. Readers by key share one
 * member lookup and differ in what follows: the get family throws JsonException on an absent or
 * mistyped member, while the tryGet family answers a default or a shared null value. Writers copy
 * names and texts into the target document's allocator, so the caller's buffers may go afterwards.
 */
#include "MivuUtils/JsonUtils.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace Mivu {
namespace Utility {

namespace {

// Lives until the program ends, so the tryGet functions can return a reference even when nothing
// was found. Further lookups on it find nothing, which lets callers chain them.
const rapidjson::Value& nullValue()
{
    static const rapidjson::Value null;
    return null;
}

[[noreturn]] void fail(const char* key, const char* expected)
{
    throw JsonException(std::string("JSON member \"") + (key ? key : "") + "\" missing or not " + expected);
}

// `is` is the RapidJSON type test the member must pass. fail() does not return, so the dereference
// below is reached only with a member that passed.
const rapidjson::Value& require(const rapidjson::Value& value, const char* key, bool (rapidjson::Value::*is)() const,
                                const char* expected)
{
    const rapidjson::Value* m = JsonUtils::findMember(value, key);
    if (m == nullptr || !(m->*is)())
        fail(key, expected);
    return *m;
}

// Narrows without wrapping: 3000000000 fits 64 bits but exceeds 2147483647, so it counts as
// unreadable.
std::optional<int> decimalInt(const rapidjson::Value& v)
{
    const auto l = JsonUtils::decimalLong(v);
    if (!l || *l < std::numeric_limits<int>::min() || *l > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*l);
}

// A string value that is one number as a whole, read by from_chars in
// `format`; nothing else around it.
template <typename T, typename Format>
std::optional<T> wholeNumberText(const rapidjson::Value& v, Format format)
{
    if (!v.IsString() || v.GetStringLength() == 0)
        return std::nullopt;
    const char* begin = v.GetString();
    const char* end = begin + v.GetStringLength();
    T out = 0;
    // from_chars skips no spaces and takes no leading plus. "42" is read whole; "42a" stops at the
    // 'a', so res.ptr != end refuses it; a number too large for T is reported in res.ec.
    const auto res = std::from_chars(begin, end, out, format);
    if (res.ec != std::errc() || res.ptr != end)
        return std::nullopt;
    return out;
}

std::optional<double> decimalDouble(const rapidjson::Value& v)
{
    if (v.IsNumber())
        return v.GetDouble();
    // The general format also accepts texts such as "inf" and "nan", hence the finite check that
    // follows.
    const auto out = wholeNumberText<double>(v, std::chars_format::general);
    if (!out || !std::isfinite(*out))
        return std::nullopt;
    return out;
}

QString toQString(const rapidjson::Value& v)
{
    // The explicit length keeps a text that contains a NUL character whole.
    return QString::fromUtf8(v.GetString(), static_cast<int>(v.GetStringLength()));
}

// Nesting depth of a JSON text, counting brackets outside strings; stops early
// once the limit is passed. A string is crossed in one jump to its closing
// quote: the first quote after it that an even run of backslashes (none
// included) precedes.
bool depthWithin(const QByteArray& text, int limit)
{
    const char* p = text.constData();
    const char* const end = p + text.size();
    int depth = 0;
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            for (;;) {
                const auto* quote = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
                if (quote == nullptr)
                    return true; // an unterminated string: the parser refuses it
                const char* back = quote;
                // The walk back stops at p, which follows a quote, so no backslash of the run is
                // missed. With one backslash, quote - back is 1 and the quote is escaped, so the
                // search goes on; with two, they are an escaped backslash and the quote closes the
                // string.
                while (back > p && back[-1] == '\\')
                    --back;
                p = quote + 1;
                if ((quote - back) % 2 == 0)
                    break;
            }
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[],[]]" passes because depth falls back between siblings, while
            // "[[[" is refused at its third bracket.
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// An absent member, a JSON null and a value `read` cannot take all give `def`; the caller cannot
// tell them apart.
template <typename T>
T tolerant(const rapidjson::Value& value, const char* key, T def, std::optional<T> (*read)(const rapidjson::Value&))
{
    const rapidjson::Value* m = JsonUtils::findMember(value, key);
    if (m == nullptr)
        return def;
    const auto v = read(*m);
    return v ? *v : def;
}

// The exact readers convert no text: "5" in quotes is refused here, and so is 5.0, which RapidJSON
// holds as a double.
std::optional<int> exactInt(const rapidjson::Value& v)
{
    return v.IsInt() ? std::optional<int>(v.GetInt()) : std::nullopt;
}

std::optional<qint64> exactLong(const rapidjson::Value& v)
{
    return v.IsInt64() ? std::optional<qint64>(v.GetInt64()) : std::nullopt;
}

std::optional<double> exactDouble(const rapidjson::Value& v)
{
    return v.IsNumber() ? std::optional<double>(v.GetDouble()) : std::nullopt;
}

std::optional<bool> exactBool(const rapidjson::Value& v)
{
    return v.IsBool() ? std::optional<bool>(v.GetBool()) : std::nullopt;
}

// Anything but an object, an array included, is discarded and replaced by an empty object.
void ensureObject(rapidjson::Document& doc)
{
    if (!doc.IsObject())
        doc.SetObject();
}

// AddMember does not look for an existing name, so adding one twice leaves two members, of which
// findMember sees the first. `v` is moved into the document and is null afterwards; what it holds
// must come from this document's allocator.
void append(rapidjson::Document& doc, const char* name, rapidjson::Value& v)
{
    ensureObject(doc);
    auto& alloc = doc.GetAllocator();
    doc.AddMember(rapidjson::Value(name ? name : "", alloc), v, alloc);
}

} // namespace

// The type test comes first because FindMember asserts on a value that is not an object. The
// pointer refers into `value` and lasts only while that object is neither changed nor destroyed.
const rapidjson::Value* JsonUtils::findMember(const rapidjson::Value& value, const char* key)
{
    if (!value.IsObject() || key == nullptr)
        return nullptr;
    const auto it = value.FindMember(key);
    return it == value.MemberEnd() ? nullptr : &it->value;
}

// Takes 42 and "42" alike; 42.0 and "42.0" are both refused.
std::optional<qint64> JsonUtils::decimalLong(const rapidjson::Value& v)
{
    if (v.IsInt64())
        return v.GetInt64();
    return wholeNumberText<long long>(v, 10);
}

rapidjson::Document& JsonUtils::parseJson(rapidjson::Document& doc, const QString& text)
{
    return parseJsonUtf8(doc, text.toUtf8());
}

namespace {
// Records a refusal the same way RapidJSON records a malformed text.
rapidjson::Document& refuse(rapidjson::Document& doc)
{
    // Parsing an empty text sets the parse error, and SetNull changes only the root, so
    // HasParseError stays true. That tells a refusal from the valid text "null", whose root is
    // null too.
    doc.Parse("");
    doc.SetNull();
    return doc;
}
} // namespace

rapidjson::Document& JsonUtils::parseJsonUtf8(rapidjson::Document& doc, const QByteArray& utf8)
{
    if (!depthWithin(utf8, kMaxDepth))
        return refuse(doc);
    // The iterative flag keeps the parser from recursing once per level. Writing a value out with
    // Accept still recurses, which the depth limit bounds for parsed documents.
    doc.Parse<rapidjson::kParseIterativeFlag>(utf8.constData(), static_cast<size_t>(utf8.size()));
    // RapidJSON replaces the root only on success, so a reused document could otherwise still show
    // its earlier content.
    if (doc.HasParseError())
        doc.SetNull();
    return doc;
}

// The parser decodes strings inside `utf8` and the document points at them, so the buffer must
// outlive the document and stay unchanged. `tooDeep`, which may be null, tells a depth refusal
// from malformed text; on that refusal the buffer is left untouched.
rapidjson::Document& JsonUtils::parseJsonInSitu(rapidjson::Document& doc, QByteArray& utf8, bool* tooDeep)
{
    const bool deep = !depthWithin(utf8, kMaxDepth);
    if (tooDeep)
        *tooDeep = deep;
    if (deep)
        return refuse(doc);
    // The bytes end in a NUL, where the in-place reader stops, as the other
    // reader stops at an embedded one.
    doc.ParseInsitu<rapidjson::kParseIterativeFlag>(utf8.data());
    if (doc.HasParseError())
        doc.SetNull();
    return doc;
}

rapidjson::Document JsonUtils::parseJson(const QString& text)
{
    rapidjson::Document doc;
    parseJson(doc, text);
    return doc;
}

// Returns `doc` itself, so the reference lasts as long as the caller's document. A failure shows
// as a null root, not an exception.
const rapidjson::Value& JsonUtils::tryParseJson(rapidjson::Document& doc, const QString& text)
{
    return parseJson(doc, text);
}

rapidjson::Document JsonUtils::tryParseJson(const QString& text)
{
    return parseJson(text);
}

int JsonUtils::getInt(const rapidjson::Value& value, const char* key)
{
    return require(value, key, &rapidjson::Value::IsInt, "a 32-bit integer").GetInt();
}

qint64 JsonUtils::getLong(const rapidjson::Value& value, const char* key)
{
    return require(value, key, &rapidjson::Value::IsInt64, "a 64-bit integer").GetInt64();
}

// Accepts the number itself or its decimal text, unlike getLong, which throws on a quoted number.
qint64 JsonUtils::getLongFromStr(const rapidjson::Value& value, const char* key)
{
    const rapidjson::Value* m = findMember(value, key);
    const auto v = m ? decimalLong(*m) : std::nullopt;
    if (!v)
        fail(key, "a decimal 64-bit integer");
    return *v;
}

QString JsonUtils::getString(const rapidjson::Value& value, const char* key)
{
    return toQString(require(value, key, &rapidjson::Value::IsString, "a string"));
}

bool JsonUtils::getBool(const rapidjson::Value& value, const char* key)
{
    return require(value, key, &rapidjson::Value::IsBool, "a boolean").GetBool();
}

const rapidjson::Value& JsonUtils::getJsonObject(const rapidjson::Value& value, const char* key)
{
    return require(value, key, &rapidjson::Value::IsObject, "an object");
}

const rapidjson::Value& JsonUtils::getJsonObject(const rapidjson::Value& array, int index)
{
    // The order matters: a negative index is refused before the cast would turn it into a huge
    // unsigned one, and the element is touched only once it is known to exist.
    if (!array.IsArray() || index < 0 || static_cast<rapidjson::SizeType>(index) >= array.Size() ||
        !array[static_cast<rapidjson::SizeType>(index)].IsObject())
        throw JsonException("JSON element " + std::to_string(index) + " missing or not an object");
    return array[static_cast<rapidjson::SizeType>(index)];
}

const rapidjson::Value& JsonUtils::getJsonArray(const rapidjson::Value& value, const char* key)
{
    return require(value, key, &rapidjson::Value::IsArray, "an array");
}

int JsonUtils::tryGetInt(const rapidjson::Value& value, const char* key, int def)
{
    return tolerant<int>(value, key, def, exactInt);
}

qint64 JsonUtils::tryGetLong(const rapidjson::Value& value, const char* key, qint64 def)
{
    return tolerant<qint64>(value, key, def, exactLong);
}

qint64 JsonUtils::tryGetLongFromStr(const rapidjson::Value& value, const char* key, qint64 def)
{
    return tolerant<qint64>(value, key, def, &JsonUtils::decimalLong);
}

int JsonUtils::tryGetIntFromStr(const rapidjson::Value& value, const char* key, int def)
{
    return tolerant<int>(value, key, def, decimalInt);
}

int JsonUtils::tryGetIntOrStr(const rapidjson::Value& value, const char* key, int def)
{
    return tolerant<int>(value, key, def, decimalInt);
}

double JsonUtils::tryGetDouble(const rapidjson::Value& value, const char* key, double def)
{
    return tolerant<double>(value, key, def, exactDouble);
}

double JsonUtils::tryGetDoubleOrStr(const rapidjson::Value& value, const char* key, double def)
{
    return tolerant<double>(value, key, def, decimalDouble);
}

bool JsonUtils::tryGetBool(const rapidjson::Value& value, const char* key, bool def)
{
    return tolerant<bool>(value, key, def, exactBool);
}

// A member of another type gives `def` too; the number 5 is not turned into "5".
QString JsonUtils::tryGetString(const rapidjson::Value& value, const char* key, const QString& def)
{
    const rapidjson::Value* m = findMember(value, key);
    return m && m->IsString() ? toQString(*m) : def;
}

const rapidjson::Value& JsonUtils::tryGetJsonObject(const rapidjson::Value& value, const char* key)
{
    const rapidjson::Value* m = findMember(value, key);
    return m && m->IsObject() ? *m : nullValue();
}

const rapidjson::Value& JsonUtils::tryGetJsonArray(const rapidjson::Value& value, const char* key)
{
    const rapidjson::Value* m = findMember(value, key);
    return m && m->IsArray() ? *m : nullValue();
}

QString JsonUtils::toString(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return QString::fromUtf8(buffer.GetString(), static_cast<int>(buffer.GetSize()));
}

void JsonUtils::addMember(rapidjson::Document& doc, const char* name, int value)
{
    rapidjson::Value v(value);
    append(doc, name, v);
}

// A separate overload because the width of long differs between platforms; widening to long long
// loses nothing on either.
void JsonUtils::addMember(rapidjson::Document& doc, const char* name, long value)
{
    addMember(doc, name, static_cast<long long>(value));
}

void JsonUtils::addMember(rapidjson::Document& doc, const char* name, long long value)
{
    // int64_t is plain long on some platforms, where passing a long long would leave RapidJSON's
    // constructors ambiguous.
    rapidjson::Value v(static_cast<int64_t>(value));
    append(doc, name, v);
}

void JsonUtils::addMember(rapidjson::Document& doc, const char* name, bool value)
{
    rapidjson::Value v(value);
    append(doc, name, v);
}

// Without this overload a string literal would convert to bool before QString and be stored as
// true. A null pointer is stored as an empty string.
void JsonUtils::addMember(rapidjson::Document& doc, const char* name, const char* value)
{
    addMember(doc, name, QString::fromUtf8(value));
}

void JsonUtils::addMember(rapidjson::Document& doc, const char* name, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // Passing the allocator makes RapidJSON copy the bytes, which is needed because `utf8` is gone
    // when this function returns.
    rapidjson::Value v(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()), doc.GetAllocator());
    append(doc, name, v);
}

void JsonUtils::addMember(rapidjson::Document& doc, const char* name, const rapidjson::Value& value)
{
    // Copied before append, which may clear `doc`, so `value` may even lie inside it. Strings that
    // merely refer to outside memory, as after parseJsonInSitu, are not duplicated, so that buffer
    // must outlive `doc` as well.
    rapidjson::Value v(value, doc.GetAllocator());
    append(doc, name, v);
}

QString JsonUtils::BuildJsonString(const QMap<QString, QString>& map)
{
    rapidjson::Document doc;
    // Makes an empty map give "{}" rather than "null".
    doc.SetObject();
    auto& alloc = doc.GetAllocator();
    // QMap iterates in ascending key order, so equal maps give the same text. Values are written
    // as JSON strings even when they look like numbers.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QByteArray k = it.key().toUtf8();
        const QByteArray v = it.value().toUtf8();
        doc.AddMember(rapidjson::Value(k.constData(), static_cast<rapidjson::SizeType>(k.size()), alloc),
                      rapidjson::Value(v.constData(), static_cast<rapidjson::SizeType>(v.size()), alloc), alloc);
    }
    return toString(doc);
}

} // namespace Utility
} // namespace Mivu
