// Reading and writing text: the removal pass, lazy reading, escapes, numbers and both output forms.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "WJsonTestUtil.h"

using namespace wjtest;

TEST(WJsonText, RootsThatParseAndThatDoNot) {
    struct Row {
        std::u16string text;
        bool parses;
    };
    // A root has to be an array or an object with matching brackets; a bare string or number is
    // refused. What follows the closing bracket matters too: white space, a control character, a
    // non-ASCII character or a lone slash ends the text and the root still parses, while an
    // ordinary letter or a whole comment there makes the parse fail. A comment in front of the
    // root is accepted, a byte order mark is not.
    const Row rows[] = {
        {u"{}", true},
        {u"  \t\r\n[1]\n", true},
        {u"// lead\n/* block */[1]", true},
        {u"[1]\u00e9 trailing text is cut off", true},
        {u"[1]\u0001", true},
        {u"\ufeff[1]", false},
        {u"x[1]", false},
        {u"[1]x", false},
        {u"[1]// trailing comment", false},
        {u"[1}", false},
        {u"\"s\"", false},
        {u"12", false},
        {u"", false},
        {u"[", false},
        {u"[1, \"open string", false},
        {u"[1]/ ", true},  // a lone slash ends the text
    };
    for (const Row& r : rows) {
        Node n(wjson_parse(r.text.c_str()));
        EXPECT_EQ(n != nullptr, r.parses) << utf8(r.text);
    }
    EXPECT_EQ(wjson_parse(nullptr), nullptr);
    Node empty = parse("{}");
    EXPECT_EQ(write(empty.get()), "{}");
    EXPECT_EQ(writeFormatted(empty.get()), "{}");
}

TEST(WJsonText, ParseUnformattedTakesTheTextAsIs) {
    // This entry point skips the removal pass, so the first and last characters must already be
    // the root's brackets. The space inside the string survives in both forms of parsing.
    Node n(wjson_parse_unformatted(u"[1,\"a b\"]"));
    ASSERT_TRUE(n);
    EXPECT_EQ(str(wjson_at(n.get(), 1)), "a b");
    EXPECT_EQ(wjson_parse_unformatted(u" [1]"), nullptr);
    EXPECT_EQ(wjson_parse_unformatted(u"[1] "), nullptr);
    EXPECT_EQ(wjson_parse_unformatted(nullptr), nullptr);
    Node spaced(wjson_parse_unformatted(u"[ 1]"));
    EXPECT_EQ(wjson_type(wjson_at(spaced.get(), 0)), WJSON_NULL);  // white space is not removed
}

TEST(WJsonText, ArraysAndObjectsReadOnFirstAccess) {
    struct Row {
        const char* text;
        unsigned char type;  // after reading
        const char* written;
    };
    // Splitting is more forgiving for arrays than for objects. Every empty piece of an array
    // counts as a null element, so "[1,]" has two elements. An object member needs a name and a
    // colon, hence a trailing comma or a bare name spoils the whole object, while a missing value
    // after the colon is just null. Keywords match in exact lower case only.
    const Row rows[] = {
        {"[1,,2]", WJSON_ARRAY, "[1,null,2]"},
        {"[1,]", WJSON_ARRAY, "[1,null]"},
        {"[,]", WJSON_ARRAY, "[null,null]"},
        {"[1,2:3]", WJSON_NULL, ""},
        {R"({"a":1,"b"})", WJSON_NULL, ""},
        {R"({"a":1,})", WJSON_NULL, ""},
        {R"({"a"})", WJSON_NULL, ""},
        {R"({"a":})", WJSON_OBJECT, R"({"a":null})"},
        {R"({"a":[1,{"b":"}"}],"c":"x,y:z"})", WJSON_OBJECT, R"({"a":[1,{"b":"}"}],"c":"x,y:z"})"},
        {R"(["a\"b,c"])", WJSON_ARRAY, R"(["a\"b,c"])"},
        {R"(["a\\",1])", WJSON_ARRAY, R"(["a\\",1])"},
        {"[false,true,False,TRUE,nope,fals]", WJSON_ARRAY, "[false,true,null,null,null,null]"},
        {"[[1,2],{\"x\":[]},[]]", WJSON_ARRAY, "[[1,2],{\"x\":[]},[]]"},
        {"[1]2]", WJSON_ARRAY, "[null]"},
        {"[\"a]", WJSON_ARRAY, "[null]"},
    };
    for (const Row& r : rows) {
        Node n = parse(r.text);
        ASSERT_TRUE(n) << r.text;
        // The type has to be taken before wjson_read_all, since reading may turn the node itself
        // into null.
        unsigned char before = wjson_type(n.get());
        wjson_read_all(n.get());
        EXPECT_EQ(wjson_type(n.get()), r.type) << r.text;
        if (r.type == WJSON_NULL) {
            EXPECT_NE(before, WJSON_NULL);  // the type decided by the brackets holds until reading
            EXPECT_EQ(wjson_begin(n.get()), nullptr);
        }
        // A root that became null is no longer a container, which is why its expected text is
        // empty and not "null".
        EXPECT_EQ(write(n.get()), r.written) << r.text;
    }
}

