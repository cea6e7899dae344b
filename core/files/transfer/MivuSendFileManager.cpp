#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QRunnable>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/StringHelper.h"
#include "core/files/FilesContext.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/ClientIds.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/OwnStatus.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/MvProtocol.h"
#include "core/state/PreviewRecords.h"
#include "core/protocol/ServiceMap.h"
#include "core/files/transfer/FileTransfer.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/UploadForm.h"
#include "core/send/MessageStatusEvent.h"
#include "core/protocol/SendResponse.h"
#include "core/protocol/json/JsonWrite.h"
#include "core/state/ChatMessage.h"
#include "core/state/WorkerQueues.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "MivuUtils/FileUtils.h"
#include "core/protocol/ProtocolCodes.h"
#include "mvutils/Steps.h"
#include "mvutils/WorkerQueue.h"

using Mivu::Utility::FileUtils;

namespace {
constexpr int kTextCannotOpen = 872;
constexpr int kTextForbidden = 811;
constexpr int kUploadTimeoutSeconds = 120;

void pushStatus(qint64 targetId, bool isGroup, qint64 localId, int status) {
    filesContext()->show(targetId, isGroup, ViewEvent::FileProgress, new message_status_st(localId, status));
}

// The conversation's preview names the file at `status`, its send status
// (as its row holds it).
void updatePreview(qint64 targetId, bool isGroup, qint64 messageTime, qint64 localId, int chatId,
                   const QString& fileName, int status) {
    MivuUtil::StoreOwnPreview(targetId, MivuMisc::instance()->getMyId(), messageTime, localId, ContentType::File,
                              isGroup, status, QStringLiteral("[Tập tin] %1").arg(fileName), chatId);
}

// The send status of a file whose upload ended at `code`: sent once the
// service answered the whole upload, else not sent.
int sendStatusOf(int code) { return code == FileStatus::Sent ? SendStatus::Sent : SendStatus::Failed; }

// A file the service did not take (its upload failed, was cancelled or
// refused) is not sent: its row, then the model, whatever a page read while
// it went raised that to, and the front end is told (before its preview is
// written from the model).
void failSend(qint64 targetId, bool isGroup, qint64 localId) {
    mivu::DbUtils::instance()->SetOwnSendStatus(localId, SendStatus::Failed);
    ownstatus::setOwn(localId, SendStatus::Failed, [&] {
        filesContext()->show(targetId, isGroup, ViewEvent::MessageStatus, new message_status_st(localId, SendStatus::Failed));
    });
}

// A file message this device sends: the local file with its name and size
// (0 while not yet known) and `code`, its transfer status.
ChatMessage fileMessage(int chatId, qint64 messageTime, qint64 localId, const QString& path, qint64 size, int code,
                        int status) {
    ChatMessage m = ChatMessage::own(ContentType::File, status, chatId, messageTime, localId);
    m.body = MivuUtil::getFileNameFromURL(path);
    m.filePath = path;
    m.extraNumber = size;
    m.itemStatus = code;
    return m;
}

void pushFileMessage(qint64 targetId, bool isGroup, const ChatMessage& m) {
    filesContext()->show(targetId, isGroup, ViewEvent::MessageList,
                        new message_list_event_st(ContentType::File, m.chatId, {m.viewItem()}));
}

// Extensions are compared without regard to letter case: ".EXE" is ".exe".
bool blackListed(const QString& extension) {
    const QStringList list = MivuBlackList::instance()->getBlackList().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& entry : list)
        if (entry.trimmed().compare(extension, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString uploadPath(bool isGroup) { return isGroup ? ApiPath::GROUP_SHAREFILE : ApiPath::MESSAGE_SHAREFILE; }
} // namespace

qint64 SendFileTransfer::sent() const {
    qint64 n = 0;
    for (auto it = chunkSent.constBegin(); it != chunkSent.constEnd(); ++it)
        n += it.value();
    return std::min(n, size);
}

MivuSendFileManager* MivuSendFileManager::instance() {
    static MivuSendFileManager* const m = new MivuSendFileManager; // kept until exit
    return m;
}

// The upload queue's own thread: its passes, one after the other.
class MivuSendFileManager::PassQueue : public mivu::mt::WorkerQueueBase {
public:
    PassQueue() : WorkerQueueBase(mivu::mt::QueueLoop::Blocking, mivu::mt::kIdleWaitMs) {}
};

MivuSendFileManager::MivuSendFileManager() : passes_(new PassQueue) {}

MivuSendFileManager::~MivuSendFileManager() = default;

bool MivuSendFileManager::start() {
    std::unique_lock<std::mutex> g(lock_);
    if (stopping_)
        return false;
    if (!started_)
        passes_->doStart();
    started_ = true;
    if (!pending_.isEmpty())
        queuePass();
    return true;
}

void MivuSendFileManager::queuePass() {
    filesContext()->queue<mivu::mt::FunctionTask>(passes_.get(), [this] { pass(); });
}

ChatMessage MivuSendFileManager::waitingRow(const send_file_request_st& job, qint64 time) {
    // Sending until the service answers the upload: a receipt raises only
    // what the service has, and a run that ends first leaves it to be failed
    // at the next start.
    ChatMessage m = fileMessage(MivuMisc::instance()->getChatId(job.targetId, job.isGroup), time, job.localId,
                                job.path, 0, FileStatus::UploadCancelled, SendStatus::Sending);
    if (job.clientMsgId > 0)
        m.cliMsgId = job.clientMsgId;
    return m;
}

qint64 MivuSendFileManager::newClientId(qint64 now) {
    // Read before the lock: the first use of Core starts the queues, this
    // manager's among them, which takes the lock.
    const qint64 interval = Core::instance()->getIntervalShareFile();
    std::unique_lock<std::mutex> g(lock_);
    const qint64 spaced = clientIds(now, interval, 1, lastClientId_).first();
    // Drawn where every other send draws its client id: a text or a picture
    // sent in the same millisecond never shares a file's.
    lastClientId_ = clientids::next(spaced);
    return lastClientId_;
}

void MivuSendFileManager::addSendFile(send_file_request_st* job) {
    std::unique_lock<std::mutex> g(lock_);
    if (!admitJob(job, stopping_))
        return;
    pending_.append(job);
    if (started_)
        queuePass();
    g.unlock();
    mivu::steps::pass("file send taken");
}

std::vector<send_file_request_st> MivuSendFileManager::pending() const {
    std::unique_lock<std::mutex> g(lock_);
    std::vector<send_file_request_st> out;
    for (const send_file_request_st* j : pending_)
        out.push_back(*j);
    return out;
}

void MivuSendFileManager::cancelSendFile(qint64 localId) {
    std::unique_lock<std::mutex> g(lock_);
    cancelled_[localId] = true;
    MvProtocolConfig::instance()->markTransferCancelled(localId);
    if (auto t = tracked_.value(localId))
        t->active = false;
    if (running_.value(localId) > 0)
        MivuCache::instance()->removeFileSending(localId);
}

void MivuSendFileManager::clearCancelFlag(qint64 localId) {
    std::unique_lock<std::mutex> g(lock_);
    cancelled_.remove(localId);
    // A resend must not be aborted by the marks of the earlier attempt.
    MvProtocolConfig::instance()->clearTransferStopped(localId);
    MvProtocolConfig::instance()->clearTransferCancelled(localId);
}

bool MivuSendFileManager::isCancelled(qint64 localId) const {
    std::unique_lock<std::mutex> g(lock_);
    return cancelled_.value(localId, false);
}

bool MivuSendFileManager::isActive(qint64 localId) const {
    std::unique_lock<std::mutex> g(lock_);
    const auto t = tracked_.value(localId);
    return !t || t->active;
}

void MivuSendFileManager::stopTransfer(qint64 localId) {
    std::unique_lock<std::mutex> g(lock_);
    MvProtocolConfig::instance()->markTransferStopped(localId);
    if (auto t = tracked_.value(localId))
        t->active = false;
}

QList<qint64> MivuSendFileManager::clientIds(qint64 now, qint64 interval, int count, qint64& last) {
    QList<qint64> out;
    qint64 next = now;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            next = out.back() + interval;
        if (next <= last)
            next = last + interval;
        out.append(next);
        last = next;
    }
    return out;
}

QString MivuSendFileManager::fileTypeIcon(const QString& fileName) {
    static const QList<QPair<QStringList, const char*>> table = {
        {{".mpeg", ".flv", ".ogg", ".mov", ".mpg", ".mkv", ".avi", ".asf", ".wmv", ".mp4", ".3gp"},
         ":/image/res/icon_video.png"},
        {{".jpeg", ".gif", ".bmp", ".png", ".jpg"}, ":/image/res/icon_image.png"},
        {{".html", ".htm"}, ":/image/res/icon_html.png"},
        {{".docx", ".doc"}, ":/image/res/icon_word.png"},
        {{".xlsx", ".xls"}, ":/image/res/icon_excel.png"},
        {{".pptx", ".ppt"}, ":/image/res/icon_powerpoint.png"},
        {{".pdf"}, ":/image/res/icon_pdf.png"},
        {{".txt"}, ":/image/res/icon_txt.png"},
        {{".mp3"}, ":/image/res/icon_mp3.png"},
        {{".wav"}, ":/image/res/icon_wav.png"},
        {{".exe"}, ":/image/res/icon_exe.png"},
        {{".zip"}, ":/image/res/icon_zip.png"},
        {{".rar"}, ":/image/res/icon_rar.png"},
        {{".xml"}, ":/image/res/icon_xml.png"},
        {{".dmg"}, ":/image/res/icon_dmg.png"},
        {{".pkg"}, ":/image/res/icon_pkg.png"},
    };
    auto lookup = [](const QString& tail) -> QString {
        for (const auto& row : table)
            for (const QString& ext : row.first)
                if (tail.compare(ext, Qt::CaseInsensitive) == 0)
                    return QString::fromLatin1(row.second);
        return QString();
    };
    // The extension must follow at least one character of name.
    if (fileName.size() > 5) {
        const QString icon = lookup(fileName.right(5));
        if (!icon.isEmpty())
            return icon;
    }
    if (fileName.size() >= 5) {
        const QString icon = lookup(fileName.right(4));
        if (!icon.isEmpty())
            return icon;
    }
    return QStringLiteral(":/image/res/icon_default.png");
}

void MivuSendFileManager::pass() {
    mivu::steps::pass("file pass taken");
    QList<send_file_request_st*> batch;
    {
        std::unique_lock<std::mutex> g(lock_);
        batch.swap(pending_);
    }
    if (batch.isEmpty())
        return;
    const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
    // A new send's client id was drawn when its command was taken (its row
    // names it from then on); a resend draws a new one now.
    for (send_file_request_st* job : batch)
        if (job->clientMsgId <= 0)
            job->clientMsgId = newClientId(now);
    // A resend is sending again until its answer, as a first send is: the
    // model first, so that a page that reads the row finds it there.
    for (const send_file_request_st* job : batch) {
        ownstatus::setOwn(job->localId, SendStatus::Sending);
        // The row stored when the command was taken is written again; a file
        // the user deleted since stays deleted.
        if (!job->resumed)
            MivuUtil::StoreOwnRow(waitingRow(*job, now).row());
        else
            mivu::DbUtils::instance()->SetOwnSendStatus(job->localId, SendStatus::Sending);
    }
    for (send_file_request_st* job : batch) {
        examine(job, job->clientMsgId, now);
        delete job;
    }
}

// The upload job of one file, deleted by the pool once it ran: the file's
// MD5, then its chunks from this thread and the further lanes; the lane that
// ends last ends the upload.
class MivuDoSendFile : public QRunnable {
public:
    MivuDoSendFile(MivuSendFileManager* manager, std::shared_ptr<SendFileTransfer> transfer, int chatId,
                   QString fileName)
        : manager_(manager), transfer_(std::move(transfer)), chatId_(chatId), fileName_(std::move(fileName)) {}
    void run() override { manager_->runUpload(transfer_, chatId_, fileName_); }

private:
    MivuSendFileManager* manager_;
    std::shared_ptr<SendFileTransfer> transfer_;
    int chatId_;
    QString fileName_;
};

void MivuSendFileManager::examine(send_file_request_st* job, qint64 clientMsgId, qint64 now) {
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    const qint64 localId = job->localId;
    const QString fileName = MivuUtil::getFileNameFromURL(job->path);
    const QString extension = QLatin1Char('.') + MivuUtil::getExtensionFromFileName(fileName);
    const int chatId = MivuMisc::instance()->getChatId(job->targetId, job->isGroup);
    auto notSent = [&] {
        failSend(job->targetId, job->isGroup, localId);
        updatePreview(job->targetId, job->isGroup, now, localId, chatId, fileName, SendStatus::Failed);
    };
    {
        std::unique_lock<std::mutex> g(lock_);
        if (stopping_)
            return;
        if (cancelled_.value(localId, false)) {
            g.unlock();
            MivuDbUtils::UpdateShareFile(localId, FileStatus::UploadCancelled, -1, 0, QString(), QString());
            notSent();
            return;
        }
    }
    cache->setFileSending(localId);
    if (blackListed(extension) || FileUtils::isShortcut(job->path) || FileUtils::folderExists(job->path)) {
        pushStatus(job->targetId, job->isGroup, localId, FileStatus::Refused);
        MivuDbUtils::UpdateShareFile(localId, FileStatus::Refused, -1, 0, QString(), QString());
        cache->removeFileSending(localId);
        model->cacheShareFileProgress(localId, FileStatus::Refused);
        notSent();
        return;
    }
    QFile file(job->path);
    if (!file.open(QIODevice::ReadOnly)) {
        filesContext()->show(job->targetId, job->isGroup, ViewEvent::Notice,
                            new text_event_st(-1, StringHelper::noticeText(kTextCannotOpen).arg(job->path)));
        pushStatus(job->targetId, job->isGroup, localId, FileStatus::UploadFailed);
        MivuDbUtils::UpdateErrorCodeShareFile(localId, FileStatus::UploadFailed);
        cache->removeFileSending(localId);
        notSent();
        return;
    }
    const qint64 size = file.size();
    file.close();
    const qint64 limit = qint64(Core::instance()->getMaxSizeShareFile()) * 1048576;
    if (size > limit || size == 0) {
        const int code = size == 0 ? FileStatus::Empty : FileStatus::TooLarge;
        pushStatus(job->targetId, job->isGroup, localId, code);
        cache->removeFileSending(localId);
        MivuDbUtils::UpdateShareFile(localId, code, -1, size, QString(), QString());
        model->cacheShareFileProgress(localId, code);
        notSent();
        pushFileMessage(job->targetId, job->isGroup,
                        fileMessage(chatId, now, localId, job->path, size, code, SendStatus::Failed));
        return;
    }
    cache->setCliMsgIdOfUserId(MivuMisc::instance()->getMyId(), clientMsgId);
    cache->cacheCliMsgIdWithLocalId(clientMsgId, localId);
    auto t = std::make_shared<SendFileTransfer>();
    t->isGroup = job->isGroup;
    t->resend = job->resumed;
    t->localId = localId;
    t->targetId = job->targetId;
    t->messageTime = now;
    t->clientMsgId = clientMsgId;
    t->path = job->path;
    std::unique_lock<std::mutex> g(lock_);
    if (stopping_) {
        cache->removeFileSending(localId);
        return;
    }
    ++running_[localId];
    ++runningCount_;
    g.unlock();
    // Two uploads run; a third waits in the gate until one has ended.
    uploads_.enter([this, t, chatId, fileName] {
        filesContext()->taskFactory().startOnPool(new MivuDoSendFile(this, t, chatId, fileName));
    });
}

void MivuSendFileManager::jobEnded(qint64 localId) {
    {
        std::unique_lock<std::mutex> g(lock_);
        if (--running_[localId] <= 0)
            running_.remove(localId);
        --runningCount_;
        ended_.notify_all();
    }
    uploads_.leave();
}

namespace {
// One chunk as it goes out: its bytes, the form that points into them and the
// request that carries the form.
struct ChunkPost {
    int id = 0;
    QByteArray bytes;
    std::unique_ptr<UploadForm> form;
    ServiceRequest request;
};

// Up to `max` bytes from the file's current position; `ok` turns false on a
// read error (a short block means the end of the file).
QByteArray readBlock(QFile& file, qint64 max, bool& ok) {
    QByteArray block(int(max), Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < max) {
        const qint64 n = file.read(block.data() + filled, max - filled);
        if (n < 0) {
            ok = false;
            return QByteArray();
        }
        if (n == 0)
            break;
        filled += n;
    }
    block.truncate(int(filled));
    return block;
}

// The chunk's form and request: the upload parameters sealed under `key`;
// false when either cannot be built.
bool buildChunk(MivuSendFileManager* m, const SendFileTransfer& t, int chunkCount, const QString& fileName,
                const QString& key, ChunkPost& post) {
    const QString extension =
        fileName.contains(QLatin1Char('.')) ? fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1) : fileName;
    const QString params = jsonStringObject({{t.isGroup ? "grid" : "toid", QString::number(t.targetId)},
                                                    {"clientId", QString::number(t.clientMsgId)},
                                                    {"fileName", fileName},
                                                    {"totalSize", QString::number(t.size)},
                                                    {"totalChunk", QString::number(chunkCount)},
                                                    {"chunkId", QString::number(post.id)},
                                                    {"checksum", t.checksum},
                                                    {"extension", extension}});
    post.form = std::make_unique<UploadForm>("chunkContent", fileName.toUtf8(), post.bytes, "application/gzip");
    if (key.isEmpty() || !post.form->get())
        return false;
    post.request = ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getFileUrl(),
                                       uploadPath(t.isGroup), params, key);
    post.request.timeoutSeconds = kUploadTimeoutSeconds;
    post.request.form = post.form->get();
    post.request.progressMode = 2;
    post.request.transferId = t.localId;
    // Bytes of this chunk's latest attempt; the form's framing is not file content.
    const qint64 localId = t.localId, chunkBytes = post.bytes.size();
    const int chunkId = post.id;
    post.request.uploaded = [m, localId, chunkId, chunkBytes](qint64 sent) {
        m->setChunkProgress(localId, chunkId, std::min(sent, chunkBytes));
    };
    return true;
}

