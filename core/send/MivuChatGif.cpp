/*
 * Sends one GIF message, either from the GIF list by its links (ListGif) or as a file uploaded in
 * chunks. Handle first makes the conversation's copy and, for a file within the limits, already
 * starts the upload on the pool; then it sets chatId_ and hands over to sendListGif or
 * sendFileGif. Both store the row before they wait for the server and end in finish(), which
 * writes the final status. filePath_ moves from the given file to the copy and perhaps to a
 * resized file, so the order of steps decides which file is stored, named and announced. Results
 * from pool tasks may be read only after waiting on their GifJobBoard.
 */
#include "core/send/MivuChatGif.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRunnable>
#include <QSize>
#include <memory>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/PreviewRecords.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/SendResponse.h"
#include "core/send/SendContext.h"
#include "core/send/SendSteps.h"
#include "core/state/TaskFactory.h"
#include "core/send/GifUpload.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"

using MivuCore::Request::ServiceMapManager;

namespace {
void pushFile(qint64 toId, bool isGroup, qint64 localId, const QString& path) {
    sendContext().show(toId, isGroup, ViewEvent::LocalFile, new local_file_event_st(localId, DownloadStatus::Downloaded, path, path));
}
} // namespace

// The bytes of a file read once, for its chunks, its checksum and its copy. The thumbnail upload
// runs beside the read: thumbUrl may be read only after thumbDone was waited for. Both are shared
// pointers because the pool task holds them too and may outlive this record.
struct MivuChatGif::FileRead {
    QList<QByteArray> pieces;
    QString checksum; // MD5, hex
    qint64 size = 0;
    bool whole = false; // every chunk of `size` bytes was read
    std::shared_ptr<GifJobBoard> thumbDone = std::make_shared<GifJobBoard>();
    std::shared_ptr<QString> thumbUrl = std::make_shared<QString>();
};

// Chunks of a file sent as it is, going up on the pool while the sending
// thread makes the copy and stores the message.
struct MivuChatGif::ChunksInFlight {
    // Kept beside the results because collectGifChunks needs the number of chunks expected, which
    // can be higher than the number of results when the file was not read whole.
    int totalChunk = 0;
    std::shared_ptr<GifJobBoard> done = std::make_shared<GifJobBoard>();
    std::shared_ptr<QList<GifChunkResult>> results = std::make_shared<QList<GifChunkResult>>();
};

