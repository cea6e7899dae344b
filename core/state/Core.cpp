/*
 * Holds the engine's process-wide state in one object made on first use, and starts and stops the
 * worker components around it. Setters and getters work on a private Data record, where scalars
 * are atomics and the rest is guarded by a lock per group; getters hand out copies. Some setters
 * also pass their value on to the model, the settings, the transport or the view. instance()
 * publishes the object before its threads start, and the exit handlers registered at that start
 * stop them again. saveValues() and restoreValues() copy the whole record out and back.
 */
#include "core/state/Core.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/state/AreaContext.h"
#include "core/state/CoreEvents.h"
#include "Logger/Logger.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "MivuUtils/AESUtils.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/RunIdentity.h"
#include "core/protocol/TransportHooks.h"
#include "core/state/WorkerQueues.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuSettings.h"
#include "core/state/MivuUserAgent.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/NetworkManagerFactory.h"
#include "core/protocol/MvProtocol.h"
#include "core/state/CoreComponents.h"
#include "config/Config.h"
#include "mvutils/mt.h"
#include "mvdatabase/DbUtils.h"
#include "core/protocol/ProtocolCodes.h"

// The transport asks the engine for its key and session, and signs a rejected
// session out, through these (it includes nothing of the engine's state).
namespace {
// Core::instance() is called inside the lambdas only, so installing the hooks during static
// initialization does not itself create the engine.
[[maybe_unused]] const bool g_engineHooksInstalled = [] {
    MivuRun::setEngineHooks({[] { return Core::instance()->getKey(); },
                             [] { return Core::instance()->getSession(); },
                             [] { MivuUtil::MivuKickOut(); }});
    return true;
}();
} // namespace

using Mivu::Utility::AESUtils;

namespace {

// A list of long-poll servers taken in turn.
struct ServerList {
    mivu::mt::Mutex lock;
    QStringList items;
    int cursor = 0;
    bool reported = false; // the empty list was logged since the last add

    // Duplicates are kept: an address added twice gets two turns in each round.
    void add(const QString& address) {
        mivu::mt::MutexLocker hold(lock);
        items.append(address); // the cursor keeps its index (0 for a first entry)
        reported = false;
    }

    QString next(const char* kind) {
        mivu::mt::MutexLocker hold(lock);
        if (items.isEmpty()) {
            // A long-poll loop asking before the sign-in answer gave servers:
            // an empty address, logged once, never an exception on its thread.
            if (!reported) {
                reported = true;
                Mivu::Log::Logger_p::getInstance()->log(3, "No elements in the list of {0} servers", kind);
            }
            return QString();
        }
        const QString address = items.at(cursor);
        // With three addresses and the cursor at 2, the third is returned and the cursor wraps to
        // (2 + 1) % 3 = 0. Entries are never removed one by one, so the cursor stays inside the
        // list.
        cursor = (cursor + 1) % items.size();
        return address;
    }
};

// These events concern the whole engine rather than one conversation, so they carry -1 as their
// id.
void pushViewEvent(int command, base_event_st* payload) { AreaContext::engine().show(-1, false, command, payload); }

// A decimal number above 0 made of digits only.
bool readDeviceId(const QString& text, qint64* id) {
    if (text.isEmpty())
        return false;
    // Checked by hand because toLongLong() would also take a sign or surrounding blanks: "+12" and
    // " 12" are refused here.
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    // Digits alone can still be too many for 64 bits, which clears `ok`; "0" and "000" fail the
    // test for a positive value. `id` is written only on success.
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok || v <= 0)
        return false;
    *id = v;
    return true;
}

std::atomic<Core*> g_core{nullptr};
std::once_flag g_coreOnce;

} // namespace

// The whole state of the engine, grouped by lock: `plain` for texts and containers, one lock per
// long-poll stream, lockA, `clock`, and scheduleMutex for the listeners. A field added here also
// needs a line in copyValues(), or a save and restore passes it by; the schedule listeners are
// left out there, as they belong to running loops and are not values.
struct Core::Data {
    // Texts, sizes and containers of the plain fields; scalars are atomics.
    // Standard locks, so that the thread checker sees what they order.
    mutable std::mutex plain;
    // encryptKey and dbKey hold the text sealed with the local key, as setEncryptKey() and
    // setDbKey() store it, not the key itself.
    QString session, encryptKey, dbKey, version, tokenId, tokenCaptcha, waitConfirmUrl, qrPath, lastUser;
    QString qosUrl, publicIp, gmapUrl, translateKey;
    QString myUserName, myDisplayName, myMsisdn, myAvatarLink, stickerOrder;
    QSize gifDimension{640, 480};
    QList<qint64> groupIds;
    QMultiMap<qint64, qint64> membersNotFriend;

    // Borrowed pointers: the setters just store them, and nothing here deletes the objects. Null
    // until someone sets them.
    std::atomic<Login*> login{nullptr};
    std::atomic<HTTPLongPollThread*> longPoll{nullptr};
    std::atomic<HTTPLongPollingControlThread*> longPollControl{nullptr};

