/*
 * Takes received media from the link to the chat view. A download runs under the size cap and time
 * limit of its kind; the functions for what has arrived then store paths in the database, set the
 * message's status in the model and send the view an event. Storing comes before reporting, and
 * thumbnailArrived and storeClip ask unwanted in between, so a message dropped meanwhile is not
 * announced. Pauses share a single stop token.
 */
#include "core/files/media/MediaContext.h"

#include <QFile>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "core/state/Core.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "core/files/FilesContext.h"
#include "core/files/media/MivuAudioProtector.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvutils/Steps.h"
#include "mvutils/StopToken.h"

namespace receivedmedia {
namespace {
// Built on the first call, which C++ makes thread-safe, and shared so that endPauses reaches the
// token pause waits on.
mivu::mt::StopToken& pauseToken() {
    static mivu::mt::StopToken token;
    return token;
}
} // namespace

void queueRetry(mivu::mt::Message* entry) { filesContext()->taskFactory().push(MivuRetry::instance(), entry); }

int download(const QString& path, const QString& link, DownloadPolicy::Kind kind) {
    MivuDownloadFile file(path, link, false, QString());
    file.setCap(DownloadPolicy::capBytes(kind));
    // The media share one queue: a slow host holds it at most this long.
    file.setTimeLimit(DownloadPolicy::totalMs(kind));
    // 0 is success; another code goes back to the caller unchanged.
    const int result = file.download();
    if (result == 0)
        mivu::steps::pass("media downloaded");
    return result;
}

QString voiceLink(const QString& url) {
    // The session goes to the service's own hosts only, never to a host a
    // sender put in a message.
    if (!MivuCore::Request::ServiceMapManager::getInstance()->isServiceLink(url))
        return url;
    // Encoded because the session becomes part of a query, where characters such as & would split
    // it.
    const QString key = MivuUtil::urlEncode(Core::instance()->getSession().toUtf8().toStdString());
    // "a/v" gets "?session_key=" and "a/v?id=1" gets "&session_key=".
    return url + (url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) +
           QStringLiteral("session_key=") + key;
}

bool unwanted(qint64 localId, const QString& path) {
    // Holding the pointer keeps this context alive while its hook runs. Without a hook nothing is
    // unwanted.
    const std::shared_ptr<const FilesContext> context = filesContext();
    return context->dropUnnamed && context->dropUnnamed(localId, path);
}

void reportDone(qint64 chatId, bool isGroup, qint64 localId) {
    // Set before the event goes out, so a view that looks up the status on hearing of it finds the
    // new one.
    MivuModel::instance()->setMessageDownloadStatus(localId, DownloadStatus::Downloaded);
    filesContext()->show(chatId, isGroup, ViewEvent::LocalFile,
                        new local_file_event_st(localId, DownloadStatus::Downloaded, QString(), QString()));
}

void reportFailed(qint64 chatId, bool isGroup, qint64 localId) {
    MivuModel::instance()->setMessageDownloadStatus(localId, DownloadStatus::Failed);
    filesContext()->show(chatId, isGroup, ViewEvent::LocalFile,
                        new local_file_event_st(localId, DownloadStatus::Failed, QString(), QString()));
}

void thumbnailArrived(qint64 chatId, bool isGroup, qint64 localId, int mode, qint64 secondId, const QString& path) {
    // Any mode but 1 just tells the view, under secondId; the database and the message's status
    // stay untouched.
    if (mode != 1) {
        filesContext()->show(chatId, isGroup, ViewEvent::ThumbnailFetched, new id_path_event_st(secondId, path));
        return;
    }
    MivuDbUtils::UpdateFileUrlPath(localId, QStringLiteral("LocalId"), path, QStringLiteral("ThumbnailPath"));
    // Asked once the path is stored; a yes leaves the status as it was and the view untold.
    if (unwanted(localId, path))
        return;
    MivuModel::instance()->setMessageDownloadStatus(localId, DownloadStatus::Downloaded);
    filesContext()->show(chatId, isGroup, ViewEvent::LocalFile,
                        new local_file_event_st(localId, DownloadStatus::Downloaded, path, path));
}

void storeClip(qint64 chatId, bool isGroup, qint64 localId, const QString& path, int durationMs) {
    // Path and duration are in place before protectClip starts, so they are there when its
    // callback reports. The callback holds copies and does not depend on this call's arguments.
    MivuDbUtils::UpdateFileUrlPath(localId, QStringLiteral("LocalId"), path, QStringLiteral("FilePath"));
    MivuDbUtils::UpdateVoiceDuration(localId, durationMs);
    MivuModel::instance()->cacheVoiceDuration(localId, durationMs);
    // Reported once the clip is in its stored form: a play asked for at the
    // report finds it playable. The protection writes the clip again: a
    // deletion or recall that removed it meanwhile is seen after that write.
    protectClip(path, [chatId, isGroup, localId, path] {
        if (!unwanted(localId, path))
            reportDone(chatId, isGroup, localId);
    });
}

void dropNonClip(qint64 chatId, bool isGroup, qint64 localId, const QString& path) {
    // Removed first, so whoever reacts to the failure no longer finds the file.
    QFile::remove(path);
    reportFailed(chatId, isGroup, localId);
}

void sendDownloaded(int contentType, qint64 chatId, bool isGroup, qint64 localId, const QString& path,
                    bool gifByExtension) {
    // By extension, the name must end in "gif" in either case and GIFs must be enabled; by content
    // type, that setting is not asked.
    const bool gif = gifByExtension
                         ? MivuUtil::getExtensionFromFileName(path).toLower().endsWith(QLatin1String("gif")) &&
                               Core::instance()->isEnableGif()
                         : contentType == ContentType::Gif || contentType == ContentType::ListGif;
    filesContext()->sendPicture(gif, contentType, chatId, isGroup, localId, path);
    MivuModel::instance()->setMessageDownloadStatus(localId, DownloadStatus::Downloaded);
}

// Waits on the shared token instead of sleeping, so that endPauses can act on it.
void pause(int ms) { pauseToken().waitFor(ms); }

void endPauses() { pauseToken().stop(); }

} // namespace receivedmedia