namespace {
// The conversation-folder copy of a file written from the bytes already read,
// on the pool. Like QFile::copy it never replaces a file that is there, and it
// leaves nothing behind when it fails.
class CopyFromPieces {
public:
    // Null when the copy's file cannot be created.
    static std::unique_ptr<CopyFromPieces> start(const QList<QByteArray>& pieces, const QString& source,
                                                 const QString& target) {
        auto file = std::make_shared<QFile>(target);
        // NewOnly makes the open fail when the target exists. The file is opened on the calling
        // thread, so the caller learns at once, before anything is queued, whether there will be a
        // copy to name the chunks after.
        if (target.isEmpty() || !file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return nullptr;
        std::unique_ptr<CopyFromPieces> copy(new CopyFromPieces);
        const QFileDevice::Permissions permissions = QFile::permissions(source);
        sendContext().taskFactory().startOnPool(
            QRunnable::create([pieces, file, permissions, done = copy->done_, ok = copy->ok_] {
                bool written = true;
                // After the first short write, written stays false and the remaining pieces are
                // skipped.
                for (const QByteArray& piece : pieces)
                    written = written && file->write(piece) == piece.size();
                // Flushed before the verdict, as buffered bytes can still fail to reach the disk,
                // for example when it is full.
                written = written && file->flush();
                file->close();
                if (written)
                    file->setPermissions(permissions);
                else
                    file->remove();
                *ok = written;
                // Comes last: ok may be read once the board is finished, and by then the file is
                // closed and either complete or removed.
                done->finished();
            }));
        return copy;
    }
    // Waits for the copy; true when every byte was written.
    bool wait() {
        done_->waitFor(1);
        return *ok_;
    }
    // Waits even when wait() was never called, so the pool task is done with the target file
    // before this object is gone.
    ~CopyFromPieces() { done_->waitFor(1); }

private:
    CopyFromPieces() = default;
    std::shared_ptr<GifJobBoard> done_ = std::make_shared<GifJobBoard>();
    std::shared_ptr<bool> ok_ = std::make_shared<bool>(false);
};
} // namespace

MivuChatGif::~MivuChatGif() = default;

MivuChatGif::MivuChatGif(int kind, const QString& gifId, const QString& text, qint64 localId, qint64 toId,
                         bool isGroup, const QString& filePath, bool announceFile)
    : gifId_(gifId), text_(text), filePath_(filePath), kind_(kind), localId_(localId), toId_(toId),
      isGroup_(isGroup), announceFile_(announceFile) {}

// Takes the name of the folder holding the file as a number: "/gif/12/a.gif" gives 12. A path with
// fewer than two slashes, such as "12/a.gif", gives -1, and a folder name that is not a number
// gives 0.
int MivuChatGif::categoryFromPath(const QString& path) {
    const int last = path.lastIndexOf(QLatin1Char('/'));
    if (last < 0)
        return -1;
    const QString folder = path.left(last);
    const int before = folder.lastIndexOf(QLatin1Char('/'));
    if (before < 0)
        return -1;
    return folder.mid(before + 1).toInt();
}

// Tells whether the file can go up without shrinking. The limits are inclusive, and getMaxSizeGif
// counts KiB: a limit of 2048 allows 2097152 bytes. An invalid size counts as not fitting, which
// sends the file through checkFileGif instead.
bool MivuChatGif::fitsAsIs() const {
    const QSize size = Utils::getSizeGif(filePath_);
    const QSize limit = Core::instance()->getGifDimension();
    const QFileInfo info(filePath_);
    return size.isValid() && size.width() <= limit.width() && size.height() <= limit.height() && info.isFile() &&
           info.size() <= qint64(Core::instance()->getMaxSizeGif()) * 1024;
}

// Starts the thumbnail upload on the pool before reading, so the two overlap. The result is never
// null: a file that cannot be opened comes back with whole false and size 0, while its thumbnail
// task may still be running.
std::unique_ptr<MivuChatGif::FileRead> MivuChatGif::readFile(const QString& path) const {
    auto read = std::make_unique<FileRead>();
    const QString thumbName = QStringLiteral("%1_%2.png").arg(clientId()).arg(localId_);
    sendContext().taskFactory().startOnPool(
        QRunnable::create([path, thumbName, done = read->thumbDone, url = read->thumbUrl] {
            const QByteArray frame = Utils::getDataFirstFrameGif(path);
            if (!frame.isEmpty())
                *url = GifThumbUploader(frame, thumbName).upload();
            // Reached also when there is no first frame; otherwise makeChunks would wait forever.
            // The link then stays empty.
            done->finished();
        }));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return read;
    read->size = file.size();
    const int totalChunk = gifChunkCount(read->size);
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (int i = 0; i < totalChunk; ++i) {
        const QByteArray bytes = file.read(kGifChunkBytes);
        // The chunk count comes from the size taken at the start. A read that ends sooner leaves
        // fewer pieces than that, so whole becomes false below.
        if (bytes.isEmpty())
            break;
        md5.addData(bytes);
        read->pieces << bytes;
    }
    read->whole = read->pieces.size() == totalChunk;
    read->checksum = QString::fromLatin1(md5.result().toHex());
    return read;
}

// Blocks until the thumbnail task is done, even when it then returns no chunks. Only after that
// wait may thumbUrl be read.
std::vector<std::unique_ptr<MivuSendGifChunk>> MivuChatGif::makeChunks(const FileRead& read,
                                                                       const QString& fileName) const {
    // Every chunk names the thumbnail's link, the file's size in pixels and its
    // MD5. A file that could not be read whole sends none: the send has failed.
    const int totalChunk = gifChunkCount(read.size);
    std::vector<std::unique_ptr<MivuSendGifChunk>> chunks;
    read.thumbDone->waitFor(1);
    if (!read.whole || read.pieces.size() != totalChunk)
        return chunks;
    const QSize size = Utils::getSizeGif(filePath_);
    for (int i = 0; i < totalChunk; ++i) {
        // Chunk numbers start at 1, so a file of three pieces goes as 1, 2 and 3 of 3.
        chunks.push_back(std::make_unique<MivuSendGifChunk>(read.pieces[i], i + 1, totalChunk, read.size,
                                                            read.checksum, toId_, isGroup_, clientId(), text_,
                                                            fileName));
        chunks.back()->setThumbInfo(size.width(), size.height(), *read.thumbUrl);
    }
    return chunks;
}

ChatMessage MivuChatGif::takenRow() {
    MivuMisc* misc = MivuMisc::instance();
    // The chat id is looked up here because chatId_ is set only once Handle runs.
    ChatMessage m = ChatMessage::own(kind_, SendStatus::Sending, misc->getChatId(toId_, isGroup_), clientId(), localId_);
    m.senderName = misc->getMyName();
    m.body = text_;
    m.filePath = filePath_;
    return m;
}

// The target name of the copy is fixed first because the chunks carry it, and they are built
// before the copy is finished. Only a Gif within the limits takes the early upload; a larger one
// and a ListGif are copied with QFile::copy and sent by the methods below.
void MivuChatGif::Handle() {
    const QString copy = copyToDownloadFolder_
                             ? MivuUtil::getImageFilePathDownload(toId_, isGroup_, filePath_, localId_, false)
                             : QString();
    std::unique_ptr<CopyFromPieces> copyWrite;
    if (kind_ == ContentType::Gif && fitsAsIs()) {
        // Sent as it is: the file is read and hashed once, and its chunks go up
        // as soon as the thumbnail's link is known, while the copy is written
        // from the same bytes and the message is stored.
        std::unique_ptr<FileRead> read = readFile(filePath_);
        if (read->whole && copyToDownloadFolder_)
            copyWrite = CopyFromPieces::start(read->pieces, filePath_, copy);
        // The chunks name the file as it is stored: its copy when that could be made.
        const QString fileName = MivuUtil::getFileNameFromURL(copyWrite ? copy : filePath_);
        inFlight_ = std::make_unique<ChunksInFlight>();
        inFlight_->totalChunk = gifChunkCount(read->size);
        // makeChunks holds this thread until the thumbnail's link is known; the copy, if one was
        // started, is written on the pool meanwhile.
        auto chunks = std::make_shared<std::vector<std::unique_ptr<MivuSendGifChunk>>>(makeChunks(*read, fileName));
        sendContext().taskFactory().startOnPool(
            QRunnable::create([chunks, done = inFlight_->done, results = inFlight_->results] {
                *results = sendGifChunks(*chunks);
                // The chunk objects are destroyed before finished() lets the sending thread go on.
                chunks->clear();
                done->finished();
            }));
    }
    if (copyToDownloadFolder_) {
        // A file whose chunks went (or failed to) without a copy keeps its place.
        const bool copiedOk = copyWrite ? copyWrite->wait() : !inFlight_ && QFile::copy(filePath_, copy);
        if (copiedOk) {
            // The original path is kept because sendListGif reads the category from its folder
            // name, which the copy's path no longer has.
            sourcePath_ = filePath_;
            filePath_ = copy;
            copied_ = true;
            showFile();
        }
    }
    MivuMisc* misc = MivuMisc::instance();
    // Set before either send method runs, since the stored row, the applied answer and the preview
    // all use it.
    chatId_ = misc->getChatId(toId_, isGroup_);
    MivuCache* cache = MivuCache::instance();
    cache->setCliMsgIdOfUserId(misc->getMyId(), clientId());
    cache->cacheCliMsgIdWithLocalId(clientId(), localId_);
    if (kind_ == ContentType::ListGif)
        sendListGif();
    else
        sendFileGif();
}

// Each link is looked up in three caches in turn, and the first one found wins. The click count,
// the most-used record and its thumbnail are updated before the send, so they count the choice
// even if sending fails. The row is also stored first, so finish() has one to update. Without a
// thumbnail link nothing is sent.
void MivuChatGif::sendListGif() {
    MivuCache* cache = MivuCache::instance();
    thumbLink_ = cache->getThumbLinkFromIdGif(gifId_);
    if (thumbLink_.isEmpty())
        thumbLink_ = cache->getUrlGifMostUsed(gifId_);
    if (thumbLink_.isEmpty())
        thumbLink_ = cache->getTmpUrlFromGifId(gifId_);
    hdLink_ = cache->getGifOrigLinkFromIdGif(gifId_);
    if (hdLink_.isEmpty())
        hdLink_ = cache->getHdUrlGifMostUsed(gifId_);
    if (hdLink_.isEmpty())
        hdLink_ = cache->getTmpHdUrlFromGifId(gifId_);
    const int categoryId = categoryFromPath(sourcePath_);
    const int clicks = cache->getTimesClickFromGifId(gifId_) + 1;

    int width = 0;
    int height = 0;
    const QString wh = cache->getWHFromGifOrigLink(thumbLink_);
    // A text like "320,240" gives width 320 and height 240. A text with fewer than two parts
    // leaves both at 0; the file itself is measured only when the text is empty.
    if (!wh.isEmpty()) {
        const QStringList parts = wh.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.size() >= 2) {
            width = parts[0].toInt();
            height = parts[1].toInt();
        }
    } else {
        const QSize size = Utils::getSizeGif(filePath_);
        width = size.width();
        height = size.height();
    }
    mivu::DbUtils::instance()->UpdateGifClicked(categoryId, gifId_, thumbLink_, hdLink_, clicks,
                                                MvTimeUtilities::currentMSecsSinceEpoch());
    cache->cacheGifIdAndTimesClick(gifId_, clicks);