    std::atomic<int> stateLogin{0}, oldVersion{0}, timeoutQr{0}, retryQr{0}, timeoutLpMsg{0}, timeoutLpCtl{0};
    // By their setters these count seconds, except intervalShareFile, which counts milliseconds:
    // 1800 is half an hour and 3600 an hour, but 1000 is one second.
    std::atomic<int> idleTime{1800}, intervalShareFile{1000}, intervalUpdateAll{3600}, intervalUpdateProfile{300};
    std::atomic<int> intervalListOnline{1800}, minIntervalStatus{5}, actionLogInterval{86400};
    std::atomic<int> maxChatPhoto{2}, maxShareFile{10}, maxResizePhoto{7}, maxGif{0}, maxSuggSticker{0};
    std::atomic<int> qosInterval{0}, gettingGroup{-1}, networkErrorCode{0};
    std::atomic<qint64> officialId{0}, myUserId{0};

    std::atomic<bool> loginFromOldSession{false}, saveSession{true}, qrLeave{false}, autoLogin{false};
    std::atomic<bool> started{false}, exiting{false}, networkError{false}, signInEnded{false};
    std::atomic<bool> enableCall{false}, enableGif{false}, enableStickerSuggest{false};
    std::atomic<bool> suggSettingBtn{false}, suggWhenBig{false}, showNotifyLocal{true};
    std::atomic<bool> soundAlert{true}, popUp{true}, startUp{true}, rememberLogin{false}, deleteData{true};
    std::atomic<bool> suggStickerSetting{false}, notificationLocal{true};

    // Cursors: M (message stream), O (other stream), C (control stream).
    mutable mivu::mt::Mutex lockM, lockO, lockC;
    // Each stream has a cursor and an insert cursor under the same lock; the control stream has
    // just the one.
    qint64 actionMsg = 0, actionMsgInsert = 0, actionOther = 0, actionOtherInsert = 0, actionControl = 0;
    // Loops that plan by the intervals and the local-notice switch.
    std::mutex scheduleMutex;
    // Keyed by a number that rises from 1 and is not reused, so a stale id cannot remove a later
    // listener, and the listeners run in the order they were added.
    std::map<int, std::function<void()>> scheduleListeners;
    int nextScheduleListener = 1;
    // Run under the lock, so a listener removed has returned for good; a
    // listener only wakes its loop and never calls back here.
    void scheduleChanged() {
        std::lock_guard<std::mutex> g(scheduleMutex);
        for (const auto& kv : scheduleListeners)
            kv.second();
    }
    // A: the playing voice clip and the followed pages.
    mutable mivu::mt::Mutex lockA;
    qint64 audioPlayingId = 0;
    QMap<qint64, bool> followPages;

    ServerList controlServers, messageServers;

    // The server clock; one writer at a time, whole values for readers.
    mutable std::mutex clock;
    qint64 timeServer = 0;
    bool timeKnown = false;
    // Starts as the time of construction, so an age computed from it counts from start-up even
    // before a server time has arrived.
    qint64 lastTimeUpdate = QDateTime::currentSecsSinceEpoch();

    // The copy is made while the lock is still held, so the caller gets a whole value and needs no
    // lock to use it. `field` has to be one of those guarded by `plain`.
    template <class T>
    T get(const T& field) const {
        std::lock_guard<std::mutex> hold(plain);
        return field;
    }
    // Replaces the value in one step. A get() followed by a put() is two steps and can lose a
    // change made in between, which is why the functions that append take the lock themselves. T
    // is deduced from both arguments, so a value of another type has to be converted first.
    template <class T>
    void put(T& field, T value) {
        std::lock_guard<std::mutex> hold(plain);
        field = std::move(value);
    }
};

namespace {
// The field comes by reference so that it is read after the lock is taken, not while the arguments
// are evaluated.
qint64 lockedRead(mivu::mt::Mutex& lock, const qint64& field) {
    mivu::mt::MutexLocker hold(lock);
    return field;
}
void lockedWrite(mivu::mt::Mutex& lock, qint64& field, qint64 value) {
    mivu::mt::MutexLocker hold(lock);
    field = value;
}
} // namespace

// After the first call this costs one atomic load: the acquire pairs with the release store below,
// so a caller that sees the pointer also sees the filled fields. It says nothing of the queues,
// which may still be starting on the first caller's thread.
Core* Core::instance() {
    if (Core* core = g_core.load(std::memory_order_acquire))
        return core;
    // Fields first, then publish, then threads: a queue thread that calls back
    // gets the finished object; other first callers wait in call_once.
    std::call_once(g_coreOnce, [] {
        Core* core = new Core; // kept until exit
        g_core.store(core, std::memory_order_release);
        // Anything called from here on this same thread may ask for instance() too. It has to find
        // g_core set, since entering call_once again from inside its own function would never
        // return.
        core->startWorkerQueues();
    });
    return g_core.load(std::memory_order_acquire);
}

// Never creates the engine: null before the first instance().
Core* Core::existing() { return g_core.load(std::memory_order_acquire); }

Core::Core() : d_(new Data) { setDefaults(*d_); }

// Used for a new Core and for initialValues(), so both begin from the same defaults. It takes no
// lock, because the record is not yet shared in either case.
void Core::setDefaults(Data& d) {
    d.gmapUrl = Mivu::Config::text(QStringLiteral("services/map_link"));
    d.translateKey = Mivu::Config::text(QStringLiteral("services/translate_key"));
    // Until a sign-in answer names them, a poll counts as stalled after the
    // default time-out (never 0: the watchdog would replace it every round).
    d.timeoutLpMsg.store(kDefaultPollTimeoutSeconds);
    d.timeoutLpCtl.store(kDefaultPollTimeoutSeconds);
}

Core::~Core() = default;

