// MivuMain: construction, start-up and the signed-in state (the leaving half
// is in MivuMainExit.cpp).
#include "core/engine/MivuMain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRunnable>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <memory>

#include "Logger/Logger.h"
#include "config/Config.h"
#include "mvutils/mt.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/Utils.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/state/Core.h"
#include "core/files/transfer/FileTransfer.h"
#include "core/session/Login.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProcessEvent.h"
#include "core/state/MivuProtect.h"
#include "core/state/MivuUtil.h"
#include "core/state/SessionSetting.h"
#include "core/state/EngineLock.h"
#include "core/receive/ControlEvents.h"
#include "core/calls/MivuCallManager.h"
#include "core/contacts/ContactThread.h"
#include "core/contacts/HTTPGetListFriend.h"
#include "core/contacts/MivuNotificationLocal.h"
#include "core/engine/ProfileWiring.h"
#include "core/protocol/MivuPing.h"
#include "core/protocol/PollBackoff.h"
#include "core/receive/MivuChatMsg.h"
#include "core/session/HTTPLongPollThread.h"
#include "core/session/HttpPollingSyncMessage.h"
#include "core/session/ControlLongPoll.h"
#include "core/session/SignInServices.h"
#include "core/session/SignInStart.h"
#include "core/session/SessionUpkeep.h"
#include "core/send/MivuAutoDelete.h"
#include "core/send/SendQueue.h"
#include "core/send/SendSteps.h"
#include "core/state/TaskFactory.h"
#include "core/state/WorkerQueues.h"
#include "mvdatabase/DbUtils.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/CallIfSet.h"
#include "core/stickers/MivuGetStickerThread.h"

MivuMain* MivuMain::Instance = nullptr;

namespace {

std::mutex g_servicesLock;

MivuMain::Services& installedServices() {
    static MivuMain::Services s = MivuMain::defaultServices();
    return s;
}

// The notice event: a text for the user.

void pushView(int command, base_event_st* payload = nullptr) {
    MivuViewEvent::instance()->PushEvent(new MivuEvent(-1, false, command, payload));
}

} // namespace

