/*
 * Checks the settings object through its setters and getters: hotkey and window position text,
 * password rules, defaults, copies, and use from two threads, then the black list and the version
 * constants. The MivuSetting tests work on local objects, so they leave the shared instance alone.
 * Where a parser is checked by table, each row gets a new object. The password test keeps one
 * object instead, because it checks what a second set of rules leaves behind.
 */
#include "cachemodel/MivuSetting.h"
#include "cachemodel/MivuVersion.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace {

struct HotkeyCase {
    const char* text;
    bool ctrl, shift, alt;
    const char* key;
    const char* hotkey;
};

TEST(MivuSetting, ScreenshotHotkeyParsing) {
    // The last part is the key and the parts before it are modifiers, in either case: in "Ctrl,
    // Alt" the key is "Alt". Without a known modifier before the key, the whole hotkey falls back
    // to Ctrl+Alt+S, which is why "Win, Q" loses its Q. The text is rebuilt in the order Ctrl,
    // Shift, Alt, whatever the input order.
    const HotkeyCase cases[] = {
        {"ctrl, shift, K", true, true, false, "K", "Ctrl+Shift+K"},
        {"K", true, false, true, "S", "Ctrl+Alt+S"},
        {"", true, false, true, "S", "Ctrl+Alt+S"},
        {"Shift, F5", false, true, false, "F5", "Shift+F5"},
        {"Ctrl, Alt", true, false, false, "Alt", "Ctrl+Alt"},
        {"Ctrl+Alt+S", true, false, true, "S", "Ctrl+Alt+S"}, // no ", " separator: one part
        {"Alt, Ctrl, Shift, X", true, true, true, "X", "Ctrl+Alt+Shift+X"},
        {"Win, Q", true, false, true, "S", "Ctrl+Alt+S"},     // unknown modifier ignored
        {"Alt, , Z", false, false, true, "Z", "Alt+Z"},       // empty parts dropped
    };
    for (const HotkeyCase& c : cases) {
        SCOPED_TRACE(c.text);
        MivuSetting s;
        s.setKeyScreenShot("Shift, P"); // a previous value must not leak through
        s.setKeyScreenShot(c.text);
        EXPECT_EQ(s.isKeyCtrl(), c.ctrl);
        EXPECT_EQ(s.isKeyShift(), c.shift);
        EXPECT_EQ(s.isKeyAlt(), c.alt);
        EXPECT_EQ(s.getKeyScreenShot(), QString(c.key));
        EXPECT_EQ(s.getStringKeyScreenShot(), QString(c.hotkey));
    }
}

TEST(MivuSetting, WindowPositionFromText) {
    struct Case {
        const char* text;
        _window_pos expected;
    };
    const _window_pos initial{0, 0, 960, 600, 0, 0};
    // Six numbers separated by "@". With only five, none is taken and the initial position stays.
    // An empty or unreadable part becomes 0, and a seventh part is ignored.
    const Case cases[] = {
        {"10@20@800@600@1@0", {10, 20, 800, 600, 1, 0}},
        {"10@20@800@600@1", initial},
        {"10@@800@600@1@0", {10, 0, 800, 600, 1, 0}},
        {"-5@x@800@600@1@2@99", {-5, 0, 800, 600, 1, 2}},
        {"", initial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MivuSetting s;
        s.initPosWindow(c.text);
        _window_pos p = s.getPosWindow();
        EXPECT_EQ((std::array<int, 6>{p.x, p.y, p.width, p.height, p.value5, p.value6}),
                  (std::array<int, 6>{c.expected.x, c.expected.y, c.expected.width, c.expected.height,
                                      c.expected.value5, c.expected.value6}));
    }
}

TEST(MivuSetting, PasswordRules) {
    MivuSetting s;
    EXPECT_EQ(s.IsViolentPasswordRule("anything"), QString()); // no rules
    // Each pattern is mapped to the message shown when the password does not match it. The first
    // broken rule decides.
    s.SetPasswordRules({{"[0-9]", "needs a digit"}, {".{8,}", "too short"}});
    struct Case {
        const char* password;
        const char* message;
    };
    const Case cases[] = {
        {"abcdefgh", "needs a digit"},
        {"abc1", "too short"},
        {"abcdefg1", ""},
        {"abc", "too short"}, // breaks both: the rule whose pattern sorts first
    };
    // ".{8,}" < "[0-9]" in the map's key order, so the length rule is tried first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(s.IsViolentPasswordRule(c.password), QString(c.message));
    }

    s.SetPasswordRules({});
    EXPECT_EQ(s.IsViolentPasswordRule("abcdefgh"), QString("needs a digit")) << "an empty map keeps the rules";

    // A pattern that does not compile is skipped instead of rejecting every password.
    s.SetPasswordRules({{"([a-z", "broken"}, {"[A-Z]", "needs a capital"}});
    // "(" sorts before "[", so the broken pattern is met first and the next rule still decides.
    // "Abc" is short and has no digit; that it passes shows that the earlier rules are gone.
    EXPECT_EQ(s.IsViolentPasswordRule("Abc"), QString());
    EXPECT_EQ(s.IsViolentPasswordRule("abc"), QString("needs a capital"));
}