// One chunk's answer. A chunk that was not accepted stops the whole transfer.
void takeChunkAnswer(MivuSendFileManager* m, const SendFileTransfer& t, const ChunkPost& post,
                     const ServiceResult& result) {
    const qint64 localId = t.localId;
    if (result.transport != 200 || result.body.isEmpty()) {
        m->stopTransfer(localId);
        return;
    }
    send_response_st answer;
    sendResponseFromResult(result, &answer);
    if (answer.error_code == 0 && (answer.msgId > 0 || answer.fileId > 0)) {
        m->chunkAccepted(localId, post.id, post.bytes.size(), answer.msgId, answer.url, answer.isFinish);
        if (answer.msgId > 0)
            MivuCache::instance()->setLocalIdMsgId(answer.msgId, localId);
        return;
    }
    // The conversation notice names the target as the profile directory knows it.
    auto showNotice = [&] {
        MivuUtil::showServerErrorMessage(1, t.targetId, t.messageTime,
                                         filesContext()->name(t.targetId),
                                         answer.error_message, Core::instance()->getLastActionInsert(), t.isGroup);
    };
    switch (sharedCodeOf(answer.error_code)) {
    case SharedCode::ServerNotice:
    case SharedCode::UploadNotice:
        showNotice();
        break;
    case SharedCode::Forbidden:
        filesContext()->show(t.targetId, t.isGroup, ViewEvent::Notice,
                            new text_event_st(-1, StringHelper::noticeText(kTextForbidden)));
        break;
    default:
        // 600 ended the session inside the call.
        break;
    }
    m->stopTransfer(localId);
}
} // namespace