TEST(WJsonText, MalformedInnerContainerBecomesNullWhenReached) {
    Node n = parse(R"({"ok":1,"bad":{"x"},"arr":[1:2]})");
    // The order of these three calls is the point of the test. Looking up "bad" reads the root but
    // not the member, so the first call still reports an object. wjson_size then has to read the
    // member, finds no colon after "x" and returns 0, and from then on the type is null.
    EXPECT_EQ(wjson_type(wjson_get(n.get(), u"bad")), WJSON_OBJECT);
    EXPECT_EQ(wjson_size(wjson_get(n.get(), u"bad")), 0u);
    EXPECT_EQ(wjson_type(wjson_get(n.get(), u"bad")), WJSON_NULL);
    // Nothing has touched "arr" so far; the indented writer reads it on the way and meets the
    // stray colon.
    EXPECT_EQ(writeFormatted(n.get()), "{\n\t\"ok\" : 1,\n\t\"bad\" : null,\n\t\"arr\" : null\n}");
}

TEST(WJsonText, NumberPieces) {
    struct Row {
        const char* piece;
        bool number;
        double value;
    };
    // The accepted grammar is wider than standard JSON in some places and narrower in others. A
    // leading zero may be followed by octal digits, yet the value is decimal: "017" gives 17,
    // while "08" and "018" are refused. Hexadecimal forms count as numbers with the value 0. A
    // leading point is fine without a sign, so ".5" passes and "-.5" does not. An exponent needs
    // at least one digit.
    const Row rows[] = {
        {"017", true, 17},   {"08", false, 0},     {"0x1F", true, 0},    {"0x", true, 0},
        {".5", true, 0.5},   {".", true, 0},       {"1e", false, 0},     {"1e+5", true, 100000},
        {"-", false, 0},     {"-012", true, -12},  {"+3", true, 3},      {"-.5", false, 0},
        {"-e1", false, 0},   {"0", true, 0},       {"0.25", true, 0.25}, {"0e5", true, 0},
        {"0e", false, 0},    {"1.2.3", false, 0},  {"1e5e5", false, 0},  {"1e5.5", false, 0},
        {"1E-2", true, 0.01}, {"1e+", false, 0},   {"12a", false, 0},    {"00", false, 0},
        {"2.5", true, 2.5},  {"-0", true, 0},      {"0.", true, 0},      {"018", false, 0},
        {"0.5.", false, 0},  {"-0.5", true, -0.5}, {"9.", true, 9},      {"-1.", true, -1},
    };
    for (const Row& r : rows) {
        Node n = parse(std::string("[") + r.piece + "]");
        wjson_node* v = wjson_at(n.get(), 0);
        EXPECT_EQ(wjson_type(v) == WJSON_NUMBER, r.number) << r.piece;
        if (r.number) {
            EXPECT_DOUBLE_EQ(wjson_as_float(v), r.value) << r.piece;
            EXPECT_EQ(str(v), r.piece);  // the text is kept as read
            EXPECT_EQ(write(n.get()), std::string("[") + r.piece + "]");
        } else {
            // A piece that is no number leaves a null element, and its original characters can't
            // be had from the node any more.
            EXPECT_EQ(str(v), "null") << r.piece;
        }
    }
}

