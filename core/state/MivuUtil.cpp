// MivuUtil: names and local paths, small conversions, previews, locally made
// messages, the most-used stickers, kick-out and server errors.
#include "core/state/MivuUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>

#include "Logger/Logger.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/AreaContext.h"
#include "cachemodel/Utils.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/OwnStatus.h"
#include "core/state/PreviewRecords.h"
#include "core/state/WorkerQueues.h"
#include "core/state/ChatMessage.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvdatabase/Records.h"
#include "mvutils/Steps.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

constexpr int kMaxFileNameLength = 200;

struct Hooks {
    std::mutex lock;
    std::function<void()> sessionTimeout;
    MivuUtil::ServerErrorTaskMaker serverErrorTask;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

void makeFolder(const QString& path) {
    if (!QDir(path).exists())
        QDir().mkdir(path);
}

} // namespace

// ---- names and paths

QString MivuUtil::fileNameForPath(const QString& name) {
    QString clean;
    clean.reserve(name.size());
    for (QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            continue;
        clean.append(c);
    }
    if (clean.size() > kMaxFileNameLength) {
        clean.truncate(kMaxFileNameLength);
        if (clean.at(clean.size() - 1).isHighSurrogate())
            clean.chop(1);
    }
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QStringLiteral("_");
    return clean;
}

QString MivuUtil::getFileNameFromURL(const QString& url) {
    const int slash = url.lastIndexOf(QLatin1Char('/'));
    return fileNameForPath(slash < 0 ? url : url.mid(slash + 1));
}

QString MivuUtil::getExtensionFromFileName(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.mid(dot + 1);
}

QString MivuUtil::getFolderFromPath(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString MivuUtil::GetFileDestFromType(const QString& url, int type) {
    const QString data = MivuMisc::instance()->getDataDir();
    if (data.isEmpty())
        return QString();
    return data + (type == 0 ? QStringLiteral("/avatar/") : QStringLiteral("/cover/")) + getFileNameFromURL(url);
}

QString MivuUtil::getImageDownloadFolder(qint64 conversationId, bool isGroup, bool rich) {
    const QString data = MivuMisc::instance()->getDataDir();
    if (data.isEmpty())
        return QString();
    QString folder = data + QStringLiteral("/MivuDownloads");
    makeFolder(folder);
    if (rich) {
        folder += QStringLiteral("/richThumb");
        makeFolder(folder);
        return folder;
    }
    folder += QStringLiteral("/picture");
    makeFolder(folder);
    folder += (isGroup ? QStringLiteral("/%1_group") : QStringLiteral("/%1")).arg(conversationId);
    makeFolder(folder);
    return folder;
}

QString MivuUtil::getImageFilePathDownload(qint64 conversationId, bool isGroup, const QString& url,
                                           qint64 messageId, bool rich) {
    const QString folder = getImageDownloadFolder(conversationId, isGroup, rich);
    if (folder.isEmpty())
        return QString();
    // The extension is taken from the URL's file name only, so nothing of the
    // URL's host or folders reaches the path.
    const QString name = getFileNameFromURL(url);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? name : fileNameForPath(name.mid(dot));
    return folder + QStringLiteral("/%1_%2%3").arg(MvTimeUtilities::currentMSecsSinceEpoch()).arg(messageId).arg(suffix);
}

QString MivuUtil::genaratePathImg(qint64 conversationId, bool isGroup, qint64 localId, const QString& url) {
    const QString folder = getImageDownloadFolder(conversationId, isGroup, false);
    if (folder.isEmpty())
        return QString();
    const qint64 msgId = MivuCache::instance()->getMsgIdFromLocalId(localId);
    const QString prefix = msgId > 0 ? Utils::genaratePrefix(QString::number(msgId)) : QString();
    QString name = QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
    if (!prefix.isEmpty())
        name = prefix + QLatin1Char('_') + name;
    return folder + QLatin1Char('/') + name + QStringLiteral(".jpg");
}

QString MivuUtil::genaratePathGif(qint64 conversationId, bool isGroup, qint64 id) {
    const QString folder = getImageDownloadFolder(conversationId, isGroup, false);
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/%1_%2.%3").arg(MvTimeUtilities::currentMSecsSinceEpoch()).arg(id).arg("gif");
}

QString MivuUtil::genarateUrlSticker(int stickerId, int categoryId, const QString& dataFolder) {
    if (categoryId == 0)
        return QStringLiteral(":/Stickers/Sticker/%1.gif").arg(stickerId);
    for (const char* form : {"%1/sticker/%2/%3.png", "%1/sticker/%2/%3.gif"}) {
        const QString path = QString::fromLatin1(form).arg(dataFolder).arg(categoryId).arg(stickerId);
        if (Utils::fileExist(path))
            return path;
    }
    const QString frames = QStringLiteral("%1/sticker/%2/%3").arg(dataFolder).arg(categoryId).arg(stickerId);
    return Utils::fileExist(frames + QStringLiteral("/1.png")) ? frames : QString();
}

bool MivuUtil::GetStickerDetailFromPath(const QString& path, int* stickerId, int* categoryId) {
    return Utils::GetStickerDetailFromPath(path, stickerId, categoryId);
}

bool MivuUtil::isFromOutside(const QString& path) {
    if (path.isEmpty())
        return false;
    const auto resolved = [](const QString& p) {
        const QFileInfo info(p);
        const QString canonical = info.canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
    };
    const auto inside = [&resolved](const QString& file, const QString& folder) {
        return !folder.isEmpty() && file.startsWith(resolved(folder) + QLatin1Char('/'));
    };
    const QString file = resolved(path);
    const QString data = MivuMisc::instance()->getDataDir();
    if (inside(file, data + QStringLiteral("/MivuDownloads/tmp")) &&
        QFileInfo(file).fileName().startsWith(QLatin1String("convert_")))
        return false;
    // The engine's home (every user's data folder, the image cache's own
    // folder) and the image cache's folder beside the user's downloads.
    const QString downloads = MivuModel::instance()->getUrlFolderDownload();
    return inside(file, MivuMisc::instance()->getHomeDir()) ||
           (!downloads.isEmpty() && inside(file, downloads + QStringLiteral("/Cache")));
}

bool MivuUtil::CleanDir(const QString& folder) {
    if (folder.isEmpty())
        return false; // never the working folder
    QDir dir(folder);
    bool ok = true;
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& f : files)
        ok = dir.remove(f) && ok;
    return ok;
}

