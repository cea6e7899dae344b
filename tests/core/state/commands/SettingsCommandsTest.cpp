// The settings commands on real files: each code's stored row, the value
// applied at once and the events, in a temporary home with user 42's
// encrypted databases.
#include <gtest/gtest.h>

#include <QFile>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/MvAvatarGroupDefault.h"
#include "core/commands/CommandPayloads.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuSettings.h"
#include "core/protocol/MvProtocol.h"
#include "core/commands/SettingsCommandPayloads.h"
#include "core/state/WorkerQueues.h"
#include "core/commands/SettingsCommands.h"
#include "core/contacts/UpdateInfoTasks.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "support/CommandBench.h"
#include "cachemodel/EventPayloads.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

// Each test gets freshly opened user databases and the two services replaced by recorders, so a
// test sees a start-up shortcut or a local-notice start as a change in these fields instead of in
// the system. The command bench is built with the fixture, before SetUp registers the services.
struct SettingsCommands : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        SettingsCommandServices s;
        s.startupShortcut = [this](bool on) { shortcuts.push_back(on); };
        s.startLocalNotices = [this] { ++noticeStarts; };
        setSettingsCommandServices(s);
    }
    void TearDown() override {
        // The registered lambdas hold this fixture's address, so they must be replaced before the
        // fixture is destroyed; a later command would otherwise call into a dead object.
        setSettingsCommandServices({});
        // Events taken from the bench belong to the caller. Whatever a test left undrained is
        // deleted here.
        qDeleteAll(bench.drainView());
        mivu::DbUtils::instance()->Destroy();
    }
    static QString row(const QString& key, int* type = nullptr) {
        int t = -1;
        QString text;
        if (!mivu::DbUtils::instance()->GetSetting(key, t, text))
            return QStringLiteral("<none>");
        if (type)
            *type = t;
        return text;
    }
    static void put(const QString& key, const QString& value) { mivu::DbUtils::instance()->UpdateSetting(key, value); }

    commandstest::FamilyBench bench{&installSettingsCommands};
    std::vector<bool> shortcuts;
    int noticeStarts = 0;
};

// A valid record of a kind that no command expects. It reaches the branch where a payload is
// present but its type is wrong, which a null payload can't do.
struct Other : base_event_st {};

using Payload = std::function<base_event_st*()>;
// These helpers return factories and not records, because a case table is built once while every
// run must be handed a new heap object. The tests don't delete what they pass to run.
Payload flag(bool v) { return [v] { return new bool_cmd_st(v); }; }
Payload number(int v) { return [v] { return new int_cmd_st(v); }; }
Payload text(const char* v) { return [v] { return new text_cmd_st(QString::fromUtf8(v)); }; }