// What the lanes of one upload share: the transfer as the chunks read it
// (fixed from the first chunk on), the next chunk to send, and the bytes of
// the first chunks, each taken by the lane that sends it.
struct MivuSendFileManager::ChunkSource {
    const SendFileTransfer transfer;
    const QString fileName;
    const QString key;
    const int count;
    std::vector<QByteArray> firstChunks;
    std::atomic<int> next{1};
    std::shared_ptr<SendFileTransfer> live; // what the finishing pass reads
    bool timed = false;                     // the upload's end time is noted
    std::atomic<int> lanesLeft{1};          // lanes not yet ended
};

// One chunk of an upload: its bytes (those the job kept, else read from the
// file), its form, its post and its answer.
class MivuSendFile {
public:
    MivuSendFile(MivuSendFileManager* manager, MivuSendFileManager::ChunkSource& source, int chunkId)
        : manager_(manager), source_(source), chunkId_(chunkId) {}
    // False when the upload stopped: this chunk could not go, or the upload
    // was cancelled or failed meanwhile.
    bool run();

private:
    MivuSendFileManager* manager_;
    MivuSendFileManager::ChunkSource& source_;
    int chunkId_;
};

void MivuSendFileManager::runUpload(std::shared_ptr<SendFileTransfer> t, int chatId, QString fileName) {
    const qint64 localId = t->localId;
    auto giveUp = [&] {
        // Reported as a failed upload by the finishing pass.
        {
            std::unique_lock<std::mutex> g(lock_);
            t->active = false;
            tracked_.insert(localId, t);
        }
        onCheckSendFile();
        jobEnded(localId);
    };
    // The conversation's preview names the file from here on (sending until
    // the upload ends), also when the upload ends before its first chunk.
    updatePreview(t->targetId, t->isGroup, t->messageTime, localId, chatId, fileName, SendStatus::Sending);
    QFile file(t->path);
    // Regular files only: a FIFO or a device would block or never end.
    if (!QFileInfo(t->path).isFile() || !file.open(QIODevice::ReadOnly))
        return giveUp();
    mivu::steps::pass("upload begun");
    // One pass over the file gives its MD5, which every chunk names, and the
    // bytes of the chunks that go out first, kept so that they are not read again.
    QCryptographicHash md5(QCryptographicHash::Md5);
    std::vector<QByteArray> firstChunks;
    qint64 size = 0;
    bool readOk = true;
    for (;;) {
        const QByteArray block = readBlock(file, kChunkSize, readOk);
        if (block.isEmpty())
            break;
        md5.addData(block);
        size += block.size();
        if (firstChunks.size() < size_t(kLanes))
            firstChunks.push_back(block);
    }
    file.close();
    if (!readOk)
        return giveUp();
    {
        std::unique_lock<std::mutex> g(lock_);
        t->size = size;
        t->checksum = QString::fromLatin1(md5.result().toHex());
        t->started = true;
        if (cancelled_.value(localId, false))
            t->active = false;
        tracked_.insert(localId, t);
    }
    const bool qos = Core::instance()->getQOSInterval() > 0;
    if (qos)
        t->startMs = MvTimeUtilities::currentMSecsSinceEpoch();
    const int count = int(size / kChunkSize + (size % kChunkSize ? 1 : 0));
    // This thread is the first lane; each lane sends the next chunk not yet
    // taken until none is left. No lane waits for another: the last one to
    // end ends the upload, so a lane still queued for a thread holds none.
    const int lanes = std::max(1, std::min(kLanes, count));
    std::shared_ptr<ChunkSource> source(new ChunkSource{
        *t, fileName, Core::instance()->getKey(), count, std::move(firstChunks), {1}, t, qos, {lanes}});
    for (int i = 1; i < lanes; ++i)
        startLane([this, source] { lane(source); });
    lane(source);
}