namespace {
// Ends the engine as its exit does, once: the transfers are woken, then every
// started component is stopped and joined. Queued tasks of the queues still
// run (a delivered report is sent or written to its failure file).
void stopComponentsAtExit() {
    // This runs from the application's post routine and again from atexit; whichever comes second
    // finds the components stopped and returns.
    if (coreComponentTable().stopped())
        return;
    // Comes before stopAll(), which waits for the workers: one still inside a transfer would
    // otherwise hold up the join.
    Core::instance()->setExitProgram();
    coreComponentTable().stopAll();
    // Without the front end's exit nothing else ends the database thread and
    // closes the databases: their writes (and the log checkpoints of the
    // closing) must end before the encryption library is torn down at exit.
    if (endDatabaseThread())
        mivu::DbUtils::instance()->Destroy();
}

// A process that ends without the front end's exit (or a test) must not leave
// workers running into the destruction of static objects that their tasks
// use. The application object goes first, before any static; the exit handler
// is the fallback without one. Registered after the queues were created, so
// that it runs before their own destructors.
void stopWorkersBeforeStatics() {
    // The static's initializer runs once however often the function is called, so the handlers are
    // not registered twice.
    static const bool registered = [] {
        qAddPostRoutine(stopComponentsAtExit);
        std::atexit(stopComponentsAtExit);
        return true;
    }();
    (void)registered;
}
} // namespace

// Runs after the object is published: the threads started here may call
// instance() at once.
void Core::startWorkerQueues() {
    QThreadPool* pool = QThreadPool::globalInstance();
    // The limits go on Qt's global pool, so they hold for everything in the process that uses it,
    // and they are in place before any component starts.
    pool->setMaxThreadCount(kPoolMaxThreads);
    pool->setExpiryTimeout(kPoolExpiryMs);
    coreComponentTable().startAll();
    stopWorkersBeforeStatics();
    MvProtocolConfig* transport = MvProtocolConfig::instance();
    transport->setUserAgent(MivuMisc::instance()->getUserAgent());
    transport->setClientType(MivuUserAgent::getTypeClient());
    // The proxy is read last, once the transport has its user agent and client type.
    doGetProxy();
}

void Core::doGetProxy() {
    // Takes ownership of the returned settings, which are freed on both ways out. Without stored
    // settings the transport uses the system's proxy.
    std::unique_ptr<_proxy_setting> proxy(MivuSettings::getProxy());
    if (!proxy) {
        MvProtocolConfig::instance()->loadSystemProxy();
        return;
    }
    // The split is at the last colon, so earlier ones stay in the host: "a:b:3128" gives the host
    // "a:b" and the port "3128".
    const int colon = proxy->proxy.lastIndexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? proxy->proxy : proxy->proxy.left(colon);
    const QString port = colon < 0 ? proxy->proxy : proxy->proxy.mid(colon + 1);
    MivuSetting* settings = MivuSetting::instance();
    settings->setProxy(host);
    settings->setPort(port);
    settings->setUser(proxy->user);
    settings->setPass(proxy->password);
    settings->setTypeProxy(proxy->type);
    MvProtocolConfig::instance()->setProxy(proxy->proxy, proxy->user, proxy->password, proxy->type);
    // Comes last, so that whoever reacts to the change finds the new values in the settings and in
    // the transport. The settings get host and port apart, the transport the undivided text.
    MivuCore::Net::NetworkManagerFactory::getInstance()->onProxyChange();
}

// Stops the components and nothing more: the object and its values remain, so getters still answer
// afterwards.
void Core::Destroy() { coreComponentTable().stopAll(); }

void Core::stopAllThread() {}

// These queues are singletons of their own; the accessors keep no pointer and pass on what each
// instance() returns.
HTTPQueueSend* Core::httpQueueSend() { return HTTPQueueSend::instance(); }
HTTPQueueReceive* Core::httpQueueReceive() { return HTTPQueueReceive::instance(); }
HTTPPhotoThread* Core::httpPhotoThread() { return HTTPPhotoThread::instance(); }
MivuCommonQueue* Core::receiveQueue() { return MivuCommonQueue::instance(); }
MivuChatMsgThread* Core::mivuChatMsgThread() { return MivuChatMsgThread::instance(); }
MivuDeliveredMsgThread* Core::mivuDeliveredMsgThread() { return MivuDeliveredMsgThread::instance(); }
MivuMainQueue* Core::mivuMainQueue() { return MivuMainQueue::instance(); }

// ---- session and keys

void Core::setSession(QString session) {
    d_->put(d_->session, session);
    // Copied into a local, so that the hook tested is the hook called.
    if (auto hook = MivuRun::transportHooks().setSessionKey)
        hook(session);
    // An empty session clears the stored one and the transport's, but leaves the device id as it
    // was.
    if (session.isEmpty())
        return;
    const QStringList parts = session.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // The second of at least three dot-separated parts is the device id: "a.4711.b" sets 4711.
    // With "a.4711" or "a.x1.b" the session is kept all the same and the earlier device id stays.
    qint64 deviceId = 0;
    if (parts.size() >= 3 && readDeviceId(parts.at(1), &deviceId))
        MivuRun::setDeviceId(deviceId);
}
QString Core::getSession() const { return d_->get(d_->session); }