TEST(WJsonText, ShortDecimalsReadExactlyAsTheFullConversion) {
    // Short decimals take a quicker path than the full conversion: the double
    // must be the very same, as a number and as a string read as a number.
    const char* rows[] = {"0",     "-0",     "7",       "0.1",    "0.3",    "-2.675", "4.35", "1.125", "017",
                          "5.",    "0.2500", "3.14159265358979", "12345.678901234", "123456789012345",
                          "-99999999999999.9", "1234567890123456", "9007199254740993", "0.000000000000001",
                          "0.00000000000000123", "999999999999999.5"};
    // Comparing the bit patterns leaves no tolerance for a last-digit difference and tells -0 from
    // 0, which compare equal as doubles.
    auto bits = [](double d) {
        std::uint64_t u;
        std::memcpy(&u, &d, sizeof u);
        return u;
    };
    // The rows vary the digit count, the sign and the place of the point. 9007199254740993 is 2^53
    // + 1, which no double can hold, so it shows whether rounding agrees as well.
    for (const char* r : rows) {
        double want = 0;
        std::from_chars(r, r + std::strlen(r), want);
        // One document carries the text twice, for example [0.1,"0.1"], so that both ways of
        // reading it are held against the same expected value.
        Node n = parse(std::string("[") + r + ",\"" + r + "\"]");
        EXPECT_EQ(bits(wjson_as_float(wjson_at(n.get(), 0))), bits(want)) << r;
        EXPECT_EQ(bits(wjson_as_float(wjson_at(n.get(), 1))), bits(want)) << r;
    }
}

TEST(WJsonText, StringsReadAtEveryLengthAndStart) {
    // Text is scanned in blocks of characters: an escaped quote at every place
    // of names and strings around a block's edges, in documents starting at
    // every character of a block.
    for (int len = 0; len <= 20; ++len) {
        for (int at = 0; at <= len; ++at) {  // where the escape stands; at == len: none
            std::string raw, want;
            for (int k = 0; k < len; ++k) {
                // The source text gains two characters and the decoded text one. With len 3 and at
                // 1, raw is a\"bc and want is a"bc.
                if (k == at) raw += "\\\"", want += '"';
                raw += char('a' + k), want += char('a' + k);
            }
            const std::u16string doc = u16("{\"" + raw + "\":\"" + raw + "\"}");
            // Nine starts shift the document by 0 to 8 units of two bytes, that is by up to 16
            // bytes.
            for (std::size_t start = 0; start < 9; ++start) {
                // The filler stands in front of the pointer handed to the parser and is never part
                // of the document; it only moves the address at which the text begins.
                std::u16string buffer(start, u'x');
                buffer += doc;
                Node n(wjson_parse(buffer.c_str() + start));
                ASSERT_TRUE(n) << raw << " at " << start;
                wjson_node* member = wjson_at(n.get(), 0);
                EXPECT_EQ(name(member), want) << raw;
                EXPECT_EQ(str(member), want) << raw;
                EXPECT_EQ(write(n.get()), utf8(doc));
            }
        }
    }
}

