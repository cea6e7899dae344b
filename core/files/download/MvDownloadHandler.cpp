/*
 * Runs one download request, whole or in ranges, and reports its end once. start plans the chunks
 * and emits runWorker, doWork starts downloaders up to the running limit, and their signals,
 * received on the emitting thread, lead to processChunkResult, which finishes, redirects or fails
 * the job. The shared state is guarded by lock_, which is released before the handler emits its
 * own signals. failed_ stops further processing, after a success too; ended_ marks the report as
 * over. The handler deletes itself once it has ended and no downloader is alive.
 */
#include "core/files/download/MvDownloadHandler.h"

#include <QBuffer>
#include <QTimer>
#include <QImageReader>
#include <QUrl>

#include <algorithm>
#include <climits>

#include "Logger/Logger.h"
#include "MivuUtils/FileUtils.h"
#include "MivuUtils/ImageUtils.h"
#include "MivuUtils/TimeUtils.h"
#include "core/files/MvDownloadResponse.h"
#include "core/files/download/DownloadSupport.h"
#include "core/files/download/MvDownloader.h"
#include "core/protocol/DownloadPolicy.h"

using Mivu::Utility::FileUtils;

namespace {
constexpr char kTag[] = "[MvDownloadHandler]";
} // namespace

MvDownloadHandler::MvDownloadHandler(const MvDownloadRequest& request)
    : request_(request), response_(new MvDownloadResponse), url_(request.getUrl()),
      requestId_(request.getRequestId()) {
    MivuDownload::objectBorn();
    response_->setRequestId(requestId_);
    response_->setError(MvDownloadResponse::NoError);
    response_->setUrl(url_);
    response_->setFirstBytesCount(request.getFirstBytesCount());
    // An automatic connection: when a downloader's thread emits runWorker the call is queued, so
    // doWork runs on the thread the handler lives in.
    connect(this, &MvDownloadHandler::runWorker, this, &MvDownloadHandler::doWork);
}

MvDownloadHandler::~MvDownloadHandler() {
    // The thread that scheduled the deletion released the lock just before:
    // taking it orders that thread's last writes before the destruction.
    { Lock hold(lock_); }
    MivuDownload::objectGone();
}

void MvDownloadHandler::setNetworkAccessManager(QNetworkAccessManager* manager) {
    Lock hold(lock_);
    manager_ = manager;
}

MvDownloadResponse* MvDownloadHandler::getResponse() {
    Lock hold(lock_);
    return response_;
}

MvDownloadRequest::Priority MvDownloadHandler::getPriority() {
    Lock hold(lock_);
    return request_.getPriority();
}

// For the local path a.jpg at clock value 1700 this gives a.jpg_1700.tmp, beside the target, so
// the final rename stays within one folder.
QString MvDownloadHandler::generateTempFilePath() const {
    return QStringLiteral("%1_%2.tmp")
        .arg(request_.getLocalPath())
        .arg(Mivu::Utility::TimeUtils::currentTimeMillis());
}

// Without a local path this succeeds and leaves tempFile_ closed; the later isOpen checks then
// skip all file work.
bool MvDownloadHandler::openTempFile() {
    if (request_.getLocalPath().isEmpty())
        return true;
    const QString path = generateTempFilePath();
    QFile::remove(path);
    tempFile_.setFileName(path);
    return tempFile_.open(QIODevice::WriteOnly);
}

// Call it on the handler's own thread, because the timer becomes its child, and after connecting
// the listeners: a refused link or an unopenable file emits downloadFailed before start returns. A
// second call does nothing.
void MvDownloadHandler::start() {
    Lock hold(lock_);
    if (started_)
        return;
    started_ = true;
    chunkSize_ = request_.getDownloadAsChunks() ? kChunkSize : -1;
    const qint64 size = request_.getFileSize();
    // Rounds up: with chunks of 100 bytes, say, a size of 250 gives (250 + 99) / 100 = 3. An
    // unknown size gives one unranged chunk even when chunks were asked for.
    const int count = chunkSize_ > 0 && size > 0 ? int((size + kChunkSize - 1) / kChunkSize) : 1;
    for (int i = 0; i < count; ++i) {
        pendingChunks_.append(i);
        writtenBytes_.append(0);
    }
    remainingChunks_ = count;
    if (!DownloadPolicy::fetchable(url_)) {
        MivuDownload::debugLog("{} Not an http or https link - Url: {}", kTag, url_);
        response_->setError(MvDownloadResponse::RequestError);
        failDownload(hold, false);
        return;
    }
    if (!openTempFile()) {
        MivuDownload::debugLog("{} Unable to open file for download - Path: {}, Url: {}", kTag,
                               request_.getLocalPath(), url_);
        response_->setError(MvDownloadResponse::OpenFileError);
        failDownload(hold, false);
        return;
    }
    // Everything fetched here is a picture or a link probe: the job, its
    // ranges and redirects included, ends at a picture's total time, so a
    // host that keeps just above the rate rule's minimum frees its slot.
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, &MvDownloadHandler::onTotalTimePassed);
    deadline->start(int(std::min<qint64>(DownloadPolicy::totalMs(DownloadPolicy::Kind::Picture), INT_MAX)));
    hold.unlock();
    emit runWorker();
}

