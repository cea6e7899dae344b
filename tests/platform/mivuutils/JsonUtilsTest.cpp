/*
 * Covers JsonUtils, a layer over rapidjson, with tables of JSON texts and expected results. Strict
 * getters must throw JsonException when a value is missing, has the wrong type or does not fit,
 * while the try versions return the caller's default or a null value for the same troubles. Getter
 * hides the different return types behind QVariant, so one loop can run a whole table. The last
 * two tests cover parsing, with its depth limit and in-place variant, and writing, where member
 * order, types and escaping must hold.
 */
#include "MivuUtils/JsonUtils.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <functional>

using Mivu::Utility::JsonException;
using Mivu::Utility::JsonUtils;
using rapidjson::Value;

namespace {

using Getter = std::function<QVariant(const Value&)>;

// A row of the strict table. Writing {} for expected builds an invalid QVariant, which the loop
// takes as "must throw".
struct Case
{
    const char* json;
    const char* what;
    Getter get;
    QVariant expected; // invalid: the strict getter must throw
};

// Gives 64-bit results one QVariant type on both sides of the comparison, whichever integer type
// the getter itself returns.
QVariant v64(qint64 n)
{
    return QVariant(n);
}

} // namespace

TEST(JsonUtils, StrictGetters)
{
    const Getter getInt = [](const Value& v) { return QVariant(JsonUtils::getInt(v, "a")); };
    const Getter getLong = [](const Value& v) { return v64(JsonUtils::getLong(v, "a")); };
    const Getter getLongFromStr = [](const Value& v) { return v64(JsonUtils::getLongFromStr(v, "a")); };
    const Getter getString = [](const Value& v) { return QVariant(JsonUtils::getString(v, "a")); };
    const Getter getBool = [](const Value& v) { return QVariant(JsonUtils::getBool(v, "a")); };
    // Reading "b" from the returned object proves that the right object came back, not merely some
    // object.
    const Getter objectByKey = [](const Value& v) { return QVariant(JsonUtils::getInt(JsonUtils::getJsonObject(v, "a"), "b")); };
    // Index 1 is the second element, so [{"b":1},{"b":2}] gives 2.
    const Getter objectAt1 = [](const Value& v) {
        return QVariant(JsonUtils::getInt(JsonUtils::getJsonObject(JsonUtils::getJsonArray(v, "a"), 1), "b"));
    };
    // Reaches the array through rapidjson's own operator[], which requires "a" to exist, so this
    // getter suits rows that have the key. IsObject merely supplies a result; the call before it
    // is expected to throw.
    const Getter objectAtMinus1 = [](const Value& v) { return QVariant(JsonUtils::getJsonObject(v["a"], -1).IsObject()); };
    const Getter arraySize = [](const Value& v) { return QVariant(JsonUtils::getJsonArray(v, "a").Size()); };

    // The numbers sit on type limits. 5000000000 exceeds the int maximum 2147483647.
    // 9007199254740993 is 2^53 + 1, which a detour through double would turn into ...992.
    // 9223372036854775807 is the largest signed 64-bit value, and one more must be refused instead
    // of wrapping. The int minimum is written as -2147483647 - 1 because the literal 2147483648
    // does not fit an int.
    const Case cases[] = {
        {R"({"a":5})", "int", getInt, 5},
        {R"({"a":-2147483648})", "int minimum", getInt, -2147483647 - 1},
        {R"({"a":"5"})", "int as text", getInt, {}},
        {R"({"a":5000000000})", "int out of range", getInt, {}},
        {R"({"a":1.5})", "int from fraction", getInt, {}},
        {R"({"b":5})", "int missing", getInt, {}},
        {R"([5])", "int, root array", getInt, {}},
        {R"(not json)", "int, unparsable root", getInt, {}},
        {R"({"a":5000000000})", "long", getLong, v64(5000000000LL)},
        {R"({"a":"5"})", "long as text", getLong, {}},
        {R"({"a":18446744073709551615})", "long beyond 63 bits", getLong, {}},
        {R"({"a":"9007199254740993"})", "id text beyond double precision", getLongFromStr, v64(9007199254740993LL)},
        {R"({"a":9007199254740993})", "id as a number", getLongFromStr, v64(9007199254740993LL)},
        {R"({"a":"-12"})", "negative id text", getLongFromStr, v64(-12)},
        {R"({"a":"9223372036854775807"})", "largest id", getLongFromStr, v64(9223372036854775807LL)},
        {R"({"a":"9223372036854775808"})", "id overflow", getLongFromStr, {}},
        {R"({"a":"12x"})", "id with trailing junk", getLongFromStr, {}},
        {R"({"a":" 12"})", "id with a space", getLongFromStr, {}},
        {R"({"a":"+12"})", "id with a plus", getLongFromStr, {}},
        {R"({"a":""})", "empty id", getLongFromStr, {}},
        {R"({"a":1.5})", "id as fraction", getLongFromStr, {}},
        {R"({"a":"x\u00e9\u4e2d"})", "string", getString, QString::fromUtf8("x\xc3\xa9\xe4\xb8\xad")},
        {R"({"a":"a\u0000b"})", "string with NUL", getString, QString::fromUtf8("a\0b", 3)},
        {R"({"a":1})", "string from number", getString, {}},
        {R"({"a":null})", "string from null", getString, {}},
        {R"({"a":true})", "bool", getBool, true},
        {R"({"a":1})", "bool from number", getBool, {}},
        {R"({"a":{"b":3}})", "object", objectByKey, 3},
        {R"({"a":[1]})", "object from array", objectByKey, {}},
        {R"({"a":[{"b":1},{"b":2}]})", "object element", objectAt1, 2},
        {R"({"a":[{"b":1},7]})", "element not object", objectAt1, {}},
        {R"({"a":[{"b":1}]})", "element out of range", objectAt1, {}},
        {R"({"a":[{"b":1}]})", "negative index", objectAtMinus1, {}},
        {R"({"a":[1,2,3]})", "array", arraySize, 3u},
        {R"({"a":{}})", "array from object", arraySize, {}},
    };
    for (const Case& c : cases) {
        // Broken text must not throw here, outside the try block; the document comes back and the
        // getter is what has to fail.
        const rapidjson::Document doc = JsonUtils::parseJson(QString::fromUtf8(c.json));
        if (c.expected.isValid()) {
            // Turns an unexpected JsonException into a named failure, so the remaining rows still
            // run.
            try {
                EXPECT_EQ(c.get(doc), c.expected) << c.what;
            } catch (const JsonException& e) {
                ADD_FAILURE() << c.what << ": " << e.what();
            }
        } else {
            EXPECT_THROW(c.get(doc), JsonException) << c.what;
        }
    }
}