void Core::setEncryptKey(QString key) {
    // Sealed before it is stored, so the plain key is not kept in the record; getKey() opens it
    // anew on each call.
    d_->put(d_->encryptKey, AESUtils::encryptLocal(MivuRun::localEncryptKey(), key));
}
QString Core::getKey() const {
    const QString sealed = d_->get(d_->encryptKey);
    // Before any key was set there is nothing to open, and the answer is an empty text.
    return sealed.isEmpty() ? QString() : AESUtils::decryptLocal(MivuRun::localEncryptKey(), sealed);
}
void Core::setDbKey(QString key) {
    // Emptied first, so that a reader gets an empty text rather than the old key while the new one
    // is being sealed.
    d_->put(d_->dbKey, QString());
    d_->put(d_->dbKey, AESUtils::encryptLocal(MivuRun::localEncryptKey(), key));
}
// Unlike getKey(), this returns the sealed text; the caller has to open it with the local key.
QString Core::getDbKey() const { return d_->get(d_->dbKey); }

void Core::setLoginPointer(Login* login) { d_->login.store(login); }
Login* Core::login() const { return d_->login.load(); }
void Core::setStateLogin(int state) { d_->stateLogin.store(state); }
int Core::getStateLogin() const { return d_->stateLogin.load(); }
void Core::setLoginFromOldSession(bool on) { d_->loginFromOldSession.store(on); }
bool Core::isLoginFromOldSession() const { return d_->loginFromOldSession.load(); }
void Core::storeSaveSession(bool on) { d_->saveSession.store(on); }
bool Core::getSaveSession() const { return d_->saveSession.load(); }
void Core::setOldVersion(int version) { d_->oldVersion.store(version); }
int Core::getOldVersion() const { return d_->oldVersion.load(); }
void Core::setVersion(QString version) { d_->put(d_->version, version); }
QString Core::getVersion() const { return d_->get(d_->version); }
void Core::setTokenId(QString token) { d_->put(d_->tokenId, token); }
QString Core::getTokenId() const { return d_->get(d_->tokenId); }
void Core::setTokenCapcha(QString token) { d_->put(d_->tokenCaptcha, token); }
QString Core::getTokenCapcha() const { return d_->get(d_->tokenCaptcha); }
void Core::setHttpWaitConfirm(QString url) { d_->put(d_->waitConfirmUrl, url); }
QString Core::getHttpWaitConfirm() const { return d_->get(d_->waitConfirmUrl); }
void Core::setQRCodePath(QString path) { d_->put(d_->qrPath, path); }
QString Core::getQRCodePath() const { return d_->get(d_->qrPath); }
void Core::setTimeoutQrCode(int timeout) { d_->timeoutQr.store(timeout); }
int Core::getTimeoutQrCode() const { return d_->timeoutQr.load(); }
void Core::setRetryQrCode(int retries) { d_->retryQr.store(retries); }
int Core::getRetryQrCode() const { return d_->retryQr.load(); }
void Core::setQRCodeLeave(bool on) { d_->qrLeave.store(on); }
bool Core::isQRCodeLeave() const { return d_->qrLeave.load(); }
void Core::setAutoLogin(bool on) { d_->autoLogin.store(on); }
int Core::getAutoLogin() const { return d_->autoLogin.load() ? 1 : 0; }
void Core::setLastUser(QString user) { d_->put(d_->lastUser, user); }
QString Core::getLastUser() const { return d_->get(d_->lastUser); }
bool Core::isStart() const { return d_->started.load(); }
void Core::setStarted(bool on) { d_->started.store(on); }

void Core::setExitProgram() {
    // Set before the transport is told, so that code woken by the hook already finds
    // isProgramExiting() true.
    d_->exiting.store(true);
    if (auto hook = MivuRun::transportHooks().setExiting)
        hook(true);
}
bool Core::isProgramExiting() const { return d_->exiting.load(); }
void Core::setSignInEnded(bool ended) { d_->signInEnded.store(ended); }
bool Core::isSignInEnded() const { return d_->signInEnded.load(); }

// ---- long-poll cursors and servers

void Core::setLastActionIdMsg(qint64 id) { lockedWrite(d_->lockM, d_->actionMsg, id); }
qint64 Core::getLastActionId() const { return lockedRead(d_->lockM, d_->actionMsg); }
void Core::setLastActionInsert(qint64 id) { lockedWrite(d_->lockM, d_->actionMsgInsert, id); }
// Reading a stream's two cursors takes its lock twice, so the pair may come from two different
// moments.
qint64 Core::getLastActionInsert() const { return lockedRead(d_->lockM, d_->actionMsgInsert); }
void Core::setLastActionIdOtherMsg(qint64 id) { lockedWrite(d_->lockO, d_->actionOther, id); }
qint64 Core::getLastActionIdOther() const { return lockedRead(d_->lockO, d_->actionOther); }
void Core::setLastActionOtherInsert(qint64 id) { lockedWrite(d_->lockO, d_->actionOtherInsert, id); }
qint64 Core::getLastActionOtherInsert() const { return lockedRead(d_->lockO, d_->actionOtherInsert); }
void Core::setLastActionIdControl(qint64 id) { lockedWrite(d_->lockC, d_->actionControl, id); }
qint64 Core::getLastActionIdControl() const { return lockedRead(d_->lockC, d_->actionControl); }

void Core::AddControlServer(QString address) { d_->controlServers.add(address); }
// Each call moves on to the next server, so a caller that wants to stay with one keeps the
// returned address. Empty while no server is known.
QString Core::GetControlServer() { return d_->controlServers.next("control"); }
void Core::AddMessageServer(QString address) { d_->messageServers.add(address); }
QString Core::GetMessageServer() { return d_->messageServers.next("message"); }

