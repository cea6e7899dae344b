// The session area's default services: the saved-session files, the sign-in
// waits, the connection watch, the pre-login requests, the saved settings and
// certificates, the user's settings, the call statistics folder and the
// profile directory.
#include "core/session/SignInServices.h"

#include <QDir>
#include <QFile>

#include "Logger/Logger.h"
#include "cachemodel/MivuEvent.h"
#include "config/Config.h"
#include "core/session/HTTPGetConfirm.h"
#include "core/session/SignInWaits.h"
#include "cachemodel/MivuModel.h"
#include "core/state/Core.h"
#include "core/state/MivuSettings.h"
#include "core/state/MivuUtil.h"
#include "core/contacts/ProfileControl.h"
#include "core/state/WorkerQueues.h"
#include "core/calls/MivuCallManager.h"
#include "core/engine/ProfileWiring.h"
#include "core/session/MivuPushQOS.h"
#include "core/session/SignInStart.h"
#include "core/protocol/KeepConnection.h"
#include "core/receive/ControlServices.h"
#include "core/receive/HTTPMsgControl.h"
#include "core/receive/ReceiptTasks.h"
#include "core/receive/UnreadTasks.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/DbUtils.h"
#include "core/protocol/ProtocolCodes.h"

namespace MivuSignIn {

Services defaultServices() {
    Services s;
    s.deleteSessionFiles = [] {
        const QDir home(Mivu::Paths::homeDir());
        for (const char* name : {"lastSession", "device"}) {
            const QString path = home.filePath(QLatin1String(name));
            if (QFile::exists(path))
                QFile::remove(path);
        }
    };
    s.queueQrConfirm = [](int timeoutSeconds, int rounds, const QString& url) {
        TaskFactory& tasks = services().taskFactory();
        auto* wait = tasks.make<HTTPGetConfirm>(timeoutSeconds, rounds);
        wait->setNeedGetConfirm(true);
        wait->setUrl(url);
        wait->setLoginType(SignInKind::QrCode);
        tasks.push(HTTPQueueSend::instance(), wait);
    };
    s.endSignInWaits = [] { endSignInWaitQueues(); };
    // The watch of the shared connection: a closed socket asks for a forced
    // keep-alive (command 1227). Started once; Core's stop ends it.
    s.startConnectionWatch = [] {
        MivuKeepConnectionThread* watch = MivuKeepConnectionThread::instance();
        if (!watch->isRunning())
            watch->start();
    };
    s.queueSavedSessionLogin = [] { queueSavedSessionLogin(); };
    s.fetchServerInfo = [] { return fetchServerInfoNow(); };
    s.fetchCountryList = [] { fetchCountryListNow(); };
    s.rememberedLogin = [] { return MivuSettings::getInfoLoginRemember(); };
    // The certificates of the login answer are kept in the saved settings.
    s.savedCertificates = [] { return MivuSettings::getSecurityCapchaCert(); };
    s.saveCertificates = [](const QString& a, const QString& b, const QString& c, const QString& d, const QString& e) {
        MivuSettings::saveSecurityCapchaCert(a, b, c, d, e);
    };
    s.queueDiagnosticUpload = [](const QString& path, int kind) {
        services().queue<MivuPushQOS>(HTTPQueueSend::instance(), path, kind);
    };
    // What the user's settings hold beyond Core's (read by Core::getSetting
    // just before): the profile directory's own settings, and the sends the
    // last run left unfinished.
    s.loadUserSettings = [] {
        Mivu::Controls::ProfileControl::instance()->loadSetting();
        // Sends the last run did not finish are shown as failed.
        sendsteps::failUnfinishedSends();
        // Receipts a killed run parked reach the rows that hold their messages now.
        receipts::restoreParked();
        // The unread counts stored with their messages go on counting
        // (shown after 1280, by afterSetUp).
        unread::restoreSaved();
        // A preview names its conversation's newest stored message ...
        MivuUtil::RepairPreviewsFromRows();
        // ... and never stays below the receipt its message's row holds.
        receipts::raiseBehindPreviews();
    };
    // Once the front end may list the conversations: their unread counts.
    s.afterSetUp = [] { unread::showRestored(); };
    // The call sessions keep their statistics in the user's home folder.
    s.setCallHomeDir = [](const QString& homeDir) { MivuCallManager::instance()->setHomeDir(homeDir); };
    // A control action becomes a task of the control actions' own context.
    s.queueControlAction = [](const QString& actType, const QString& act, const QString& data) {
        controlServices().queue<HTTPMsgControl>(HTTPQueueReceive::instance(), actType, act, data);
    };
    Mivu::Controls::installProfileDirectory(s);
    return s;
}

} // namespace MivuSignIn