MivuMain::Services MivuMain::defaultServices() {
    Services s;
    s.makeProbe = [] { return new MivuPing; };
    s.missingConfiguration = [] {
        const QString file = Mivu::Config::filePath();
        const bool exists = QFileInfo::exists(file);
        if (!exists && !qEnvironmentVariableIsEmpty("MIVU_CONFIG"))
            return QStringLiteral("The configuration file %1 named by MIVU_CONFIG does not exist").arg(file);
        // Each value the engine cannot run without, named when it is not set.
        QStringList missing;
        if (!Mivu::Config::isSet(QStringLiteral("service/api_base")))
            missing << QStringLiteral("service/api_base (the service's address)");
        if (!Mivu::Config::isSet(QStringLiteral("service/sign_constant")))
            missing << QStringLiteral("service/sign_constant (the constant requests are signed with)");
        if (missing.isEmpty())
            return QString();
        const QString named = missing.join(QStringLiteral(" and "));
        return exists ? QStringLiteral("The configuration file %1 has no %2").arg(file, named)
                      : QStringLiteral("No configuration file: %1 does not exist (MIVU_CONFIG may name another), "
                                       "so %2 %3 not set")
                            .arg(file, named, missing.size() > 1 ? QStringLiteral("are") : QStringLiteral("is"));
    };
    s.startStickerLoad = [] { MivuGetStickerThread::instance()->doStart(); };
    s.makeMessagePoll = [](qint64 userId) { return new MessageLongPoll(userId); };
    s.registerMessagePoll = [](Poll* poll) {
        auto* message = dynamic_cast<MessageLongPoll*>(poll);
        Core::instance()->setLongPollingThread(message ? message->thread() : nullptr);
    };
    s.makeControlPoll = makeControlLongPoll;
    s.registerControlPoll = registerControlLongPoll;
    s.buildDeviceIds = [] {
        MivuMisc::instance()->CreateImei();
        MivuProtect::instance()->CreateImei();
    };
    s.destroyCore = [] { Core::instance()->Destroy(); };
    s.endCall = [] { MivuCallManager::instance()->hangUpAtExit(kExitHangUpMs); };
    s.finishSends = [] {
        if (!sendqueue::waitForSends(kExitSendsMs))
            Mivu::Log::Logger_p::getInstance()->logText(3, "[Send] sends still unanswered at the exit are cut off");
        // What was answered and not yet written (a write that failed) goes
        // in while the databases are open.
        sendsteps::writeEverythingWaiting();
    };
    s.cancelTransfers = cancelAllTransfers;
    s.startSignIn = [] { MivuSignIn::queueSignInStart(); };
    s.sendLogout = [] { return MivuSignIn::sendLogoutNow(); };
    s.quitApplication = [] {
        // exit() belongs to the application's thread.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    };
    // Statistics hits are plain requests kept by the model: the 4 s clean-up ends the old ones.
    s.clearWebView = [] { MivuModel::instance()->clearWebView(); };
    s.addSupportPage = [](qint64 pageId) { Mivu::Controls::addSupportPage(pageId); };
    s.setContactRefreshNotice = [](bool on) { ContactThread::instance()->setNotifyRefresh(on); };
    s.startContactRefresh = [] { ContactThread::instance()->doStart(); };
    s.loadFriendList = [] {
        startOnGlobalPool(QRunnable::create([] {
            HTTPGetListFriend list;
            list.setNeedShowError(false);
            list.Handle();
        }));
    };
    s.stopLocalNotifications = [] { MivuNotificationLocal::instance()->stop(); };
    s.nowSeconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    // Without a way to ask the desktop the user counts as active.
    s.idleMs = [] { return qint64(0); };
    // The device report: every 180 s while signed in (queued), and the
    // deactivate report of the sign-out (sent before the transport stops).
    s.queueDevicePing = [](bool active) { HTTPQueueSend::instance()->PushMessage(new MivuMsgPing(active)); };
    s.sendDevicePing = [](bool active) { MivuMsgPing(active).Handle(); };
    s.startTrimming = [] {
        MivuAutoDelete* trimming = MivuAutoDelete::instance();
        for (int chatId : mivu::DbUtils::instance()->GetAllChatIds())
            trimming->AddChatId(chatId);
        trimming->start();
    };
    s.stopTrimming = [] {
        MivuAutoDelete* trimming = MivuAutoDelete::instance();
        trimming->setExit(true);
        trimming->wait();
    };
    return s;
}

void MivuMain::setServices(const Services& services) {
    std::lock_guard<std::mutex> hold(g_servicesLock);
    installedServices() = services;
    if (Instance)
        Instance->services_ = services;
}

MivuMain::Services MivuMain::services() {
    std::lock_guard<std::mutex> hold(g_servicesLock);
    return installedServices();
}

MivuMain* MivuMain::instance() {
    if (!Instance)
        Instance = new MivuMain; // kept until exit
    return Instance;
}

void MivuMain::refuseStart(StartRefusal why, const QString& notice) {
    startRefusal_ = why;
    Mivu::Log::Logger_p::getInstance()->log(4, "[Start] {0}", notice.toStdString());
    pushView(ViewEvent::Notice, new text_event_st(-1, notice));
}

MivuMain::MivuMain(QObject* parent) : QObject(parent), services_(services()) {
    if (!Instance)
        Instance = this;
    // Every start writes the log file, one that is refused too.
    Mivu::Log::Logger_p* log = Mivu::Log::Logger_p::getInstance();
    log->initLogFile();
    log->log(2, "[Start] the engine starts on {0}", MivuMisc::instance()->getHomeDir().toStdString());
    // One engine per home: a second one would store every message again.
    QString detail;
    const QString home = MivuMisc::instance()->getHomeDir();
    switch (EngineLock::acquire(home, &detail)) {
    case EngineLock::Outcome::Held:
        break;
    case EngineLock::Outcome::InUse:
        refuseStart(StartRefusal::HomeInUse,
                    QStringLiteral("Another engine (process %1) is running on %2: this start is refused")
                        .arg(detail.isEmpty() ? QStringLiteral("unknown") : detail, home));
        break;
    case EngineLock::Outcome::Unusable:
        refuseStart(StartRefusal::HomeNotWritable,
                    QStringLiteral("The home folder %1 cannot be written (%2): the engine does not start").arg(home, detail));
        break;
    }
    // A database file that turns out damaged or cannot be written is named to
    // the user: what was asked of it (a message stored, a send) is not done.
    mivu::DbUtils::instance()->onFileFailure([](const QString& file, const QString& error) {
        Mivu::Log::Logger_p::getInstance()->log(4, "[Database] the local database {0} failed: {1}", file.toStdString(),
                                                error.toStdString());
        pushView(ViewEvent::Notice,
                 new text_event_st(-1, QStringLiteral("The local database %1 cannot be read or written (%2): "
                                                      "what it should keep is not stored")
                                           .arg(file, error)));
    });
    // The received files go with the messages when a deletion of them was
    // left unfinished: before the databases, at the user's next opening.
    mivu::DbUtils::instance()->onClearingMessages([] { return emptyDownloads(); });
    if (!isStartRefused())
        finishDeletions();
    // The sign-in code reaches the controller through its services.
    MivuSignIn::Services signIn = MivuSignIn::services();
    signIn.setExitCode = [](int code) { MivuMain::instance()->SetErrorCode(code); };
    signIn.startMivu = [] { MivuMain::instance()->onStartMivu(); };
    signIn.exitMivu = [] { MivuMain::instance()->onExitMivu(); };
    // A refused session: kick-out logs, ends the session here and tells the front end.
    signIn.kickOut = [] { MivuUtil::MivuKickOut(); };
    MivuUtil::setSessionTimeoutHandler([] { MivuMain::instance()->onSessionTimeout(); });
    signIn.deleteSessionFiles = [] { Core::instance()->DeleteSessionFile(); };
    signIn.finishDeletion = [](const QString& data) { return finishDeletionOf(data); };
    MivuSignIn::setServices(signIn);
    // A service's refusal text is shown inside the conversation as a received message.
    MivuChatMsg::installServerErrorTasks();

    MivuProcessEvent::instance()->start();
    watchdogThread_.setObjectName(QStringLiteral("MivuWatchdog"));
    // Events are posted to the watchdog thread once its loop's wake-up
    // exists, which the thread makes before it reports its start. The start
    // is waited for on a standard semaphore, so that the thread checker sees
    // that order too (Qt's own hand-over is unseen); the wait is bounded like
    // the thread's stop.
    auto started = std::make_shared<mivu::mt::Semaphore>();
    const QMetaObject::Connection onStart =
        connect(&watchdogThread_, &QThread::started, [started] { started->Release(); });
    watchdogThread_.start();
    started->Wait(std::chrono::milliseconds(kPollStopWaitMs));
    disconnect(onStart);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (app->metaObject()->indexOfSignal("commitDataRequest(QSessionManager&)") >= 0)
            connect(app, SIGNAL(commitDataRequest(QSessionManager&)), this, SLOT(onPowerOff(QSessionManager&)));
    }
    if (services_.makeProbe && !isStartRefused()) {
        ping_ = services_.makeProbe();
        // Without the service's address the probe would try a built-in one
        // for ever: the start ends here, saying what is missing.
        const QString missing = ping_ && services_.missingConfiguration ? services_.missingConfiguration() : QString();
        if (!missing.isEmpty()) {
            delete ping_;
            ping_ = nullptr;
            refuseStart(StartRefusal::ConfigurationMissing, missing + QStringLiteral(": the engine does not start"));
        }
        if (ping_) {
            connect(ping_, &MivuPing::onNetworkOk, this, &MivuMain::onDoStartMivu);
            connect(ping_, &MivuPing::onNetworkFail, this, &MivuMain::onNoNetwork);
            ping_->start();
        }
    }
    if (!isStartRefused())
        Utils::checkNewInstall();
    MivuCache::instance()->setLoginStep(QStringLiteral("1"));
    if (!isStartRefused() && Utils::isNewInstall()) {
        Utils::submitToGA(QStringLiteral("Ping_Full"), QStringLiteral("StartPing"), QString());
        if (Utils::isDataEmpty())
            Utils::submitToGA(QStringLiteral("Ping_Empty"), QStringLiteral("StartPing"), QString());
    }
    serverClockTimer_ = new QTimer(this);
    connect(serverClockTimer_, &QTimer::timeout, this, &MivuMain::onTimeServer);
    serverClockTimer_->start(kServerClockMs);
    webViewTimer_.setSingleShot(true);
    webViewTimer_.setInterval(kWebViewMs);
    connect(&webViewTimer_, &QTimer::timeout, this, &MivuMain::onClearGAWebviews);
}