void Core::setLongPollingThread(HTTPLongPollThread* thread) { d_->longPoll.store(thread); }
HTTPLongPollThread* Core::httpLongPollThread() const { return d_->longPoll.load(); }
void Core::setLongPollingControlThread(HTTPLongPollingControlThread* thread) { d_->longPollControl.store(thread); }
HTTPLongPollingControlThread* Core::httpLongPollingControlThread() const { return d_->longPollControl.load(); }
void Core::setTimeoutLpMsg(int seconds) { d_->timeoutLpMsg.store(seconds); }
int Core::getTimeoutLpMsg() const { return d_->timeoutLpMsg.load(); }
void Core::setTimeoutLpCtl(int seconds) { d_->timeoutLpCtl.store(seconds); }
int Core::getTimeoutLpCtl() const { return d_->timeoutLpCtl.load(); }

// ---- server clock

void Core::setTimeCurrent(qint64 seconds) {
    // A server clock before this one names no real time (a missing or
    // placeholder value): re-basing on it would move every corrected time
    // decades back.
    if (seconds < kEarliestServerTime)
        return;
    {
        std::lock_guard<std::mutex> hold(d_->clock);
        // A repeated second is no news: it leaves the correction and lastTimeUpdate as they are,
        // so getLastUpdateTimeServer() gives the time of the last accepted change.
        if (seconds == d_->timeServer)
            return;
        d_->timeServer = seconds;
        d_->timeKnown = true;
        // Taken from the machine's clock, not the server's, so it is to be compared with machine
        // time and not with timeServer.
        d_->lastTimeUpdate = QDateTime::currentSecsSinceEpoch();
    }
    // The machine's own UTC time against the server's: delta = server - machine.
    MvTimeUtilities::update(QDateTime::currentDateTimeUtc(), MvTimeUtilities::timestampToDateTime(seconds * 1000));
}

// Moves the server clock on by one second per call, so it keeps time only when called once a
// second: from 1700000000, three calls give 1700000003. The correction in MvTimeUtilities is left
// alone, as it is an offset to a machine clock that runs by itself.
void Core::IncreaseTimeCurrent() {
    std::lock_guard<std::mutex> hold(d_->clock);
    // Without a first server time the count would start at 0 and pass for a real clock.
    if (!d_->timeKnown)
        return;
    ++d_->timeServer;
    d_->lastTimeUpdate = QDateTime::currentSecsSinceEpoch();
}

qint64 Core::getTimeServer() const {
    std::lock_guard<std::mutex> hold(d_->clock);
    return d_->timeServer;
}

qint64 Core::getLastUpdateTimeServer() const {
    std::lock_guard<std::mutex> hold(d_->clock);
    return d_->lastTimeUpdate;
}

// Changes the correction alone, from a server time in milliseconds; timeServer and lastTimeUpdate
// keep their values.
void Core::updateServerTimeInfo(qint64 ms) {
    MvTimeUtilities::update(QDateTime::currentDateTimeUtc(), MvTimeUtilities::timestampToDateTime(ms));
}

// ---- limits, intervals and switches

void Core::setIdleTime(int seconds) { d_->idleTime.store(seconds); }
int Core::getIdleTime() const { return d_->idleTime.load(); }
void Core::setIntervalShareFile(int ms) { d_->intervalShareFile.store(ms); }
int Core::getIntervalShareFile() const { return d_->intervalShareFile.load(); }
void Core::setIntervalUpdateAll(int seconds) {
    // exchange() returns the old value, so the loops are woken on a real change only: setting 3600
    // over 3600 wakes nobody. Zero and negative intervals are ignored and the earlier one stays.
    if (seconds > 0 && d_->intervalUpdateAll.exchange(seconds) != seconds)
        d_->scheduleChanged();
}
int Core::getIntervalUpdateAll() const { return d_->intervalUpdateAll.load(); }
void Core::setIntervalUpdateProfile(int seconds) {
    // Ignores zero and negative values as well, but wakes no loop: a new value counts from the
    // next time it is read.
    if (seconds > 0)
        d_->intervalUpdateProfile.store(seconds);
}
int Core::getIntervalUpdateProfile() const { return d_->intervalUpdateProfile.load(); }
void Core::setIntervalUpdateListOnline(int seconds) {
    if (seconds > 0 && d_->intervalListOnline.exchange(seconds) != seconds)
        d_->scheduleChanged();
}
int Core::getIntervalUpdateListOnline() const { return d_->intervalListOnline.load(); }
void Core::setMinIntervalGetStatus(int seconds) { d_->minIntervalStatus.store(seconds); }
int Core::getMinIntervalGetStatus() const { return d_->minIntervalStatus.load(); }
void Core::setActionLogInterval(int seconds) { d_->actionLogInterval.store(seconds); }
int Core::getActionLogInterval() const { return d_->actionLogInterval.load(); }
// `f` runs later on the thread of whichever setter made the change, with scheduleMutex held, so it
// has to be short. The returned id is what removeScheduleListener() takes.
int Core::addScheduleListener(std::function<void()> f) {
    std::lock_guard<std::mutex> g(d_->scheduleMutex);
    const int id = d_->nextScheduleListener++;
    d_->scheduleListeners.emplace(id, std::move(f));
    return id;
}
void Core::removeScheduleListener(int id) {
    // Waits for a round of calls in progress; once this returns, what the listener captured can be
    // destroyed. An unknown id removes nothing.
    std::lock_guard<std::mutex> g(d_->scheduleMutex);
    d_->scheduleListeners.erase(id);
}
void Core::setMaxSizeChatPhoto(int mb) { d_->maxChatPhoto.store(mb); }
int Core::getMaxSizeChatPhoto() const { return d_->maxChatPhoto.load(); }
void Core::setMaxSizeShareFile(int mb) { d_->maxShareFile.store(mb); }
int Core::getMaxSizeShareFile() const { return d_->maxShareFile.load(); }
void Core::setMaxSizeResizePhoto(int value) { d_->maxResizePhoto.store(value); }
int Core::getMaxSizeResizePhoto() const { return d_->maxResizePhoto.load(); }
void Core::setMaxSizeGif(int value) { d_->maxGif.store(value); }
int Core::getMaxSizeGif() const { return d_->maxGif.load(); }
void Core::setGifDimension(QSize size) { d_->put(d_->gifDimension, size); }
QSize Core::getGifDimension() const { return d_->get(d_->gifDimension); }

