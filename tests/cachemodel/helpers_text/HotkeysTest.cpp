/*
 * Checks the translation of key names into Qt key codes or Windows virtual-key codes, and of Qt
 * codes back into names. The boolean argument of convertStrToInt picks the code set, true for Qt.
 * Names match without regard to case but otherwise exactly, and an unknown name gives -1, an
 * unknown code an empty string.
 */
#include "cachemodel/Utils.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

TEST(Hotkeys, NamesToCodes) {
    // "=" and "+" have different Qt codes but share the virtual key 0xBB, so only a Qt code leads
    // back to one name.
    struct Case {
        const char* name;
        int qt, vk;
    } cases[] = {
        {"s", 0x53, 0x53},          {"S", 0x53, 0x53},           {"PgUp", 0x01000016, 0x21},
        {"pgup", 0x01000016, 0x21}, {"-", 0x2D, 0xBD},           {"'", 0x27, 0xDE},
        {"=", 0x3D, 0xBB},          {"+", 0x2B, 0xBB},           {"caps lock", 0x01000024, 0x14},
        {"CAPS LOCK", 0x01000024, 0x14}, {"F12", 0x0100003B, 0x7B}, {"f1", 0x01000030, 0x70},
        {"\\", 0x5C, 0xDC},         {"7", 0x37, 0x37},           {"bksp", 0x01000003, 0x08},
        {"", -1, -1},               {"Enter", -1, -1},           {"CapsLock", -1, -1},
        {"Ctrl", -1, -1},           {"F13", -1, -1},             {" A", -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::convertStrToInt(c.name, true), c.qt) << c.name;
        EXPECT_EQ(Utils::convertStrToInt(c.name, false), c.vk) << c.name;
    }
    EXPECT_EQ(Utils::detectKeyToString(0x01000030), "F1");
    EXPECT_EQ(Utils::detectKeyToString(0x70), "");  // a virtual-key code
    // 0x27 is read as the Qt code of the apostrophe, although as a virtual key it is the right
    // arrow.
    EXPECT_EQ(Utils::detectKeyToString(0x27), "'");
    EXPECT_EQ(Utils::detectKeyToString(0x01000099), "");
}

TEST(Hotkeys, EveryNameRoundTrips) {
    QStringList names = {"`", "BkSp", "[",  "]",     "\\", ";",    ",",     ".",    "/",   "+",
                         "*", "'",    "-",  "=",     "Caps Lock", "Num Lock", "Scroll Lock", "Space",
                         "Up", "Down", "Left", "Right", "Ins", "Home", "PgDn", "Del", "End", "PgUp"};
    for (int i = 1; i <= 12; ++i)
        names << QString("F%1").arg(i);
    for (char c = '0'; c <= '9'; ++c)
        names << QString(QChar(c));
    for (char c = 'A'; c <= 'Z'; ++c)
        names << QString(QChar(c));
    // 28 listed names, 12 function keys, 10 digits and 26 letters.
    ASSERT_EQ(names.size(), 76);

    QSet<int> qtCodes;
    for (const QString& name : names) {
        const int code = Utils::convertStrToInt(name, true);
        ASSERT_NE(code, -1) << name.toStdString();
        qtCodes.insert(code);
        EXPECT_EQ(Utils::detectKeyToString(code), name);
        EXPECT_EQ(Utils::convertStrToInt(name.toLower(), true), code) << name.toStdString();
        // Virtual keys are only checked to exist, since they are not unique.
        EXPECT_NE(Utils::convertStrToInt(name, false), -1) << name.toStdString();
    }
    // Any two names sharing a Qt code would make the set smaller.
    EXPECT_EQ(qtCodes.size(), 76);
}

}  // namespace