void MivuUtil::WriteToFile(const QString& text, const QString& path) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8());
}

// ---- small conversions

QString MivuUtil::FormatAudioConfig(const QString& first, int firstValue, const QString& second, int secondValue) {
    return QStringLiteral("%1,%2,%3,%4").arg(first).arg(firstValue).arg(second).arg(secondValue);
}

int MivuUtil::GetLocalRichType(int kind) {
    return kind == 0 ? ContentType::LinkMiddle : kind == 1 ? ContentType::LinkFirst : ContentType::LinkLast;
}

int MivuUtil::GetRichType(int type) { return type == ContentType::LinkFirst ? 1 : type == ContentType::LinkLast ? 2 : 0; }

// ---- messages and previews

std::recursive_mutex& MivuUtil::previewMoveLock() {
    static std::recursive_mutex lock;
    return lock;
}

_preview* MivuUtil::CreatePreview(qint64 conversationId, qint64 senderId, qint64 thirdId, qint64 messageId,
                                  int contentType, bool isGroup, int status, const QString& text, int chatNumber,
                                  int strangerFlag, bool force) {
    MivuCache* cache = MivuCache::instance();
    // A preview moves only to a message newer than the one it names (by local
    // id, as the conversation orders its rows), whichever queue brings it: the
    // look, the mark and the write are one step, or an older message read
    // before a newer send's preview could be written over it.
    const std::lock_guard<std::recursive_mutex> lock(previewMoveLock());
    qint64 named = cache->getLocalIdOfPreviewChatId(chatNumber);
    // Not yet written in this run (after a start): the stored preview names
    // it, and an older message (a failed file sent again) leaves it there.
    if (named < 0 && !force) {
        constexpr int kStoredPreviewMessage = 4; // DbUtils::GetPreview's column of the local id
        named = mivu::DbUtils::instance()->GetPreview(chatNumber).value(kStoredPreviewMessage).toLongLong();
    }
    if (messageId < named && !force)
        return nullptr;
    auto* p = new _preview;
    p->isGroup = isGroup;
    p->contentType = contentType;
    MivuModel* model = MivuModel::instance();
    // An own file's status is its send status, as its row's is; a received
    // file's is its transfer's.
    const bool own = senderId == model->myUserId();
    p->status = contentType == ContentType::File && !own ? Utils::getMessageStatusFromShareFileProgress(status) : status;
    // What the service took and a receipt raised the model to meanwhile; a
    // send's own sending or not sent is what the caller says.
    const int held = model->getMessageAckStatus(messageId);
    if (!own || held >= SendStatus::Sent)
        p->status = qMax(p->status, held);
    p->conversationId = conversationId;
    p->msgId = messageId;
    p->senderId = senderId;
    p->thirdId = thirdId;
    p->text = text;
    cache->setLocalIdPreivewOfChatId(chatNumber, messageId);
    mivu::DbUtils::instance()->InsertPreview(chatNumber, conversationId, senderId, thirdId, messageId, contentType,
                                             isGroup ? 1 : 0, p->status, text, strangerFlag,
                                             senderId == model->myUserId());
    // A receipt raises the model before it raises the stored preview: one
    // that came between the reading above and this write is found now.
    const int raised = model->getMessageAckStatus(messageId);
    if ((!own || raised >= SendStatus::Sent) && raised > p->status &&
        mivu::DbUtils::instance()->RaisePreviewStatus(chatNumber, messageId, raised))
        p->status = raised;
    return p;
}