// Runs the commands from one table: seed the row, run the command, then compare the stored text
// and, where given, the stored type and the live value.
TEST_F(SettingsCommands, EachCodeStoresItsKeyAndAppliesItsValue) {
    Core* core = Core::instance();
    MivuSetting* setting = MivuSetting::instance();
    struct Case {
        int code;
        Payload payload;
        const char* key;
        const char* stored;
        int type; // 0: written with its "int" type; -1: not looked at
        // Null where the table checks only the stored row; the loop tests it before calling.
        std::function<bool()> applied;
    };
    // Flags are stored as "1" or "0" and numbers as decimal text, so number(-3) must give "-3".
    // SetPopup appears twice to see the live value go both ways. Note that SetRememberData with
    // true makes isDeleteDataWhenLogout true.
    const Case cases[] = {
        {Command::SetStickerCategoryOrder, text("3,1,2"), "sticker_order", "3,1,2", -1, nullptr},
        {Command::SetPopup, flag(true), "popup", "1", 0, [core] { return core->isPopUp(); }},
        {Command::SetPopup, flag(false), "popup", "0", 0, [core] { return !core->isPopUp(); }},
        {Command::SetStartWithSystem, flag(true), "start", "1", 0, [core] { return core->isStartUp(); }},
        {Command::SetRememberLogin, flag(false), "remLogin", "0", 0,
         [core] { return !core->isRememberLogin(); }},
        {Command::SetSound, flag(true), "sound", "1", 0, [core] { return core->isSoundAlert(); }},
        {Command::SetRememberData, flag(true), "remdata", "1", 0,
         [core] { return core->isDeleteDataWhenLogout(); }},
        {Command::SetOnTop, flag(true), "on_top", "1", 0, [setting] { return setting->isAlwayOnTop(); }},
        {Command::SwitchFolder, flag(true), "status_select", "1", -1,
         [setting] { return setting->isSelectFolder(); }},
        {Command::SetDownloadFolder, text("/tmp/dl"), "folder_download", "/tmp/dl", -1,
         [setting] { return setting->getUrlSaveFileDownload() == QLatin1String("/tmp/dl"); }},
        {Command::SetScreenshotHotKey, text("Ctrl, Alt, S"), "shortcut_screenshot", "Ctrl, Alt, S", -1,
         [setting] { return setting->isKeyCtrl() && setting->isKeyAlt() && !setting->isKeyShift(); }},
        {Command::SetCapture, number(2), "capture", "2", -1, nullptr},
        {Command::SetSharedPhotoFolder, text("/p/shared"), "shared_photo", "/p/shared", -1, nullptr},
        {Command::SetSharedFileFolder, text("/f/shared"), "shared_file", "/f/shared", -1, nullptr},
        {Command::SetSavePhotoFolder, text("/p/save"), "save_photo", "/p/save", -1, nullptr},
        {Command::SetSaveVideoFolder, text("/v/save"), "save_video", "/v/save", -1, nullptr},
        {Command::SetSaveFileFolder, text("/f/save"), "save_file", "/f/save", -1, nullptr},
        {Command::SetStickerPanelPosition, number(-3), "pos_sticker", "-3", -1, nullptr},
        {Command::SetAdjustVolume, flag(true), "adjust_volume", "1", -1, nullptr},
        {Command::SetShowGifIcon, flag(false), "show_gif_icon", "0", -1, nullptr},
        {Command::SetShowGif, flag(true), "show_gif", "1", -1, nullptr},
        {Command::SetStickerSuggest, flag(true), "sugg_sticker", "1", 0, nullptr},
        {Command::SetStickerSuggestHint, flag(false), "sugg_sticker_hint", "0", 0, nullptr},
        {Command::SetRightPanel, number(310), "right_panel", "310", -1, nullptr},
    };
    for (const Case& k : cases) {
        // The seed makes sure the expected text comes from this command. Without it, a row left by
        // an earlier case or by the database's own defaults could satisfy the check.
        put(QString::fromLatin1(k.key), QStringLiteral("before"));
        ASSERT_TRUE(bench.run(k.code, k.payload(), 5, true)) << k.code;
        // Stays -1 if the row can't be read, so a missing row can't pass for type 0.
        int type = -1;
        EXPECT_EQ(row(QString::fromLatin1(k.key), &type), QString::fromUtf8(k.stored)) << k.code;
        if (k.type >= 0) {
            EXPECT_EQ(type, k.type) << k.code;
        }
        if (k.applied) {
            EXPECT_TRUE(k.applied()) << k.code;
        }
    }
    // SetStartWithSystem is in the table once, with true, so exactly one call is expected. A
    // second entry would mean that another command also touches the shortcut.
    EXPECT_EQ(shortcuts, std::vector<bool>{true});
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
}