void MvDownloadHandler::onTotalTimePassed() {
    Lock hold(lock_);
    if (failed_ || ended_)
        return;
    MivuDownload::debugLog("{} Total time passed - Url: {}", kTag, url_);
    response_->setError(MvDownloadResponse::TimeoutError);
    failDownload(hold, false);
}

void MvDownloadHandler::doWork() {
    Lock hold(lock_);
    const qint64 size = request_.getFileSize();
    const bool ranged = chunkSize_ > 0 && size > 0;
    // The lock stays held while a downloader starts, so a failing job on
    // another thread cannot abort and release it half-way.
    while (runningCount_ < runningLimit_ && !pendingChunks_.isEmpty() && !aborted_) {
        const int i = pendingChunks_.takeFirst();
        MvDownloadRequest chunk(request_.getUrl(), QString(), MvDownloadRequest::Normal, false, -1);
        chunk.setFirstBytesCount(request_.getFirstBytesCount());
        chunk.setHeaderOnly(request_.getHeaderOnly());
        if (ranged) {
            chunk.setDownloadAsChunks(true);
            chunk.setRange(i * kChunkSize, qMin((i + 1) * kChunkSize - 1, size));
        } else {
            chunk.setRange(0, 0);
        }
        auto* d = new MvDownloader(chunk);
        d->setNetworkAccessManager(manager_);
        // A link probe reads a page; everything else here is a picture.
        d->setCap(DownloadPolicy::capBytes(request_.getTryGetImageSize() ? DownloadPolicy::Kind::Probe
                                                                         : DownloadPolicy::Kind::Picture));
        // A body with a file goes to it piece by piece; only first bytes
        // wanted in memory (a picture's header) are kept.
        const bool streamed =
            tempFile_.isOpen() && request_.getFirstBytesCount() == -1 && !request_.getHeaderOnly();
        d->setStreamed(streamed);
        if (streamed)
            connect(d, &MvDownloader::dataReceived, this, &MvDownloadHandler::onDataReceived,
                    Qt::DirectConnection);
        // Listed before startDownload, because results from a sender not in running_ are ignored.
        // liveDownloaders_ counts until destruction, not just until the transfer ends, and so
        // holds back the handler's deletion while a downloader may still call it.
        running_.append(d);
        ++runningCount_;
        ++liveDownloaders_;
        connect(d, &MvDownloader::downloadCompleted, this, &MvDownloadHandler::onDownloadCompleted,
                Qt::DirectConnection);
        connect(d, &MvDownloader::downloadFailed, this, &MvDownloadHandler::onDownloadFailed,
                Qt::DirectConnection);
        connect(d, &MvDownloader::downloadProgressUpdated, this,
                &MvDownloadHandler::onDownloadProgressUpdated, Qt::DirectConnection);
        connect(
            d, &QObject::destroyed, this, [this] { downloaderGone(); }, Qt::DirectConnection);
        d->startDownload();
    }
}

// The sender leaves the list first, so a failure found in processChunkResult does not release it a
// second time through abortDownloaders. The closing runWorker fills the freed slot or starts a
// redirected chunk again.
void MvDownloadHandler::onDownloadCompleted(MvDownloader* sender) {
    {
        Lock hold(lock_);
        if (!running_.removeOne(sender))
            return;
        --runningCount_;
    }
    processChunkResult(sender, true);
    sender->deleteLater();
    emit runWorker();
}

// The sender stays in running_: processing its error reaches abortDownloaders, which aborts and
// releases it together with the others.
void MvDownloadHandler::onDownloadFailed(MvDownloader* sender) {
    {
        Lock hold(lock_);
        if (!running_.contains(sender))
            return;
    }
    processChunkResult(sender, true);
}

void MvDownloadHandler::onDownloadProgressUpdated(MvDownloader* sender) {
    {
        Lock hold(lock_);
        if (!running_.contains(sender))
            return;
    }
    processChunkResult(sender, false);
}