namespace {
// The preview's columns (DbUtils::GetPreview): the message it names (by
// local id), its status and its has-own-message flag.
constexpr int kPreviewMessage = 4, kPreviewStatus = 7, kPreviewHoldsOwn = 9;

// The status a stored row shows in a conversation's list: an own row of any
// kind holds its send status (a file's from its upload: sending, then sent with
// the service's id, or failed); a received file's row holds its transfer's.
int shownStatus(const QStringList& row) {
    const int status = row.value(MessageColumn::Status).toInt();
    if (row.value(MessageColumn::ContentType).toInt() != ContentType::File ||
        row.value(MessageColumn::IsMine).toInt() == 1)
        return status;
    return Utils::getMessageStatusFromShareFileProgress(status);
}
} // namespace

_preview* MivuUtil::PreviewFromNewestRow(int chatId, int strangerFlag) {
    // The read of the newest row and the write are one step against every
    // other preview's move: a send's or a received message's preview written
    // meanwhile is never written over with what was read before it.
    const std::lock_guard<std::recursive_mutex> lock(previewMoveLock());
    mivu::DbUtils* db = mivu::DbUtils::instance();
    MivuCache* cache = MivuCache::instance();
    qint64 conversationId = 0;
    bool isGroup = false;
    if (!db->GetChatTarget(chatId, conversationId, isGroup))
        return nullptr;
    // A message stored meanwhile writes its own preview after its row: read
    // the newest row again after the write, and write once more when it
    // changed (bounded: each round follows a message that came in between).
    qint64 written = -1;
    _preview* out = nullptr;
    for (int round = 0; round < 4; ++round) {
        QList<QStringList> rows;
        if (!db->GetChatMessage(chatId, 1, rows) || rows.isEmpty()) {
            // Nothing left to name: the conversation has no preview. (A read
            // that failed looks the same; the next start writes a missing
            // preview again from the rows.)
            if (written == -1 && db->DeletePreview(chatId))
                cache->setLocalIdPreivewOfChatId(chatId, -1);
            return out;
        }
        const QStringList& newest = rows.first();
        const qint64 localId = newest.value(MessageColumn::LocalId).toLongLong();
        if (localId <= 0 || localId == written)
            return out;
        // (Under the preview lock: a test held here holds every preview's move.)
        mivu::steps::pass("preview row read");
        int type = newest.value(MessageColumn::ContentType).toInt();
        const bool mine = newest.value(MessageColumn::IsMine).toInt() == 1;
        MivuModel* model = MivuModel::instance();
        // A message recalled in this run may not be rewritten in its row yet.
        if (model->isMessageUndone(localId))
            type = ContentType::Recall;
        // The words the list shows: some kinds only their kind's.
        const bool wordless = type == ContentType::Voice || type == ContentType::Sticker || type == ContentType::Doodle ||
                              type == ContentType::Recall || type == ContentType::Gif || type == ContentType::RecallMark;
        const QString text = Utils::formatPreview(type, wordless ? QString() : newest.value(MessageColumn::Body));
        int status = shownStatus(newest);
        // A receipt that reached the model first (its row follows).
        if (status >= SendStatus::Sent)
            status = qMax(status, model->getMessageAckStatus(localId));
        const QStringList preview = db->GetPreview(chatId);
        const int stranger = strangerFlag >= 0      ? strangerFlag
                             : !preview.isEmpty() ? preview.value(kPreviewHoldsOwn).toInt()
                                                  : (isGroup || mine ? 1 : 0);
        const qint64 senderId = newest.value(MessageColumn::SenderId).toLongLong();
        const qint64 time = newest.value(MessageColumn::Time).toLongLong();
        if (!db->InsertPreview(chatId, conversationId, senderId, time, localId, type, isGroup ? 1 : 0, status, text,
                               stranger, mine))
            return out;
        cache->setLocalIdPreivewOfChatId(chatId, localId);
        written = localId;
        if (!out)
            out = new _preview;
        out->isGroup = isGroup;
        out->contentType = type;
        out->status = status;
        out->conversationId = conversationId;
        out->msgId = localId;
        out->senderId = senderId;
        out->thirdId = time;
        out->text = text;
    }
    return out;
}

