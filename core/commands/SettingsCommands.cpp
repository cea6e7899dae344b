// Settings commands: switches and values the front end changes. Each stores
// the value where the next start reads it back (the settings table, the ini
// files) and, where the running engine must change at once, applies it.
#include "core/commands/SettingsCommands.h"

#include <QFile>

#include "Logger/Logger.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/MvAvatarGroupDefault.h"
#include "core/commands/CommandPayloads.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuSettings.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/NetworkManagerFactory.h"
#include "core/commands/SettingsCommandPayloads.h"
#include "core/state/WorkerQueues.h"
#include "core/commands/CommandRegistrar.h"
#include "core/commands/InstalledServices.h"
#include "core/contacts/MivuNotificationLocal.h"
#include "core/contacts/UpdateInfoTasks.h"
#include "core/state/TaskFactory.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "core/protocol/ProtocolCodes.h"

using Mivu::Log::Logger_p;

namespace {

// Completes a set of services before use. The set comes in by value, so the caller's own copy is
// untouched. fillControllerSettings goes first; the default below fills startLocalNotices only if
// it is still empty after that, so a starter supplied earlier is kept.
SettingsCommandServices withDefaults(SettingsCommandServices s) {
    fillControllerSettings(s);
    if (!s.startLocalNotices)
        s.startLocalNotices = [] { MivuNotificationLocal::instance()->doStart(); };
    return s;
}

// The handlers do not capture these services at registration. They ask settingsCommandServices()
// each time a command runs, and so use what the holder gives at that moment.
InstalledServices<SettingsCommandServices> installed(withDefaults);

// Both ways of storing a switch go through this text form, so on is written as "1" and off as "0"
// whichever one a handler uses.
QString flagText(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

// A switch stored with its type, as the settings load reads it back.
void insertFlag(const char* key, bool on) {
    mivu::DbUtils::instance()->InsertNewSetting(key, "int", flagText(on));
}

// Unlike insertFlag, this passes only the key and the text, with no type.
void updateFlag(const char* key, bool on) { MivuDbUtils::UpdateSetting(key, flagText(on)); }

// A switch that is only stored.
void storedFlag(CommandRegistrar& r, int code, const char* key) {
    // The lambda keeps the key as a bare pointer and runs long after this function has returned,
    // so the key must outlive the registration. The callers pass string literals, which do. The
    // same holds for storedNumber and storedText.
    r.on<bool_cmd_st>(code, [key](const MivuEvent&, const bool_cmd_st& p, CommandContext&) { updateFlag(key, p.value); });
}

// A number that is only stored.
void storedNumber(CommandRegistrar& r, int code, const char* key) {
    r.on<int_cmd_st>(code, [key](const MivuEvent&, const int_cmd_st& p, CommandContext&) {
        MivuDbUtils::UpdateSetting(key, QString::number(p.value));
    });
}

// A folder or other text that is only stored.
void storedText(CommandRegistrar& r, int code, const char* key) {
    r.on<text_cmd_st>(code, [key](const MivuEvent&, const text_cmd_st& p, CommandContext&) {
        // The text is passed on unchanged, an empty one included.
        MivuDbUtils::UpdateSetting(key, p.text);
    });
}

// Applies the proxy to the running program first, then saves it. Host and port become one text, so
// "localhost" with the port text "8080" gives "localhost:8080", and the same joined address goes
// to both the live configuration and the saved record. The configuration must hold the new values
// before the network factory is told of the change.
void setProxy(const proxy_cmd_st& p) {
    const QString address = QStringLiteral("%1:%2").arg(p.host, p.port);
    MvProtocolConfig::instance()->setProxy(address, p.user, p.password, p.type);
    MivuCore::Net::NetworkManagerFactory::getInstance()->onProxyChange();
    _proxy_setting stored;
    stored.proxy = address;
    stored.user = p.user;
    stored.password = p.password;
    stored.type = p.type;
    MivuSettings::saveProxy(stored);
}

// The result of the removal is ignored, so a reset when no file exists still clears the live
// configuration. As in setProxy, the configuration changes before the factory is told.
void resetProxy() {
    QFile::remove(MivuMisc::instance()->getHomeDir() + QStringLiteral("/proxy.ini"));
    MvProtocolConfig::instance()->clearProxy();
    MivuCore::Net::NetworkManagerFactory::getInstance()->onProxyReset();
}

} // namespace

// Returns the set by value: changing a member of the result does not change what is installed. Use
// setSettingsCommandServices for that.
SettingsCommandServices settingsCommandServices() { return installed.get(); }

void setSettingsCommandServices(SettingsCommandServices services) { installed.set(std::move(services)); }

// Only registers handlers; nothing is stored or applied until a command arrives. The handlers
// capture nothing local to this function, so they stay valid once it returns.
void installSettingsCommands(CommandRegistrar& r) {
    r.on<text_cmd_st>(Command::SetStickerCategoryOrder, [](const MivuEvent&, const text_cmd_st& p, CommandContext&) {
        MivuDbUtils::UpdateStickerOdrer(p.text);
    });
    // Pop-ups: the front end hears of the change before the core applies it.
    r.on<bool_cmd_st>(Command::SetPopup, [](const MivuEvent&, const bool_cmd_st& p, CommandContext& ctx) {
        insertFlag("popup", p.value);
        // The view event is chosen from the payload and not from the core, which has not been
        // given the new value yet at this point.
        ctx.show(-1, false, p.value ? ViewEvent::PopupOn : ViewEvent::PopupOff, nullptr);
        Core::instance()->setPopUp(p.value);
    });
    r.on<bool_cmd_st>(Command::SetStartWithSystem, [](const MivuEvent&, const bool_cmd_st& p, CommandContext&) {
        insertFlag("start", p.value);
        Core::instance()->setStartup(p.value);
        // Called for off as well as on, so an installed startupShortcut has to handle both values.
        settingsCommandServices().startupShortcut(p.value);
    });
    r.on<bool_cmd_st>(Command::SetRememberLogin, [](const MivuEvent&, const bool_cmd_st& p, CommandContext&) {
        insertFlag("remLogin", p.value);
        Core::instance()->setRememberLogin(p.value);
    });
    r.on<bool_cmd_st>(Command::SetSound, [](const MivuEvent&, const bool_cmd_st& p, CommandContext&) {
        insertFlag("sound", p.value);
        Core::instance()->setSoundAlert(p.value);
    });
    r.on<bool_cmd_st>(Command::SetRememberData, [](const MivuEvent&, const bool_cmd_st& p, CommandContext&) {
        insertFlag("remdata", p.value);
        Core::instance()->setDeleteDataWhenLogout(p.value);
    });
    r.on<bool_cmd_st>(Command::SetOnTop, [](const MivuEvent&, const bool_cmd_st& p, CommandContext&) {
        insertFlag("on_top", p.value);
        MivuSetting::instance()->setAlwayOnTop(p.value);
    });
    r.on<bool_cmd_st>(Command::SwitchFolder, [](const MivuEvent&, const bool_cmd_st& p, CommandContext&) {
        MivuDbUtils::SaveStatusSelectFolder(p.value ? 1 : 0);
        MivuSetting::instance()->setSelectFolder(p.value);
    });
    r.on<text_cmd_st>(Command::SetDownloadFolder, [](const MivuEvent&, const text_cmd_st& p, CommandContext&) {
        MivuDbUtils::SaveFolderDownload(p.text);
        // The stored folder alone would not reach the running program, so the in-memory setting is
        // given the same text.
        MivuSetting::instance()->setUrlSaveFileDownload(p.text);
    });
    r.on<text_cmd_st>(Command::SetScreenshotHotKey, [](const MivuEvent&, const text_cmd_st& p, CommandContext&) {
        MivuDbUtils::SaveScreenShotShortCut(p.text);
        MivuSetting::instance()->setKeyScreenShot(p.text);
    });
    // The proxy: a record sets it, a command without one returns to the
    // system proxy.
    r.onNoPayload(Command::SetProxy, [](const MivuEvent& cmd, CommandContext& ctx) {
        if (!cmd.getEvent())
            return resetProxy();
        // The cast gives null for a record of another type, which then falls through to the
        // refusal.
        if (const auto* p = dynamic_cast<const proxy_cmd_st*>(cmd.getEvent()))
            return setProxy(*p);
        CommandRegistrar::refuse(Command::SetProxy, typeid(proxy_cmd_st), ctx);
    });
    storedNumber(r, Command::SetCapture, "capture");
    r.on<audio_config_cmd_st>(Command::SetAudioConfig, [](const MivuEvent&, const audio_config_cmd_st& p, CommandContext&) {
        // Devices and volumes share the single key "audio", so each command rewrites all four. A
        // change of one volume must still carry the other three values.
        MivuDbUtils::UpdateSetting("audio", MivuUtil::FormatAudioConfig(p.inputDevice, p.inputVolume, p.outputDevice,
                                                                         p.outputVolume));
    });
    // The language goes to the ini file, then to the service (update-info queue).
    r.on<int_cmd_st>(Command::SetLanguage, [](const MivuEvent&, const int_cmd_st& p, CommandContext& ctx) {
        // Written before the task is queued, so the local choice stands whatever the outcome of
        // the queued task.
        MivuSettings::setLanguage(p.value);
        ctx.tasks.push(MivuUpdateInfoThread::instance(), ctx.tasks.make<MivuSetLang>(p.value));
    });
    r.on<call_window_pos_cmd_st>(Command::SetCallWindowPosition, [](const MivuEvent&, const call_window_pos_cmd_st& p, CommandContext&) {
        // Stored as x, a semicolon, then y: x = -8 and y = 120 give "-8;120". The main window's
        // position below uses another separator.
        MivuDbUtils::UpdateSetting("pos_call", QString::number(p.x) + QLatin1Char(';') + QString::number(p.y));
    });
    // These folders are only stored. Unlike the download folder above, they are not handed to
    // MivuSetting here.
    storedText(r, Command::SetSharedPhotoFolder, "shared_photo");
    storedText(r, Command::SetSharedFileFolder, "shared_file");
    storedText(r, Command::SetSavePhotoFolder, "save_photo");
    storedText(r, Command::SetSaveVideoFolder, "save_video");
    storedText(r, Command::SetSaveFileFolder, "save_file");
    storedNumber(r, Command::SetStickerPanelPosition, "pos_sticker");
    // Local notices: turning them on starts the thread when they were off;
    // turning them off leaves it running.
    r.on<bool_cmd_st>(Command::SetNotification, [](const MivuEvent&, const bool_cmd_st& p, CommandContext&) {
        updateFlag("notification", p.value);
        MivuSetting::instance()->setPopupNotifyOnl(p.value);
        Core* core = Core::instance();
        // The old state must be read before the line below overwrites it; with the order reversed,
        // turning notices on would never start them. Off to on starts them, and on to on does not.
        // Since turning off stops nothing, a later switch back on calls the starter again.
        if (p.value && !core->getSettingNotificationLocal())
            settingsCommandServices().startLocalNotices();
        core->setSettingNotificationLocal(p.value);
    });
    storedFlag(r, Command::SetAdjustVolume, "adjust_volume");
    // The online-list button's state is the model's; a payload is not read.
    r.onNoPayload(Command::StoreShowStatus, [](const MivuEvent&, CommandContext&) {
        // Reads the model when the command is handled, so the button's new state must be in the
        // model by then, or the previous one is stored.
        updateFlag("show_status", MivuModel::instance()->isOnButtonListOnl());
    });
    storedFlag(r, Command::SetShowGifIcon, "show_gif_icon");
    storedFlag(r, Command::SetShowGif, "show_gif");
    r.on<bool_cmd_st>(Command::SetStickerSuggest, [](const MivuEvent&, const bool_cmd_st& p, CommandContext&) {
        insertFlag("sugg_sticker", p.value);
        Core::instance()->setSuggStickerSetting(p.value);
    });
    r.on<bool_cmd_st>(Command::SetStickerSuggestHint, [](const MivuEvent&, const bool_cmd_st& p, CommandContext&) {
        // Stored with its type like the switch above, but nothing is passed to the core.
        insertFlag("sugg_sticker_hint", p.value);
    });
    // The default group pictures, stored in the column order the sign-in
    // reads them back in (URLs, files, Vietnamese titles, English titles), so
    // that the table survives the round trip unchanged.
    r.on<avatar_catalogue_event_st>(Command::StoreDefaultGroupAvatars,
                                    [](const MivuEvent&, const avatar_catalogue_event_st& p, CommandContext&) {
                                        mivu::DbUtils::instance()->InsertAvatarGroupDefault(p.urls, p.localPaths,
                                                                                            p.titlesVn, p.titlesEn);
                                    });
    // Forgets the remembered sign-in.
    r.onNoPayload(Command::ForgetSignIn, [](const MivuEvent&, CommandContext&) {
        // Five null texts replace the remembered values. The remember-login switch itself is not
        // changed here.
        MivuSettings::setInfoLoginRemember(QString(), QString(), QString(), QString(), QString());
    });
    r.on<main_window_pos_cmd_st>(Command::StoreMainWindowPosition, [](const MivuEvent&, const main_window_pos_cmd_st& p, CommandContext&) {
        QStringList numbers;
        for (int v : p.values)
            numbers << QString::number(v);
        // The numbers keep the order of the payload, so 10, 20, 800, 600 become "10@20@800@600".
        // Reordering the values changes the meaning of the saved text.
        MivuSettings::writePosMainWindows(numbers.join(QLatin1Char('@')));
    });
    storedNumber(r, Command::SetRightPanel, "right_panel");
}