// Sends each command in the table once with no record and once with a foreign one, and expects the
// row to keep its seeded text both times.
TEST_F(SettingsCommands, WithoutTheirRecordTheyChangeNothingAndAreRefused) {
    const std::pair<int, const char*> cases[] = {
        {Command::SetStickerCategoryOrder, "sticker_order"},
        {Command::SetPopup, "popup"},
        {Command::SetStartWithSystem, "start"},
        {Command::SetRememberLogin, "remLogin"},
        {Command::SetSound, "sound"},
        {Command::SetRememberData, "remdata"},
        {Command::SetOnTop, "on_top"},
        {Command::SwitchFolder, "status_select"},
        {Command::SetDownloadFolder, "folder_download"},
        {Command::SetScreenshotHotKey, "shortcut_screenshot"},
        {Command::SetCapture, "capture"},
        {Command::SetAudioConfig, "audio"},
        {Command::SetCallWindowPosition, "pos_call"},
        {Command::SetSharedPhotoFolder, "shared_photo"},
        {Command::SetSaveFileFolder, "save_file"},
        {Command::SetStickerPanelPosition, "pos_sticker"},
        {Command::SetNotification, "notification"},
        {Command::SetAdjustVolume, "adjust_volume"},
        {Command::SetShowGifIcon, "show_gif_icon"},
        {Command::SetStickerSuggest, "sugg_sticker"},
        {Command::SetStickerSuggestHint, "sugg_sticker_hint"},
        {Command::SetRightPanel, "right_panel"},
    };
    for (const auto& k : cases) {
        put(QString::fromLatin1(k.second), QStringLiteral("kept"));
        // run returns true for a refused command too, so its result shows nothing about
        // acceptance. The proof is the unchanged row here and the notices counted below.
        ASSERT_TRUE(bench.run(k.first, nullptr)) << k.first;
        ASSERT_TRUE(bench.run(k.first, new Other)) << k.first; // another record
        EXPECT_EQ(row(QString::fromLatin1(k.second)), QStringLiteral("kept")) << k.first;
    }
    // These two commands are checked outside the table because their values are read through
    // MivuSettings and not from a database row. The language is set first so that there is a known
    // value to find unchanged.
    MivuSettings::setLanguage(1066);
    ASSERT_TRUE(bench.run(Command::SetLanguage, nullptr));
    ASSERT_TRUE(bench.run(Command::StoreMainWindowPosition, nullptr));
    EXPECT_EQ(MivuSettings::getLangugage(), 1066);
    // Each command without its record is refused with words.
    QList<MivuEvent*> refusals = bench.drainView();
    // With 22 table entries run twice and the two single runs, this is 2 * 22 + 2 = 46. An exact
    // count also shows that no refused command raised an extra event, such as the pop-up switch's
    // own.
    EXPECT_EQ(refusals.size(), int(2 * std::size(cases) + 2));
    for (const MivuEvent* e : refusals) {
        // The cast gives null both for an event without a payload and for one of another type, so
        // the check after it covers both.
        const auto* notice = dynamic_cast<const text_event_st*>(e->getEvent());
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(e->getCommand(), ViewEvent::Notice);
        EXPECT_TRUE(notice->text.contains(QLatin1String("was not taken: it must carry a"))) << notice->text.toStdString();
    }
    qDeleteAll(refusals);
    EXPECT_TRUE(shortcuts.empty());
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
    EXPECT_EQ(noticeStarts, 0);
}

// The switch must raise exactly one event, whose code alone carries the new state. The command is
// run with 77, yet the event's id must be -1: it isn't addressed to the id that came with the
// command.
TEST_F(SettingsCommands, PopUpSwitchTellsTheFrontEnd) {
    for (bool on : {true, false}) {
        ASSERT_TRUE(bench.run(Command::SetPopup, new bool_cmd_st(on), 77, true));
        // Drained inside the loop, so the second round doesn't count the first round's event.
        QList<MivuEvent*> events = bench.drainView();
        ASSERT_EQ(events.size(), 1) << on;
        EXPECT_EQ(events[0]->getCommand(), on ? ViewEvent::PopupOn : ViewEvent::PopupOff);
        EXPECT_EQ(events[0]->getId(), -1);
        EXPECT_EQ(events[0]->getEvent(), nullptr);
        qDeleteAll(events);
    }
}