void Core::setMaxSuggStickerAtTime(int count) {
    d_->maxSuggSticker.store(count);
    // The model keeps its own copy of the number, so a change has to come through this setter for
    // the two to agree.
    MivuModel::instance()->setMaxCountSuggestSticker(count);
}

void Core::setQOSInterval(int interval) {
    d_->qosInterval.store(interval);
    // The transport learns only whether the interval is above 0: 30 switches it on, 0 switches it
    // off.
    if (auto hook = MivuRun::transportHooks().setQosEnabled)
        hook(interval > 0);
}
int Core::getQOSInterval() const { return d_->qosInterval.load(); }
void Core::setQOSUrl(QString url) { d_->put(d_->qosUrl, url); }
QString Core::getQOSUrl() const { return d_->get(d_->qosUrl); }
void Core::setPublicIP(QString ip) { d_->put(d_->publicIp, ip); }
QString Core::getPublicIP() const { return d_->get(d_->publicIp); }
void Core::setGmapUrl(QString url) {
    // An empty address keeps the present one, at first the configured default from setDefaults().
    if (!url.isEmpty())
        d_->put(d_->gmapUrl, url);
}
QString Core::getGmapUrl() const { return d_->get(d_->gmapUrl); }
void Core::setGoogleKeyTranslate(QString key) { d_->put(d_->translateKey, key); }
QString Core::getGoogleKeyTranslate() const { return d_->get(d_->translateKey); }
void Core::setMivuOfficialId(qint64 id) { d_->officialId.store(id); }
qint64 Core::getMivuOfficialId() const { return d_->officialId.load(); }

// Replaces the whole map rather than merging: a page missing from the new one reads as not
// followed from then on.
void Core::setMapFollowPages(QMap<qint64, bool> pages) {
    mivu::mt::MutexLocker hold(d_->lockA);
    d_->followPages = std::move(pages);
}
bool Core::pagesIsFollow(qint64 pageId) const {
    mivu::mt::MutexLocker hold(d_->lockA);
    return d_->followPages.value(pageId, false);
}

void Core::setEnableCall(bool on) { d_->enableCall.store(on); }
bool Core::isEnableCall() const { return d_->enableCall.load(); }

void Core::setEnableGif(bool on) {
    d_->enableGif.store(on);
    MivuModel::instance()->setEnableGif(on);
    // Only switching on is announced to the view; switching off reaches just the flag and the
    // model. Both are set before the event, so its receiver finds them up to date.
    if (on)
        pushViewEvent(ViewEvent::GifEnabled, nullptr);
}
bool Core::isEnableGif() const { return d_->enableGif.load(); }

void Core::setEnableStickerSuggest(bool on) {
    d_->enableStickerSuggest.store(on);
    // Sent for either value and even without a change; the payload tells which it is.
    pushViewEvent(ViewEvent::StickerSuggest, new bool_event_st(on));
}
bool Core::isEnableStickerSuggest() const { return d_->enableStickerSuggest.load(); }

void Core::setEnableSuggStickerSettingBtn(bool on) {
    d_->suggSettingBtn.store(on);
    MivuModel::instance()->setEnableSettingSuggestSticker(on);
}
bool Core::isEnableSuggStickerSettingBtn() const { return d_->suggSettingBtn.load(); }
void Core::setEnableSuggWhenStickerBig(bool on) {
    d_->suggWhenBig.store(on);
    MivuModel::instance()->setEnableSuggWhenStickerBig(on);
}
bool Core::isEnableSuggWhenStickerBig() const { return d_->suggWhenBig.load(); }
void Core::setEnableShowNotifyLocal(bool on) {
    // Swapped in one step, so that of two threads setting the same new value just one wakes the
    // loops.
    if (d_->showNotifyLocal.exchange(on) != on)
        d_->scheduleChanged();
}
bool Core::isEnableShowNotifyLocal() const { return d_->showNotifyLocal.load(); }

// ---- own identity

void Core::setMyUserId(qint64 id) { d_->myUserId.store(id); }
qint64 Core::getMyUserId() const { return d_->myUserId.load(); }
void Core::setMyUserName(QString name) { d_->put(d_->myUserName, name); }
QString Core::getMyUserName() const { return d_->get(d_->myUserName); }
void Core::setMyDisplayName(QString name) { d_->put(d_->myDisplayName, name); }
QString Core::getMyDisplayName() const { return d_->get(d_->myDisplayName); }
void Core::setMyMsisdn(QString msisdn) { d_->put(d_->myMsisdn, msisdn); }
QString Core::getMyMsisdn() const { return d_->get(d_->myMsisdn); }
void Core::setMyAvatarLink(QString link) { d_->put(d_->myAvatarLink, link); }
QString Core::getMyAvatarLink() const { return d_->get(d_->myAvatarLink); }

