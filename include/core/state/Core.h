#pragma once
// The core's shared memory of the running session: the session string and the
// two keys, the long-poll cursors and servers, the server clock, the limits and
// switches of the sign-in answer, the own identity and the user's settings.
// One process-wide object, created on first use and kept until exit.
//
// Locks: each long-poll cursor group, each server list, and the playing voice
// clip with the followed pages have a lock of their own; every operation takes
// at most one. The other fields are whole values (last writer wins).
// The session key and the database key are held only encrypted under the
// per-run local key and are never logged.
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

#include "core/core_export.h"

class Login;
class HTTPLongPollThread;
class HTTPLongPollingControlThread;
class HTTPQueueSend;
class HTTPQueueReceive;
class HTTPPhotoThread;
class MivuCommonQueue;
class MivuChatMsgThread;
class MivuDeliveredMsgThread;
class MivuMainQueue;

class MIVU_CORE_EXPORT Core : public QObject {
    Q_OBJECT
public:
    // The instance. The first call builds every field, publishes the object and
    // only then starts the worker queues, so a queue thread that calls instance()
    // gets the finished object; other threads wait until the fields are built.
    static Core* instance();

    // Global thread pool of the engine.
    static constexpr int kPoolMaxThreads = 50;
    static constexpr int kPoolExpiryMs = 300000;
    // Long-poll time-out until a sign-in answer gives one: a poll without an
    // answer for longer than this (seconds) is replaced by the watchdog. It is
    // above the time a long poll is held open by the service.
    static constexpr int kDefaultPollTimeoutSeconds = 120;

    // The instance when it was built, else null; never builds it.
    static Core* existing();

    // For tests: a copy of every value held here (texts, numbers, switches,
    // cursors, server lists, the server clock and the objects named), and its
    // return over the current ones. Neither touches the worker queues nor the
    // schedule listeners, and neither raises an event or writes a file.
    class Values;
    std::shared_ptr<const Values> saveValues() const;
    // The values of a Core just built.
    static std::shared_ptr<const Values> initialValues();
    void restoreValues(const Values& values);

    // Stops the components in their fixed stop order, each only when it runs;
    // fields keep their values. A second call does nothing.
    void Destroy();
    // Does nothing.
    void stopAllThread();

    HTTPQueueSend* httpQueueSend();
    HTTPQueueReceive* httpQueueReceive();
    HTTPPhotoThread* httpPhotoThread();
    MivuCommonQueue* receiveQueue();
    MivuChatMsgThread* mivuChatMsgThread();
    MivuDeliveredMsgThread* mivuDeliveredMsgThread();
    MivuMainQueue* mivuMainQueue();

    // ---- session and keys
    // Stores the session, hands it to the transport, and takes the device id
    // from a session "a.<id>.c..." whose second part is a decimal number above 0.
    void setSession(QString session);
    QString getSession() const;
    void setEncryptKey(QString key);
    // The request key in clear (decrypted on each call; empty when none).
    QString getKey() const;
    void setDbKey(QString key);
    // The database key as stored: encrypted under the per-run local key.
    QString getDbKey() const;
    void setLoginPointer(Login* login);
    Login* login() const;
    void setStateLogin(int state);
    int getStateLogin() const;
    void setLoginFromOldSession(bool on);
    bool isLoginFromOldSession() const;
    // Rewrites "version" in the home folder, records the flag, and writes
    // (true) or deletes (false) the saved session; see CoreSessionFiles.cpp.
    // Saving needs the device id; without one nothing is saved and the user
    // is warned. Each file is replaced whole (temporary file and rename).
    void setSaveSession(bool on);
    // Removes "lastSession" and "device" from the home folder; false when
    // one of them is left.
    bool DeleteSessionFile();
    // Whether the saved session was saved after `time` (a sign-in made since).
    bool sessionSavedAfter(const QDateTime& time) const;
    // Loads the signed-in user's settings from the settings database, writing
    // the default row of each missing key (CoreSettings.cpp).
    void getSetting();
    bool getSaveSession() const;
    void setOldVersion(int version);
    int getOldVersion() const;
    void setVersion(QString version);
    QString getVersion() const;
    void setTokenId(QString token);
    QString getTokenId() const;
    void setTokenCapcha(QString token);
    QString getTokenCapcha() const;
    void setHttpWaitConfirm(QString url);
    QString getHttpWaitConfirm() const;
    void setQRCodePath(QString path);
    QString getQRCodePath() const;
    void setTimeoutQrCode(int timeout);
    int getTimeoutQrCode() const;
    void setRetryQrCode(int retries);
    int getRetryQrCode() const;
    void setQRCodeLeave(bool on);
    bool isQRCodeLeave() const;
    void setAutoLogin(bool on);
    int getAutoLogin() const; // 0 or 1
    void setLastUser(QString user);
    QString getLastUser() const;
    bool isStart() const;
    // Exit has begun: also stops the transport's retries.
    void setExitProgram();
    bool isProgramExiting() const;
    // The sign-in's start-up steps still queued when the user signs out (the
    // own profile's application, the user's set-up, the friend list and its
    // records) belong to a session that is ending: from the sign-out (or the
    // service's end of the session) until the next sign-in is applied they
    // do nothing. Before any sign-out they run.
    void setSignInEnded(bool ended);
    bool isSignInEnded() const;

