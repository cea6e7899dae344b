// The built-in rows of Core's component table: every thread of the engine,
// with its place in the start and stop orders and how it starts and stops.
#include "core/state/CoreComponents.h"

#include <QThreadPool>

#include "core/state/AreaContext.h"
#include "core/state/WorkerQueues.h"
#include "core/files/media/MivuAudioThread.h"
#include "core/files/transfer/FileTransfer.h"
#include "core/send/MivuUndoMsg.h"
#include "core/state/Core.h"
#include "core/engine/MivuMain.h"
#include "core/session/SignInWaits.h"
#include "core/protocol/KeepConnection.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/protocol/MvProtocol.h"
#include "core/calls/relay/MivuCallPing.h"
#include "core/calls/MivuCallManager.h"
#include "core/calls/MivuDoCall.h"
#include "core/stickers/MivuGetGifCate.h"
#include "core/stickers/MivuGetGifDictionaries.h"
#include "core/stickers/MivuGetStickerThread.h"
#include "mvdatabase/MivuDatabaseThread.h"

namespace {
template <class Q>
CoreComponent queueRow(const char* name, int start, int stop, const char* owner) {
    return {name, start, stop, owner,
            [] {
                Q::instance()->doStart();
                return true;
            },
            [] { Q::instance()->Destroy(); },
            {}};
}
// A component whose functions its area installs.
CoreComponent seamRow(const char* name, int start, int stop, const char* owner) {
    return {name, start, stop, owner, {}, {}, {}};
}
CoreComponent stopRow(const char* name, int stop, std::function<void()> f, std::function<bool()> running = {}) {
    return {name, 0, stop, "Core", {}, std::move(f), std::move(running)};
}
} // namespace