    // The most-used list shows this GIF from its own copy of the thumbnail.
    // Only an id that can name a file gets one.
    const QString recent = MivuMisc::instance()->getDataDir() + QStringLiteral("/gif/recent");
    Utils::CheckAndCreateFolder(recent);
    const QString recentThumb = recent + QStringLiteral("/%1_thumb.gif").arg(MivuUtil::fileNameForPath(gifId_));
    // The copy is made once per GIF id; a thumbnail already there is kept.
    if (!Utils::fileExist(recentThumb))
        QFile::copy(filePath_, recentThumb);

    storeMessage();
    if (thumbLink_.isEmpty()) {
        finish(SendStatus::Failed);
        return;
    }
    const QString thumbUrl =
        GifThumbUploader(Utils::getDataFirstFrameGif(filePath_), QStringLiteral("%1_%2.png").arg(clientId()).arg(localId_))
            .upload();

    // Asked for before the request goes out, so the better rendition is fetched whatever the
    // server answers. An empty replaced path means there is no file it may replace.
    if (!hdLink_.isEmpty()) {
        // The file the rendition replaces is this conversation's own copy;
        // a file the copy could not be made from is the user's and stays.
        const QString replaced = copied_ || !copyToDownloadFolder_ ? filePath_ : QString();
        sendContext().downloadGifRendition(hdLink_, gifId_, categoryId, toId_, isGroup_, localId_, replaced);
    }