void MivuSendFileManager::lane(const std::shared_ptr<ChunkSource>& source) {
    sendChunks(*source);
    if (--source->lanesLeft == 0)
        uploadEnded(source->live, source->timed);
}

void MivuSendFileManager::uploadEnded(const std::shared_ptr<SendFileTransfer>& t, bool timed) {
    {
        std::unique_lock<std::mutex> g(lock_);
        if (timed)
            t->endMs = MvTimeUtilities::currentMSecsSinceEpoch();
        // Every chunk has answered: an upload that has not finished by now failed.
        t->active = false;
    }
    onCheckSendFile();
    jobEnded(t->localId);
}

void MivuSendFileManager::sendChunks(ChunkSource& source) {
    const qint64 localId = source.transfer.localId;
    for (;;) {
        if (!isActive(localId) || isCancelled(localId))
            return;
        const int chunkId = source.next.fetch_add(1);
        if (chunkId > source.count || !MivuSendFile(this, source, chunkId).run())
            return;
    }
}

bool MivuSendFile::run() {
    const SendFileTransfer& t = source_.transfer;
    const qint64 localId = t.localId;
    ChunkPost post;
    post.id = chunkId_;
    bool ok = true;
    if (size_t(post.id) <= source_.firstChunks.size()) {
        std::swap(post.bytes, source_.firstChunks[size_t(post.id - 1)]);
    } else {
        QFile file(t.path);
        if (file.open(QIODevice::ReadOnly) && file.seek(qint64(post.id - 1) * MivuSendFileManager::kChunkSize))
            post.bytes = readBlock(file, MivuSendFileManager::kChunkSize, ok);
    }
    // A file gone or cut short under the upload failed it; the user cancelled nothing.
    if (!ok || post.bytes.isEmpty() ||
        !buildChunk(manager_, t, source_.count, source_.fileName, source_.key, post)) {
        manager_->stopTransfer(localId);
        return false;
    }
    if (!manager_->isActive(localId) || manager_->isCancelled(localId))
        return false;
    takeChunkAnswer(manager_, t, post, callService(post.request, source_.key));
    return true;
}