    // ---- long-poll cursors and servers
    void setLastActionIdMsg(qint64 id);
    qint64 getLastActionId() const;
    void setLastActionInsert(qint64 id);
    qint64 getLastActionInsert() const;
    void setLastActionIdOtherMsg(qint64 id);
    qint64 getLastActionIdOther() const;
    void setLastActionOtherInsert(qint64 id);
    qint64 getLastActionOtherInsert() const;
    void setLastActionIdControl(qint64 id);
    qint64 getLastActionIdControl() const;
    // Servers are taken in turn, wrapping after the last. An empty list gives an
    // empty text (and one log line until a server is added).
    void AddControlServer(QString address);
    QString GetControlServer();
    void AddMessageServer(QString address);
    QString GetMessageServer();
    void setLongPollingThread(HTTPLongPollThread* thread);
    HTTPLongPollThread* httpLongPollThread() const;
    void setLongPollingControlThread(HTTPLongPollingControlThread* thread);
    HTTPLongPollingControlThread* httpLongPollingControlThread() const;
    void setTimeoutLpMsg(int seconds);
    int getTimeoutLpMsg() const;
    void setTimeoutLpCtl(int seconds);
    int getTimeoutLpCtl() const;

    // ---- server clock (seconds, 64-bit)
    // A new value re-bases the corrected clock; an equal one changes nothing,
    // and so does one before kEarliestServerTime (2000-01-01 UTC).
    static constexpr qint64 kEarliestServerTime = 946684800;
    void setTimeCurrent(qint64 seconds);
    // One second more once the server time is known.
    void IncreaseTimeCurrent();
    qint64 getTimeServer() const;
    qint64 getLastUpdateTimeServer() const;

