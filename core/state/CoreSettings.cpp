// Core::getSetting: the signed-in user's preferences and stream cursors from
// the table Settings of "mivu_settings.db". A missing key gets its default
// row; the first keys also take the default for this run, the later ones
// (from "audio" on) only write it and leave the settings in memory alone.
#include <QStandardPaths>
#include <QStringList>

#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/Utils.h"
#include "core/state/AreaContext.h"
#include "core/state/Core.h"
#include "core/state/CoreEvents.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "mvdatabase/DbUtils.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

void pushView(int command, base_event_st* payload) { AreaContext::engine().show(-1, false, command, payload); }

struct Row {
    bool present = false; // the row exists
    int type = -1;
    QString text;
    bool filled() const { return present && !text.isEmpty(); }
};

Row read(const char* key) {
    Row r;
    r.present = mivu::DbUtils::instance()->GetSetting(QString::fromLatin1(key), r.type, r.text);
    return r;
}

// A cursor row's value, or `absent` (written as the row) when it is missing or empty.
qint64 storedOr(mivu::DbUtils* db, const QString& title, qint64 absent) {
    int type = 0;
    QString value;
    if (db->GetSetting(title, type, value) && !value.isEmpty())
        return value.toLongLong();
    db->InsertNewSetting(title, "int", QString::number(absent));
    return absent;
}

// Reads the long-poll cursors back from the settings database into Core (the
// message cursors "actionId", "actionIdOther" and the control poll's
// "actionIdControl"): the one place they are read. A row missing or empty is
// written first, at 0; with `fromStoredMessages` a missing or empty message
// cursor row starts from the highest action id of the stored messages instead
// (and is written with that value). A row that is there is taken as it is,
// also at 0: the cursor is held back (ReceiveCursor) while a message below it
// is not stored, so messages stored above it do not mean that every one
// before them is (a page whose commit failed, then later pages stored once
// the disk had room again): those are asked for again and the duplicate check
// drops the ones stored.
void loadStreamCursors(bool fromStoredMessages) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    Core* core = Core::instance();
    const qint64 last = fromStoredMessages ? db->getLastActionId() : 0;
    const qint64 start = last > 0 ? last : 0;
    core->setLastActionIdMsg(storedOr(db, QStringLiteral("actionId"), start));
    core->setLastActionIdOtherMsg(storedOr(db, QStringLiteral("actionIdOther"), 0));
    core->setLastActionIdControl(storedOr(db, QStringLiteral("actionIdControl"), 0));
}

void write(const char* key, const char* type, const QString& value) {
    mivu::DbUtils::instance()->InsertNewSetting(key, type, value);
}

// First table: missing or empty takes and writes the default.
QString orDefault(const char* key, const char* type, const QString& fallback) {
    const Row r = read(key);
    if (r.filled())
        return r.text;
    write(key, type, fallback);
    return fallback;
}

bool flag(const char* key, const char* fallback) { return orDefault(key, "int", fallback).toInt() != 0; }

QStringList parts(const QString& text, QChar sep) { return text.split(sep, Qt::SkipEmptyParts); }

// Second table, "as pos_sticker": missing writes the default and applies
// nothing; empty takes the default and writes it; present applies the text.
bool laterValue(const char* key, const char* type, const char* fallback, QString* value) {
    const Row r = read(key);
    if (!r.present) {
        write(key, type, QString::fromLatin1(fallback));
        return false;
    }
    *value = r.text;
    if (r.text.isEmpty()) {
        *value = QString::fromLatin1(fallback);
        write(key, type, *value);
    }
    return true;
}

// Second table, "as shared_photo": a path that is applied also when empty.
void laterPath(const char* key, void (MivuSetting::*apply)(const QString&)) {
    const Row r = read(key);
    if (!r.filled())
        write(key, "string", QString());
    if (r.present)
        (MivuSetting::instance()->*apply)(r.text);
}

} // namespace