TEST(WJsonText, LongNumberKeepsItsDigits) {
    Node n = parse("[123456789012345678901234567890]");
    wjson_node* v = wjson_at(n.get(), 0);
    EXPECT_EQ(str(v), "123456789012345678901234567890");
    EXPECT_DOUBLE_EQ(wjson_as_float(v), 1.2345678901234568e29);
    // The value is far beyond the range of int, and the conversion answers with INT_MIN instead of
    // a wrapped number.
    EXPECT_EQ(wjson_as_int(v), INT_MIN);
}

TEST(WJsonText, CompactWriteOfUntouchedDocumentIsThePreparedText) {
    Node n = parse("/* head */\n{ \"a\" : [ 1 , 2 ] , // note\n \"b\\/\" : \"x\\u00e9\\\"y\" ,\n"
                   " \"c\" : { \"d\" : \"e f\" } }  ");
    ASSERT_TRUE(n);
    // The comment ahead of the root is kept with the root and does not show up in the compact text
    // below.
    EXPECT_EQ(takeUtf8(wjson_comment(n.get())), " head ");
    // As long as the root is unread, the compact writer copies the prepared text, in which the
    // inner comment still stands between two # marks in front of the member it belongs to.
    EXPECT_EQ(write(n.get()), R"({"a":[1,2],# note#"b\/":"x\u00e9\"y","c":{"d":"e f"}})");
    // Reading the root splits it; unread members are still written as read.
    EXPECT_EQ(wjson_size(n.get()), 3u);
    EXPECT_EQ(write(n.get()), R"({"a":[1,2],"b\/":"x\u00e9\"y","c":{"d":"e f"}})");
    wjson_node* b = wjson_at(n.get(), 1);
    EXPECT_EQ(name(b), "b/");
    EXPECT_EQ(takeUtf8(wjson_comment(b)), " note");
    EXPECT_EQ(str(b), u8"x\u00e9\"y");
    EXPECT_EQ(write(n.get()), R"({"a":[1,2],"b\/":"x\u00E9\"y","c":{"d":"e f"}})");
}

TEST(WJsonText, CommentsDoNotSplitContainers) {
    // The comments hold commas, a colon and an open brace, all of which would change the split if
    // they were taken for structure. Each comment goes to the element after it: the one following
    // "1," belongs to element 1, the value 2.
    Node n = parse("[1, // a, b: {c\n 2, /* x,\n y */ 3]");
    ASSERT_TRUE(n);
    EXPECT_EQ(write(wjson_read_all(n.get())), "[1,2,3]");
    EXPECT_EQ(takeUtf8(wjson_comment(wjson_at(n.get(), 1))), " a, b: {c");
    EXPECT_EQ(takeUtf8(wjson_comment(wjson_at(n.get(), 2))), " x,\n y ");
    // Two comments in a row before the same node are joined with a line break.
    Node two = parse("#one\n#two\n[1]");
    EXPECT_EQ(takeUtf8(wjson_comment(two.get())), "one\ntwo");
}

TEST(WJsonText, EscapesWrittenForInterfaceStrings) {
    Node o(wjson_new(WJSON_OBJECT));
    // A string set through the interface is escaped down to plain ASCII, slashes included. U+1F600
    // lies beyond 16 bits and is written as two units: 0xF600 remains after taking off 0x10000,
    // its upper ten bits give D83D and its lower ten DE00.
    wjson_push_back(o.get(), wjson_new_string(u"k/\"", u"a/b\nc\"d\u00e9\t\b\f\r\\\u0001\u007f\U0001F600"));
    EXPECT_EQ(write(o.get()), R"({"k\/\"":"a\/b\nc\"d\u00E9\t\b\f\r\\\u0001\u007F\uD83D\uDE00"})");
    // A string read without any backslash is written back exactly as read.
    Node r = parse(u8R"(["a/b é"])");
    EXPECT_EQ(str(wjson_at(r.get(), 0)), u8"a/b é");
    EXPECT_EQ(write(r.get()), u8R"(["a/b é"])");
    EXPECT_EQ(writeFormatted(r.get()), u8"[\n\t\"a/b é\"\n]");
}