    // ---- limits, intervals and switches of the sign-in answer
    void setIdleTime(int seconds);
    int getIdleTime() const;
    void setIntervalShareFile(int ms);
    int getIntervalShareFile() const;
    void setIntervalUpdateAll(int seconds); // 0 or less is ignored
    int getIntervalUpdateAll() const;
    void setIntervalUpdateProfile(int seconds); // 0 or less is ignored
    int getIntervalUpdateProfile() const;
    void setIntervalUpdateListOnline(int seconds); // 0 or less is ignored
    int getIntervalUpdateListOnline() const;
    void setMinIntervalGetStatus(int seconds);
    int getMinIntervalGetStatus() const;
    void setActionLogInterval(int seconds);
    int getActionLogInterval() const;
    // Runs `f` after every change of the full-refresh or online-list
    // interval or of the local-notice switch, so that a loop sleeping until
    // its next due time plans again; the returned id removes it.
    int addScheduleListener(std::function<void()> f);
    void removeScheduleListener(int id);
    void setMaxSizeChatPhoto(int mb);
    int getMaxSizeChatPhoto() const;
    void setMaxSizeShareFile(int mb);
    int getMaxSizeShareFile() const;
    void setMaxSizeResizePhoto(int value);
    int getMaxSizeResizePhoto() const;
    void setMaxSizeGif(int value);
    int getMaxSizeGif() const;
    void setGifDimension(QSize size);
    QSize getGifDimension() const;
    void setMaxSuggStickerAtTime(int count); // also the model's
    void setQOSInterval(int interval);       // above 0 turns quality records on
    int getQOSInterval() const;
    void setQOSUrl(QString url);
    QString getQOSUrl() const;
    void setPublicIP(QString ip);
    QString getPublicIP() const;
    void setGmapUrl(QString url); // an empty text is ignored
    QString getGmapUrl() const;
    void setGoogleKeyTranslate(QString key);
    QString getGoogleKeyTranslate() const;
    void setMivuOfficialId(qint64 id);
    qint64 getMivuOfficialId() const;
    void setMapFollowPages(QMap<qint64, bool> pages);
    bool pagesIsFollow(qint64 pageId) const;
    void setEnableCall(bool on);
    bool isEnableCall() const;
    void setEnableGif(bool on); // also the model's; true raises view event 1212
    bool isEnableGif() const;
    void setEnableStickerSuggest(bool on); // raises view event 1224 with the flag
    bool isEnableStickerSuggest() const;
    void setEnableSuggStickerSettingBtn(bool on); // also the model's
    bool isEnableSuggStickerSettingBtn() const;
    void setEnableSuggWhenStickerBig(bool on); // also the model's
    bool isEnableSuggWhenStickerBig() const;
    void setEnableShowNotifyLocal(bool on);
    bool isEnableShowNotifyLocal() const;

    // ---- own identity
    void setMyUserId(qint64 id);
    qint64 getMyUserId() const;
    void setMyUserName(QString name);
    QString getMyUserName() const;
    void setMyDisplayName(QString name);
    QString getMyDisplayName() const;
    void setMyMsisdn(QString msisdn);
    QString getMyMsisdn() const;
    void setMyAvatarLink(QString link);
    QString getMyAvatarLink() const;

    // ---- user settings (most also stored in the settings in memory)
    void setSoundAlert(bool on);
    bool isSoundAlert() const;
    void setPopUp(bool on);
    bool isPopUp() const;
    void setStartup(bool on);
    bool isStartUp() const;
    void setRememberLogin(bool on); // then setSaveSession with the same value
    bool isRememberLogin() const;
    void setDeleteDataWhenLogout(bool on);
    bool isDeleteDataWhenLogout() const;
    void setSuggStickerSetting(bool on);
    void setSettingNotificationLocal(bool on);
    bool getSettingNotificationLocal() const;
    void setStickerOrder(QString order);
    QString getStickerOrder() const;

    // ---- other state
    void SetAudioPlayingId(qint64 localId);
    qint64 GetAudioPlayingId() const;
    void cacheListGroupId(QList<qint64> ids); // appends
    void clearListGroupId();
    QList<qint64> getListGroupId() const;
    // Several second ids per first id are kept side by side.
    void cacheMemberNotFriend(qint64 first, qint64 second);
    void clearMapMemberNotFriend();
    QMultiMap<qint64, qint64> getMapMemberNotFriend() const;
    void setGettingGroup(int status);
    int getGettingGroupStatus() const;
    void setNetworkErrorCode(int code);
    int getNetworkErrorCode() const;
    bool isNetworkError() const;

private:
    Core();
    ~Core() override;
    void startWorkerQueues();
    void doGetProxy();
    void storeSaveSession(bool on);
    void setStarted(bool on);
    void updateServerTimeInfo(qint64 ms);

    struct Data;
    static void copyValues(const Data& from, Data& to);
    static void setDefaults(Data& d);
    std::unique_ptr<Data> d_;
};
