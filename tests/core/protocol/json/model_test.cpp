// The document model: building, reading, sharing, children and conversions.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WJsonTestUtil.h"
#include "core/protocol/json/WJsonBody.h"

using namespace wjtest;

namespace {

// Reaches past the public calls into the body to count the handles sharing it; a count above 1
// means a change has to go to a private body first.
unsigned refsOf(wjson_node* n) { return n->body->refs; }

std::vector<std::string> names(wjson_node* container) {
    std::vector<std::string> out;
    for (wjson_position p = wjson_begin(container); p != wjson_end(container); ++p) out.push_back(name(*p));
    return out;
}

} // namespace

TEST(WJsonModel, BuildingPatternWritesMembersInOrder) {
    Node root(wjson_new(WJSON_OBJECT));
    for (auto [k, v] : {std::pair{u"toid", u"42"}, {u"msg", u"hi"}, {u"type", u"0"}})
        ASSERT_EQ(wjson_push_back(root.get(), wjson_new_string(k, v)) != nullptr, true);
    wjson_push_back(root.get(), wjson_new_int(u"n", -3));
    wjson_push_back(root.get(), wjson_new_float(u"f", 2.5));
    // An int other than 0 or 1 is accepted too: 7 is written as true.
    wjson_push_back(root.get(), wjson_new_bool(u"b", 7));
    // Pushing hands the child to the container, so neither the leaves nor members are deleted
    // here; root releases the whole tree. A name given to an array element is left out of the
    // written text.
    wjson_node* members = wjson_new(WJSON_ARRAY);
    wjson_push_back(members, wjson_new_string(nullptr, u"1"));
    wjson_push_back(members, wjson_new_string(u"ignored in arrays", u"2"));
    wjson_set_name(members, u"members");
    wjson_push_back(root.get(), members);
    EXPECT_EQ(write(root.get()),
              R"({"toid":"42","msg":"hi","type":"0","n":-3,"f":2.5,"b":true,"members":["1","2"]})");
    EXPECT_EQ(writeFormatted(root.get()),
              "{\n\t\"toid\" : \"42\",\n\t\"msg\" : \"hi\",\n\t\"type\" : \"0\",\n\t\"n\" : -3,\n\t\"f\" : 2.5,\n"
              "\t\"b\" : true,\n\t\"members\" : [\n\t\t\"1\",\n\t\t\"2\"\n\t]\n}");
}

TEST(WJsonModel, ReadingPatternWalksChildrenInOrder) {
    Node root = parse(R"({"error_code":0,"error_message":"ok","data":{"uid":"1234567890123456789",)"
                      R"("ok":true,"list":[1,2,3]},"dup":1,"dup":2})");
    ASSERT_TRUE(root);
    std::vector<std::string> seen;
    for (wjson_position p = wjson_begin(root.get()); p != wjson_end(root.get()); ++p) {
        wjson_node* child = *p;
        // The numbers in the expected texts are the types: 1 is a string, 2 a number and 5 an
        // object.
        seen.push_back(name(child) + "=" + std::to_string(wjson_type(child)));
        if (wjson_type(child) == WJSON_OBJECT) {
            int members = 0;
            for (wjson_position q = wjson_begin(child); q != wjson_end(child); ++q) ++members;
            EXPECT_EQ(members, 3);
            EXPECT_TRUE(wjson_as_bool(wjson_get(child, u"ok")));
            // A 64-bit id keeps every digit as text; as a 32-bit integer it does not fit.
            EXPECT_EQ(str(wjson_get(child, u"uid")), "1234567890123456789");
            EXPECT_EQ(wjson_size(wjson_get(child, u"list")), 3u);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"error_code=2", "error_message=1", "data=5", "dup=2", "dup=2"}));
    // Both members named dup stay in the document, and a lookup by name gives the first.
    EXPECT_EQ(wjson_as_int(wjson_get(root.get(), u"dup")), 1);
}

TEST(WJsonModel, SixtyFourBitIdsReadAsStringKeepEveryDigit) {
    // The number's text is kept, which lets wjson_as_string return digits a double would round
    // away: 9223372036854775807 would become 9223372036854775808. As an int it is out of range and
    // gives INT_MIN.
    Node root = parse(R"({"id":9223372036854775807,"neg":-1234567890123456789})");
    EXPECT_EQ(str(wjson_get(root.get(), u"id")), "9223372036854775807");
    EXPECT_EQ(str(wjson_get(root.get(), u"neg")), "-1234567890123456789");
    EXPECT_EQ(wjson_as_int(wjson_get(root.get(), u"id")), INT_MIN);
}