    const QString params = jsonStringObject({{isGroup_ ? "grid" : "toid", QString::number(toId_)},
                                                    {"clientId", QString::number(clientId())},
                                                    {"msg", text_},
                                                    {"type", "0"},
                                                    {"href", thumbLink_},
                                                    {"thumb", thumbUrl},
                                                    {"width", QString::number(width)},
                                                    {"height", QString::number(height)},
                                                    {"gifId", gifId_},
                                                    {"hdUrl", hdLink_}},
                                                   true);
    const QString key = Core::instance()->getKey();
    const QString path = isGroup_ ? ApiPath::GROUP_GIF : ApiPath::MESSAGE_GIF;
    ServiceRequest request = ServiceRequest::api(ServiceMapManager::getInstance()->getFileUrl(), path, params, key);
    // The call logs the opened answer's refusal: -1 when it is JSON without a code.
    request.innerEnvelope = true;
    request.innerMissing = InnerMissing::Document;
    // An empty key or a body that could not be sealed ends the send before any request is made.
    if (key.isEmpty() || request.sealFailed) {
        finish(SendStatus::Failed);
        return;
    }
    // Transport failures, outer codes and data that does not open are
    // failures (the call logs them); the opened answer must say error_code 0.
    const ServiceResult result = callService(request, key);
    if (!result.ok() || result.json.IsNull()) {
        finish(SendStatus::Failed);
        return;
    }
    send_response_st answer;
    // Starts as a failure, so only a code read from the answer can turn it into a success.
    answer.error_code = -1;
    readSendResponse(result, &answer);
    msgId_ = answer.msgId;
    answerHref_ = answer.href;
    // A success has to bring a message id: code 0 with id 0 is turned into -1, and the steps below
    // then treat it as a refusal.
    if (answer.error_code == 0 && msgId_ <= 0)
        answer.error_code = -1;
    const int status = sendsteps::applyAnswer(answer, toId_, isGroup_, chatId_, localId_, clientId());
    if (answer.error_code == 0 && !answerHref_.isEmpty())
        cache->pushCacheThumbLink(localId_, answerHref_);
    if (answer.error_code == 0)
        MivuDbUtils::UpdateMsgThumbLink(localId_, answerHref_);
    finish(status);
}

