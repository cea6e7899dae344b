// Message and file commands: send, recall, delete, receipts, history pages,
// typing, link previews, voice clips, web images, file transfers, the call
// entry, locations and mentions. The
// target of each command is the conversation (a user, or a group).
#include <QFile>
#include <QSet>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "Logger/Logger.h"
#include "MivuUtils/FileUtils.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/PreviewEvent.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/Utils.h"
#include "core/commands/CommandPayloads.h"
#include "core/state/Core.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProcessEvent.h"
#include "core/state/MivuUtil.h"
#include "core/state/WorkerQueues.h"
#include "core/files/media/MivuDoPlayAudio.h"
#include "core/commands/CommandRegistrar.h"
#include "core/state/ChatMessage.h"
#include "core/state/TaskFactory.h"
#include "core/files/transfer/FileTransfer.h"
#include "core/send/MivuChatGif.h"
#include "core/files/media/MivuConvertImg.h"
#include "core/contacts/GroupMemberChatDetail.h"
#include "core/files/media/MivuGetWebImage.h"
#include "core/files/media/MivuManualRetry.h"
#include "core/receive/HistoryEvents.h"
#include "core/receive/MivuLoadMoreMessage.h"
#include "core/receive/ReceivedRecords.h"
#include "core/receive/UnreadTasks.h"
#include "core/send/HTTPChatForward.h"
#include "core/send/HTTPChatMention.h"
#include "core/send/HTTPChatQuote.h"
#include "core/send/HTTPChatSend.h"
#include "core/send/HTTPChatSticker.h"
#include "core/send/HttpRichMessage.h"
#include "core/send/MivuGetRichMessage.h"
#include "core/send/HTTPPictureMsg.h"
#include "core/send/MivuUndoMsg.h"
#include "core/send/MivuDeleteTasks.h"
#include "core/send/MivuTyping.h"
#include "core/send/SendQueue.h"
#include "core/send/SendRecords.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "os/Os.h"
#include "core/protocol/ProtocolCodes.h"

using Mivu::Log::Logger_p;
using Mivu::Utility::FileUtils;

