#include "UtilsTextAccess.h"

#include <gtest/gtest.h>

namespace {

TEST(TextPositions, RelativeAndAbsolute) {
    struct Rel {
        QString text, name;
        QList<int> taken;
        int pos;
    } rel[] = {
        {"Anh anh", "anh", {0}, 4},
        {"Anh anh", "anh", {0, 4}, -1},
        {"Anh anh", "ANH", {}, 0},
        {QString::fromUtf8("Đức"), "duc", {}, 0},
        {QString::fromUtf8("Lê Đức"), QString::fromUtf8("đứ"), {1}, 3},
        {"abc", "x", {0}, -1},
    };
    for (const Rel& r : rel)
        EXPECT_EQ(UtilsTextAccess::GetPositionRelative(r.text, r.name, r.taken), r.pos) << r.text.toStdString();

    struct Abs {
        const char *text, *name;
        int pos;
        bool at;
    } abs[] = {
        {"Hello", "LL", 2, true}, {"Hello", "LL", 4, false}, {"Hello", "", 0, false},
        {"Hello", "he", 0, true}, {"Hello", "o", -1, false}, {"Hello", "lo!", 3, false},
    };
    for (const Abs& a : abs)
        EXPECT_EQ(UtilsTextAccess::isPositionAbsolute(a.text, a.name, a.pos), a.at) << a.name << a.pos;
}

TEST(TextPositions, ConvertPositionString) {
    struct Case {
        QString text, key, tail;
        int index, count;
        int pos;
    } cases[] = {
        // First match of the key's character: the tail (without its first character) from there.
        {"xx Binh", "b", "binh", 0, 1, 4},
        {QString::fromUtf8("xx Bình"), "b", QString::fromUtf8("BÌNH"), 0, 0, 4},
        {"xx Binh", "b", "bzz", 0, 1, -1},
        // A "<" seven characters before a ">" is stepped over with its tag.
        {"<bbbbbb>b", "b", "b", 0, 1, 8},
        // With a count of two, the last match whose fifth character back matches the key's previous one.
        {"a1234b a1234b", "ab", "", 1, 2, 12},
        {"a1234b", "xb", "", 1, 2, -1},
        {"", "b", "b", 0, 1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UtilsTextAccess::convertPositionString(c.text, c.key, c.tail, c.index, c.count), c.pos)
            << c.text.toStdString();
}

}  // namespace
