#pragma once
// The process-wide session cache shared by the core's threads and the front
// end: identifier tables, media, sticker, GIF and link tables, and a handful of
// counters, flags and session values. Nothing in it is written to disk.
//
// One class, one section per area. Each area declares its operations in its
// own section below and keeps its data in its own private struct, defined in
// that area's source file together with the area's set-up hook and deleter.

#include "cachemodel_export.h"

#include <QSet>
#include <QString>
#include <QtGlobal>

#include <memory>

class MIVU_CACHEMODEL_EXPORT MivuCache {
public:
    // Created on the first call (thread-safe), kept until the process ends.
    static MivuCache* instance();

    // ==== counters, flags and system values (MivuCache_counters.cpp) ====
    // Numbers are atomic, texts and sets are guarded by the area's own lock;
    // getters return copies.

    // Text-like messages waiting to be sent; never below 0.
    void IncreaseMsg();
    void DecreaseMsg();
    bool hasMsgInQueue();

    // Keep-alive: last time (corrected clock, ms), duration (s) and switch.
    void setTimeKeepAlive();
    qint64 getTimeKeepAlive();
    void setDurationKeepAlive(int seconds);
    int getDurationKeepAlive();
    void setParamEnableKeepAlive(int on);
    int getParamEnableKeepAlive();
    void increaseKeepAliveInvalid();
    void resetIdxKeepAliveInvalid();

    // Consecutive failures to resolve the host name.
    void increaseCouldntResolveHost();
    void resetCouldntResolveHost();
    int countCouldntResolveHostReachable();

    // Duration of the last request that records it (ms).
    void setLastExecTime(int ms);
    int getLastExecTime();

    // The online-list gate: true (and the gate closes) when more than the
    // minimum status interval has passed on the local clock since the last
    // true. Check and store are one step, so two callers never both pass.
    void setMinIntervalUpdateStatus(int seconds);
    bool isNeedGetOnlineList();

    void setLoginStep(const QString& step);
    QString getLoginStep();
    // True while the login step is not "9" and this is a fresh installation.
    bool isNeedSubmitGA();
    void setLoginInfo(const QString& phone, const QString& iso, const QString& countryCode);
    QString getPhone();
    QString getIso();
    QString getCountryCode();

    // Ignores 0 and a repeat of the stored id.
    void setCallId(int callId);
    int getCallId() const;

    void cacheMuteConversation(qint64 targetId, bool isGroup);
    void deleteMuteConversation(qint64 targetId, bool isGroup);
    bool hasMuteInLocal(qint64 targetId, bool isGroup);
    QSet<qint64> getSetMute(bool isGroup);

    // The "CurrentVersion" system value read when the cache was created
    // (5.1 when missing, 0 when not a number).
    float GetWinVer() const;

    // ==== identifier caches (MivuCache_ids.cpp) ====

    // ==== media, sticker, GIF and link caches (MivuCache_media.cpp) ====

private:
    MivuCache();
    ~MivuCache();
    MivuCache(const MivuCache&) = delete;
    MivuCache& operator=(const MivuCache&) = delete;
    friend struct MivuCacheTestAccess; // tests build private caches

    // Each area's data, defined in the area's source file.
    struct CounterData;

    // Frees an area's data; each overload is defined in its area's source file.
    struct AreaDeleter {
        void operator()(CounterData* p) const;
    };

    // Set-up hooks the constructor calls, each in its area's file.
    void initCounters();

    // The local clock in whole seconds that the online-list gate reads; tests
    // put their own clock here.
    void setGateClock(qint64 (*secondsNow)());

    std::unique_ptr<CounterData, AreaDeleter> counters_;
};