MivuMain::~MivuMain() {
    stopWatchdog();
    watchdogThread_.quit();
    watchdogThread_.wait(kPollStopWaitMs);
    if (ping_) {
        ping_->stop();
        delete ping_;
    }
    std::lock_guard<std::mutex> hold(pollLock_);
    for (HttpPollingSyncMessage* sync : syncs_)
        sync->stop();
    qDeleteAll(syncs_); // each waits for its page in progress
    syncs_.clear();
    for (Poll** p : {&messagePoll_, &controlPoll_}) {
        if (*p) {
            (*p)->stop();
            (*p)->quit();
            (*p)->wait(kPollStopWaitMs);
            delete *p;
            *p = nullptr;
        }
    }
    if (Instance == this)
        Instance = nullptr;
}

void MivuMain::SetStartupStatus(int status) {
    if (status == 1)
        startupStatus1_ = true;
    else if (status == 2)
        startupStatus2_ = true;
}

void MivuMain::handleOnMigrateDBCompleted() {
    if (Login* login = Core::instance()->login())
        login->setState(Login::kMigrationDone);
}

void MivuMain::handleOnMigrateDBFailed() {
    if (Login* login = Core::instance()->login())
        login->setState(Login::kMigrationFailed);
}

void MivuMain::onReceiveMessage(QString text) {
    if (text == QLatin1String("Display"))
        pushView(ViewEvent::ServerInfo);
}