TEST(WJsonModel, CopyOnWriteIsolatesHandlesSharingABody) {
    Node a = parse(R"({"x":"old","inner":{"y":1}})");
    Node b(wjson_copy(a.get()));
    EXPECT_EQ(a->body, b->body);
    EXPECT_EQ(refsOf(a.get()), 2u);

    // Both writes go through b, one of them two levels down, so the private copying has to reach
    // each level on the way and not just the root.
    wjson_set_string(wjson_get(b.get(), u"x"), u"new");
    wjson_set_int(wjson_get(wjson_get(b.get(), u"inner"), u"y"), 2);
    EXPECT_EQ(write(a.get()), R"({"x":"old","inner":{"y":1}})");
    EXPECT_EQ(write(b.get()), R"({"x":"new","inner":{"y":2}})");
    EXPECT_EQ(refsOf(a.get()), 1u);
    EXPECT_EQ(refsOf(b.get()), 1u);

    Node s(wjson_new_string(u"k", u"v"));
    Node t(wjson_copy(s.get()));
    wjson_set_string(t.get(), u"w");
    EXPECT_EQ(str(s.get()), "v");
    EXPECT_EQ(str(t.get()), "w");

    // Reading never copies: a shared unread body is read in place for both.
    Node c(wjson_copy(a.get()));
    EXPECT_EQ(wjson_size(c.get()), 2u);
    EXPECT_EQ(a->body, c->body);
}

TEST(WJsonModel, CloneIsPrivateAndDeep) {
    Node a = parse(R"([{"k":1}])");
    Node c(wjson_clone(a.get()));
    // Unlike a copy, a clone has its own body at once, before any change is made.
    EXPECT_NE(a->body, c->body);
    wjson_set_int(wjson_get(wjson_at(c.get(), 0), u"k"), 5);
    EXPECT_EQ(write(a.get()), "[{\"k\":1}]");
    EXPECT_EQ(write(c.get()), "[{\"k\":5}]");
    EXPECT_EQ(wjson_copy(nullptr), nullptr);
    EXPECT_EQ(wjson_clone(nullptr), nullptr);
}

TEST(WJsonModel, PushBackOnlyIntoContainers) {
    Node s(wjson_new_string(u"s", u"text"));
    Node child(wjson_new_int(u"i", 1));
    // A refused push leaves ownership where it was, so child stays with its Node and can be
    // offered again below.
    EXPECT_EQ(wjson_push_back(s.get(), child.get()), nullptr);  // the caller keeps the child
    EXPECT_EQ(str(s.get()), "text");
    EXPECT_EQ(wjson_push_back(nullptr, child.get()), nullptr);

    Node arr(wjson_new(WJSON_ARRAY));
    EXPECT_EQ(wjson_push_back(arr.get(), nullptr), nullptr);
    EXPECT_EQ(wjson_push_back(arr.get(), arr.get()), nullptr);  // never into itself
    EXPECT_EQ(wjson_push_back(arr.get(), child.get()), child.get());
    // The array owns the child from here on; without the release, the Node would delete it a
    // second time.
    child.release();
    // A copy of the container itself is pushed into a private copy, not into itself.
    EXPECT_NE(wjson_push_back(arr.get(), wjson_copy(arr.get())), nullptr);
    // The pushed copy still shows the array as it was before the push, [1], and not its later
    // state.
    EXPECT_EQ(write(arr.get()), "[1,[1]]");
}

TEST(WJsonModel, ChildrenListGrowsFromEightByDoubling) {
    Node arr(wjson_new(WJSON_ARRAY));
    std::vector<unsigned> capacities;
    // Seventeen pushes pass two borders: the first gives 8 places, the ninth (index 8) goes to 16
    // and the seventeenth to 32.
    for (int i = 0; i < 17; ++i) {
        wjson_push_back(arr.get(), wjson_new_int(nullptr, i));
        capacities.push_back(arr->body->children->capacity);
    }
    EXPECT_EQ(capacities.front(), 8u);
    EXPECT_EQ(capacities[8], 16u);
    EXPECT_EQ(capacities.back(), 32u);
    // Reserving gives exactly the size asked for, without rounding up to the next doubling, and
    // the 17 children survive the change.
    wjson_reserve(arr.get(), 100);
    EXPECT_EQ(arr->body->children->capacity, 100u);
    EXPECT_EQ(wjson_size(arr.get()), 17u);
    EXPECT_EQ(wjson_as_int(wjson_at(arr.get(), 16)), 16);
}