void Core::getSetting() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    MivuSetting* settings = MivuSetting::instance();
    MivuModel* model = MivuModel::instance();

    // 1-3: the long-poll cursors.
    loadStreamCursors(true);

    // 4-18.
    const Row folder = read("last_folder");
    if (folder.filled())
        MivuMisc::instance()->setLastFolder(folder.text);
    settings->setSoundAlert(flag("sound", "1"));
    settings->setPopUp(flag("popup", "1"));
    const int capture = orDefault("capture", "int", QStringLiteral("0")).toInt();
    pushView(ViewEvent::Capture, new int_event_st(capture));
    settings->setScreenShotStatus(capture != 0);
    settings->setStartUp(flag("start", "1"));
    settings->setCheckSticker(flag("sugg_sticker", "1"));
    const Row hint = read("sugg_sticker_hint");
    pushView(ViewEvent::StickerSuggestHint, new bool_event_st(hint.filled() ? hint.text.toInt() != 0 : true));
    settings->setRemember(flag("remLogin", "0"));
    const bool onTop = orDefault("on_top", "int", QStringLiteral("0")).toInt() == 1;
    settings->setAlwayOnTop(onTop);
    pushView(ViewEvent::OnTop, new bool_event_st(onTop));
    settings->setDelete(flag("remdata", "0"));
    {
        setStickerOrder(QString());
        const Row r = read("sticker_order");
        if (r.filled())
            setStickerOrder(r.text);
        else
            write("sticker_order", "string", QStringLiteral("test"));
    }
    if (!read("run_time").filled()) {
        write("run_time", "int", QStringLiteral("2"));
        MivuMisc::instance()->setNeedShowTip(true);
    }
    settings->setUrlSaveFileDownload(orDefault(
        "folder_download", "string",
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Mivu Received Files")));
    settings->setKeyScreenShot(orDefault("shortcut_screenshot", "string", QStringLiteral("Ctrl, Alt, S")));
    {
        const Row r = read("status_select");
        if (!r.filled())
            write("status_select", "string", QStringLiteral("0"));
        settings->setSelectFolder(r.filled() ? r.text.toInt() == 1 : true);
    }

    model->setLocalId(db->highestLocalIdUsed());

    // 19: audio devices.
    {
        const Row r = read("audio");
        if (r.present && r.text.isEmpty()) {
            const QStringList in = Utils::getNameAudioInputDevice();
            const QStringList out = Utils::getNameAudioOutputDevice();
            write("audio", "string",
                  MivuUtil::FormatAudioConfig(in.value(0), 50, out.value(0), 50));
        } else if (r.present) {
            const QStringList p = parts(r.text, QLatin1Char(','));
            settings->setAudioInputDevice(p.value(0));
            settings->setInputVolume(p.size() > 1 ? p.at(1).toInt() : 50);
            settings->setAudioOutputDevice(p.value(2));
            settings->setOutputVolume(p.size() > 3 ? p.at(3).toInt() : 50);
        }
    }
    // 20-24: folders.
    laterPath("shared_photo", &MivuSetting::setLocalPathSharedPhoto);
    laterPath("shared_file", &MivuSetting::setLocalPathSharedFile);
    laterPath("save_video", &MivuSetting::setLocalPathSaveVideo);
    laterPath("save_photo", &MivuSetting::setLocalPathSavePhoto);
    laterPath("save_file", &MivuSetting::setLocalPathSaveFile);
    // 25: call dialog position.
    {
        const Row r = read("pos_call");
        if (!r.filled())
            write("pos_call", "string", QString());
        const QStringList p = parts(r.text, QLatin1Char(';'));
        if (r.present && p.size() >= 2)
            settings->setPosDialogCall(p.at(0).toInt(), p.at(1).toInt());
    }
    QString v;
    if (laterValue("pos_sticker", "string", "0", &v))
        model->setStatusShowPanelSticker(v.toInt());
    if (laterValue("right_panel", "string", "2", &v))
        model->setStatusShowRightPanel(v.toInt());
    if (laterValue("show_status", "int", "1", &v))
        model->setOnButtonListOnl(v.toInt() != 0);
    {
        const Row r = read("my_feed");
        if (!r.present || r.type == -1)
            write("my_feed", "string", QString());
        if (r.present)
            model->setListStatusFromUser(parts(r.text, QLatin1Char(',')));
    }
    if (laterValue("notification", "int", "1", &v)) {
        settings->setPopupNotifyOnl(v.toInt() == 1);
        setSettingNotificationLocal(v.toInt() == 1);
    }
    if (laterValue("adjust_volume", "int", "1", &v))
        settings->setAutoAdjusVoltMic(v.toInt() == 1);
    if (laterValue("show_gif", "int", "0", &v))
        pushView(ViewEvent::ShowGif, new bool_event_st(v.toInt() != 0));
    if (laterValue("show_gif_icon", "int", "1", &v))
        pushView(ViewEvent::ShowGifIcon, new bool_event_st(v.toInt() != 0));

    setStarted(true);
}