TEST(MivuSetting, DefaultsAndPairedFields) {
    MivuSetting s;
    EXPECT_TRUE(s.isSoundAlert());
    EXPECT_FALSE(s.isRemember());
    EXPECT_EQ(s.getMaxShareFile(), 9);
    EXPECT_EQ(s.getInputVolume(), -1);
    EXPECT_EQ(s.getLanguage(), 1066);
    // QString tells null from empty: the phone number starts null, the input device starts as an
    // empty but non-null text.
    EXPECT_TRUE(s.getNumPhone().isNull());
    EXPECT_FALSE(s.getAudioInputDevice().isNull());
    EXPECT_TRUE(s.getAudioInputDevice().isEmpty());
    // Both start at 0, so that a -1 afterwards must have come from the call.
    int x = 0, y = 0;
    s.getPosDialogCall(x, y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);

    for (int language : {1066, 1033, 0, 1031}) {
        s.setLanguage(language);
        EXPECT_EQ(s.getLanguageString(), QString(language == 1033 ? "EN" : "VI")) << language;
    }

    // One setter changes both flags, which are opposites of each other.
    s.setSelectFolder(false);
    EXPECT_TRUE(s.isDefaultFolder());
    EXPECT_FALSE(s.isSelectFolder());

    // Fills number, code and ISO together but leaves the country null.
    s.setCountryCode("0912", "84", "VN");
    EXPECT_EQ(s.getNumPhone(), QString("0912"));
    EXPECT_EQ(s.getCode(), QString("84"));
    EXPECT_EQ(s.getISO(), QString("VN"));
    EXPECT_TRUE(s.getCountry().isNull());

    // The list has five entries even before anything is stored, so reading by index works from the
    // start.
    EXPECT_EQ(s.getInfoLoginRemember().size(), 5);
    s.setInfoLoginRemember("a", "b", "c", "d", "e");
    EXPECT_EQ(s.getInfoLoginRemember(), QStringList({"a", "b", "c", "d", "e"}));
}

TEST(MivuSetting, CopyIsIndependent) {
    MivuSetting a;
    a.setProxy("proxy.local");
    a.setLanguage(1033);
    a.SetPasswordRules({{"x", "needs x"}});
    MivuSetting b(a);
    MivuSetting c;
    c = a;
    // Changed only after both copies exist; a copy sharing the original's data would show "other"
    // here.
    a.setProxy("other");
    a.setLanguage(1066);
    for (const MivuSetting* copy : {&b, &c}) {
        EXPECT_EQ(copy->getProxy(), QString("proxy.local"));
        EXPECT_EQ(copy->getLanguage(), 1033);
        EXPECT_EQ(copy->IsViolentPasswordRule("y"), QString("needs x"));
    }
}

// Readers on one thread while another replaces texts and rules (meaningful under the thread sanitizer).
TEST(MivuSetting, ConcurrentReadersSeeWholeValues) {
    MivuSetting s;
    std::thread writer([&s] {
        for (int i = 0; i < 2000; ++i) {
            s.setProxy(QString("host-%1").arg(i));
            s.setKeyScreenShot(i % 2 ? "Ctrl, Shift, K" : "Alt, Q");
            s.SetPasswordRules({{QString("[%1]").arg(i % 10), "digit"}});
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Null is allowed because the reader may come before the first write.
        EXPECT_TRUE(s.getProxy().isNull() || s.getProxy().startsWith("host-"));
        const QString hotkey = s.getStringKeyScreenShot();
        // The default or one of the two written hotkeys. A mix such as "Ctrl+Shift+Q" would mean
        // that flags and key came from different writes.
        EXPECT_TRUE(hotkey == "Ctrl+Alt+S" || hotkey == "Ctrl+Shift+K" || hotkey == "Alt+Q") << qPrintable(hotkey);
        // The answer depends on timing and is not checked; the call is there to overlap with the
        // replacement of the rules.
        s.IsViolentPasswordRule("5");
    }
    // Must come before s goes out of scope: the writer uses it by reference, and destroying a
    // thread that was not joined ends the program.
    writer.join();
}

TEST(MivuBlackList, HoldsTheTextAsGiven) {
    MivuBlackList list;
    EXPECT_TRUE(list.getBlackList().isNull());
    list.setBlackList(".bat,.exe");
    // Taken before the original is emptied, so the copy has to keep its own text.
    MivuBlackList copy(list);
    list.setBlackList("");
    EXPECT_EQ(copy.getBlackList(), QString(".bat,.exe"));
    EXPECT_EQ(MivuBlackList::instance(), MivuBlackList::instance());
}

// Fixed values, to be updated here whenever the constants change. The crash version is a separate
// constant with a different last number.
TEST(MivuVersion, Constants) {
    EXPECT_EQ(Mivu::MivuVersion::getAboutVersion(), QString("2.6.0"));
    EXPECT_TRUE(Mivu::MivuVersion::getBetaVersion().isEmpty());
    EXPECT_EQ(Mivu::MivuVersion::getClientType(), 20);
    EXPECT_EQ(Mivu::MivuVersion::getClientVersion(), 60);
    // Wrapped in std::wstring to compare the characters; comparing raw pointers would compare
    // addresses.
    EXPECT_EQ(std::wstring(Mivu::MivuVersion::getCrashVersion()), std::wstring(L"2.6.4"));
}

} // namespace