void MivuSendFileManager::setChunkProgress(qint64 localId, int chunkId, qint64 bytes) {
    std::unique_lock<std::mutex> g(lock_);
    const auto t = tracked_.value(localId);
    if (!t || t->size <= 0)
        return;
    t->chunkSent[chunkId] = bytes;
    const int percent = int(std::min<qint64>(100, t->sent() * 100 / t->size));
    if (percent != t->lastPercent && t->lastPercent != 100) {
        pushStatus(t->targetId, t->isGroup, localId, percent);
        MivuModel::instance()->cacheShareFileProgress(localId, percent);
        t->lastPercent = percent;
    }
}

void MivuSendFileManager::chunkAccepted(qint64 localId, int chunkId, qint64 chunkBytes, qint64 msgId,
                                        const QString& url, bool isFinish) {
    {
        std::unique_lock<std::mutex> g(lock_);
        const auto t = tracked_.value(localId);
        if (!t)
            return;
        if (msgId > 0)
            t->msgId = msgId;
        // The answer that finishes the file names its link; others may not.
        if (isFinish) {
            t->url = url;
            t->finalUrl = true;
            for (int id = 1; id <= int(t->size / kChunkSize + (t->size % kChunkSize ? 1 : 0)); ++id)
                t->chunkSent[id] = std::min(kChunkSize, t->size - qint64(id - 1) * kChunkSize);
        } else if (!t->finalUrl && !url.isEmpty()) {
            t->url = url;
        }
    }
    setChunkProgress(localId, chunkId, chunkBytes);
}

