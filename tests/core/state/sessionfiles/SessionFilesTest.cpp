// The saved-session files in a temporary home and the user settings read from
// a real encrypted settings database.
#include <gtest/gtest.h>

#include <QFile>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/MivuVersion.h"
#include "core/state/Core.h"
#include "core/state/CoreEvents.h"
#include "core/session/LoginEvents.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProtect.h"
#include "core/state/SessionFile.h"
#include "support/EngineState.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "support/FakeFrontEnd.h"

namespace {

QString homeFile(const char* name) { return MivuMisc::instance()->getHomeDir() + QLatin1Char('/') + name; }

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Runs first: the device id is only made by CreateImei.
TEST(SessionFiles, WithoutDeviceIdNothingIsSavedButSwitchingOffStillDeletes) {
    MIVU_IN_OWN_PROCESS(); // no device id yet
    statetest::home();
    // The test means something only while the id is empty; an id made earlier in the process would
    // let the session be saved.
    ASSERT_TRUE(MivuProtect::instance()->getImei().isEmpty());
    Core* core = Core::instance();
    core->setSession(QStringLiteral("a.77.c.first"));
    // With the file removed first, finding it later could only mean that setSaveSession(true)
    // wrote it.
    QFile::remove(homeFile("lastSession"));
    core->setSaveSession(true);
    EXPECT_FALSE(QFile::exists(homeFile("lastSession")));

    // Leftover files of an earlier run go away even without a device id.
    for (const char* name : {"lastSession", "device"}) {
        QFile f(homeFile(name));
        // The file object closes at the end of each round, so both files are complete on disk
        // before saving is switched off.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    core->setSaveSession(false);
    EXPECT_FALSE(QFile::exists(homeFile("lastSession")));
    EXPECT_FALSE(QFile::exists(homeFile("device")));
    EXPECT_FALSE(core->getSaveSession());
}

TEST(SessionFiles, SavedSessionDecodesBackAndSwitchingOffDeletesBoth) {
    statetest::home();
    // The id has to exist before the first save, because the session is encoded with it.
    MivuProtect::instance()->CreateImei();
    const QString device = MivuProtect::instance()->getImei();
    ASSERT_FALSE(device.isEmpty());
    Core* core = Core::instance();
    // A short session and one far beyond the old 1024-byte buffers.
    for (const QString& session : {QStringLiteral("a.123.c.9f8e7d6c5b4a"), QString(3000, QLatin1Char('s'))}) {
        // The second round saves over the file of the first, so a long text must fully replace a
        // short one.
        core->setSession(session);
        core->setSaveSession(true);
        const QByteArray content = readAll(homeFile("lastSession"));
        // The file is a single line of text that starts with "$$". The decode below takes it
        // whole, prefix included, and needs the same device id and key that were used for saving.
        ASSERT_TRUE(content.startsWith("$$"));
        EXPECT_FALSE(content.contains('\n'));
        EXPECT_EQ(MivuSessionFile::decode(QString::fromLatin1(content), device, MivuSessionFile::settingsKey()),
                  session);
        EXPECT_EQ(readAll(homeFile("version")), QByteArray::number(Mivu::MivuVersion::getClientVersion()));
        EXPECT_TRUE(QFile::exists(homeFile("device")));
        EXPECT_TRUE(core->getSaveSession());
    }
    // The device file read back with the saved session gives the same id.
    MivuProtect::instance()->CreateImei();
    EXPECT_EQ(MivuProtect::instance()->getImei(), device);

    // Removed first so that its presence afterwards shows that switching off writes the version
    // file anew, while the other two are deleted.
    QFile::remove(homeFile("version"));
    core->setSaveSession(false);
    EXPECT_TRUE(QFile::exists(homeFile("version")));
    EXPECT_FALSE(QFile::exists(homeFile("lastSession")));
    EXPECT_FALSE(QFile::exists(homeFile("device")));
}

TEST(SessionFiles, DecodeRefusesOtherDeviceOrKey) {
    const QString key = MivuSessionFile::settingsKey();
    const QString e = MivuSessionFile::encode(QStringLiteral("a.1.c.x"), QStringLiteral("device-one"), key);
    EXPECT_EQ(MivuSessionFile::decode(e, QStringLiteral("device-one"), key), QStringLiteral("a.1.c.x"));
    // Checks only that the session text does not come out. Whether decode gives an empty or a
    // garbled text for another device is left open.
    EXPECT_NE(MivuSessionFile::decode(e, QStringLiteral("other-device"), key), QStringLiteral("a.1.c.x"));
    // An empty device id gives an empty result instead of a text encoded without a device, in line
    // with the first test, where nothing is saved.
    EXPECT_TRUE(MivuSessionFile::encode(QStringLiteral("a"), QString(), key).isEmpty());
}

namespace {

struct Settings : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        // The order matters: drain() first fetches what is still queued, then clear() drops it.
        // The other way round, old events would be counted as the test's own.
        fe.drain();
        fe.clear();
    }
    void TearDown() override { mivu::DbUtils::instance()->Destroy(); }
    // A missing row and a row with an empty text can both give an empty string, so callers that
    // care about the difference pass `present`. The stored type is read but not returned.
    static QString row(const char* key, bool* present = nullptr) {
        int type = -1;
        QString text;
        const bool p = mivu::DbUtils::instance()->GetSetting(QString::fromLatin1(key), type, text);
        if (present)
            *present = p;
        return text;
    }
    // The update serves a key that already has a row and the insert one that has none, so a test
    // need not know what was stored before.
    static void put(const char* key, const char* type, const QString& value) {
        mivu::DbUtils::instance()->UpdateSetting(key, value);
        mivu::DbUtils::instance()->InsertNewSetting(key, type, value);
    }
    mivutest::FakeFrontEnd fe;
};

} // namespace