TEST(JsonUtils, TolerantGettersNeverThrow)
{
    // Same shape as Case, but expected is a plain result in each row, since a getter of this group
    // has no throwing outcome.
    struct TolerantCase
    {
        const char* json;
        const char* what;
        Getter get;
        QVariant expected;
    };
    // The default -9 appears in none of the inputs, so seeing it proves the fallback was taken
    // rather than a value read.
    const Getter tryInt = [](const Value& v) { return QVariant(JsonUtils::tryGetInt(v, "a", -9)); };
    const Getter tryLong = [](const Value& v) { return v64(JsonUtils::tryGetLong(v, "a", -9)); };
    const Getter tryLongFromStr = [](const Value& v) { return v64(JsonUtils::tryGetLongFromStr(v, "a", -9)); };
    const Getter tryIntFromStr = [](const Value& v) { return QVariant(JsonUtils::tryGetIntFromStr(v, "a", -9)); };
    const Getter tryIntOrStr = [](const Value& v) { return QVariant(JsonUtils::tryGetIntOrStr(v, "a", -9)); };
    const Getter tryDouble = [](const Value& v) { return QVariant(JsonUtils::tryGetDouble(v, "a", -9.5)); };
    const Getter tryDoubleOrStr = [](const Value& v) { return QVariant(JsonUtils::tryGetDoubleOrStr(v, "a", -9.5)); };
    // The default is true, so the row with false proves a real read and the row with 0 proves that
    // numbers are not converted.
    const Getter tryBool = [](const Value& v) { return QVariant(JsonUtils::tryGetBool(v, "a", true)); };
    const Getter tryString = [](const Value& v) { return QVariant(JsonUtils::tryGetString(v, "a", "def")); };
    // A missing or mistyped object comes back as a reference to a null value, shown here as the
    // text "null"; a found one is compared through its JSON text.
    const Getter tryObject = [](const Value& v) {
        const Value& o = JsonUtils::tryGetJsonObject(v, "a");
        return QVariant(o.IsNull() ? QStringLiteral("null") : JsonUtils::toString(o));
    };
    const Getter tryArray = [](const Value& v) {
        const Value& o = JsonUtils::tryGetJsonArray(v, "a");
        return QVariant(o.IsNull() ? QStringLiteral("null") : JsonUtils::toString(o));
    };

    // Text is converted by the FromStr and OrStr getters alone, and the whole text must be a
    // number in range: "3000000000" gives -9, not the wrapped -1294967296. Exponents pass for
    // doubles ("-2e3" is -2000) but not for integers ("1e5"), and "nan" or an overflow to infinity
    // falls back as well.
    const TolerantCase cases[] = {
        {R"({"a":4})", "int", tryInt, 4},
        {R"({"a":"4"})", "int from text", tryInt, -9},
        {R"({"a":4000000000})", "int out of range", tryInt, -9},
        {R"({})", "int missing", tryInt, -9},
        {R"(null)", "int on null root", tryInt, -9},
        {R"([1])", "int on array root", tryInt, -9},
        {R"({"a":5000000000})", "long", tryLong, v64(5000000000LL)},
        {R"({"a":"5"})", "long from text", tryLong, v64(-9)},
        {R"({"a":"123456789012345678"})", "long from decimal text", tryLongFromStr, v64(123456789012345678LL)},
        {R"({"a":123456789012345678})", "long from number", tryLongFromStr, v64(123456789012345678LL)},
        {R"({"a":"1e5"})", "long from exponent text", tryLongFromStr, v64(-9)},
        {R"({"a":"77"})", "int from text", tryIntFromStr, 77},
        {R"({"a":"3000000000"})", "int text overflow", tryIntFromStr, -9},
        {R"({"a":"-5"})", "int or text: text", tryIntOrStr, -5},
        {R"({"a":6})", "int or text: number", tryIntOrStr, 6},
        {R"({"a":"six"})", "int or text: word", tryIntOrStr, -9},
        {R"({"a":1.25})", "double", tryDouble, 1.25},
        {R"({"a":3})", "double from integer", tryDouble, 3.0},
        {R"({"a":"1.25"})", "double from text", tryDouble, -9.5},
        {R"({"a":"-2e3"})", "double or text: text", tryDoubleOrStr, -2000.0},
        {R"({"a":"nan"})", "double or text: nan", tryDoubleOrStr, -9.5},
        {R"({"a":"1e999"})", "double or text: overflow", tryDoubleOrStr, -9.5},
        {R"({"a":false})", "bool", tryBool, false},
        {R"({"a":0})", "bool from number", tryBool, true},
        {R"({"a":"hi"})", "string", tryString, "hi"},
        {R"({"a":5})", "string from number", tryString, "def"},
        {R"({"a":{"x":1}})", "object", tryObject, R"({"x":1})"},
        {R"({"a":[1]})", "object from array", tryObject, "null"},
        {R"({"a":[1]})", "array", tryArray, "[1]"},
        {R"({"a":"[1]"})", "array from text", tryArray, "null"},
        {R"(broken)", "array on unparsable root", tryArray, "null"},
    };
    for (const TolerantCase& c : cases) {
        const rapidjson::Document doc = JsonUtils::tryParseJson(QString::fromUtf8(c.json));
        try {
            // Catches std::exception, wider than JsonException, because no exception at all may
            // leave these getters.
            EXPECT_EQ(c.get(doc), c.expected) << c.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.what << " threw " << e.what();
        }
    }
}