void MivuSendFileManager::onCheckSendFile() {
    std::unique_lock<std::mutex> g(lock_);
    for (auto it = tracked_.begin(); it != tracked_.end();) {
        SendFileTransfer& t = *it.value();
        const bool complete = t.started && t.sent() >= t.size && t.msgId > 0;
        if (t.active && !complete) {
            ++it;
            continue;
        }
        int code = FileStatus::Sent;
        if (!complete)
            code = cancelled_.value(t.localId, false) ? FileStatus::UploadCancelled : FileStatus::UploadFailed;
        finish(it.key(), t, code);
        it = tracked_.erase(it);
    }
}

void MivuSendFileManager::finish(qint64 localId, SendFileTransfer& t, int code) {
    MivuCache* cache = MivuCache::instance();
    MivuMisc* misc = MivuMisc::instance();
    const int chatId = misc->getChatId(t.targetId, t.isGroup);
    ChatMessage m = fileMessage(chatId, t.messageTime, localId, t.path, t.size, code, sendStatusOf(code));
    m.msgId = t.msgId > 0 ? t.msgId : 0;
    m.contentUrl = t.url;
    if (code == FileStatus::Sent) {
        mivu::steps::pass("send answered");
        m.checksum = t.checksum; // only a sent file names its checksum
        if (t.isGroup)
            misc->setMsgIdOfGroup(t.msgId);
        cache->setLocalIdMsgId(t.msgId, localId);
        cache->setMsgIdNeedSeen(t.msgId, localId);
        cache->setMsgIdAndChatId(chatId, t.msgId);
        // A resend (1093) is stored as the first send is: the row it revives
        // gets the server id, link, size and checksum of this answer, so that
        // recall and receipts find it after a restart.
        MivuDbUtils::UpdateShareFile(localId, code, t.msgId, t.size, t.url, t.checksum);
        mivu::steps::pass("file server id stored");
        mivu::DbUtils::instance()->SetOwnSendStatus(localId, SendStatus::Sent);
        // Shown sent as every send is (1049), a first send and a resend alike.
        ownstatus::raise(localId, SendStatus::Sent, [&] {
            filesContext()->show(t.targetId, t.isGroup, ViewEvent::MessageStatus,
                                 new message_status_st(localId, SendStatus::Sent));
        });
        cache->setLocalIdWithUrlShareFile(localId, t.url);
        cache->setLocalIdWithCheckSum(localId, t.checksum);
        cache->setLocalIdWithFileSize(localId, t.size);
        MivuModel::instance()->updateShareFileData(t.targetId, t.isGroup, localId, FileChecksum(t.checksum),
                                                   FileLink(t.url), t.size);
        pushStatus(t.targetId, t.isGroup, localId, code);
        MivuDbUtils::InsertMsgId(t.msgId);
        pushFileMessage(t.targetId, t.isGroup, m);
        // A delivered or seen receipt that overtook the last chunk's answer
        // was parked under the server id: the file is at that status (a group
        // message's seen receipt counts only as delivered), stored, then shown.
        // Linked above before it is taken: a receipt parks before it looks
        // for the link again, so one of the two sees the other.
        const int status = cache->takeParkedStatusOfSend(t.msgId, t.targetId, t.isGroup);
        if (status == SendStatus::Delivered || status == SendStatus::Seen) {
            const bool raised = ownstatus::raise(localId, status);
            mivu::DbUtils::instance()->RaiseMessageStatus(localId, status);
            mivu::steps::pass("receipt row stored");
            if (raised)
                filesContext()->show(t.targetId, t.isGroup, ViewEvent::MessageStatus, new message_status_st(localId, status));
        }
    } else {
        if (t.resend)
            MivuDbUtils::UpdateErrorCodeShareFile(localId, code);
        else
            MivuDbUtils::UpdateShareFile(localId, code, t.msgId, t.size, QString(), t.checksum);
        failSend(t.targetId, t.isGroup, localId);
        pushStatus(t.targetId, t.isGroup, localId, code);
        pushFileMessage(t.targetId, t.isGroup, m);
    }
    MivuModel::instance()->cacheShareFileProgress(localId, code);
    if (Core::instance()->getQOSInterval() > 0)
        MivuQoSThread::instance()->addRecord(new QosRecord{int(t.endMs - t.startMs), uploadPath(t.isGroup),
                                                           code == FileStatus::UploadFailed ? -5 : 200});
    if (!t.isGroup)
        cache->setUserIdStrangerHasFromMe(t.targetId, 1);
    if (cache->isNeedUpdatePreviewStatus(chatId, localId))
        updatePreview(t.targetId, t.isGroup, t.messageTime, localId, chatId, m.body, sendStatusOf(code));
    MivuDbUtils::UpdateErrorCodeShareFile(localId, code);
    cache->removeFileSending(localId);
}

void MivuSendFileManager::stopAndWait() {
    std::unique_lock<std::mutex> g(lock_);
    stopping_ = true;
    qDeleteAll(pending_);
    pending_.clear();
    // Every running upload was cancelled before: each ends at its next chunk boundary.
    while (runningCount_ > 0)
        ended_.wait(g);
    const bool joinPasses = started_;
    g.unlock();
    // A pass still running starts no upload now (it sees the stop).
    if (joinPasses)
        passes_->Destroy();
}