// Writes a streamed piece at the range's start plus what the chunk has written so far: from 200
// with 30 bytes written, the next goes to offset 230. Ranges share one file, so its position may
// belong to another chunk.
void MvDownloadHandler::onDataReceived(MvDownloader* sender, const QByteArray& piece, int status) {
    Lock hold(lock_);
    if (failed_ || !running_.contains(sender) || !tempFile_.isOpen())
        return;
    const QPair<qint64, qint64> range = sender->getResponse()->getRange();
    const int index = indexOf(range);
    const qint64 expected = expectedRangeBytes(range);
    if (expected >= 0 && (status != 206 || writtenBytes_[index] + piece.size() > expected)) {
        // A server that ignores the range (200, whole body) or sends more
        // than it: nothing of it stays.
        failUnfitRange(hold, status);
        return;
    }
    const qint64 offset = qMax<qint64>(0, range.first) + writtenBytes_[index];
    if ((tempFile_.pos() != offset && !tempFile_.seek(offset)) || tempFile_.write(piece) != piece.size()) {
        failDownload(hold, true);
        return;
    }
    writtenBytes_[index] += piece.size();
}

int MvDownloadHandler::indexOf(QPair<qint64, qint64> range) const {
    return chunkSize_ > 0 && range.first > 0 ? int(range.first / chunkSize_) : 0;
}

// Merges one downloader's state into the shared response. The finished chunk that brings
// remainingChunks_ to zero moves the file into place and reports completion; while chunks remain,
// progress is reported. failDownload gives the lock back released, so each use of it is followed
// by a return.
void MvDownloadHandler::processChunkResult(MvDownloader* sender, bool finished) {
    Lock hold(lock_);
    if (response_->getError() != MvDownloadResponse::NoError || failed_)
        return;
    MvDownloadResponse* chunk = sender->getResponse();
    if (chunk->getError() != MvDownloadResponse::NoError) {
        response_->setError(chunk->getError());
        failDownload(hold, false);
        return;
    }
    const int status = chunk->getHttpStatusCode();
    response_->setHttpStatusCode(status);
    response_->setRawHeader(chunk->getRawHeader());
    const QPair<qint64, qint64> range = chunk->getRange();
    const int index = indexOf(range);

    if (status == 301 || status == 302) {
        if (!finished)
            return;
        response_->setRedirect(status == 301 ? MvDownloadResponse::PermanentRedirect
                                             : MvDownloadResponse::TemporaryRedirect);
        const QString location =
            QString::fromUtf8(chunk->getHeader(MvDownloadResponse::Location).toByteArray());
        // A relative Location such as /c/d.jpg keeps the current scheme and host. The redirect
        // count belongs to the whole job, not to a chunk, rises only for a usable target, and may
        // reach kMaxRedirects but not pass it.
        const QUrl target = QUrl(request_.getUrl()).resolved(QUrl(location));
        // Redirects stay on http and https, a few at most.
        if (location.isEmpty() || !target.isValid() || !DownloadPolicy::fetchable(target) ||
            ++redirects_ > DownloadPolicy::kMaxRedirects) {
            response_->setError(MvDownloadResponse::RequestError);
            failDownload(hold, false);
            return;
        }
        // The range starts again from the new address with the next doWork.
        request_.setUrl(target.toString());
        // Put at the front so that it starts next. Its byte count restarts, or the new answer
        // would be written behind the old one.
        pendingChunks_.prepend(index);
        writtenBytes_[index] = 0;
        return;
    }

    // A streamed body is already in the file; a kept one is written now.
    const std::shared_ptr<QByteArray> body = chunk->getContent();
    const qint64 expected = expectedRangeBytes(range);
    // A kept body is not yet counted in writtenBytes_, a streamed one is, so each is measured
    // where it lies.
    const qint64 arrived = body && !body->isEmpty() ? body->size() : writtenBytes_[index];
    if (finished && expected >= 0 && (status != 206 || arrived != expected)) {
        // A short range would leave a wrong file behind a success.
        failUnfitRange(hold, status);
        return;
    }
    bool writeFailed = false;
    if (finished && tempFile_.isOpen() && body && !body->isEmpty()) {
        const qint64 offset = qMax<qint64>(0, range.first) + writtenBytes_[index];
        const qint64 n = tempFile_.seek(offset) ? tempFile_.write(*body) : -1;
        if (n < 0)
            writeFailed = true;
        else
            writtenBytes_[index] += n;
    }
    if (!request_.getDownloadAsChunks())
        response_->setContent(body); // shared, not copied
    if (finished)
        --remainingChunks_;
    if (writeFailed) {
        failDownload(hold, true);
        return;
    }
    if (remainingChunks_ > 0) {
        hold.unlock();
        emit downloadProgressUpdated(response_);
        return;
    }
    if (tempFile_.isOpen()) {
        const QString target = request_.getLocalPath();
        // Checked before the old target is removed, so a failed flush leaves the earlier file in
        // place.
        if (!tempFile_.flush()) {
            failDownload(hold, true);
            return;
        }
        // QFile::rename does not overwrite, so an existing target has to go first.
        if (FileUtils::exists(target))
            FileUtils::removeFile(target);
        tempFile_.close();
        if (!QFile::rename(tempFile_.fileName(), target)) {
            failDownload(hold, true);
            return;
        }
        tempFile_.setFileName(QString());
    }
    const std::shared_ptr<QByteArray> content = response_->getContent();
    if (request_.getTryGetImageSize() && content && !content->isNull()) {
        QBuffer buffer(content.get());
        buffer.open(QIODevice::ReadOnly);
        // A drawing's size would decode what it embeds, and a picture's text
        // and metadata are read with its header: neither is read past its bound.
        QImageReader reader(&buffer);
        if (Mivu::Utility::ImageUtils::headerIsBounded(reader))
            response_->setImageSize(reader.size());
    }
    failed_ = true; // nothing more is processed
    hold.unlock();
    emit downloadCompleted(response_);
    endReport();
}