// A new user: defaults written (not "audio"), first-table values applied,
// the three events of the first table, none of show_gif / show_gif_icon.
TEST_F(Settings, NewUserGetsDefaultsAndEvents) {
    MIVU_IN_OWN_PROCESS(); // a user without a settings row
    Core* core = Core::instance();
    core->getSetting();
    bool present = false;
    row("audio", &present);
    EXPECT_FALSE(present);
    const struct { const char* key; const char* value; } defaults[] = {
        {"actionId", "0"},      {"actionIdOther", "0"}, {"actionIdControl", "0"}, {"sound", "1"},
        {"popup", "1"},         {"capture", "0"},       {"start", "1"},           {"sugg_sticker", "1"},
        {"remLogin", "0"},      {"on_top", "0"},        {"remdata", "0"},         {"sticker_order", "test"},
        {"run_time", "2"},      {"shortcut_screenshot", "Ctrl, Alt, S"}, {"status_select", "0"},
        {"pos_sticker", "0"},   {"right_panel", "2"},   {"show_status", "1"},     {"notification", "1"},
        {"adjust_volume", "1"}, {"show_gif", "0"},      {"show_gif_icon", "1"}};
    for (const auto& d : defaults)
        EXPECT_EQ(row(d.key, &present), QString::fromLatin1(d.value)) << d.key;
    // Only the end is compared, because the start of the path depends on the home folder of the
    // run.
    EXPECT_TRUE(row("folder_download").endsWith(QStringLiteral("/Mivu Received Files")));
    row("shared_photo", &present);
    EXPECT_TRUE(present);

    EXPECT_TRUE(core->getStickerOrder().isEmpty()) << "\"test\" only from the next sign-in on";
    // True only after the sign-in that wrote the defaults; the second getSetting() below turns it
    // to false.
    EXPECT_TRUE(MivuSetting::instance()->isSelectFolder());
    EXPECT_TRUE(MivuMisc::instance()->isNeedShowTip());
    EXPECT_TRUE(core->isStart());

    fe.drain();
    // The size is asserted before first() is called, since first() on an empty list is undefined.
    // The three payloads agree with the defaults above: capture "0", sugg_sticker "1", on_top "0".
    ASSERT_EQ(fe.eventsWith(ViewEvent::Capture).size(), 1);
    EXPECT_EQ(fe.eventsWith(ViewEvent::Capture).first().payloadAs<int_event_st>()->value, 0);
    ASSERT_EQ(fe.eventsWith(ViewEvent::StickerSuggestHint).size(), 1);
    EXPECT_TRUE(fe.eventsWith(ViewEvent::StickerSuggestHint).first().payloadAs<bool_event_st>()->value);
    ASSERT_EQ(fe.eventsWith(ViewEvent::OnTop).size(), 1);
    EXPECT_FALSE(fe.eventsWith(ViewEvent::OnTop).first().payloadAs<bool_event_st>()->value);
    // The rows show_gif and show_gif_icon were written just now, but a value that has only been
    // written as a default is not announced.
    EXPECT_TRUE(fe.eventsWith(ViewEvent::ShowGif).isEmpty());
    EXPECT_TRUE(fe.eventsWith(ViewEvent::ShowGifIcon).isEmpty());

    // The second sign-in reads what the first wrote.
    core->getSetting();
    EXPECT_EQ(core->getStickerOrder(), QStringLiteral("test"));
    EXPECT_FALSE(MivuSetting::instance()->isSelectFolder());
    fe.drain();
    // None had arrived after the first sign-in, so this one event comes from the second, which
    // found the stored row.
    EXPECT_EQ(fe.eventsWith(ViewEvent::ShowGif).size(), 1);
    EXPECT_EQ(fe.eventsWith(ViewEvent::ShowGifIcon).size(), 1);
}

// Stored texts: empty parts are dropped before the fields are counted; a
// call position of one part sets nothing.
TEST_F(Settings, StoredTextsAreSplitDroppingEmptyParts) {
    MivuSetting* s = MivuSetting::instance();
    // A known position set beforehand, so that an ignored pos_call shows as 11, 22 still being
    // there.
    s->setPosDialogCall(11, 22);
    // Splits into "Mic" and "Speaker". The second part is taken as the input volume, where it is
    // no number and gives 0. Nothing is left for the output, so its device is empty and its volume
    // 50. If the empty part were kept, "Speaker" would be the third field instead.
    put("audio", "string", QStringLiteral("Mic,,Speaker"));
    // The part after the semicolon is empty and dropped, which leaves "5" alone: an x without a y.
    put("pos_call", "string", QStringLiteral("5;"));
    put("actionIdControl", "int", QStringLiteral("99"));
    Core::instance()->getSetting();
    EXPECT_EQ(s->getAudioInputDevice(), QStringLiteral("Mic"));
    EXPECT_EQ(s->getInputVolume(), 0);
    EXPECT_EQ(s->getAudioOutputDevice(), QString());
    EXPECT_EQ(s->getOutputVolume(), 50);
    EXPECT_EQ(Core::instance()->getLastActionIdControl(), 99);
    int x = 0, y = 0;
    s->getPosDialogCall(x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(11, 22));
}