TEST(WJsonModel, LookupsByNameAndIndex) {
    // The positions are id 0, ID 1, id 2, Émile 3 and x 4; the repeated names show that lookups
    // stop at the first match.
    Node o = parse(u8R"({"id":1,"ID":2,"id":3,"Émile":4,"x":5})");
    EXPECT_EQ(wjson_as_int(wjson_get(o.get(), u"id")), 1);
    EXPECT_EQ(wjson_as_int(wjson_get(o.get(), u"ID")), 2);
    EXPECT_EQ(wjson_as_int(wjson_get_ignore_case(o.get(), u"Id")), 1);
    EXPECT_EQ(wjson_get_ignore_case(o.get(), u"\u00e9mile"), nullptr);  // only ASCII letters fold
    EXPECT_NE(wjson_get_ignore_case(o.get(), u"\u00c9MILE"), nullptr);
    EXPECT_EQ(wjson_get(o.get(), u"missing"), nullptr);
    EXPECT_EQ(wjson_get(o.get(), nullptr), nullptr);
    // A missing name gives the end position, while a null name below gives null, so callers have
    // to tell the two apart.
    EXPECT_EQ(wjson_find(o.get(), u"missing"), wjson_end(o.get()));
    EXPECT_EQ(wjson_find(o.get(), u"x"), wjson_begin(o.get()) + 4);
    EXPECT_EQ(wjson_find_ignore_case(o.get(), u"iD"), wjson_begin(o.get()));
    EXPECT_EQ(wjson_find(o.get(), nullptr), nullptr);

    EXPECT_EQ(wjson_at(o.get(), 5), nullptr);
    EXPECT_EQ(wjson_remove_at(o.get(), 5), nullptr);
    // Removal hands the child to the caller, who must delete it, hence the Node. With ID gone, the
    // search for ID ignoring case then meets the first id, whose value is 1.
    Node removed(wjson_remove_at(o.get(), 1));
    EXPECT_EQ(wjson_as_int(removed.get()), 2);
    Node byName(wjson_remove_by_name_ignore_case(o.get(), u"ID"));
    EXPECT_EQ(wjson_as_int(byName.get()), 1);
    Node exact(wjson_remove_by_name(o.get(), u"x"));
    EXPECT_EQ(wjson_as_int(exact.get()), 5);
    EXPECT_EQ(wjson_remove_by_name(o.get(), u"x"), nullptr);
    EXPECT_EQ(write(o.get()), u8R"({"id":3,"Émile":4})");

    Node number(wjson_new_int(u"n", 1));
    EXPECT_EQ(wjson_get(number.get(), u"n"), nullptr);
    EXPECT_EQ(wjson_at(number.get(), 0), nullptr);
}

TEST(WJsonModel, PositionsOfLeavesAndEmptyContainers) {
    Node number(wjson_new_int(u"n", 1));
    // A leaf has null for both positions, so the usual loop from begin to end runs zero times. An
    // empty container gives a non-null position that equals its end.
    EXPECT_EQ(wjson_begin(number.get()), nullptr);
    EXPECT_EQ(wjson_end(number.get()), nullptr);
    EXPECT_EQ(wjson_begin(nullptr), nullptr);
    Node empty(wjson_new(WJSON_OBJECT));
    EXPECT_NE(wjson_begin(empty.get()), nullptr);
    EXPECT_EQ(wjson_begin(empty.get()), wjson_end(empty.get()));
    EXPECT_TRUE(wjson_is_empty(empty.get()));
    EXPECT_TRUE(wjson_is_empty(number.get()));
    EXPECT_EQ(wjson_size(nullptr), 0u);
}

