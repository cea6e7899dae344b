#pragma once
// MivuMisc's fields, shared by its source files (MivuMisc.cpp: lifecycle,
// folders, identity, tables and paths; MivuMisc_caches.cpp: chat numbers,
// caches and previews).
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>

#include "core/state/MivuMisc.h"
#include "mvutils/mt.h"

struct _preview_event;

// The caches under stateLock but the previews (a saved copy holds them).
struct MivuMiscCaches {
    QMap<int, int> stickerCats;
    QStringList recentStickers;
    QMultiMap<int, qint64> seen;
    QHash<qint64, qint64> groupStatusTimes;
    QHash<qint64, int> groupStates;
    QHash<qint64, QList<qint64>> groupMemberChanges;
    QSet<qint64> groupMsgIds;
    bool firstPoll = true;
};

struct MivuMisc::Data : MivuMiscCaches {
    // Texts written once at start-up or sign-in and read everywhere.
    mutable std::mutex textLock;
    QString userAgent;
    QString dataDir, tmpDownload;
    QString myName, myAvatar, msisdn, lastFolder, pemFile;
    QString cpuId, macAddr, hddSerial, imei, oldImei;

    std::atomic<qint64> myId{0};
    std::atomic<bool> screenLocked{false};
    std::atomic<bool> activeDevice{true};
    std::atomic<bool> showTip{false};

    // Chat number -> partner or group id.
    mivu::mt::Mutex chatLock;
    QHash<int, qint64> chatTargets;

    // Every cache (of MivuMiscCaches too) and the first-poll flag.
    mutable mivu::mt::Mutex stateLock;
    QMap<qint64, _preview_event*> userPreviews, groupPreviews;

    ~Data();
};