// ---- user settings

void Core::setSoundAlert(bool on) {
    // This and the next setters write through to MivuSetting, while the getters here read the
    // atomic. The local notification switch and the sticker order at the end of the group are kept
    // in this object alone.
    d_->soundAlert.store(on);
    MivuSetting::instance()->setSoundAlert(on);
}
bool Core::isSoundAlert() const { return d_->soundAlert.load(); }
void Core::setPopUp(bool on) {
    d_->popUp.store(on);
    MivuSetting::instance()->setPopUp(on);
}
bool Core::isPopUp() const { return d_->popUp.load(); }
void Core::setStartup(bool on) {
    d_->startUp.store(on);
    MivuSetting::instance()->setStartUp(on);
}
bool Core::isStartUp() const { return d_->startUp.load(); }
void Core::setRememberLogin(bool on) {
    d_->rememberLogin.store(on);
    MivuSetting::instance()->setRemember(on);
    // Remembering the login also decides whether the session is saved, so the two switches move
    // together when set from here.
    setSaveSession(on);
}
bool Core::isRememberLogin() const { return d_->rememberLogin.load(); }
void Core::setDeleteDataWhenLogout(bool on) {
    d_->deleteData.store(on);
    MivuSetting::instance()->setDelete(on);
}
bool Core::isDeleteDataWhenLogout() const { return d_->deleteData.load(); }
void Core::setSuggStickerSetting(bool on) {
    d_->suggStickerSetting.store(on);
    MivuSetting::instance()->setCheckSticker(on);
}
void Core::setSettingNotificationLocal(bool on) { d_->notificationLocal.store(on); }
bool Core::getSettingNotificationLocal() const { return d_->notificationLocal.load(); }
void Core::setStickerOrder(QString order) { d_->put(d_->stickerOrder, order); }
QString Core::getStickerOrder() const { return d_->get(d_->stickerOrder); }

// ---- other state

void Core::SetAudioPlayingId(qint64 localId) { lockedWrite(d_->lockA, d_->audioPlayingId, localId); }
qint64 Core::GetAudioPlayingId() const { return lockedRead(d_->lockA, d_->audioPlayingId); }

void Core::cacheListGroupId(QList<qint64> ids) {
    // The lock is held across the whole append: with get() and put(), ids added by another thread
    // in between would be lost. Ids already in the list are added again, so a fresh list needs
    // clearListGroupId() first.
    std::lock_guard<std::mutex> hold(d_->plain);
    d_->groupIds.append(ids);
}
void Core::clearListGroupId() { d_->put(d_->groupIds, QList<qint64>()); }
QList<qint64> Core::getListGroupId() const { return d_->get(d_->groupIds); }

void Core::cacheMemberNotFriend(qint64 first, qint64 second) {
    std::lock_guard<std::mutex> hold(d_->plain);
    // One key can hold several values, and a pair inserted twice is held twice.
    d_->membersNotFriend.insert(first, second);
}
void Core::clearMapMemberNotFriend() { d_->put(d_->membersNotFriend, QMultiMap<qint64, qint64>()); }
QMultiMap<qint64, qint64> Core::getMapMemberNotFriend() const { return d_->get(d_->membersNotFriend); }

void Core::setGettingGroup(int status) { d_->gettingGroup.store(status); }
int Core::getGettingGroupStatus() const { return d_->gettingGroup.load(); }
void Core::setNetworkErrorCode(int code) { d_->networkErrorCode.store(code); }
int Core::getNetworkErrorCode() const { return d_->networkErrorCode.load(); }
bool Core::isNetworkError() const { return d_->networkError.load(); }

// ---- saved values

class Core::Values {
public:
    // A snapshot is a complete record with locks of its own, so one copyValues() serves both
    // directions. Its listener map stays empty.
    Data data;
};

namespace {
// Atomics cannot be assigned from one another, so this is a load and a store. Each value is whole,
// but two values copied in turn may come from different moments while other threads write.
template <class T>
void copyAtomic(const std::atomic<T>& from, std::atomic<T>& to) {
    to.store(from.load());
}
// The first lock is released before the second is taken, so the two are never held together and
// their order does not matter.
void copyLocked(mivu::mt::Mutex& fromLock, const qint64& from, mivu::mt::Mutex& toLock, qint64& to) {
    lockedWrite(toLock, to, lockedRead(fromLock, from));
}
} // namespace