void MivuMain::onSetSaveSession(bool onoff) { Core::instance()->setSaveSession(onoff); }
void MivuMain::onProcessError(int) {}
void MivuMain::onClearGAWebviews() { callIfSet(services_.clearWebView); }
void MivuMain::onTimeServer() { Core::instance()->IncreaseTimeCurrent(); }
void MivuMain::onAutoSave() { SaveUnread(); }

void MivuMain::onNoNetwork(int networkState) {
    if (networkState != MivuPing::kNoNetworkState)
        return;
    // The 1st, 11th, 21st ... failure in a row tells the user.
    if (noNetworkCount_ == 0) {
        noNetworkCount_ = 1;
        pushView(ViewEvent::NoNetwork);
        return;
    }
    if (++noNetworkCount_ == 10)
        noNetworkCount_ = 0;
}

void MivuMain::onDoStartMivu() {
    if (started_ || isStartRefused())
        return;
    if (Utils::isNewInstall()) {
        const char* categories[] = {"Ping_Full", "Ping_Empty"};
        for (const char* category : categories) {
            if (category == categories[1] && !Utils::isDataEmpty())
                break;
            Utils::submitToGA(QLatin1String(category), QStringLiteral("StartPing"), QString());
            Utils::submitToGA(QLatin1String(category), QStringLiteral("PingSuccess"), QString());
        }
    }
    started_ = true;
    callIfSet(services_.buildDeviceIds);
    callIfSet(services_.startSignIn);
    pushView(ViewEvent::NetworkSeen);
}

void MivuMain::onStartMivu() {
    Mivu::Setting::getInstance()->started = true;
    if (!trimmingStarted_.exchange(true))
        callIfSet(services_.startTrimming);
    int type = -1;
    QString firstTime;
    const bool present = mivu::DbUtils::instance()->GetSetting(QStringLiteral("first_time"), type, firstTime);
    auto startFriendCheck = [this] {
        if (!friendLoadTimer_) {
            friendLoadTimer_ = new QTimer(this);
            connect(friendLoadTimer_, &QTimer::timeout, this, &MivuMain::onCheckLoadFriendState);
        }
        friendLoadTimer_->start(kFriendCheckMs);
    };
    if (!present || firstTime.isEmpty()) {
        callIfSet(services_.setContactRefreshNotice, false);
        pushView(ViewEvent::FirstRun, new three_flags_event_st(true, false, false));
        startFriendCheck();
        MivuMisc::instance()->setNeedShowTip(true);
        const qint64 page = MivuModel::instance()->getIdPageFeedback();
        if (page > 0) {
            MivuModel::instance()->addUser(page);
            callIfSet(services_.addSupportPage, page);
        }
        pushView(ViewEvent::StartUpDone);
        return;
    }
    if (startShown_)
        return;
    startShown_ = true;
    pushView(ViewEvent::WelcomeBack);
    pushView(ViewEvent::StartUpDone);
    startFriendCheck();
}