TEST(JsonUtils, ParsingRefusesBrokenAndTooDeepTexts)
{
    // Nests one level beyond the limit, with matching closing brackets, so depth is the sole
    // reason to refuse it.
    const QString deep = QString(JsonUtils::kMaxDepth + 1, '[') + QString(JsonUtils::kMaxDepth + 1, ']');
    // tooDeep separates a depth refusal from an ordinary syntax error. The 200000 open brackets
    // are both, and depth wins. In the last row the string never closes, so its brackets do not
    // count and it is merely broken.
    const struct
    {
        QString text;
        bool ok;
        bool tooDeep;
    } cases[] = {
        {R"({"a":1})", true, false},
        {R"( [1, 2] )", true, false},
        {"", false, false},
        {R"({"a":1} trailing)", false, false},
        {R"({"a":)", false, false},
        {QString(JsonUtils::kMaxDepth, '[') + QString(JsonUtils::kMaxDepth, ']'), true, false},
        {deep, false, true},
        {QString(200000, '['), false, true},
        // Brackets inside a string do not count as nesting.
        {"[\"" + QString(5000, '[') + "\\\"\"]", true, false},
        {"[\"\\\"" + QString(5000, '{') + "\"]", true, false},
        // A string that ends in an escaped backslash ends there: what follows counts.
        {"[\"a\\\\\", " + deep + "]", false, true},
        {"[\"\\\\\\\\\", \"\\\"\", " + deep + "]", false, true},
        {"[\"unterminated " + deep, false, false},
    };
    for (const auto& c : cases) {
        // Keeps failure messages short; one text has 200000 characters.
        const std::string shown = c.text.left(40).toStdString();
        rapidjson::Document doc;
        // The result may refer into doc, so it is checked before the next parse reuses that
        // document.
        const Value& root = JsonUtils::tryParseJson(doc, c.text);
        EXPECT_EQ(!root.IsNull(), c.ok) << shown;
        // Comparing addresses proves that the passed document itself is returned, not a copy.
        EXPECT_EQ(&JsonUtils::parseJson(doc, c.text), &doc);
        EXPECT_EQ(doc.HasParseError(), !c.ok) << shown;

        // In place: the same answer; a refusal for depth leaves the bytes as they were.
        QByteArray bytes = c.text.toUtf8();
        const QByteArray before = bytes;
        rapidjson::Document inPlace;
        // Starts as the opposite of the expected answer, so a call that forgets to set the flag
        // fails in both directions.
        bool tooDeep = !c.tooDeep;
        EXPECT_EQ(&JsonUtils::parseJsonInSitu(inPlace, bytes, &tooDeep), &inPlace);
        EXPECT_EQ(!inPlace.IsNull(), c.ok) << shown;
        EXPECT_EQ(inPlace.HasParseError(), !c.ok) << shown;
        EXPECT_EQ(tooDeep, c.tooDeep) << shown;
        // Other outcomes may have rewritten the buffer while decoding, so the bytes are compared
        // for depth refusals alone.
        if (c.tooDeep) {
            EXPECT_EQ(bytes, before) << shown;
        }
    }
}