_preview_event* MivuUtil::PreviewEventOf(const _preview* written, bool ownMessage) {
    auto* event = new _preview_event;
    event->localId = written ? written->msgId : -1;
    if (written) {
        event->contentType = written->contentType;
        event->text = written->text;
        event->senderId = written->senderId;
        event->time = written->thirdId;
        event->status = written->status;
    }
    event->ownMessage = ownMessage;
    return event;
}

void MivuUtil::StoreOwnPreview(qint64 conversationId, qint64 senderId, qint64 thirdId, qint64 messageId,
                               int contentType, bool isGroup, int status, const QString& text, int chatNumber) {
    // The has-own-message flag of a conversation that now holds this send.
    constexpr int kHoldsOwnMessage = 1;
    // A message the user deleted while its send was on the way names no
    // preview: not written when its row is gone, and written again from the
    // rows when the deletion came between that look and the write (the
    // deletion moved the preview before this one landed). Nothing is shown
    // of it either way.
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const auto gone = [db, messageId] { return db->GetChatMessageWithLocalId(messageId).isEmpty(); };
    // The look, the write and the show are one step against a deletion's
    // rewrite from the rows and every other move of a preview.
    const std::lock_guard<std::recursive_mutex> lock(previewMoveLock());
    if (gone()) {
        // Deleted before its preview was written, so the deletion had no
        // preview of it to move. When it would have become the preview, a
        // message stored between the preview and it (a text sent just
        // before it, whose preview its own stood for) is newer than what
        // the preview names: the newest row left is the preview, and shown.
        const qint64 before = MivuCache::instance()->getLocalIdOfPreviewChatId(chatNumber);
        if (messageId < before)
            return;
        const std::unique_ptr<_preview> moved(PreviewFromNewestRow(chatNumber, kHoldsOwnMessage));
        if (!moved || moved->msgId == before)
            return;
        AreaContext::engine().show(conversationId, isGroup, ViewEvent::Preview, PreviewEventOf(moved.get(), true));
        return;
    }
    const std::unique_ptr<_preview> stored(CreatePreview(conversationId, senderId, thirdId, messageId, contentType,
                                                         isGroup, status, text, chatNumber, kHoldsOwnMessage, false));
    if (!stored)
        return; // a newer message is the preview
    if (gone()) {
        delete PreviewFromNewestRow(chatNumber);
        return;
    }
    mivu::steps::pass("own preview written");
    auto* event = new _preview_event;
    event->localId = messageId;
    event->contentType = contentType;
    event->text = text;
    event->senderId = senderId;
    event->status = stored->status;
    event->ownMessage = true;
    const std::unique_ptr<DataMessage> message(MivuModel::instance()->getMessage(conversationId, isGroup, messageId));
    event->time = message ? message->value64 : AreaContext::engine().nowMs();
    // A receipt that raised the message since the preview was written (and
    // showed its status) is not followed by this lower one.
    ownstatus::showAt(messageId, [&](int held) {
        if (held >= SendStatus::Sent && held > event->status)
            event->status = held;
        AreaContext::engine().show(conversationId, isGroup, ViewEvent::Preview, event);
    });
}