// Every value of `from` into `to`, each group under its own locks. A group
// whose lock is held on both records takes the two together (std::scoped_lock),
// so a save (live into saved) and a restore (saved into live) never take
// them in opposite orders.
void Core::copyValues(const Data& from, Data& to) {
    {
        // `from` and `to` have to be different records, since one mutex cannot be locked twice
        // here; saving and restoring each pair the live record with a snapshot.
        std::scoped_lock both(from.plain, to.plain);
        to.session = from.session;
        to.encryptKey = from.encryptKey;
        to.dbKey = from.dbKey;
        to.version = from.version;
        to.tokenId = from.tokenId;
        to.tokenCaptcha = from.tokenCaptcha;
        to.waitConfirmUrl = from.waitConfirmUrl;
        to.qrPath = from.qrPath;
        to.lastUser = from.lastUser;
        to.qosUrl = from.qosUrl;
        to.publicIp = from.publicIp;
        to.gmapUrl = from.gmapUrl;
        to.translateKey = from.translateKey;
        to.myUserName = from.myUserName;
        to.myDisplayName = from.myDisplayName;
        to.myMsisdn = from.myMsisdn;
        to.myAvatarLink = from.myAvatarLink;
        to.stickerOrder = from.stickerOrder;
        to.gifDimension = from.gifDimension;
        to.groupIds = from.groupIds;
        to.membersNotFriend = from.membersNotFriend;
    }
    // Copies the pointers, not the objects: a snapshot refers to the same login and threads as the
    // live record.
    copyAtomic(from.login, to.login);
    copyAtomic(from.longPoll, to.longPoll);
    copyAtomic(from.longPollControl, to.longPollControl);
    // Pointers to members let one loop cover all the int fields. The fields in one list must share
    // a type, which is why the two 64-bit ids follow separately.
    for (auto field : {&Data::stateLogin, &Data::oldVersion, &Data::timeoutQr, &Data::retryQr,
                       &Data::timeoutLpMsg, &Data::timeoutLpCtl, &Data::idleTime,
                       &Data::intervalShareFile, &Data::intervalUpdateAll,
                       &Data::intervalUpdateProfile, &Data::intervalListOnline,
                       &Data::minIntervalStatus, &Data::actionLogInterval, &Data::maxChatPhoto,
                       &Data::maxShareFile, &Data::maxResizePhoto, &Data::maxGif,
                       &Data::maxSuggSticker, &Data::qosInterval, &Data::gettingGroup,
                       &Data::networkErrorCode})
        copyAtomic(from.*field, to.*field);
    copyAtomic(from.officialId, to.officialId);
    copyAtomic(from.myUserId, to.myUserId);
    for (auto field : {&Data::loginFromOldSession, &Data::saveSession, &Data::qrLeave,
                       &Data::autoLogin, &Data::started, &Data::exiting, &Data::networkError, &Data::signInEnded,
                       &Data::enableCall, &Data::enableGif, &Data::enableStickerSuggest,
                       &Data::suggSettingBtn, &Data::suggWhenBig, &Data::showNotifyLocal,
                       &Data::soundAlert, &Data::popUp, &Data::startUp, &Data::rememberLogin,
                       &Data::deleteData, &Data::suggStickerSetting, &Data::notificationLocal})
        copyAtomic(from.*field, to.*field);
    copyLocked(from.lockM, from.actionMsg, to.lockM, to.actionMsg);
    copyLocked(from.lockM, from.actionMsgInsert, to.lockM, to.actionMsgInsert);
    copyLocked(from.lockO, from.actionOther, to.lockO, to.actionOther);
    copyLocked(from.lockO, from.actionOtherInsert, to.lockO, to.actionOtherInsert);
    copyLocked(from.lockC, from.actionControl, to.lockC, to.actionControl);
    {
        std::scoped_lock both(from.lockA, to.lockA);
        to.audioPlayingId = from.audioPlayingId;
        to.followPages = from.followPages;
    }
    for (auto list : {&Data::controlServers, &Data::messageServers}) {
        // ServerList's lock is not mutable as the other locks are, so locking it takes the const
        // away; the list itself is only read.
        ServerList& f = const_cast<ServerList&>(from.*list);
        ServerList& t = to.*list;
        std::scoped_lock both(f.lock, t.lock);
        // List and cursor belong together: a cursor of 2 beside a list of one address would index
        // past its end in next().
        t.items = f.items;
        t.cursor = f.cursor;
        t.reported = f.reported;
    }
    {
        // Copied as a group, so that timeKnown matches the time it speaks of. The correction in
        // MvTimeUtilities lies outside the record and is not saved.
        std::scoped_lock both(from.clock, to.clock);
        to.timeServer = from.timeServer;
        to.timeKnown = from.timeKnown;
        to.lastTimeUpdate = from.lastTimeUpdate;
    }
}

std::shared_ptr<const Core::Values> Core::initialValues() {
    // A separate record with the defaults of a new engine; the live values are not touched. Giving
    // it to restoreValues() resets the engine to them.
    auto values = std::make_shared<Values>();
    setDefaults(values->data);
    return values;
}

std::shared_ptr<const Core::Values> Core::saveValues() const {
    // Returned as const, so a snapshot does not change after it is taken and can be restored more
    // than once.
    auto saved = std::make_shared<Values>();
    copyValues(*d_, saved->data);
    return saved;
}

void Core::restoreValues(const Values& values) {
    // Read before the copy overwrites them. The copy goes past the setters, so no listener is
    // called on the way; the comparison afterwards wakes the loops once, even when all three
    // values changed.
    const int updateAll = d_->intervalUpdateAll.load();
    const int listOnline = d_->intervalListOnline.load();
    const bool notice = d_->showNotifyLocal.load();
    // Changes the fields of this object alone: the model, the settings and the transport are not
    // told, and keep what the setters last gave them.
    copyValues(values.data, *d_);
    // Loops that plan by these plan again, as after any other change.
    if (updateAll != d_->intervalUpdateAll.load() || listOnline != d_->intervalListOnline.load() ||
        notice != d_->showNotifyLocal.load())
        d_->scheduleChanged();
}