namespace {
constexpr int kPlayClipText = 870;
constexpr int kStopClipText = 871;
constexpr int kCallEntryModelStatus = -100;
// Photo sends are at least this far apart, across commands; GIF sends of
// type 47 pause this long after each.
constexpr qint64 kMediaSpacingMs = 333;
constexpr int kCopyCompletePauseMs = 100;

int chatIdOf(const MivuEvent& cmd) { return MivuMisc::instance()->getChatId(cmd.getId(), cmd.isGroup()); }

// How many items a branch of 1018 walks: the length of the list it loops
// over, cut to the shortest of the lists it reads alongside (logged, since
// such a command breaks the interface).
int walkLength(const char* branch, int looped, std::initializer_list<int> read) {
    const int n = std::min(looped, *std::min_element(read.begin(), read.end()));
    if (n < looped)
        Logger_p::getInstance()->log(3, "Send ({}): lists shorter than the {} items; only {} sent", branch, looped, n);
    return n;
}

// The photo pacing clock: the dispatcher's field, or this file's own when a
// handler runs outside the dispatcher.
qint64 lastPhotoTime(const CommandContext& ctx) {
    static const qint64 start = ctx.nowMs();
    return ctx.dispatcher ? ctx.dispatcher->lastPhotoTimeMs() : start;
}

void setLastPhotoTime(const CommandContext& ctx, qint64 ms) {
    if (ctx.dispatcher)
        ctx.dispatcher->setLastPhotoTimeMs(ms);
}

// Waits so that the next photo goes out at least kMediaSpacingMs after the
// last one (never longer than that, whatever the clock did).
void spaceAfterLastPhoto(const CommandContext& ctx) {
    const qint64 elapsed = ctx.nowMs() - lastPhotoTime(ctx);
    if (elapsed >= 0 && elapsed < kMediaSpacingMs)
        ctx.pause(int(kMediaSpacingMs - elapsed));
    else if (elapsed < 0)
        ctx.pause(int(kMediaSpacingMs));
}

// Builds a text send of type T with what every text send carries.
template <class T>
T* textTask(const MivuEvent& cmd, const send_message_cmd_st& p, CommandContext& ctx) {
    auto* task = ctx.tasks.make<T>();
    task->setMessage(p.text);
    task->setIsGroup(cmd.isGroup());
    task->setLocalId(p.localIds.value(0));
    task->setToId(cmd.getId());
    task->setType(p.type);
    return task;
}

// What a branch of 1018 hands to the send queue: its sends, each with the row
// it is kept as and its start. Nothing of a send starts before every row of
// the command is stored (sendMessage).
using Sends = std::vector<TakenSend>;

// A send task started on `queue`.
TakenSend queued(CommandContext& ctx, mivu::mt::MsgThread* queue, SendTask* task) {
    return takenTask(task, [&ctx, queue](SendTask* t) { ctx.tasks.push(queue, t); });
}

// A quote wins over mentions; mentions make the mention send. Each send
// copies the records it reads (the front end's stay its own).
Sends sendText(const MivuEvent& cmd, const send_message_cmd_st& p, CommandContext& ctx) {
    ChatTextTask* send = nullptr;
    if (p.quote) {
        auto* task = textTask<HTTPChatQuote>(cmd, p, ctx);
        task->setQuote(*p.quote);
        task->setQuotedContentType(p.quote->contentType);
        task->setMentions(p.mentions);
        send = task;
    } else if (p.mentions.isEmpty()) {
        auto* task = textTask<HTTPChatSend>(cmd, p, ctx);
        task->setMediaInfo(p.mediaInfo);
        send = task;
    } else {
        auto* task = textTask<HTTPChatMention>(cmd, p, ctx);
        task->setMentions(p.mentions);
        task->setMediaInfo(p.mediaInfo);
        send = task;
    }
    Sends sends;
    sends.push_back(queued(ctx, HTTPTextThread::instance(), send));
    return sends;
}

// Each photo starts at least kMediaSpacingMs after the last one.
Sends sendPhotos(const MivuEvent& cmd, const send_message_cmd_st& p, CommandContext& ctx) {
    const int n = walkLength("photos", p.contents.size(), {p.captions.size(), p.localIds.size()});
    Sends sends;
    for (int i = 0; i < n; ++i) {
        auto* task = ctx.tasks.make<HTTPPictureMsg>(p.contents.at(i), p.captions.at(i), cmd.getId());
        task->setIsGroup(cmd.isGroup());
        task->setLocalId(p.localIds.at(i));
        // The mentions belong to the caption of a single photo.
        if (p.captions.size() == 1 && !p.mentions.isEmpty())
            task->setMentions(p.mentions);
        sends.push_back(takenTask(task, [&ctx](SendTask* t) {
            spaceAfterLastPhoto(ctx);
            ctx.tasks.push(HTTPPhotoThread::instance(), t);
            setLastPhotoTime(ctx, ctx.nowMs());
        }));
    }
    return sends;
}

// A path that names no sticker is refused: nothing is stored or sent (it
// would go as the built-in sticker 0), the local id is shown not sent and a
// notice says why. The send takes the ids the check read.
Sends sendSticker(const MivuEvent& cmd, const send_message_cmd_st& p, CommandContext& ctx) {
    StickerRef sticker;
    const QString refused = notAStickerReason(p.contents.value(0), MivuMisc::instance()->getDataDir(), &sticker);
    if (!refused.isEmpty()) {
        Logger_p::getInstance()->log(3, "Send: sticker {} refused: {}", p.localIds.value(0), refused);
        ctx.show(cmd.getId(), cmd.isGroup(), ViewEvent::Notice, new text_event_st(-1, refused));
        sendsteps::reportStatus(cmd.getId(), cmd.isGroup(), p.localIds.value(0), SendStatus::Failed);
        return {};
    }
    auto* task = ctx.tasks.make<HTTPChatSticker>(sticker, cmd.getId());
    task->setIsGroup(cmd.isGroup());
    task->setLocalId(p.localIds.value(0));
    Sends sends;
    sends.push_back(queued(ctx, HTTPTextThread::instance(), task));
    return sends;
}

Sends sendGif(const MivuEvent& cmd, const send_message_cmd_st& p, CommandContext& ctx) {
    Sends sends;
    sends.push_back(queued(ctx, HTTPPhotoThread::instance(),
                           ctx.tasks.make<MivuChatGif>(ContentType::ListGif, p.text, QString(), p.localIds.value(0),
                                                       cmd.getId(), cmd.isGroup(), p.contents.value(0), p.flag)));
    return sends;
}

Sends sendGifs(const MivuEvent& cmd, const send_message_cmd_st& p, CommandContext& ctx) {
    const int n = walkLength("GIFs", p.localIds.size(), {p.contents.size(), p.captions.size()});
    Sends sends;
    for (int i = 0; i < n; ++i) {
        auto* task = ctx.tasks.make<MivuChatGif>(ContentType::Gif, QString(), p.captions.at(i), p.localIds.at(i),
                                                 cmd.getId(), cmd.isGroup(), p.contents.at(i), p.flag);
        sends.push_back(takenTask(task, [&ctx](SendTask* t) {
            ctx.tasks.push(HTTPPhotoThread::instance(), t);
            ctx.pause(int(kMediaSpacingMs));
        }));
    }
    return sends;
}

// One file of the target's conversation for the upload manager.
send_file_request_st* uploadJob(const MivuEvent& cmd, const QString& path, qint64 localId, bool resumed) {
    auto* job = new send_file_request_st;
    job->isGroup = cmd.isGroup();
    job->resumed = resumed;
    job->path = path;
    job->targetId = cmd.getId();
    job->localId = localId;
    return job;
}

Sends sendFiles(const MivuEvent& cmd, const send_message_cmd_st& p, CommandContext& ctx) {
    const int n = walkLength("files", p.localIds.size(), {p.contents.size()});
    Sends sends;
    for (int i = 0; i < n; ++i) {
        send_file_request_st* job = uploadJob(cmd, p.contents.at(i), p.localIds.at(i), false);
        // Its row names the client id the service is sent from the start.
        job->clientMsgId = MivuSendFileManager::instance()->newClientId(ctx.nowMs());
        sends.push_back({MivuSendFileManager::waitingRow(*job, ctx.nowMs()),
                         [job](bool) { MivuSendFileManager::instance()->addSendFile(job); },
                         [job] { delete job; }});
    }
    return sends;
}

Sends sendLink(const MivuEvent& cmd, const send_message_cmd_st& p, CommandContext& ctx) {
    auto* task = ctx.tasks.make<HttpRichMessage>(cmd.getId(), cmd.isGroup(), p.localIds.value(0));
    task->setMessage(p.text);
    task->setHref(p.href);
    task->setTitle(p.title);
    task->setSrc(p.src);
    task->setDesc(p.desc);
    task->setThumb(p.thumb);
    task->setLocalImagePath(p.linkExtra);
    task->setContentType(p.contentType);
    task->setMedia(p.media);
    task->setHasLocalImage(p.flag);
    if (!p.mentions.isEmpty())
        task->setMentions(p.mentions);
    Sends sends;
    sends.push_back(queued(ctx, HTTPTextThread::instance(), task));
    return sends;
}

// Only files are forwarded this way; other items are skipped.
Sends sendForwards(const MivuEvent& cmd, const send_message_cmd_st& p, CommandContext& ctx) {
    const int n = walkLength("forward", p.localIds.size(), {p.forwards.size()});
    Sends sends;
    for (int i = 0; i < n; ++i) {
        const forward_item_st* item = p.forwards.at(i);
        if (!item || item->contentType != ContentType::File)
            continue;
        sends.push_back(queued(ctx, HTTPTextThread::instance(),
                               ctx.tasks.make<HTTPChatForward>(cmd.getId(), cmd.isGroup(), ContentType::File,
                                                               item->text1, item->number, item->text2, item->text4,
                                                               item->text3, p.localIds.at(i), p.flag)));
    }
    return sends;
}

// How many messages a send command carries, each under the local id at its
// place in `localIds`: one per path, forward item, or command.
int messagesOf(const send_message_cmd_st& p) {
    switch (p.contentType) {
    case ContentType::Photo:
    case ContentType::Gif:
    case ContentType::File:
        return p.contents.size();
    case ContentType::Forward:
        return p.forwards.size();
    case ContentType::Text:
    case ContentType::Sticker:
    case ContentType::ListGif:
        return 1;
    default:
        return p.contentType >= ContentType::LinkFirst && p.contentType <= ContentType::LinkLast ? 1 : 0;
    }
}

// Why the command's local ids cannot name its messages, empty when they can.
// Each message needs an id of its own (the model's getLocalId) that names no
// other message: one missing, repeated, or naming a stored message would make
// two messages one (both sent, one kept). The one id that may come again is
// that of the user's own message not sent, in its conversation: sending it
// again. `fresh` gets the ids that name nothing, to be shown not sent.
QString localIdRefusal(const MivuEvent& cmd, const send_message_cmd_st& p, QList<qint64>* fresh) {
    const int messages = messagesOf(p);
    const QList<qint64> ids = p.localIds.mid(0, messages);
    QString refusal;
    if (ids.size() < messages || std::any_of(ids.begin(), ids.end(), [](qint64 id) { return id <= 0; }))
        refusal = QStringLiteral("a message of it has no local id");
    const int chatId = MivuMisc::instance()->findChatId(cmd.getId(), cmd.isGroup());
    QSet<qint64> seen;
    for (qint64 id : ids) {
        if (id <= 0)
            continue;
        if (seen.contains(id)) {
            refusal = QStringLiteral("two of its messages have the same local id");
            continue;
        }
        seen.insert(id);
        ChatMessage stored;
        const QStringList named = mivu::DbUtils::instance()->GetChatMessageWithLocalId(id);
        if (named.isEmpty()) {
            fresh->append(id);
            continue;
        }
        const bool sentAgain = chatId >= 0 && ChatMessage::readStored(chatId, id, &stored) && stored.isMine &&
                               stored.status == SendStatus::Failed;
        if (sentAgain)
            fresh->append(id);
        else
            refusal = QStringLiteral("a message of it has the local id of another message");
    }
    return refusal;
}

// Every kind of send goes through the send queue, which stores the rows of
// the command's sends before any of them starts: a send waiting behind
// another (a request the service holds) is never lost with the run.
void sendMessage(const MivuEvent& cmd, const send_message_cmd_st& p, CommandContext& ctx) {
    // Before the user's set-up (or after a sign-out) no conversation can keep
    // a send, nor can it be sent: it is refused at once, said once, and each
    // of its local ids is shown not sent once.
    if (!mivu::DbUtils::instance()->isOpen()) {
        for (qint64 localId : p.localIds)
            sendsteps::newAttempt(localId);
        Logger_p::getInstance()->log(3, "Send: {} message(s) to {} refused: the user's data is not open",
                                     p.localIds.size(), cmd.getId());
        sendsteps::notice(cmd.getId(), cmd.isGroup(),
                          QStringLiteral("The message was not sent: the user's messages are not open yet "
                                         "(send it once the conversations are shown)."));
        for (qint64 localId : p.localIds)
            sendsteps::reportStatus(cmd.getId(), cmd.isGroup(), localId, SendStatus::Failed);
        return;
    }
    // Nothing of a command whose ids cannot name its messages is stored or
    // sent; only the ids that name nothing else are shown not sent (the
    // statuses of the messages the others name are left as they were shown).
    QList<qint64> fresh;
    const QString refusal = localIdRefusal(cmd, p, &fresh);
    if (!refusal.isEmpty()) {
        QStringList ids;
        for (qint64 id : p.localIds)
            ids << QString::number(id);
        Logger_p::getInstance()->log(3, "Send to {} refused: {} (local ids: {})", cmd.getId(), refusal.toStdString(),
                                     ids.join(QLatin1Char(' ')).toStdString());
        sendsteps::notice(cmd.getId(), cmd.isGroup(),
                          QStringLiteral("The message was not sent: %1 (take each message's id from the engine).")
                              .arg(refusal));
        for (qint64 localId : fresh) {
            sendsteps::newAttempt(localId);
            sendsteps::reportStatus(cmd.getId(), cmd.isGroup(), localId, SendStatus::Failed);
        }
        return;
    }
    for (qint64 localId : p.localIds)
        sendsteps::newAttempt(localId);
    Sends sends;
    switch (p.contentType) {
    case ContentType::Text:
        sends = sendText(cmd, p, ctx);
        break;
    case ContentType::Photo:
        sends = sendPhotos(cmd, p, ctx);
        break;
    case ContentType::Sticker:
        sends = sendSticker(cmd, p, ctx);
        break;
    case ContentType::ListGif:
        sends = sendGif(cmd, p, ctx);
        break;
    case ContentType::Gif:
        sends = sendGifs(cmd, p, ctx);
        break;
    case ContentType::File:
        sends = sendFiles(cmd, p, ctx);
        break;
    case ContentType::Forward:
        sends = sendForwards(cmd, p, ctx);
        break;
    default:
        if (p.contentType >= ContentType::LinkFirst && p.contentType <= ContentType::LinkLast)
            sends = sendLink(cmd, p, ctx);
        break;
    }
    sendqueue::take(cmd.getId(), cmd.isGroup(), std::move(sends));
    // The conversation moves up the list whatever was sent.
    MivuDbUtils::UpdateLastTimeChat(ctx.nowMs(), cmd.getId(), cmd.isGroup());
    if (!cmd.isGroup())
        MivuCache::instance()->cacheLastTimeChat(cmd.getId(), ctx.nowMs());
}

// A download finished from a copy already on disk: recorded as a finished
// download would be, then the front end is told.
void completeFromCopy(const MivuEvent& cmd, const share_file_cmd_st& p, CommandContext& ctx) {
    if (p.kind != TransferKind::PathNotRecorded) {
        MivuDbUtils::UpdateUrlShareFile(p.localId, QStringLiteral("LocalId"), p.localPath, QStringLiteral("FilePath"));
        MivuDbUtils::UpdateUrlShareFile(p.localId, QStringLiteral("LocalId"), MivuUtil::getFileNameFromURL(p.localPath),
                                        QStringLiteral("Body"));
    }
    MivuModel::instance()->cacheShareFileProgress(p.localId, FileStatus::Downloaded);
    MivuDbUtils::UpdateErrorCodeShareFile(p.localId, FileStatus::Downloaded);
    ctx.pause(kCopyCompletePauseMs);
    ctx.show(cmd.getId(), cmd.isGroup(), ViewEvent::FileProgress, new message_status_st(p.localId, FileStatus::Downloaded));
}

// The stored row of a message of a conversation, read when first asked for
// (empty when none).
class StoredRow {
public:
    StoredRow(int chatId, qint64 localId) : chatId_(chatId), localId_(localId) {}
    const ChatMessage& get() {
        if (!read_) {
            read_ = true;
            ChatMessage::readStored(chatId_, localId_, &row_);
        }
        return row_;
    }

private:
    int chatId_;
    qint64 localId_;
    ChatMessage row_;
    bool read_ = false;
};

// Whether the command's conversation holds the message it names. A command
// that names a message of another conversation, or one no conversation
// holds, is refused with a notice: it changes nothing (no chat number is made
// for the conversation it names).
bool namesItsMessage(const MivuEvent& cmd, qint64 localId, CommandContext& ctx) {
    const int chatId = MivuMisc::instance()->findChatId(cmd.getId(), cmd.isGroup());
    ChatMessage stored;
    if (chatId >= 0 && ChatMessage::readStored(chatId, localId, &stored))
        return true;
    Logger_p::getInstance()->log(3, "Command {} refused: {} holds no message {}", cmd.getCommand(), cmd.getId(),
                                 localId);
    ctx.show(cmd.getId(), cmd.isGroup(), ViewEvent::Notice,
             new text_event_st(-1, QStringLiteral("Command %1 was not taken: the message it names is not one of "
                                                  "its conversation's.")
                                       .arg(cmd.getCommand())));
    return false;
}

void transferFile(const MivuEvent& cmd, const share_file_cmd_st& p, CommandContext& ctx) {
    MivuSendFileManager* uploads = MivuSendFileManager::instance();
    MivuDownloadFileManager* downloads = MivuDownloadFileManager::instance();
    if (p.isCancel) {
        if (p.isUpload)
            uploads->cancelSendFile(p.localId);
        else
            downloads->cancelDownload(p.localId);
        return;
    }
    // A resend revives its conversation's own row; a download writes its
    // file into it.
    if (!namesItsMessage(cmd, p.localId, ctx))
        return;
    if (p.isUpload) {
        uploads->clearCancelFlag(p.localId);
        uploads->addSendFile(uploadJob(cmd, p.localPath, p.localId, true));
        return;
    }
    MivuCache* cache = MivuCache::instance();
    // What the command does not carry comes from the cache, which holds the
    // files of the conversations loaded in this run, else from the stored row
    // (a conversation not loaded since the start).
    StoredRow stored(chatIdOf(cmd), p.localId);
    const QString cachedLink = cache->getUrlShareFileFromLocalId(p.localId);
    const QString link = !p.url.isEmpty() ? p.url : !cachedLink.isEmpty() ? cachedLink : stored.get().contentUrl;
    // A copy on disk saves the download: the one the front end names, else
    // the cached copy of the link. A copy that fails goes to the download.
    const QString copy =
        FileUtils::fileExists(p.cachedPath) ? p.cachedPath : MivuMisc::GetLocalPathForCacheFile(link);
    if (!copy.isEmpty() && FileUtils::fileExists(copy) && FileUtils::copy(copy, p.localPath, true)) {
        completeFromCopy(cmd, p, ctx);
        return;
    }
    downloads->clearCancelFlag(p.localId);
    auto* job = new download_file_request_st;
    job->link = link;
    job->targetId = cmd.getId();
    job->isGroup = cmd.isGroup();
    job->localId = p.localId;
    job->localPath = p.localPath;
    const qint64 cachedSize = p.size > 0 ? p.size : cache->getFileSizeFromLocalId(p.localId);
    job->size = cachedSize > 0 ? cachedSize : stored.get().extraNumber;
    job->kind = p.kind;
    job->name = p.name;
    const QString cachedChecksum = cache->getCheckSumFromLocalId(p.localId);
    job->checksum = !cachedChecksum.isEmpty() ? cachedChecksum : stored.get().checksum;
    downloads->addDownload(job);
    SilentDownloadQueue::instance()->remove(p.localId);
}

// Records a finished call as a message of the conversation.
void recordCall(const MivuEvent& cmd, const call_log_cmd_st& p, CommandContext& ctx) {
    if (p.duration < 0)
        return;
    MivuMisc* misc = MivuMisc::instance();
    const qint64 myId = misc->getMyId();
    const qint64 sender = p.direction == 0 ? myId : p.partnerId;
    const int chatId = misc->getChatId(cmd.getId(), cmd.isGroup());
    const QString text = Utils::formatPreviewCall(p.duration, sender == myId);
    // The duration rides as the extra number, from which the model words the
    // call's preview again (a negative one reads as a missed call).
    ChatMessage entry;
    entry.contentType = ContentType::Call;
    entry.status = SendStatus::Sent;
    entry.isMine = sender == myId;
    entry.chatId = chatId;
    entry.senderId = sender;
    entry.time = p.time;
    entry.msgId = -1;
    entry.localId = p.msgId;
    entry.body = text;
    entry.extraNumber = p.duration;
    entry.stickerId = -1;
    entry.stickerCategory = -1;
    entry.cardId = kCallEntryModelStatus;
    // Without a chat number (already reported by getChatId) nothing is
    // stored: the entry is only shown.
    // A call the user placed is an entry of the account's own.
    const bool holdsOwn = MivuUtil::HoldsOwnMessage(p.partnerId, cmd.isGroup(), chatId, sender == myId);
    if (chatId >= 0) {
        delete MivuUtil::CreatePreview(p.partnerId, sender, p.time, p.msgId, ContentType::Call, cmd.isGroup(),
                                       SendStatus::Sent, text, chatId, holdsOwn ? 1 : 0, false);
        MivuDbUtils::InsertMessage(entry.row());
    }
    MivuModel::instance()->addMessage(cmd.getId(), cmd.isGroup(), entry.modelRecord());
    auto* preview = new _preview_event;
    preview->localId = p.msgId;
    preview->contentType = ContentType::Call;
    preview->text = text;
    preview->senderId = sender;
    preview->time = p.time;
    preview->status = SendStatus::Sent;
    preview->ownMessage = holdsOwn;
    ctx.show(cmd.getId(), cmd.isGroup(), ViewEvent::Preview, preview);
    MivuDbUtils::UpdateLastTimeChat(p.time, p.partnerId, false);
    MivuCache::instance()->cacheLastTimeChat(p.partnerId, ctx.nowMs());
}

// The map URL of a location message. The stored text must hold two numbers
// ("longitude;latitude"); they are written back as numbers, so nothing else
// of the stored text reaches the URL. Empty when it does not.
QString locationUrl(const QString& stored) {
    const QStringList parts = stored.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return QString();
    bool firstOk = false, secondOk = false;
    const double first = parts.at(0).trimmed().toDouble(&firstOk);
    const double second = parts.at(1).trimmed().toDouble(&secondOk);
    if (!firstOk || !secondOk || !std::isfinite(first) || !std::isfinite(second)) {
        Logger_p::getInstance()->log(3, "Location not opened: the stored position is not two numbers");
        return QString();
    }
    return Core::instance()->getGmapUrl() +
           QStringLiteral("=%1,%2").arg(QString::number(second, 'g', 15), QString::number(first, 'g', 15));
}

// A voice clip played or stopped; a command without its message tells the
// front end so.
void voiceClip(const MivuEvent& cmd, CommandContext& ctx, bool play) {
    const base_event_st* payload = cmd.getEvent();
    if (!payload) {
        const QString text = StringHelper::noticeText(play ? kPlayClipText : kStopClipText);
        ctx.show(-1, false, ViewEvent::Notice, new text_event_st(-1, text));
        return;
    }
    const auto* p = dynamic_cast<const msg_id_cmd_st*>(payload);
    if (!p)
        return CommandRegistrar::refuse(cmd.getCommand(), typeid(msg_id_cmd_st), ctx);
    if (play)
        Core::instance()->SetAudioPlayingId(p->id);
    ctx.tasks.push(MivuMainQueue::instance(), ctx.tasks.make<MivuDoPlayAudio>(p->id, play));
}

} // namespace