std::vector<CoreComponent> defaultCoreComponents() {
    return {
        // The network probe of the start, kept by MivuMain: it ends first, so
        // that no start-up follows an exit, also that of a process ending
        // without the front end's exit.
        stopRow("MivuPing", 1, [] { if (MivuMain::Instance) MivuMain::Instance->stopProbe(); },
                [] { return MivuMain::Instance && MivuMain::Instance->probeRunning(); }),
        queueRow<WaitScanThread>("WaitScanThread", 1, 14, "sign-in"),
        queueRow<WaitConfirmThread>("WaitConfirmThread", 2, 13, "sign-in"),
        queueRow<HTTPQueueReceive>("HTTPQueueReceive", 3, 1, "Core"),
        queueRow<HTTPQueueSend>("HTTPQueueSend", 4, 2, "Core"),
        queueRow<MivuMainQueue>("MivuMainQueue", 5, 3, "Core"),
        queueRow<MivuCommonQueue>("MivuCommonQueue", 6, 4, "Core"),
        queueRow<HTTPPhotoThread>("HTTPPhotoThread", 7, 5, "Core"),
        queueRow<MivuChatMsgThread>("MivuChatMsgThread", 8, 6, "Core"),
        queueRow<MivuDeliveredMsgThread>("MivuDeliveredMsgThread", 9, 7, "Core"),
        seamRow("MivuAudioProtector", 10, 29, "files"),
        queueRow<HTTPTextThread>("HTTPTextThread", 11, 8, "Core"),
        queueRow<HTTPAckThread>("HTTPAckThread", 12, 9, "Core"),
        queueRow<AvatarThreadHandle>("AvatarThreadHandle", 13, 12, "Core"),
        queueRow<MivuDeleteThread>("MivuDeleteThread", 14, 10, "Core"),
        // Its stop also ends the retry queue it starts.
        seamRow("MivuStackDownload", 15, 11, "files"),
        // Started only when its decoder could be made (start reports false otherwise).
        // A recall of the clip that plays stops it.
        {"MivuAudioThread", 16, 22, "files",
         [] {
             setRecallAudioStopper(&receivedmedia::stopVoicePlayback);
             return receivedmedia::startVoicePlayer();
         },
         [] { MivuAudioThread::instance()->Destroy(); }, {}},
        // Stopped by MivuMain with the last saves, after Destroy: every row
        // below that writes to a database has ended before the databases close.
        {"MivuDatabaseThread", 17, 0, "MivuMain",
         [] {
             MivuDatabaseThread::instance()->doStart();
             return true;
         },
         {}, {}},
        {"MivuSendFileManager", 18, 15, "files", [] { return MivuSendFileManager::instance()->start(); },
         [] { MivuSendFileManager::instance()->stopAndWait(); }, {}},
        {"MivuDownloadFileManager", 19, 16, "files", [] {
             SilentDownloadQueue::instance()->start();
             return MivuDownloadFileManager::instance()->start();
         },
         [] { MivuDownloadFileManager::instance()->stop(); }, {}},
        // Ends its call sessions when it stops, before the relay ping closes.
        // Its calls carry their media through MivuDoCall sessions.
        {"MivuCallManager", 20, 32, "calls", [] {
             installCallSessions();
             MivuCallManager::instance()->start();
             return true;
         },
         [] {
             stopCallSessions();
             MivuCallManager::instance()->stop();
         },
         {}},
        queueRow<RichMessageThread>("RichMessageThread", 21, 19, "Core"),
        seamRow("MivuSoundManager", 22, 20, "calls"),
        // Its pauses (MivuSleep, AreaContext::pauseBurst) end at once when it stops.
        {"MivuUpdateInfoThread", 23, 21, "Core",
         [] {
             AreaContext::allowPauses();
             MivuUpdateInfoThread::instance()->doStart();
             return true;
         },
         [] {
             AreaContext::endPauses();
             MivuUpdateInfoThread::instance()->Destroy();
         },
         {}},
        seamRow("HTTPMediaStoreThread", 24, 30, "contacts"),
        // Its running download ends (cancelled) before the pool is cleared.
        {"SilentDownloadQueue", 0, 17, "files", {}, [] { SilentDownloadQueue::instance()->stop(); }, {}},
        stopRow("MivuQoSThread", 18, [] { MivuQoSThread::instance()->stop(); },
                [] { return Core::instance()->getQOSInterval() > 0; }),
        // Started by the sticker start-up thread; it pages through the pool, so
        // it ends before the pool closes.
        stopRow("MivuGetGifDictionaries", 23, [] { MivuGetGifDictionaries::instance()->stop(); },
                [] { return MivuGetGifDictionaries::instance()->isRunning(); }),
        stopRow("MvProtocolPool", 24, [] { MvProtocolPool::instance()->close(); }),
        stopRow("QThreadPool", 25,
                [] {
                    QThreadPool::globalInstance()->clear();
                    QThreadPool::globalInstance()->waitForDone(-1);
                }),
        stopRow("MivuKeepConnectionThread", 26,
                [] {
                    MivuKeepConnectionThread* watch = MivuKeepConnectionThread::instance();
                    watch->stop();
                    watch->exit(0);
                },
                [] { return MivuKeepConnectionThread::instance()->isRunning(); }),
        seamRow("ContactThread", 0, 27, "contacts"),
        // Also stopped (and joined) by MivuMain at sign-out and exit.
        seamRow("MivuNotificationLocal", 0, 27, "contacts"),
        // The GIF categories page through the pool, so they end before it closes.
        stopRow("MivuGetGifCate", 23, [] { MivuGetGifCate::instance()->stop(); },
                [] { return MivuGetGifCate::instance()->isRunning(); }),
        // Closed also when it has not started: a sign-in that ends during the
        // exit must not start it afterwards.
        stopRow("MivuGetStickerThread", 28, [] { MivuGetStickerThread::instance()->close(); }),
        seamRow("MvImageCache", 0, 31, "files"),
        // The relay ping's thread ends and the sockets it still owns close.
        stopRow("MivuCallPing", 32, [] { MivuCallPing::instance()->shutdown(); },
                [] { return MivuCallPing::instance()->isRunning(); }),
        // Started by the front end for its sticker tasks, which write sticker
        // rows: one still running at exit ends with the other writers, before
        // the databases close.
        stopRow("HTTPStickerThread", 28, [] { HTTPStickerThread::instance()->Destroy(); },
                [] {
                    const HTTPStickerThread* q = HTTPStickerThread::instance();
                    return q->IsStarted() && !q->IsFinished();
                }),
        // Retries of file removals (MivuDeleteFile) and of downloads: runs from
        // the start, so a removal queued for retry is carried out.
        queueRow<MivuRetry>("MivuRetry", 25, 11, "Core"),
    };
}