TEST(WJsonModel, InsertAndEraseByPosition) {
    Node a = parse("[0,1,2,3]");
    wjson_position b = wjson_begin(a.get());
    // Before the first child nothing happens and the child stays with the caller.
    Node kept(wjson_new_int(nullptr, 9));
    // kept still belongs to its Node after this refused insert, which returns the beginning.
    EXPECT_EQ(wjson_insert(a.get(), b - 1, kept.get()), wjson_begin(a.get()));
    wjson_position p = wjson_insert(a.get(), wjson_begin(a.get()) + 1, wjson_new_int(nullptr, 7));
    EXPECT_EQ(p, wjson_begin(a.get()) + 1);
    // A position beyond the end is taken as the end, so 8 is appended and found at the last place.
    p = wjson_insert(a.get(), wjson_end(a.get()) + 3, wjson_new_int(nullptr, 8));
    EXPECT_EQ(p, wjson_end(a.get()) - 1);
    EXPECT_EQ(write(a.get()), "[0,7,1,2,3,8]");

    // Erasing gives the position of the child that moved up: 7 goes and 1 takes its place. A
    // position outside the children erases nothing and gives the end or the beginning.
    p = wjson_erase(a.get(), wjson_begin(a.get()) + 1);
    EXPECT_EQ(wjson_as_int(*p), 1);
    EXPECT_EQ(wjson_erase(a.get(), wjson_end(a.get())), wjson_end(a.get()));
    EXPECT_EQ(wjson_erase(a.get(), wjson_begin(a.get()) - 1), wjson_begin(a.get()));
    p = wjson_erase(a.get(), wjson_end(a.get()) - 1);
    EXPECT_EQ(p, wjson_end(a.get()));
    EXPECT_EQ(write(a.get()), "[0,1,2,3]");

    // The inserts and erases above may have moved the list, so the position is fetched again.
    b = wjson_begin(a.get());
    // Empty, reversed and out-of-bounds ranges erase nothing: a partly valid range such as b + 1
    // to b + 9 is refused whole rather than cut to fit.
    EXPECT_EQ(wjson_erase_range(a.get(), b + 1, b + 1), b + 1);
    EXPECT_EQ(wjson_erase_range(a.get(), b + 2, b + 1), b + 2);
    EXPECT_EQ(wjson_erase_range(a.get(), b + 1, b + 9), wjson_end(a.get()));
    EXPECT_EQ(wjson_erase_range(a.get(), b - 1, b + 2), wjson_begin(a.get()));
    EXPECT_EQ(write(a.get()), "[0,1,2,3]");
    // The range leaves out its end, so the children 1 and 2 go and the result points at 3.
    p = wjson_erase_range(a.get(), b + 1, b + 3);
    EXPECT_EQ(wjson_as_int(*p), 3);
    p = wjson_erase_range(a.get(), wjson_begin(a.get()), wjson_end(a.get()));
    EXPECT_EQ(p, wjson_end(a.get()));
    EXPECT_EQ(wjson_size(a.get()), 0u);

    Node leaf(wjson_new_int(nullptr, 1));
    EXPECT_EQ(wjson_insert(leaf.get(), nullptr, kept.get()), nullptr);
    EXPECT_EQ(wjson_erase(leaf.get(), nullptr), nullptr);
}

TEST(WJsonModel, InsertRangeSharesBodies) {
    Node src = parse(R"([{"a":1},{"b":2},{"c":3}])");
    Node dst = parse("[0,9]");
    wjson_position first = wjson_begin(src.get());
    // The range excludes its end, so a and b are inserted but not c. The source keeps its own
    // handles and the target gets new ones on the same bodies, hence the count of 2 below.
    wjson_position p = wjson_insert_range(dst.get(), wjson_begin(dst.get()) + 1, first, first + 2);
    EXPECT_EQ(p, wjson_begin(dst.get()) + 1);
    EXPECT_EQ(write(dst.get()), R"([0,{"a":1},{"b":2},9])");
    EXPECT_EQ(wjson_at(dst.get(), 1)->body, wjson_at(src.get(), 0)->body);
    EXPECT_EQ(refsOf(wjson_at(src.get(), 0)), 2u);
    // Changing the shared child through one container leaves the other alone.
    wjson_set_int(wjson_get(wjson_at(dst.get(), 1), u"a"), 5);
    EXPECT_EQ(write(src.get()), R"([{"a":1},{"b":2},{"c":3}])");
    EXPECT_EQ(write(dst.get()), R"([0,{"a":5},{"b":2},9])");

    first = wjson_begin(src.get());
    EXPECT_EQ(wjson_insert_range(dst.get(), wjson_end(dst.get()) + 1, first, first + 1), wjson_end(dst.get()));
    EXPECT_EQ(wjson_insert_range(dst.get(), wjson_begin(dst.get()) - 1, first, first + 1), wjson_begin(dst.get()));
    Node empty(wjson_new(WJSON_ARRAY));  // an empty range into a list without an array yet
    EXPECT_EQ(wjson_insert_range(empty.get(), wjson_begin(empty.get()), first, first), wjson_begin(empty.get()));
    EXPECT_EQ(wjson_size(empty.get()), 0u);
    // A range of the container itself.
    p = wjson_insert_range(src.get(), wjson_end(src.get()), first, first + 3);
    // The range lies in the very list that grows, so its three children have to be taken up
    // correctly while room is made: 3 and 3 make 6.
    EXPECT_EQ(wjson_size(src.get()), 6u);
    EXPECT_EQ(write(src.get()), R"([{"a":1},{"b":2},{"c":3},{"a":1},{"b":2},{"c":3}])");
}