bool MivuUtil::StoreOwnRow(const MessageRow& row, bool* stored) {
    if (stored)
        *stored = false;
    mivu::DbUtils* db = mivu::DbUtils::instance();
    MivuCache* cache = MivuCache::instance();
    bool there = false;
    if (!db->ReplaceStoredMessage(row, &there))
        return false;
    if (!there) {
        if (cache->isMessageCancel(row.localId))
            return true; // deleted before its row was stored
        if (!db->InsertMessage(row))
            return false;
        if (cache->isMessageCancel(row.localId)) {
            db->DeleteOneMessage(row.localId); // deleted while it was added
            return true;
        }
    }
    if (stored)
        *stored = true;
    return true;
}

bool MivuUtil::HoldsOwnMessage(qint64 conversationId, bool isGroup, int chatNumber, bool messageIsOwn) {
    if (isGroup)
        return true;
    MivuCache* cache = MivuCache::instance();
    const bool holds = messageIsOwn || cache->getUserIdStrangerHasFromMe(conversationId) == 1 ||
                       (chatNumber >= 0 &&
                        mivu::DbUtils::instance()->GetPreview(chatNumber).value(kPreviewHoldsOwn).toInt() == 1);
    if (holds)
        cache->setUserIdStrangerHasFromMe(conversationId, 1);
    return holds;
}

int MivuUtil::RepairPreviewsFromRows() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    int repaired = 0;
    for (int chatId : db->GetAllChatIds()) {
        // Each conversation's look and write as one step, as every move of a preview.
        const std::lock_guard<std::recursive_mutex> lock(previewMoveLock());
        QList<QStringList> rows;
        bool has = true;
        if (!db->GetChatMessage(chatId, 1, rows) || rows.isEmpty()) {
            if (!db->HasChatMessages(chatId, &has) || has)
                continue; // a read that failed
            // A conversation with no rows left names no message: a preview
            // that still does (the only message deleted while a send or a
            // kill wrote it) goes.
            const QStringList preview = db->GetPreview(chatId);
            if (!preview.isEmpty() && preview.value(kPreviewMessage).toLongLong() > 0 && db->DeletePreview(chatId)) {
                MivuCache::instance()->setLocalIdPreivewOfChatId(chatId, -1);
                Mivu::Log::Logger_p::getInstance()->log(3, "[Preview] the preview of conversation {0} named local id {1} "
                                                           "of no stored message: removed",
                                                        chatId, preview.value(kPreviewMessage));
                ++repaired;
            }
            continue;
        }
        const QStringList& newest = rows.first();
        const qint64 localId = newest.value(MessageColumn::LocalId).toLongLong();
        if (localId <= 0)
            continue;
        const bool mine = newest.value(MessageColumn::IsMine).toInt() == 1;
        const int status = shownStatus(newest);
        const QStringList preview = db->GetPreview(chatId);
        if (!preview.isEmpty() && preview.value(kPreviewMessage).toLongLong() == localId) {
            // A send the last run left unfinished is failed in its row by now,
            // or sent when the service has it (sendsteps::failUnfinishedSends):
            // its preview says so too.
            if (mine && status != SendStatus::Sending && preview.value(kPreviewStatus).toInt() == SendStatus::Sending &&
                db->UpdateStatusPreviewChat(chatId, status))
                ++repaired;
            continue;
        }
        std::unique_ptr<_preview> written(PreviewFromNewestRow(chatId));
        if (!written)
            continue;
        Mivu::Log::Logger_p::getInstance()->log(3, "[Preview] the preview of conversation {0} named local id {1}, "
                                                   "written again from its newest stored message {2}",
                                                chatId, preview.value(kPreviewMessage), written->msgId);
        ++repaired;
    }
    return repaired;
}