void MivuMain::onCheckLoadFriendState() {
    if (!friendListLoaded_) {
        askFriendListAgainWhenDue();
        return;
    }
    // Only while the session lasts: a tick that comes after an exit or a
    // sign-out (overdue because this thread was busy when it was asked for)
    // starts nothing that would run on past the stop, and says nothing.
    runWhileSignedIn([this] {
        friendListFailures_ = 0;
        friendListRetryTicks_ = -1;
        if (friendLoadTimer_)
            friendLoadTimer_->stop();
        friendListLoaded_ = false;
        callIfSet(services_.startContactRefresh);
        InitMivu();
        initialised_ = true;
        if (!webViewTimer_.isActive())
            webViewTimer_.start();
    });
}

// A start-up friend list that failed is asked again after the long polls'
// back-off (1 s, doubling to 30 s) while the start-up waits for it.
void MivuMain::askFriendListAgainWhenDue() {
    if (friendListFailed_.exchange(false)) {
        PollBackoff backoff;
        int delayMs = 0;
        for (int i = 0; i <= std::min(friendListFailures_, 16); ++i)
            delayMs = backoff.nextDelayMs();
        ++friendListFailures_;
        friendListRetryTicks_ = std::max(1, delayMs / kFriendCheckMs);
    }
    if (friendListRetryTicks_ < 0 || --friendListRetryTicks_ > 0)
        return;
    friendListRetryTicks_ = -1;
    if (!Core::instance()->isSignInEnded())
        callIfSet(services_.loadFriendList);
}

void MivuMain::InitMivu() {
    onStartUpWindow(MivuSetting::instance()->isStartUp());
    if (!watchdogTimer_) {
        // Created once; lives, fires and is stopped on the watchdog thread.
        // An exit or sign-out that came first keeps the polls disabled.
        watchdogTimer_ = new QTimer;
        connect(watchdogTimer_, &QTimer::timeout, watchdogTimer_, [this] { onCheckLongPollingThread(); },
                Qt::DirectConnection);
        watchdogTimer_->moveToThread(&watchdogThread_);
        connect(&watchdogThread_, &QThread::finished, watchdogTimer_, &QObject::deleteLater);
        // Started on its thread through the timer's own slot: a queued
        // functor would be freed by whichever thread drops it last, after a
        // reference count inside Qt the thread checker cannot see.
        QMetaObject::invokeMethod(watchdogTimer_, "start", Qt::QueuedConnection, Q_ARG(int, kWatchdogMs));
    }
    if (MivuMisc::instance()->isNeedShowTip())
        pushView(ViewEvent::FirstRunTips);
    Core* core = Core::instance();
    if (MivuSetting::instance()->isRemember() && !core->isLoginFromOldSession())
        core->setRememberLogin(true);
    pushView(ViewEvent::PopupOff);
    pushView(ViewEvent::ReadyForMessages);
    StartLongPollingThread();
    StartLongPollingControlThread();
    callIfSet(services_.startStickerLoad);
    // Each timer once, however often the friend list reports.
    if (!activeDeviceTimer_) {
        activeDeviceTimer_ = new QTimer(this);
        connect(activeDeviceTimer_, &QTimer::timeout, this, &MivuMain::onCheckActiveDevice);
        activeDeviceTimer_->start(kActiveDeviceMs);
    }
    if (!autoSaveTimer_) {
        autoSaveTimer_ = new QTimer(this);
        connect(autoSaveTimer_, &QTimer::timeout, this, &MivuMain::onAutoSave);
        autoSaveTimer_->start(kAutoSaveMs);
    }
}

void MivuMain::startPoll(Poll*& slot, const std::function<Poll*(qint64)>& make, qint64 argument,
                         const std::function<void(Poll*)>& reg) {
    std::lock_guard<std::mutex> hold(pollLock_);
    if (slot || !make || pollsDisabled_)
        return;
    slot = make(argument);
    if (!slot)
        return;
    callIfSet(reg, slot);
    slot->start();
}

void MivuMain::StartLongPollingThread() {
    startPoll(messagePoll_, services_.makeMessagePoll, MivuMisc::instance()->getMyId(), services_.registerMessagePoll);
}

void MivuMain::StartLongPollingControlThread() {
    startPoll(controlPoll_, services_.makeControlPoll, Core::instance()->getLastActionIdControl(),
              services_.registerControlPoll);
}