// Covers the commands that join several fields into one text. Readers of these values depend on
// the field order and on the separator, which differs: a comma for audio, a semicolon for the call
// window, "@" for the main window.
TEST_F(SettingsCommands, FormattedValues) {
    auto* audio = new audio_config_cmd_st;
    audio->inputVolume = 80;
    audio->outputVolume = 60;
    audio->inputDevice = QStringLiteral("Mic");
    audio->outputDevice = QStringLiteral("Speakers");
    ASSERT_TRUE(bench.run(Command::SetAudioConfig, audio));
    // Device and volume alternate, input first, which isn't the order the fields are filled in
    // above.
    EXPECT_EQ(row(QStringLiteral("audio")), QStringLiteral("Mic,80,Speakers,60"));

    ASSERT_TRUE(bench.run(Command::SetCallWindowPosition, new call_window_pos_cmd_st(120, 340)));
    EXPECT_EQ(row(QStringLiteral("pos_call")), QStringLiteral("120;340"));

    auto* pos = new main_window_pos_cmd_st;
    // Six distinct values show any swap of positions in the joined text, and the -1 shows that a
    // negative number keeps its sign.
    const int values[6] = {10, 20, 800, 600, 0, -1};
    std::copy(values, values + 6, pos->values);
    ASSERT_TRUE(bench.run(Command::StoreMainWindowPosition, pos));
    EXPECT_EQ(MivuSettings::readPosMainWindowS(), QStringLiteral("10@20@800@600@0@-1"));

    // The language goes to the ini file, then to the service from the update-info queue.
    ASSERT_TRUE(bench.run(Command::SetLanguage, new int_cmd_st(1033)));
    EXPECT_EQ(MivuSettings::getLangugage(), 1033);
    const auto sent = bench.tasks.pushedOf<MivuSetLang>();
    ASSERT_EQ(sent.size(), 1u);
    // The pair's first part is the queue that the task was pushed to. Checking it matters because
    // the right task on another queue would run on the wrong thread.
    EXPECT_EQ(sent[0].first, MivuUpdateInfoThread::instance());
    EXPECT_EQ(sent[0].second->languageId(), 1033);
}

// Follows one proxy through its whole life: set, stored, kept when a wrong record arrives, then
// reset. The steps build on each other, so their order matters.
TEST_F(SettingsCommands, ProxySetAndReset) {
    auto* p = new proxy_cmd_st;
    p->type = 2;
    p->host = QStringLiteral("proxy.example");
    p->port = QStringLiteral("8080");
    p->user = QStringLiteral("ann");
    p->password = QStringLiteral("secret");
    ASSERT_TRUE(bench.run(Command::SetProxy, p));
    MvProtocolConfig* c = MvProtocolConfig::instance();
    // Host and port arrive as separate fields and are joined with a colon; the stored record holds
    // the same joined form.
    EXPECT_EQ(c->proxyAddress(), QStringLiteral("proxy.example:8080"));
    EXPECT_EQ(c->proxyUser(), QStringLiteral("ann"));
    EXPECT_EQ(c->proxyType(), 2);
    // getProxy hands over a record that the caller has to free.
    std::unique_ptr<_proxy_setting> stored(MivuSettings::getProxy());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->proxy, QStringLiteral("proxy.example:8080"));
    EXPECT_EQ(stored->password, QStringLiteral("secret")); // read back through its encryption
    const QString ini = MivuMisc::instance()->getHomeDir() + QStringLiteral("proxy.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("secret")); // never in the clear
    // Closed before the reset below has to remove this file, since some platforms refuse to delete
    // a file that is still open.
    f.close();

    // Another record changes nothing (refused with words); no record returns
    // to the system proxy.
    bench.drainView();
    ASSERT_TRUE(bench.run(Command::SetProxy, new int_cmd_st(1)));
    EXPECT_EQ(c->proxyAddress(), QStringLiteral("proxy.example:8080"));
    QList<MivuEvent*> refused = bench.drainView();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0]->getCommand(), ViewEvent::Notice);
    qDeleteAll(refused);
    // For this command a null payload is a valid request, unlike the commands above that refuse
    // it. That is why null and a wrong record must be told apart.
    ASSERT_TRUE(bench.run(Command::SetProxy, nullptr));
    EXPECT_FALSE(QFile::exists(ini));
    EXPECT_TRUE(c->proxyAddress().isEmpty());
    ASSERT_TRUE(bench.run(Command::SetProxy, nullptr)); // no file: no error
    EXPECT_TRUE(c->proxyAddress().isEmpty());
}