TEST(WJsonModel, ValueReaders) {
    Node d = parse(R"(["12.9","-12.9","letters",12.9,-12.9,3000000000,-2147483648,true,false,null,[1],{},)"
                   R"(0.000001,-0.00001,0.00001,"1",1e400,"nan"," 7","+-3"])");
    struct Row {
        unsigned index;
        int asInt;
        double asFloat;
        bool asBool;
    };
    // Strings are false as a bool even when they hold "1", and tiny numbers count as zero:
    // 0.000001 is false, 0.00001 true. An int out of range gives INT_MIN, so 3000000000 and
    // -2147483648 read alike. 1e400 exceeds a double and becomes infinity. Index 17 is left out
    // because not-a-number equals nothing, itself included.
    const Row rows[] = {
        {0, 12, 12.9, false},          {1, -12, -12.9, false},      {2, 0, 0, false},
        {3, 12, 12.9, true},           {4, -12, -12.9, true},       {5, INT_MIN, 3e9, true},
        {6, INT_MIN, -2147483648.0, true}, {7, 1, 1, true},         {8, 0, 0, false},
        {9, 0, 0, false},              {10, 0, 0, false},           {11, 0, 0, false},
        {12, 0, 0.000001, false},      {13, 0, -0.00001, true},     {14, 0, 0.00001, true},
        {15, 1, 1, false},             {16, INT_MIN, HUGE_VAL, true}, {18, 7, 7, false},
        {19, 0, 0, false},
    };
    for (const Row& r : rows) {
        wjson_node* n = wjson_at(d.get(), r.index);
        EXPECT_EQ(wjson_as_int(n), r.asInt) << r.index;
        EXPECT_DOUBLE_EQ(wjson_as_float(n), r.asFloat) << r.index;
        EXPECT_EQ(wjson_as_bool(n), r.asBool) << r.index;
    }
    EXPECT_EQ(wjson_as_int(wjson_at(d.get(), 17)), INT_MIN);  // a string reading as not-a-number
    EXPECT_EQ(wjson_as_int(nullptr), 0);
    EXPECT_EQ(wjson_as_float(nullptr), 0);
    EXPECT_FALSE(wjson_as_bool(nullptr));
    EXPECT_EQ(str(nullptr), "");
    EXPECT_EQ(str(wjson_at(d.get(), 10)), "");
    EXPECT_EQ(str(wjson_at(d.get(), 9)), "null");
    EXPECT_EQ(str(wjson_at(d.get(), 7)), "true");
}

TEST(WJsonModel, Equality) {
    struct Row {
        const char* a;
        const char* b;
        bool equal;
    };
    // Numbers are compared with a tolerance that lies somewhere between 0.000001 and 0.0001.
    // Member order and the case of names matter, while an escape equals the character it stands
    // for, and n is read as null.
    const Row rows[] = {
        {"[1]", "[1.000001]", true},
        {"[1]", "[1.0001]", false},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
        {R"({"a":1})", R"({"A":1})", false},
        {R"({"a":"x"})", R"({"a":"\u0078"})", true},
        {"[null,true]", "[n,true]", true},
        {"[true]", "[false]", false},
        {"[1,2]", "[1]", false},
        {"[[1]]", "[{}]", false},
    };
    for (const Row& r : rows) {
        Node a = parse(r.a), b = parse(r.b);
        EXPECT_EQ(wjson_equal(a.get(), b.get()), r.equal) << r.a << " vs " << r.b;
    }
    Node a = parse("[1]");
    EXPECT_TRUE(wjson_equal(a.get(), a.get()));
    EXPECT_FALSE(wjson_equal(a.get(), nullptr));
}