void installMessageCommands(CommandRegistrar& r) {
    // Recalls a sent message; the tag comes back unchanged in the result.
    r.on<undo_msg_cmd_st>(Command::RecallMessage, [](const MivuEvent& cmd, const undo_msg_cmd_st& p, CommandContext& ctx) {
        if (!namesItsMessage(cmd, p.localId, ctx))
            return;
        ctx.tasks.push(HTTPTextThread::instance(),
                       ctx.tasks.make<MivuUndoMsg>(p.localId, cmd.getId(), cmd.isGroup(), p.tag));
    });
    // A page of history next to an anchor: load_more_st (`flag` the
    // direction, `localId` the anchor, -1 for the newest page), or the
    // two-value load_more_cmd_st that earlier front ends push.
    r.onNoPayload(Command::LoadMoreHistory, [](const MivuEvent& cmd, CommandContext& ctx) {
        HistoryRequest page;
        if (const auto* p = dynamic_cast<const load_more_st*>(cmd.getEvent())) {
            page.anchorLocalId = p->localId;
            page.older = p->flag;
        } else if (const auto* q = dynamic_cast<const load_more_cmd_st*>(cmd.getEvent())) {
            page.anchorLocalId = q->msgId;
            page.older = q->flag;
        } else {
            return CommandRegistrar::refuse(cmd.getCommand(), typeid(load_more_st), ctx);
        }
        page.targetId = cmd.getId();
        page.isGroup = cmd.isGroup();
        page.chatId = chatIdOf(cmd);
        ctx.tasks.push(HTTPQueueReceive::instance(), ctx.tasks.make<MivuLoadMoreMessage>(page));
    });
    // The seen receipt of the conversation's waiting messages.
    r.onNoPayload(Command::SendSeen, [](const MivuEvent& cmd, CommandContext& ctx) {
        ctx.tasks.push(HTTPAckThread::instance(), ctx.tasks.make<MivuChatAck>(chatIdOf(cmd), cmd.isGroup()));
    });
    r.on<send_message_cmd_st>(Command::SendMessage, sendMessage);
    r.on<delete_msg_cmd_st>(Command::DeleteMessage, [](const MivuEvent& cmd, const delete_msg_cmd_st& p, CommandContext& ctx) {
        if (!namesItsMessage(cmd, p.localId, ctx))
            return;
        auto* task = ctx.tasks.make<MivuDeleteMsg>(p.localId, cmd.getId(), cmd.isGroup());
        task->setUpdatePreview(p.updatePreview);
        ctx.tasks.push(MivuCommonQueue::instance(), task);
    });
    r.onNoPayload(Command::DeleteConversation, [](const MivuEvent& cmd, CommandContext& ctx) {
        ctx.tasks.push(MivuCommonQueue::instance(), ctx.tasks.make<MivuDeleteConversation>(cmd.getId(), cmd.isGroup()));
    });
    // A failed item downloaded again: pictures to their image path, the rest
    // to the path their link gives.
    r.on<retry_download_cmd_st>(Command::RetryDownload, [](const MivuEvent& cmd, const retry_download_cmd_st& p, CommandContext& ctx) {
        if (!namesItsMessage(cmd, p.localId, ctx))
            return;
        MivuCache* cache = MivuCache::instance();
        const QString url = cache->getUrlFromLocalId(p.localId);
        const QString destination = p.contentType == ContentType::Photo || p.contentType == ContentType::Doodle
                                        ? cache->getLocalPathImageFromLocalId(p.localId)
                                        : MivuMisc::instance()->GetLocalPathFromUrl(url, p.contentType);
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<MivuManualRetry>(cmd.getId(), cmd.isGroup(), destination,
                                                                                  url, p.localId, p.contentType));
    });
    r.onNoPayload(Command::PlayVoiceClip, [](const MivuEvent& cmd, CommandContext& ctx) { voiceClip(cmd, ctx, true); });
    r.onNoPayload(Command::StopVoiceClip, [](const MivuEvent& cmd, CommandContext& ctx) { voiceClip(cmd, ctx, false); });
    r.on<web_image_cmd_st>(Command::GetWebImage, [](const MivuEvent& cmd, const web_image_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(HTTPQueueSend::instance(),
                       ctx.tasks.make<MivuGetWebImage>(p.link, cmd.getId(), cmd.isGroup(), p.a, p.b));
    });
    r.on<share_file_cmd_st>(Command::TransferFile, transferFile);
    r.onNoPayload(Command::SendTyping, [](const MivuEvent& cmd, CommandContext& ctx) {
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<MivuTyping>(cmd.getId(), cmd.isGroup()));
    });
    r.on<call_log_cmd_st>(Command::RecordCall, recordCall);
    // Deletes a file the front end no longer needs; the outcome is not looked at.
    r.on<text_cmd_st>(Command::DeleteFile, [](const MivuEvent&, const text_cmd_st& p, CommandContext&) { QFile::remove(p.text); });
    r.on<rich_link_cmd_st>(Command::GetRichMessage, [](const MivuEvent& cmd, const rich_link_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(RichMessageThread::instance(),
                       ctx.tasks.make<MivuGetRichMessage>(p.link, cmd.getId(), cmd.isGroup(), p.msgId));
    });
    r.on<rich_link_cmd_st>(Command::PrefetchRichMessage, [](const MivuEvent&, const rich_link_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(MivuCommonQueue::instance(), ctx.tasks.make<MvPreGetRichMsg>(p.link, p.msgId));
    });
    r.on<convert_image_cmd_st>(Command::ConvertImage, [](const MivuEvent& cmd, const convert_image_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.startOnPool(ctx.tasks.make<MivuConvertImg>(p.path, p.id, cmd.getId(), cmd.isGroup(), p.mode));
    });
    r.on<msg_id_cmd_st>(Command::OpenLocation, [](const MivuEvent&, const msg_id_cmd_st& p, CommandContext&) {
        const QString url = locationUrl(MivuCache::instance()->getLongLat(p.id));
        if (!url.isEmpty())
            Mivu::Os::openUrl(QUrl(url));
    });
    r.on<msg_id_cmd_st>(Command::GetMemberChatDetail, [](const MivuEvent&, const msg_id_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.startOnPool(
            ctx.tasks.make<MivuGetListMemberChatDetail>(MivuCache::instance()->getMsgIdFromLocalId(p.id)));
    });
    r.on<history_range_cmd_st>(Command::LoadHistoryRange, [](const MivuEvent& cmd, const history_range_cmd_st& p, CommandContext& ctx) {
        HistoryRequest range;
        range.targetId = cmd.getId();
        range.isGroup = cmd.isGroup();
        range.chatId = chatIdOf(cmd);
        range.anchorLocalId = p.msgId;
        range.older = false;
        range.jump = true;
        range.msgId = p.from;
        range.cliMsgId = p.to;
        range.echoFlag = p.flag2;
        range.context = p.map;
        ctx.tasks.push(HTTPQueueReceive::instance(), ctx.tasks.make<MivuLoadMoreMessage>(range));
    });
    // The newest mention of a group conversation, stored once per change.
    r.on<msg_id_cmd_st>(Command::StoreNewestMention, [](const MivuEvent& cmd, const msg_id_cmd_st& p, CommandContext&) {
        if (!cmd.isGroup())
            return;
        const int chatId = MivuMisc::instance()->getChatId(cmd.getId(), true);
        MivuCache* cache = MivuCache::instance();
        if (chatId < 0 || cache->getMsgIdMention(chatId) == p.id)
            return;
        mivu::DbUtils::instance()->UpdateMsgIdMention(chatId, p.id);
        cache->cacheMsgIdMention(chatId, p.id);
    });
}