// The bytes a range must bring, or -1 where no length is demanded: unranged jobs, headers only or
// first bytes only. Range ends are inclusive: of 250 bytes in chunks of 100, the last starts at
// 200 and must bring 249 - 200 + 1 = 50.
qint64 MvDownloadHandler::expectedRangeBytes(QPair<qint64, qint64> range) const {
    const qint64 size = request_.getFileSize();
    if (chunkSize_ <= 0 || size <= 0 || request_.getHeaderOnly() || request_.getFirstBytesCount() != -1)
        return -1;
    return qMin(range.second, size - 1) - range.first + 1;
}

void MvDownloadHandler::failUnfitRange(Lock& hold, int status) {
    MivuDownload::debugLog("{} Range answer does not fit - Status: {}, Url: {}", kTag, status, url_);
    response_->setError(MvDownloadResponse::RequestError);
    failDownload(hold, false);
}

// Takes the lock held and returns with it released. Only the first failure is reported, and a
// write failure replaces the error set before. The signal goes out unlocked, so a directly
// connected slot may call the handler.
void MvDownloadHandler::failDownload(Lock& hold, bool writeFailure) {
    if (writeFailure) {
        MivuDownload::debugLog("{} Write file failed: Path: {}, Url: {}", kTag, request_.getLocalPath(),
                               url_);
        response_->setError(MvDownloadResponse::WriteFileError);
    }
    if (failed_) {
        hold.unlock();
        return;
    }
    failed_ = true;
    abortDownloaders();
    closeAndRemoveTempFile();
    hold.unlock();
    emit downloadFailed(response_);
    endReport();
}

// ended_ is set only after direct slots have returned, so a downloader destroyed during the report
// does not schedule the deletion.
void MvDownloadHandler::endReport() {
    Lock hold(lock_);
    ended_ = true;
    deleteWhenDone(hold);
}

// The caller holds the lock. running_ is emptied before the aborts, so a result still signalled by
// one of these downloaders is ignored. aborted_ keeps doWork from starting more, and
// liveDownloaders_ falls only as each one is destroyed.
void MvDownloadHandler::abortDownloaders() {
    if (aborted_)
        return;
    aborted_ = true;
    const QList<MvDownloader*> list = running_;
    running_.clear();
    for (MvDownloader* d : list) {
        d->abortDownload();
        if (d->isStarted())
            d->deleteLater();
        else
            delete d; // its thread never ran: nothing else holds it
    }
    pendingChunks_.clear();
    runningCount_ = 0;
}

// Works by the file name, so a temp file already closed before a failed rename is removed too;
// once the name is empty, a repeat does nothing.
void MvDownloadHandler::closeAndRemoveTempFile() {
    if (tempFile_.isOpen())
        tempFile_.close();
    if (!tempFile_.fileName().isEmpty()) {
        QFile::remove(tempFile_.fileName());
        tempFile_.setFileName(QString());
    }
}

// Ends the job without emitting a signal of its own. The handler may be deleted as soon as its
// event loop runs, so the caller must drop its pointer.
void MvDownloadHandler::cancel() {
    Lock hold(lock_);
    abortDownloaders();
    closeAndRemoveTempFile();
    failed_ = true;
    ended_ = true;
    deleteWhenDone(hold);
}

void MvDownloadHandler::downloaderGone() {
    Lock hold(lock_);
    --liveDownloaders_;
    deleteWhenDone(hold);
}

// cancel, endReport and downloaderGone all come here, in varying order; whichever completes the
// conditions schedules the deletion, and deleting_ keeps that to once.
void MvDownloadHandler::deleteWhenDone(Lock& hold) {
    if (!ended_ || liveDownloaders_ != 0 || deleting_)
        return;
    deleting_ = true;
    // The lock is released first: the deletion may run on the manager's
    // thread before this one has left.
    hold.unlock();
    deleteLater();
}