void MivuMain::StartPollingSync(QString url, QString token) {
    std::lock_guard<std::mutex> hold(pollLock_);
    // Syncs that ended are joined here; the others keep running side by side.
    for (auto it = syncs_.begin(); it != syncs_.end();) {
        if ((*it)->isFinished()) {
            delete *it;
            it = syncs_.erase(it);
        } else {
            ++it;
        }
    }
    auto* sync = new HttpPollingSyncMessage(std::move(url), std::move(token));
    syncs_.append(sync);
    sync->start(QThread::InheritPriority);
}

int MivuMain::pollingSyncCount() const {
    std::lock_guard<std::mutex> hold(pollLock_);
    return syncs_.size();
}

void MivuMain::onCheckLongPollingThread() {
    checkLongPolls(services_.nowSeconds ? services_.nowSeconds() : QDateTime::currentSecsSinceEpoch());
}

void MivuMain::replacePoll(Poll*& poll, void (MivuMain::*startAgain)(), bool control) {
    Poll* old = nullptr;
    {
        std::lock_guard<std::mutex> hold(pollLock_);
        old = poll;
        poll = nullptr;
    }
    callIfSet(control ? services_.registerControlPoll : services_.registerMessagePoll, nullptr);
    old->stop();
    old->quit();
    old->wait(kPollStopWaitMs);
    delete old;
    (this->*startAgain)();
}

void MivuMain::checkLongPolls(qint64 now) {
    if (pollsDisabled_)
        return;
    Core* core = Core::instance();
    Poll* message = messagePoll();
    // A poll exactly as old as its time-out is left alone.
    if (message && now - message->lastPollSeconds() > core->getTimeoutLpMsg())
        replacePoll(messagePoll_, &MivuMain::StartLongPollingThread, false);
    if (pollsDisabled_)
        return;
    Poll* control = controlPoll();
    if (control && now - control->lastPollSeconds() > core->getTimeoutLpCtl())
        replacePoll(controlPoll_, &MivuMain::StartLongPollingControlThread, true);
}

bool MivuMain::watchdogActive() const {
    if (!watchdogTimer_ || pollsDisabled_)
        return false;
    bool active = false;
    onWatchdogThread([&] { active = watchdogTimer_->isActive(); });
    return active;
}

void MivuMain::onWatchdogThread(const std::function<void()>& work) const {
    if (QThread::currentThread() == &watchdogThread_ || !watchdogThread_.isRunning()) {
        work();
        return;
    }
    // Queued, and waited for on a standard semaphore rather than Qt's blocking
    // call, so that the thread checker sees the work ordered before what
    // follows here. The call shares the semaphores: it may still be waking
    // this thread when the function returns. It first waits until Qt's
    // queuing here has returned, so that the call's own end on the watchdog
    // thread drops the functor last: the checker does not see Qt's count of
    // it, and a drop here would free what that thread has just read.
    auto posted = std::make_shared<mivu::mt::Semaphore>();
    auto done = std::make_shared<mivu::mt::Semaphore>();
    QMetaObject::invokeMethod(watchdogTimer_, [&work, posted, done] {
        posted->Wait();
        work();
        done->Release();
    }, Qt::QueuedConnection);
    posted->Release();
    done->Wait();
}

MivuMain::Poll* MivuMain::messagePoll() const {
    std::lock_guard<std::mutex> hold(pollLock_);
    return messagePoll_;
}

MivuMain::Poll* MivuMain::controlPoll() const {
    std::lock_guard<std::mutex> hold(pollLock_);
    return controlPoll_;
}

void MivuMain::onCheckActiveDevice() {
    if (!initialised_)
        return;
    const qint64 idle = services_.idleMs ? services_.idleMs() : 0;
    if (idle < kActiveDeviceMs && MivuMisc::instance()->isActiveDevice())
        callIfSet(services_.queueDevicePing, true);
}

QString MivuMain::startupEntryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) +
           QStringLiteral("/autostart/Mivu.desktop");
}

void MivuMain::onStartUpWindow(bool on) {
    const QString entry = startupEntryPath();
    if (!on) {
        QFile::remove(entry);
        return;
    }
    QDir().mkpath(QFileInfo(entry).absolutePath());
    // The program path is quoted as the desktop-entry format asks, so no
    // character of it is read as an argument separator or a field code.
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/Mivu");
    program.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('`'), QLatin1String("\\`"))
        .replace(QLatin1Char('$'), QLatin1String("\\$"))
        .replace(QLatin1Char('%'), QLatin1String("%%"));
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Mivu\nExec=\"%1\"\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(program);
    QSaveFile f(entry);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(text.toUtf8());
        f.commit();
    }
}