// Walks all four combinations of old and new state. Only false to true starts the notices, while
// the live values and the row follow the flag in every case.
TEST_F(SettingsCommands, LocalNoticesStartOnlyWhenTurnedOnFromOff) {
    Core* core = Core::instance();
    struct Case {
        bool before;
        bool flag;
        int starts;
    };
    for (const Case& k : {Case{false, true, 1}, Case{true, true, 0}, Case{true, false, 0}, Case{false, false, 0}}) {
        // Sets the old state directly on Core, without the command, so that the command finds it
        // when it compares old with new.
        core->setSettingNotificationLocal(k.before);
        noticeStarts = 0;
        ASSERT_TRUE(bench.run(Command::SetNotification, new bool_cmd_st(k.flag)));
        EXPECT_EQ(noticeStarts, k.starts) << k.before << k.flag;
        EXPECT_EQ(core->getSettingNotificationLocal(), k.flag);
        EXPECT_EQ(MivuSetting::instance()->isCheckPopupNotifyOnl(), k.flag);
        EXPECT_EQ(row(QStringLiteral("notification")), k.flag ? QStringLiteral("1") : QStringLiteral("0"));
    }
}

TEST_F(SettingsCommands, PayloadLessCommands) {
    // 1204 stores the model's online-list state, whatever the command carries.
    MivuModel* model = MivuModel::instance();
    for (bool on : {true, false}) {
        model->setOnButtonListOnl(on);
        // The payload is deliberately the opposite of the model's state. With the model on, the
        // command carries false and the row must still be "1"; a command that stored its payload
        // would write "0".
        ASSERT_TRUE(bench.run(Command::StoreShowStatus, new bool_cmd_st(!on)));
        EXPECT_EQ(row(QStringLiteral("show_status")), on ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // 1246 forgets the remembered sign-in: five empty fields.
    MivuSettings::setInfoLoginRemember("a", "b", "c", "d", "e");
    ASSERT_TRUE(bench.run(Command::ForgetSignIn, nullptr));
    // The result must be five empty entries and not an empty list, so code that reads the fields
    // by position still finds them.
    EXPECT_EQ(MivuSettings::getInfoLoginRemember(), QStringList({"", "", "", "", ""}));
}

// The four lists run in parallel: index i describes one picture. Both pictures share their titles
// on purpose, so a store that merged rows by title would lose one of them.
TEST_F(SettingsCommands, DefaultGroupPicturesSurviveTheRoundTrip) {
    auto* table = new avatar_catalogue_event_st;
    table->urls = QStringList{"https://cdn/a.png", "https://cdn/b.png"};
    table->localPaths = QStringList{"/d/a.png", "/d/b.png"};
    table->titlesEn = QStringList{"Animals", "Animals"};
    table->titlesVn = QStringList{"Dong vat", "Dong vat"};
    ASSERT_TRUE(bench.run(Command::StoreDefaultGroupAvatars, table));
    // Read back in the order the sign-in hands them to the catalogue.
    QStringList urls, paths, titlesVn, titlesEn;
    QList<int> ids;
    // The Vietnamese titles come before the English ones in this call. All four lists have the
    // same type, so the compiler wouldn't notice a swap; the different texts checked below do.
    ASSERT_TRUE(mivu::DbUtils::instance()->GetListAvatarGroupDefault(urls, paths, titlesVn, titlesEn, ids));
    EXPECT_EQ(urls, QStringList({"https://cdn/a.png", "https://cdn/b.png"}));
    EXPECT_EQ(paths, QStringList({"/d/a.png", "/d/b.png"}));
    EXPECT_EQ(titlesVn, QStringList({"Dong vat", "Dong vat"}));
    EXPECT_EQ(titlesEn, QStringList({"Animals", "Animals"}));
}

} // namespace