TEST(WJsonText, Unescaping) {
    struct Row {
        std::u16string raw;  // between the quotes
        std::u16string value;
    };
    const Row rows[] = {
        {u"\\\"\\\\\\/\\b\\f\\n\\r\\t\\v", u"\"\\/\b\f\n\r\t\v"},
        {u"\\x41\\101\\q", u"AAq"},
        {u"\\u00e9\\u00C9", u"\u00e9\u00c9"},
        {u"\\uD83D\\uDE00", u"\xD83D\xDE00"},
        {u"\\uD83Dx", u"\xD83Dx"},
        {u"\\uD83D\\u0041", u"A"},      // the high unit without its pair is dropped
        {u"\\uD83D\\uD83D\\uDE00", u"\xD83D\xDE00"},
        {u"\\uDE00", u"\xDE00"},
        {u"ab\\u12", u"ab12"},           // too short: the escape gives nothing, the rest stays
        {u"ab\\u1", u"ab1"},
        {u"\\uZZZZ", u"uZZZZ"},
        {u"\\xZ1", u"xZ1"},
        {u"\\x4", u"x4"},
        {u"\\08", u"08"},
        {u"\\0", u"0"},
        {u"end\\", u"end"},
    };
    for (const Row& r : rows) {
        std::u16string text = u"[\"" + r.raw + u"\"]";
        Node n(wjson_parse(text.c_str()));
        ASSERT_TRUE(n) << utf8(r.raw);
        // The comparison is made on UTF-16 units, because the expected values include lone
        // surrogates, which have no valid UTF-8 form.
        EXPECT_EQ(take(wjson_as_string(wjson_at(n.get(), 0))), r.value) << utf8(r.raw);
    }
    Node pair(wjson_parse(u"[\"\\uD83D\\uDE00\"]"));
    wjson_read_all(pair.get());
    EXPECT_EQ(write(pair.get()), R"(["\uD83D\uDE00"])");
}

TEST(WJsonText, NumberTextOfInterfaceValues) {
    struct FloatRow {
        double value;
        const char* text;
    };
    // The text is rounded to at most six decimals, without trailing zeros and without an exponent
    // even for 1e20. Magnitudes below 0.00001 become "0": 0.0000099 does, although rounding to six
    // decimals would give 0.00001. The literal ending in 993 is already rounded to 992 by the
    // language before the library sees it. Infinity has no JSON form and gives "null".
    const FloatRow floats[] = {
        {2.5, "2.5"},
        {3.0000001, "3"},
        {0.1234567, "0.123457"},
        {-0.5, "-0.5"},
        {0.000004, "0"},
        {-0.000004, "0"},
        {1e10, "10000000000"},
        {1e20, "100000000000000000000"},
        {-1e20, "-100000000000000000000"},
        {-3.25, "-3.25"},
        {0.0000099, "0"},
        {0.00001, "0.00001"},
        {9007199254740993.0, "9007199254740992"},
        {INFINITY, "null"},
    };
    for (const FloatRow& r : floats) {
        Node n(wjson_new_float(nullptr, r.value));
        EXPECT_EQ(str(n.get()), std::string(r.text)) << r.value;
        // Rounding affects the text alone; the node still returns the double it was given,
        // infinity included.
        EXPECT_DOUBLE_EQ(wjson_as_float(n.get()), r.value);
    }
    struct IntRow {
        int value;
        const char* text;
    };
    const IntRow ints[] = {{0, "0"}, {-7, "-7"}, {INT_MIN, "-2147483648"}, {INT_MAX, "2147483647"}};
    for (const IntRow& r : ints) {
        Node n(wjson_new_int(nullptr, r.value));
        EXPECT_EQ(str(n.get()), r.text);
    }
}