// An upload already in flight passed fitsAsIs, so checkFileGif is skipped for it. Otherwise the
// check may switch filePath_ to a resized file, which is why the file name, the announcement and
// the cached path are taken after it. A failed check has already called finish, so the plain
// return does not lose the status.
void MivuChatGif::sendFileGif() {
    storeMessage();
    if (!inFlight_ && !checkFileGif())
        return;
    const QString fileName = MivuUtil::getFileNameFromURL(filePath_);
    showFile();
    MivuCache* cache = MivuCache::instance();
    cache->setLocalPathImageWithLocalId(localId_, filePath_);

    int totalChunk = 0;
    QList<GifChunkResult> results;
    if (inFlight_) {
        // The pool task writes the results, so they are copied only after this wait; the record is
        // dropped once they are taken.
        inFlight_->done->waitFor(1);
        totalChunk = inFlight_->totalChunk;
        results = *inFlight_->results;
        inFlight_.reset();
    } else {
        if (!QFileInfo(filePath_).isReadable()) {
            finish(SendStatus::Failed);
            return;
        }
        std::unique_ptr<FileRead> read = readFile(filePath_);
        totalChunk = gifChunkCount(read->size);
        std::vector<std::unique_ptr<MivuSendGifChunk>> chunks = makeChunks(*read, fileName);
        read.reset();
        // Every chunk goes up at once, driven by this thread.
        results = sendGifChunks(chunks);
    }
    const GifChunkOutcome outcome = collectGifChunks(results, totalChunk);
    msgId_ = outcome.msgId;
    answerHref_ = outcome.href;

    int status = SendStatus::Failed;
    // A file upload shows the service's text (119-130) but neither ends the
    // session nor shows a notice for other codes.
    if (outcome.errorCode == 0 || sharedCodeOf(outcome.errorCode) == SharedCode::ServerNotice) {
        send_response_st answer;
        // For a service notice the id is forced to -1, so an id collected from the chunks is not
        // passed on with a refused upload.
        answer.error_code = outcome.errorCode;
        answer.error_message = outcome.errorMessage;
        answer.msgId = outcome.errorCode == 0 ? outcome.msgId : -1;
        if (outcome.errorCode == 0) {
            if (!answerHref_.isEmpty())
                cache->pushCacheThumbLink(localId_, answerHref_);
            MivuDbUtils::UpdateMsgThumbLink(localId_, answerHref_);
        }
        status = sendsteps::applyAnswer(answer, toId_, isGroup_, chatId_, localId_, clientId());
    }
    finish(status);
}

// Returns false only after finish() has run, so the caller must not report again. A GIF over the
// pixel limits is shrunk first; the byte limit is then tested on the file filePath_ names
// afterwards, which is the resized one if there was a resize.
bool MivuChatGif::checkFileGif() {
    QSize size;
    {
        // The inner scope closes this file before the shrinker opens it by path; it is opened only
        // to prove that it can be read.
        QFile file(filePath_);
        if (!file.open(QIODevice::ReadOnly)) {
            finish(SendStatus::Failed);
            return false;
        }
        size = Utils::getSizeGif(filePath_);
    }
    const QSize limit = Core::instance()->getGifDimension();
    if ((size.width() > limit.width() || size.height() > limit.height()) &&
        !resizeGif(size.width(), size.height())) {
        reportTooLarge();
        finish(SendStatus::Failed);
        return false;
    }
    QFile file(filePath_);
    // Exactly the limit still passes: with 1024 KiB, 1048576 bytes go up and one byte more is
    // refused.
    if (file.open(QIODevice::ReadOnly) && file.size() > qint64(Core::instance()->getMaxSizeGif()) * 1024) {
        reportTooLarge();
        finish(SendStatus::Failed);
        return false;
    }
    return true;
}