TEST(WJsonModel, ArrayAndObjectViews) {
    Node o = parse(R"({"a":1,"b":{"c":2}})");
    // The view drops the names while o keeps its own, as checked below, so the names must not be
    // removed from children that o still uses.
    Node arr(wjson_as_array(o.get()));
    EXPECT_EQ(write(arr.get()), R"([1,{"c":2}])");
    EXPECT_EQ(names(arr.get()), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(names(o.get()), (std::vector<std::string>{"a", "b"}));
    Node same(wjson_as_object(o.get()));
    EXPECT_EQ(same->body, o->body);
    Node obj(wjson_as_object(arr.get()));
    EXPECT_EQ(wjson_type(obj.get()), WJSON_OBJECT);
    EXPECT_EQ(write(obj.get()), R"({"":1,"":{"c":2}})");
    Node leaf(wjson_new_int(u"n", 3));
    Node emptyArr(wjson_as_array(leaf.get()));
    EXPECT_EQ(write(emptyArr.get()), "[]");
    EXPECT_EQ(wjson_as_array(nullptr), nullptr);
}

TEST(WJsonModel, ChangeType) {
    struct Row {
        const char* doc;
        unsigned char to;
        const char* written;
    };
    // Turning 12.50 into a string keeps its text, zero included; turning an object into an array
    // keeps the children without their names. The 9 is no known type and leaves the node as it is.
    const Row rows[] = {
        {R"({"v":"12.5"})", WJSON_NUMBER, R"({"v":12.5})"},
        {R"({"v":12.50})", WJSON_STRING, R"({"v":"12.50"})"},
        {R"({"v":0})", WJSON_BOOL, R"({"v":false})"},
        {R"({"v":true})", WJSON_NULL, R"({"v":null})"},
        {R"({"v":{"a":1}})", WJSON_ARRAY, R"({"v":[1]})"},
        {R"({"v":[1]})", WJSON_OBJECT, R"({"v":{"":1}})"},
        {R"({"v":"s"})", WJSON_ARRAY, R"({"v":[]})"},  // the member keeps its name
        {R"({"v":"s"})", 9, R"({"v":"s"})"},
        {R"({"v":"s"})", WJSON_STRING, R"({"v":"s"})"},
    };
    for (const Row& r : rows) {
        Node d = parse(r.doc);
        // The change is made on the handle inside d, so writing d must pick it up rather than
        // repeat the text it was parsed from.
        wjson_change_type(wjson_get(d.get(), u"v"), r.to);
        EXPECT_EQ(write(d.get()), r.written) << r.doc << " to " << int(r.to);
    }
}

TEST(WJsonModel, SettersReplaceValueAndKeepName) {
    Node d = parse(R"({"k":{"deep":[1,2]}})");
    wjson_node* k = wjson_get(d.get(), u"k");
    wjson_set_float(k, 0.1234567);
    // 0.1234567 is written rounded to 0.123457. The handle k stays valid for the setters below
    // although its first value, an object with children, has been replaced.
    EXPECT_EQ(write(d.get()), R"({"k":0.123457})");
    wjson_set_bool(k, 0);
    wjson_set_comment(k, u"note");
    EXPECT_EQ(takeUtf8(wjson_comment(k)), "note");
    EXPECT_EQ(write(d.get()), R"({"k":false})");
    wjson_set_null(k);
    wjson_set_name(k, u"renamed");
    EXPECT_EQ(write(d.get()), R"({"renamed":null})");
    EXPECT_EQ(wjson_set_null(nullptr), nullptr);
    EXPECT_EQ(wjson_set_string(nullptr, u"x"), nullptr);
    EXPECT_EQ(name(nullptr), "");
    EXPECT_EQ(takeUtf8(wjson_comment(nullptr)), "");

    Node e = parse("[1,2]");
    Node shared(wjson_copy(e.get()));
    // The body is shared at this point, so e must leave it before clearing, or shared would be
    // emptied too.
    wjson_clear_children(e.get());
    EXPECT_EQ(write(e.get()), "[]");
    EXPECT_EQ(write(shared.get()), "[1,2]");
    wjson_clear_children(e.get());  // already empty: stays as it is
    EXPECT_EQ(write(e.get()), "[]");
}

TEST(WJsonModel, WholeHandleOperations) {
    Node a(wjson_new_string(nullptr, u"a"));
    Node b(wjson_new_string(nullptr, u"b"));
    Node b2(wjson_copy(b.get()));
    wjson_merge(a.get(), b.get());  // a had fewer references: it joins b
    EXPECT_EQ(a->body, b->body);
    EXPECT_EQ(refsOf(b.get()), 3u);
    EXPECT_EQ(str(a.get()), "b");

    Node c(wjson_new_string(nullptr, u"c"));
    Node d(wjson_new_string(nullptr, u"d"));
    wjson_merge(c.get(), d.get());  // equal counts: the second takes the first's body
    EXPECT_EQ(str(d.get()), "c");

    Node e(wjson_new_string(nullptr, u"e"));
    // Swapping exchanges the bodies of these two handles; d, which shared c's body, is not
    // involved.
    wjson_swap(e.get(), c.get());
    EXPECT_EQ(str(e.get()), "c");
    EXPECT_EQ(str(c.get()), "e");
    wjson_assign(c.get(), a.get());
    EXPECT_EQ(str(c.get()), "b");
    EXPECT_EQ(refsOf(a.get()), 4u);
    wjson_assign(c.get(), nullptr);
    wjson_swap(nullptr, c.get());
    wjson_merge(c.get(), nullptr);
    EXPECT_EQ(str(c.get()), "b");
}

TEST(WJsonModel, NewOfLeafTypesWritesTheirDefault) {
    Node arr(wjson_new(WJSON_ARRAY));
    for (unsigned char t : {WJSON_NULL, WJSON_STRING, WJSON_NUMBER, WJSON_BOOL}) wjson_push_back(arr.get(), wjson_new(t));
    EXPECT_EQ(write(arr.get()), R"([null,"",0,false])");
    EXPECT_EQ(wjson_new(6), nullptr);
}

TEST(WJsonModel, NoOperationLetsADocumentContainItself) {
    // Each row tries to put the root (or an ancestor) somewhere below itself.
    // Accepted, the document would contain itself and every later walk (writing,
    // copying, releasing) would run without end.
    struct Row {
        const char* what;
        // A plain function pointer, so the attempts capture nothing and work from root alone.
        // Those that offer a copy of the root directly must delete it on refusal, since it then
        // still belongs to them.
        bool (*attempt)(wjson_node* root);  // true when the library took the change
    };
    const Row rows[] = {
        {"push the root into a grandchild",
         [](wjson_node* root) {
             wjson_node* target = wjson_at(wjson_get(root, u"a"), 0);
             wjson_node* copy = wjson_copy(root);  // taken after the descendant: no copy on write between
             if (wjson_push_back(target, copy)) return true;
             wjson_delete(copy);
             return false;
         }},
        {"insert the root into a child",
         [](wjson_node* root) {
             wjson_node* inner = wjson_get(root, u"a");
             wjson_node* copy = wjson_copy(root);
             wjson_position p = wjson_insert(inner, wjson_end(inner), copy);
             // inner has one child, so an accepted copy would sit at index 1 and not at the
             // beginning. A refusal may give back another position, whose child must not be
             // mistaken for the copy.
             if (p != wjson_begin(inner) && p && *p == copy) return true;
             wjson_delete(copy);
             return false;
         }},
        {"insert a range holding the root into a grandchild",
         [](wjson_node* root) {
             wjson_node* target = wjson_at(wjson_get(root, u"a"), 0);
             // Here the root arrives as one child of a range. The inserted handle would share the
             // root's body and close the circle all the same. A changed size tells that it was
             // taken.
             Node holder(wjson_new(WJSON_ARRAY));
             wjson_push_back(holder.get(), wjson_copy(root));
             unsigned before = wjson_size(target);
             wjson_insert_range(target, wjson_end(target), wjson_begin(holder.get()), wjson_end(holder.get()));
             return wjson_size(target) != before;
         }},
        {"give a child the root's body",
         [](wjson_node* root) {
             wjson_node* inner = wjson_get(root, u"a");
             wjson_assign(inner, root);
             return inner->body == root->body;
         }},
        {"merge a child with its shared root",
         [](wjson_node* root) {
             wjson_node* inner = wjson_get(root, u"a");
             // A merge keeps the body with more handles: the root's has 2 and inner's has 1, so
             // without a refusal inner would take the root's body.
             Node extra(wjson_copy(root));  // the root's body has more references: the child would join it
             wjson_merge(inner, root);
             return inner->body == root->body;
         }},
        {"swap the root with its child",
         [](wjson_node* root) {
             wjson_node* inner = wjson_get(root, u"a");
             wjson_body* before = root->body;
             wjson_swap(root, inner);
             return root->body != before;
         }},
    };
    for (const Row& r : rows) {
        Node root = parse(R"({"a":[{"b":1}],"c":2})");
        wjson_read_all(root.get());
        bool taken = r.attempt(root.get());
        EXPECT_FALSE(taken) << r.what;
        if (taken) continue;  // writing a document that contains itself would not end
        EXPECT_EQ(write(root.get()), R"({"a":[{"b":1}],"c":2})") << r.what;
    }
    // Sharing a body between unrelated places stays allowed.
    Node a = parse(R"({"x":[1]})");
    Node b(wjson_new(WJSON_ARRAY));
    EXPECT_NE(wjson_push_back(b.get(), wjson_copy(wjson_get(a.get(), u"x"))), nullptr);
    // x's body is by now also held inside b, so pushing b into it directly would close a circle. x
    // has to get a private body first, and the innermost [1] keeps the old state.
    EXPECT_NE(wjson_push_back(wjson_get(a.get(), u"x"), wjson_copy(b.get())), nullptr);
    EXPECT_EQ(write(a.get()), R"({"x":[1,[[1]]]})");
}

// Every body read from a text holds that text. Releasing a document gives
// back the hold of every body that goes, at every level (also below a part
// taken in from another document, on that document's text), while a body
// still held elsewhere keeps its own.
TEST(WJsonModel, ReleasedBodiesGiveBackTheirHoldOnTheText) {
    auto holds = [](wjson_node* n) { return n->body->source.get()->refs.load(); };
    Node a = parse(R"({"x":{"y":{"z":[1,{"w":"v"}]}},"k":2})");
    Node b = parse(R"({"p":{"q":{"r":[true,"s"]}}})");
    // The counts below include bodies at each level, so both texts must be read to the bottom
    // first.
    wjson_read_all(a.get());
    wjson_read_all(b.get());
    ASSERT_EQ(holds(a.get()), 8u);  // the root, x, k, y, z, 1, {w}, w
    ASSERT_EQ(holds(b.get()), 6u);  // the root, p, q, r, true, "s"

    wjson_node* x = wjson_get(a.get(), u"x");
    Node keptY(wjson_copy(wjson_get(x, u"y")));  // y and what is below it outlive a
    // The part taken out belongs to the test until it is pushed into x. Resetting b then releases
    // just b's root, which takes the count on its text from 6 to 5.
    wjson_node* p = wjson_remove_by_name(b.get(), u"p");
    Node keptR(wjson_copy(wjson_get(wjson_get(p, u"q"), u"r")));  // r and its elements outlive b
    b.reset();
    ASSERT_EQ(wjson_push_back(x, p), p);  // b's part now goes with a

    // Of a's text the root, x and k go, 8 - 3 = 5. Of b's text the root went earlier and p and q
    // go now, 6 - 3 = 3. The pointers x and p must not be used from here on.
    a.reset();
    EXPECT_EQ(holds(keptY.get()), 5u);  // y, z, 1, {w}, w
    EXPECT_EQ(holds(keptR.get()), 3u);  // r, true, "s"
    EXPECT_EQ(write(keptY.get()), R"({"z":[1,{"w":"v"}]})");
    EXPECT_EQ(write(keptR.get()), R"([true,"s"])");
}

TEST(WJsonModel, DocumentsMoveBetweenThreads) {
    // Records are cut from per-thread blocks; a document made on one thread is
    // read and released on another, also after its maker has ended.
    constexpr int kDocuments = 64;
    std::vector<wjson_node*> made(kDocuments, nullptr);
    std::thread maker([&made] {
        for (int i = 0; i < kDocuments; ++i) {
            made[std::size_t(i)] = wjson_parse(u"{\"id\":\"x\",\"list\":[1,2,3],\"inner\":{\"k\":true}}");
            // Reading to the bottom here makes the records come from the maker's thread and not
            // from the one that reads them later.
            wjson_read_all(made[std::size_t(i)]);
        }
    });
    // Joining makes the handles in made visible to this thread and ensures that the maker has
    // ended before they are read.
    maker.join();
    std::vector<wjson_node*> kept;
    for (wjson_node* d : made) {
        EXPECT_EQ(write(d), R"({"id":"x","list":[1,2,3],"inner":{"k":true}})");
        // The list is taken out before its document is deleted on this thread, and is then
        // released on a third one.
        kept.push_back(wjson_remove_by_name(d, u"list"));  // outlives its document
        wjson_delete(d);
    }
    std::thread releaser([&kept] {
        for (wjson_node* n : kept) {
            EXPECT_EQ(wjson_size(n), 3u);
            wjson_delete(n);
        }
    });
    releaser.join();
}

// Short texts may reuse the block wjson_free released last. Every length
// around that block's size, released either way (wjson_free or free, as some
// callers do), must read back whole; under AddressSanitizer a text placed in
// a block too small for it fails here.
TEST(WJsonModel, ReturnedTextsOfEveryShortLengthReleasedEitherWay) {
    for (int round = 0; round < 2; ++round) {
        // With the NUL, these lengths take 2 to 34 bytes, on both sides of the 24 bytes up to
        // which a kept block is reused.
        for (std::size_t len = 0; len <= 16; ++len) {
            const std::u16string name(len, u'n'), value(len, u'v');
            wjson_node* n = wjson_new_string(name.c_str(), value.c_str());
            char16_t* a = wjson_name(n);
            char16_t* b = wjson_as_string(n);
            EXPECT_EQ(std::u16string(a), name) << len;
            EXPECT_EQ(std::u16string(b), value) << len;
            wjson_free(a);
            if (round == 0) wjson_free(b);
            else std::free(b);
            wjson_delete(n);
        }
    }
}

// A released block is kept for the next short text returned: a decoded block
// of one to three bytes must hold that text too (the sanitizer build reports
// any write past a block that is too small).
TEST(WJsonModel, ShortDecodedBlocksReleasedThenATextReturned) {
    const std::u16string longestShort = u"0123456789a";  // with its NUL, the most a kept block is used for
    for (const char16_t* encoded : {u"QQ==", u"QUI=", u"QUJD"}) {
        unsigned length = 0;
        unsigned char* bytes = wjson_base64_decode(encoded, &length);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytes[0], 'A');
        // This release makes the block available for the text returned below, which needs 11 units
        // and a NUL, 24 bytes, though the decoder delivered at most 3. The decoder must therefore
        // allocate more than the bytes it reports.
        wjson_free(bytes);
        wjson_node* n = wjson_new_string(nullptr, longestShort.c_str());
        char16_t* t = wjson_as_string(n);
        EXPECT_EQ(std::u16string(t), longestShort) << length;
        wjson_free(t);
        wjson_delete(n);
    }
}