TEST(WJsonText, NumbersIgnoreTheProcessLocale) {
    // Runs in the ordinary and in the decimal-comma test entry alike.
    Node n = parse(R"(["2.5",2.5,"1,5"])");
    EXPECT_DOUBLE_EQ(wjson_as_float(wjson_at(n.get(), 0)), 2.5);
    EXPECT_DOUBLE_EQ(wjson_as_float(wjson_at(n.get(), 1)), 2.5);
    // A comma is never a decimal sign here. Reading "1,5" stops at it and yields 1, even under a
    // locale that writes one and a half that way.
    EXPECT_DOUBLE_EQ(wjson_as_float(wjson_at(n.get(), 2)), 1.0);
    // Setting a value replaces the text kept from reading, so the write below also checks that the
    // new text has a point; the strings beside it stay as they were.
    wjson_set_float(wjson_at(n.get(), 1), 0.75);
    EXPECT_EQ(write(n.get()), R"(["2.5",0.75,"1,5"])");
}

TEST(WJsonText, IndentedForm) {
    Node n = parse(R"({"a":[1,true],"b":{}})");
    // Each level adds one tab and a colon gets a space on both sides, while an empty container
    // stays closed on one line.
    EXPECT_EQ(writeFormatted(n.get()), "{\n\t\"a\" : [\n\t\t1,\n\t\ttrue\n\t],\n\t\"b\" : {}\n}");
    EXPECT_EQ(write(n.get()), R"({"a":[1,true],"b":{}})");

    Node c(wjson_new(WJSON_ARRAY));
    wjson_node* one = wjson_new_int(nullptr, 1);
    wjson_set_comment(one, u"single");
    wjson_push_back(c.get(), one);
    wjson_node* two = wjson_new_int(nullptr, 2);
    // A comment with a line break takes the block form, its lines one tab deeper than the marks,
    // and \r\n counts as a single break. A comment of one line is written after two slashes.
    // Either kind is preceded by a line holding nothing but the indentation.
    wjson_set_comment(two, u"first\r\nsecond");
    wjson_push_back(c.get(), two);
    EXPECT_EQ(writeFormatted(c.get()),
              "[\n\t\n\t//single\n\t1,\n\t\n\t/*\n\t\tfirst\n\t\tsecond\n\t*/\n\t2\n]");
    EXPECT_EQ(write(c.get()), "[1,2]");  // comments only in the indented form
}

TEST(WJsonText, WritingNonContainersGivesEmptyText) {
    Node s(wjson_new_string(nullptr, u"x"));
    EXPECT_EQ(write(s.get()), "");
    EXPECT_EQ(writeFormatted(s.get()), "");
    EXPECT_EQ(write(nullptr), "");
    Node bad = parse("[1:2]");
    // The compact write has to come first. The indented writer reads the array, finds the colon
    // and turns the root into null, after which the original text could not be copied.
    EXPECT_EQ(write(bad.get()), "[1:2]");  // compact copies the unread text
    EXPECT_EQ(writeFormatted(bad.get()), "");
}

TEST(WJsonText, DeepNestingIsCutAtTheDepthLimit) {
    // The depth is far beyond the limit, so a reader, writer or clone that followed every level by
    // recursion would risk running out of stack.
    const int depth = 100000;
    std::string text = std::string(depth, '[') + std::string(depth, ']');
    Node n = parse(text);
    ASSERT_TRUE(n);
    wjson_read_all(n.get());
    std::string out = write(n.get());
    // 128 arrays survive, 127 from the first string and one from "[null]"; whatever lay deeper is
    // replaced by that single null.
    EXPECT_EQ(out, std::string(127, '[') + "[null]" + std::string(127, ']'));
    EXPECT_FALSE(writeFormatted(n.get()).empty());
    // Cloning and comparing walk the tree as well, so both are run on the deepest one that reading
    // leaves.
    Node copy(wjson_clone(n.get()));
    EXPECT_TRUE(wjson_equal(copy.get(), n.get()));
}