void MivuUtil::PushMessageToGUI(qint64 messageId, qint64 time, int contentType, const QString& text1,
                                const QString& text2, const QString& text3, const QString& text4, int value,
                                bool /*flag*/, qint64 conversationId, bool isGroup, qint64 senderId,
                                const QString& text5, bool store) {
    ChatMessage m;
    m.contentType = contentType;
    m.status = SendStatus::Seen;
    m.isMine = true;
    m.senderId = senderId;
    m.senderName = text2;
    m.title = text2;
    m.time = time;
    m.msgId = -1;
    m.localId = messageId;
    m.body = text1;
    m.thumbnailPath = text3;
    m.filePath = text4;
    m.link = text5;
    m.extraNumber = value;
    m.stickerId = -1;
    m.stickerCategory = -1;
    MivuModel::instance()->addMessage(conversationId, isGroup, m.modelRecord(), false);
    const int chatNumber = MivuMisc::instance()->getChatId(conversationId, isGroup);
    m.chatId = chatNumber;
    const QString previewText =
        contentType == ContentType::Text ? Utils::formatPreview(ContentType::Text, text1) : Utils::formatPreview(contentType, text2);
    auto* event = new _preview_event;
    event->localId = messageId;
    event->contentType = contentType;
    event->text = previewText;
    event->senderId = senderId;
    event->time = time;
    event->status = SendStatus::Sending;
    event->ownMessage = true;
    // Without a chat number nothing can be stored: the message is only shown.
    const bool storeRows = store && chatNumber >= 0;
    if (storeRows) {
        delete CreatePreview(conversationId, event->senderId, event->time, event->localId, event->contentType, isGroup,
                             event->status, event->text, chatNumber,
                             HoldsOwnMessage(conversationId, isGroup, chatNumber, true) ? 1 : 0, false);
    }
    AreaContext::engine().show(conversationId, isGroup, ViewEvent::Preview, event);
    if (storeRows)
        MivuDbUtils::InsertMessage(m.row());
}

void MivuUtil::UpdateListStickerMostUsed() {
    auto* keys = new QStringList;
    auto* clicks = new QList<int>;
    MivuCache* cache = MivuCache::instance();
    const QList<QStringList> rows = mivu::DbUtils::instance()->GetListStickerMostUsed();
    for (const QStringList& row : rows) {
        if (row.size() < 2)
            continue;
        const int count = row.at(1).toInt();
        keys->append(row.at(0));
        clicks->append(count);
        cache->setStickerMostUsedClick(row.at(0), count);
    }
    AreaContext::engine().show(-1, false, ViewEvent::MostUsedStickers, new most_used_stickers_st(keys, clicks));
}

void MivuUtil::setSessionTimeoutHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> l(hooks().lock);
    hooks().sessionTimeout = std::move(handler);
}

void MivuUtil::setServerErrorTaskMaker(ServerErrorTaskMaker maker) {
    std::lock_guard<std::mutex> l(hooks().lock);
    hooks().serverErrorTask = std::move(maker);
}

void MivuUtil::MivuKickOut() {
    if (Mivu::Log::Logger::LOG_CORE.load()) {
        Mivu::Log::Logger_p* log = Mivu::Log::Logger_p::getInstance();
        log->initLogFile();
        log->logText(4, "Session kickout");
    }
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> l(hooks().lock);
        handler = hooks().sessionTimeout;
    }
    if (handler)
        handler();
    AreaContext::engine().show(-1, false, ViewEvent::KickedOut, nullptr);
}

void MivuUtil::showServerErrorMessage(int contentType, qint64 conversationId, qint64 messageId, const QString& name,
                                      const QString& text, qint64 lastActionId, bool isGroup) {
    server_error_message_st note;
    note.contentType = contentType;
    note.senderId = conversationId;
    note.msgId = messageId;
    note.time = MvTimeUtilities::currentMSecsSinceEpoch();
    note.name = name;
    note.text = text;
    note.lastActionId = lastActionId;
    note.isGroup = isGroup;
    ServerErrorTaskMaker maker;
    {
        std::lock_guard<std::mutex> l(hooks().lock);
        maker = hooks().serverErrorTask;
    }
    mivu::mt::Message* task = maker ? maker(note) : nullptr;
    if (!task) {
        Mivu::Log::Logger_p::getInstance()->log(3, "Server error for conversation {0} not shown: no message task",
                                                conversationId);
        return;
    }
    AreaContext::engine().taskFactory().push(Core::instance()->mivuChatMsgThread(), task);
}