// Shrinks into the temporary folder, then copies the result next to the current file. filePath_
// changes only when both steps worked, so after a failure it still names the unshrunk file.
bool MivuChatGif::resizeGif(int width, int height) {
    const QSize limit = Core::instance()->getGifDimension();
    const QSize target = gifResizeSize(width, height, limit.width(), limit.height());
    if (!target.isValid())
        return false;
    const QString tmpFolder = MivuMisc::instance()->getDataDir() + QStringLiteral("/MivuDownloads/tmp");
    QDir().mkpath(tmpFolder);
    const QString tmpPath = tmpFolder + QLatin1Char('/') + MivuUtil::getFileNameFromURL(filePath_);
    QFile::remove(tmpPath); // a left-over of an earlier send is not this one's result
    if (!runGifShrinker(filePath_, tmpPath, target))
        return false;
    // No slash is put between the two parts, so the folder text has to end in one. The client and
    // local ids keep the name apart from other messages' files, which matters because QFile::copy
    // will not replace an existing one.
    const QString resized =
        MivuUtil::getFolderFromPath(filePath_) + QStringLiteral("%1_%2_resize.gif").arg(clientId()).arg(localId_);
    if (!QFile::copy(tmpPath, resized))
        return false;
    filePath_ = resized;
    return true;
}

void MivuChatGif::reportTooLarge() {
    const int limit = Core::instance()->getMaxSizeGif();
    // The limit is in KiB and is shown in MiB above 1024: 1024 uses text 877 with "1024", 2560
    // uses text 875 with "2.5", and 5120 shows "5".
    const QString text = limit <= 1024 ? StringHelper::noticeText(877).arg(limit)
                                       : StringHelper::noticeText(875).arg(double(limit) / 1024, 0, 'g');
    sendContext().show(toId_, isGroup_, ViewEvent::Notice, new text_event_st(-1, text));
}

// Writes the whole row from the members as they stand, so what it holds depends on when it is
// called: before the answer there is no server id or answer link yet. An id of -1 is stored as 0.
// The thumbnail and HD links are filled only by sendListGif and stay empty for an uploaded file.
void MivuChatGif::storeMessage(int status) {
    ChatMessage m = ChatMessage::own(kind_, status, chatId_, clientId(), localId_);
    m.senderName = MivuMisc::instance()->getMyName();
    m.body = text_;
    m.filePath = filePath_;
    m.thumbnailPath = thumbLink_;
    m.msgId = qMax<qint64>(0, msgId_);
    m.link = hdLink_;
    m.contentUrl = answerHref_;
    sendsteps::storeRow(m.row());
}

void MivuChatGif::showFile() {
    // Handle, sendFileGif and finish can all come here for the same file; comparing with the last
    // announced path keeps it to one event, while a switch to a resized file is announced again.
    if (filePath_ == announcedPath_)
        return;
    announcedPath_ = filePath_;
    pushFile(toId_, isGroup_, localId_, filePath_);
}

// The single ending of a send, reached once on each way out of sendListGif and sendFileGif. It
// needs chatId_ set and the row stored, as it normally updates only the status and server id. The
// preview is refreshed for failed sends too.
void MivuChatGif::finish(int status) {
    sendsteps::reportStatus(toId_, isGroup_, localId_, status);
    // A status that cannot be written is kept with the whole row (written later).
    if (!MivuDbUtils::UpdateMsgGif(localId_, status, qMax<qint64>(0, msgId_)))
        storeMessage(status);
    if (!isGroup_)
        MivuCache::instance()->setUserIdStrangerHasFromMe(toId_, 1);
    MivuUtil::StoreOwnPreview(toId_, MivuMisc::instance()->getMyId(), clientId(), localId_, kind_, isGroup_,
                              status, Utils::formatPreview(kind_, text_), chatId_);
    if (announceFile_)
        showFile();
}