TEST(JsonUtils, WritersKeepOrderTypesAndEscaping)
{
    // A default document is null; adding the first member has to turn it into an object.
    rapidjson::Document inner;
    JsonUtils::addMember(inner, "label", QStringLiteral("x"));

    // The array is replaced by an object, so its 1 must not appear in the output below.
    rapidjson::Document doc = JsonUtils::parseJson(QStringLiteral("[1]")); // not an object yet
    JsonUtils::addMember(doc, "toId", 1234567890123456789LL);
    JsonUtils::addMember(doc, "msgType", -1);
    // long and long long are distinct types in C++ even at equal width, so each is passed once.
    JsonUtils::addMember(doc, "clientId", static_cast<long>(42));
    JsonUtils::addMember(doc, "msgInfo", QString::fromUtf8("xin ch\xc3\xa0o \"q\"\n"));
    // A char pointer converts to bool more readily than to QString, so the output has to show
    // "plain" and not true.
    JsonUtils::addMember(doc, "lit", "plain");
    JsonUtils::addMember(doc, "flag", true);
    JsonUtils::addMember(doc, "obj", inner);
    JsonUtils::addMember(doc, "empty", QString());
    // Members appear in the order they were added. Quotes and the newline are escaped, while the
    // accented letter stays as it is.
    EXPECT_EQ(JsonUtils::toString(doc),
              QString::fromUtf8("{\"toId\":1234567890123456789,\"msgType\":-1,\"clientId\":42,"
                                "\"msgInfo\":\"xin ch\xc3\xa0o \\\"q\\\"\\n\",\"lit\":\"plain\",\"flag\":true,"
                                "\"obj\":{\"label\":\"x\"},\"empty\":\"\"}"));

    EXPECT_EQ(JsonUtils::toString(JsonUtils::parseJson(QStringLiteral("{ \"a\" : [ 1 , 2 ] }"))),
              QStringLiteral("{\"a\":[1,2]}"));

    // QMap iterates in key order, so gdesc comes first although it is listed last. Values stay
    // text: "1" is written with quotes.
    QMap<QString, QString> params{{"page", "1"}, {"grid", "5"}, {"gname", "a\"b\\c\u00e9"}, {"gdesc", ""}};
    const QString built = JsonUtils::BuildJsonString(params);
    EXPECT_EQ(built, QString::fromUtf8("{\"gdesc\":\"\",\"gname\":\"a\\\"b\\\\c\xc3\xa9\",\"grid\":\"5\",\"page\":\"1\"}"));
    // Reading the text back proves that the escaping of the quote and the backslash can be undone.
    const rapidjson::Document back = JsonUtils::parseJson(built);
    EXPECT_EQ(JsonUtils::getString(back, "gname"), params["gname"]);
    EXPECT_EQ(JsonUtils::BuildJsonString({}), QStringLiteral("{}"));
}
