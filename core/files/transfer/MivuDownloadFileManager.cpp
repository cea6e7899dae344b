#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRunnable>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <unistd.h>

#include "Logger/Logger.h"
#include "MivuUtils/FileUtils.h"
#include "cachemodel/MivuCache.h"
#include "config/Config.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/files/FilesContext.h"
#include "core/protocol/DownloadPolicy.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/MvProtocol.h"
#include "core/files/transfer/FileTransfer.h"
#include "core/receive/ContentRecords.h"
#include "core/send/MessageStatusEvent.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvutils/Utilities.h"
#include "core/protocol/ProtocolCodes.h"

using Mivu::Utility::FileUtils;

namespace {
constexpr int kRetryPauseMs = 50;

// A download is accepted when its MD5 (`md5`, hex; empty: read from `path`)
// is the one the message announced or the one the cache keeps for it.
bool checksumMatches(const QString& path, const QString& md5, qint64 localId, const QString& announced) {
    const QString sum = md5.isEmpty() ? mivu::Utilities::GetMd5(path) : md5;
    if (sum.isEmpty())
        return false;
    const QString cached = MivuCache::instance()->getCheckSumFromLocalId(localId);
    return (!announced.isEmpty() && sum.compare(announced, Qt::CaseInsensitive) == 0) ||
           (!cached.isEmpty() && sum.compare(cached, Qt::CaseInsensitive) == 0);
}

// Where a download whose ranges have all ended lands: its side file put at
// the request's target when every range arrived and its MD5 is accepted, else
// removed; the status says which.
int landed(const RangeDownloadResult& r, bool cancelled, const QString& side, const download_file_request_st& job) {
    int code = FileStatus::Downloaded;
    if (r.unusable)
        code = FileStatus::TargetUnusable;
    else if (cancelled)
        code = FileStatus::DownloadCancelled;
    else if (r.failed || !checksumMatches(side, r.md5, job.localId, job.checksum))
        code = FileStatus::DownloadFailed;
    else if (!FileUtils::move(side, job.localPath, true))
        code = FileStatus::TargetUnusable;
    if (code != FileStatus::Downloaded)
        QFile::remove(side);
    return code;
}

// The MD5 of a file's bytes, fed in file order from the file itself (the
// ranges just written, still in the page cache).
class FileDigest {
public:
    FileDigest() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1; }
    ~FileDigest() { EVP_MD_CTX_free(ctx_); }
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;

    void add(int fd, qint64 first, qint64 length) {
        if (!ok_)
            return;
        if (block_.empty())
            block_.resize(1 << 20);
        while (length > 0) {
            const ssize_t n = ::pread(fd, block_.data(), size_t(std::min<qint64>(length, qint64(block_.size()))), off_t(first));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || EVP_DigestUpdate(ctx_, block_.data(), size_t(n)) != 1) {
                ok_ = false;
                return;
            }
            first += n;
            length -= n;
        }
    }
    // Hex digest; empty when a read failed.
    QString hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_, md, &len) != 1)
            return QString();
        ok_ = false;
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex());
    }

private:
    EVP_MD_CTX* ctx_;
    bool ok_ = false;
    std::vector<char> block_;
};

// The side files being written ("<target>.part", "<target>.bak"), listed in
// the home folder while they exist, so that the start after a run killed
// mid-download removes what that run left (a side file is sized to the whole
// file at once). One engine runs per home, so the list is this process's.
class SideFileList {
public:
    static SideFileList& instance() {
        static SideFileList* const l = new SideFileList; // kept until exit
        return *l;
    }
    void add(const QString& path) {
        std::unique_lock<std::mutex> g(lock_);
        open_.append(path);
        save();
    }
    void remove(const QString& path) {
        std::unique_lock<std::mutex> g(lock_);
        open_.removeOne(path);
        save();
    }
    // Removes the side files an earlier run left listed: only regular files
    // with a side file's suffix, never what a link points to.
    void removeLeftOvers() {
        std::unique_lock<std::mutex> g(lock_);
        QFile list(listPath());
        if (list.size() > kMaxListBytes || !list.open(QIODevice::ReadOnly))
            return;
        const QStringList left = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        list.close();
        for (const QString& path : left) {
            const QFileInfo info(path);
            if (!open_.contains(path) && info.isAbsolute() && isSideFile(path) && info.isFile() && !info.isSymLink())
                QFile::remove(path);
        }
        save();
    }

private:
    static constexpr qint64 kMaxListBytes = 1 << 20;
    static bool isSideFile(const QString& path) {
        return path.endsWith(QLatin1String(".part")) || path.endsWith(QLatin1String(".bak"));
    }
    static QString listPath() { return QDir(Mivu::Paths::homeDir()).filePath(QStringLiteral("downloads.parts")); }
    // Under the lock.
    void save() {
        QFile list(listPath());
        if (open_.isEmpty()) {
            list.remove();
            return;
        }
        if (list.open(QIODevice::WriteOnly | QIODevice::Truncate))
            list.write(open_.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    std::mutex lock_;
    QStringList open_;
};

// Lists a side file for as long as its download may leave it behind.
class ListedSideFile {
public:
    explicit ListedSideFile(const QString& path) : path_(path) { SideFileList::instance().add(path_); }
    ~ListedSideFile() { SideFileList::instance().remove(path_); }
    ListedSideFile(const ListedSideFile&) = delete;
    ListedSideFile& operator=(const ListedSideFile&) = delete;

private:
    const QString path_;
};

bool stopRequested(qint64 transferId) {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    return c->exiting() || c->isCancelled(transferId);
}

// One download in ranges: the side file, which ranges have landed whole, and
// the MD5 of the ranges from the file's start, fed by the lane that sees the
// next range land. The lanes share it; the last one to end ends the download.
struct RangeRun {
    RangeRun(const QString& url, const QString& side, qint64 size, qint64 transferId, bool progress,
             qint64 deadline, std::function<void(const RangeDownloadResult&)> done)
        : url(url), side(side), size(size), transferId(transferId), deadline(deadline), progress(progress),
          file(side), done(std::move(done)) {}
    const QString url, side;
    const qint64 size, transferId;
    const qint64 deadline; // ms since the epoch by which every range has ended; 0: none
    const bool progress;
    QFile file;
    int fd = -1;
    RangePlan plan;

    std::mutex lock;
    std::vector<char> state; // 0 running or waiting, 1 arrived, 2 failed
    int hashed = 0;          // ranges hashed, from the start of the file
    bool hashing = false;    // a lane is feeding the digest
    FileDigest digest;
    std::atomic<int> next{0};        // the next range a lane takes
    std::atomic<bool> failed{false}; // a range gave up: the others are not asked for
    std::atomic<int> lanesLeft{0};   // lanes not yet ended
    std::function<void(const RangeDownloadResult&)> done;

    // Range `i` ended; the lane hashes what has landed in order unless
    // another lane is at it (that one then takes this range too).
    void ended(int i, bool ok) {
        std::unique_lock<std::mutex> g(lock);
        state[std::size_t(i)] = ok ? 1 : 2;
        if (hashing)
            return;
        hashing = true;
        while (hashed < plan.parts && state[std::size_t(hashed)] == 1) {
            const int h = hashed;
            g.unlock();
            digest.add(fd, plan.first(h), plan.last(h, size) - plan.first(h) + 1);
            g.lock();
            ++hashed;
        }
        hashing = false;
    }
    // Every lane has ended: the outcome goes to `done`.
    void finish() {
        RangeDownloadResult out;
        {
            std::lock_guard<std::mutex> g(lock);
            out.failed = std::find(state.begin(), state.end(), char(2)) != state.end();
            if (!out.failed && hashed == plan.parts)
                out.md5 = size == 0 ? QStringLiteral("d41d8cd98f00b204e9800998ecf8427e") : digest.hex();
        }
        file.close();
        out.cancelled = stopRequested(transferId);
        if (out.failed || out.cancelled)
            QFile::remove(side);
        const auto report = std::move(done);
        done = nullptr;
        report(out);
    }
};

// One range of a download, with retries through the transport's download;
// ends early when the transfer is cancelled, the engine exits or the
// download's deadline passes. The range is written at its place in the side
// file `fd` as it arrives; a retry writes it again from its start.
class MivuDoDownLoadFile {
public:
    MivuDoDownLoadFile(MivuDownloadFileManager* manager, const QString& url, const QString& side, int fd,
                       const RangePlan& plan, qint64 size, int index, qint64 transferId, bool progress,
                       qint64 deadline)
        : m(manager), url(url), side(side), fd(fd), plan(plan), size(size), index(index), transferId(transferId),
          progress(progress), deadline(deadline) {}
    // True when the whole range arrived.
    bool run() const;

private:
    MivuDownloadFileManager* m;
    const QString& url;
    const QString& side;
    int fd;
    const RangePlan& plan;
    qint64 size;
    int index;
    qint64 transferId;
    bool progress;
    qint64 deadline;
};

bool MivuDoDownLoadFile::run() const {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    const qint64 expected = plan.last(index, size) - plan.first(index) + 1;
    const int tries = std::max(1, c->maxRetries());
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0 && (stopRequested(transferId) || c->waitExiting(kRetryPauseMs)))
            return false;
        if (stopRequested(transferId))
            return false;
        const qint64 left = deadline > 0 ? deadline - MvTimeUtilities::currentMSecsSinceEpoch() : 0;
        if (deadline > 0 && left <= 0)
            return false;
        MivuDownloadFile d(side, url, true, QString());
        d.setTimeLimit(left);
        d.setSegment(plan.rangeSize, index, index == plan.parts - 1, size - 1);
        d.setSegmentFile(fd);
        d.setTransferId(transferId);
        qint64 counted = 0;
        if (progress)
            m->setRangeProgress(transferId, index, 0); // a retry counts its range anew
        QMetaObject::Connection relay;
        if (progress)
            relay = QObject::connect(&d, &MivuDownloadFile::setPercentDownload, [&](qint64, qint64 delta) {
                counted = std::max<qint64>(0, counted + delta);
                m->setRangeProgress(transferId, index, std::min(counted, expected));
            });
        const int result = d.download();
        if (progress)
            QObject::disconnect(relay);
        // A short answer is a failed attempt, never a hole in the file.
        if (result == 0 && d.receivedBytes() == expected) {
            if (progress)
                m->setRangeProgress(transferId, index, expected);
            return true;
        }
        // A host that answers a range with anything but a part (a whole body)
        // does so again: asking again only fetches the whole body again.
        if (d.status() >= 200 && d.status() < 300 && d.status() != 206)
            return false;
    }
    return false;
}
} // namespace

RangePlan RangePlan::of(qint64 size, int wanted) {
    RangePlan p;
    if (size <= 0)
        return p;
    p.parts = int(std::max<qint64>(1, std::min<qint64>(wanted, size)));
    p.rangeSize = size / p.parts;
    if (p.rangeSize > kMaxRangeBytes) {
        p.parts = int((size + kMaxRangeBytes - 1) / kMaxRangeBytes);
        p.rangeSize = kMaxRangeBytes;
    }
    return p;
}

MivuDownloadFileManager* MivuDownloadFileManager::instance() {
    static MivuDownloadFileManager* const m = new MivuDownloadFileManager; // kept until exit
    return m;
}

MivuDownloadFileManager::MivuDownloadFileManager() = default;

int MivuDownloadFileManager::rangeCount() const {
    if (rangeCount_ > 0)
        return rangeCount_;
    const int ideal = QThread::idealThreadCount();
    return ideal > 0 ? ideal : 4;
}

bool MivuDownloadFileManager::start() {
    std::unique_lock<std::mutex> g(lock_);
    if (stopping_)
        return false;
    if (!started_)
        SideFileList::instance().removeLeftOvers();
    started_ = true;
    for (download_file_request_st* job : pending_)
        launch(job);
    pending_.clear();
    return true;
}

std::vector<download_file_request_st> MivuDownloadFileManager::pending() const {
    std::unique_lock<std::mutex> g(lock_);
    std::vector<download_file_request_st> out;
    for (const download_file_request_st* j : pending_)
        out.push_back(*j);
    return out;
}

void MivuDownloadFileManager::stop() {
    std::unique_lock<std::mutex> g(lock_);
    stopping_ = true;
    qDeleteAll(pending_);
    pending_.clear();
    // Running downloads end at their next progress callback; queued ones do not start.
    for (auto it = progress_.constBegin(); it != progress_.constEnd(); ++it)
        MvProtocolConfig::instance()->markTransferCancelled(it.key());
    while (runningCount_ > 0)
        ended_.wait(g);
}

void MivuDownloadFileManager::addDownload(download_file_request_st* job) {
    std::unique_lock<std::mutex> g(lock_);
    if (!admitJob(job, stopping_))
        return;
    if (started_)
        launch(job);
    else
        pending_.append(job);
}

namespace {
// A pool job holding one download request, deleted by the pool once it ran:
// it hands the request on when it runs, and deletes it when the pool is
// cleared before it ran (exit, sign-out).
class RequestJob : public QRunnable {
public:
    explicit RequestJob(download_file_request_st* request) : request_(request) {}
    ~RequestJob() override { delete request_; }
    void run() override {
        download_file_request_st* job = request_;
        request_ = nullptr;
        handOn(job);
    }

private:
    virtual void handOn(download_file_request_st* job) = 0;
    download_file_request_st* request_;
};
} // namespace

// The job of one download: the download ends on the lane of its last range.
class MivuDownloadRunable : public RequestJob {
public:
    MivuDownloadRunable(MivuDownloadFileManager* manager, download_file_request_st* request)
        : RequestJob(request), manager_(manager) {}

private:
    void handOn(download_file_request_st* job) override { manager_->runDownload(job); }
    MivuDownloadFileManager* manager_;
};

void MivuDownloadFileManager::launch(download_file_request_st* job) {
    ++runningCount_;
    // Four downloads run; more wait in the gate until one has ended.
    downloads_.enter([this, job] { filesContext()->taskFactory().startOnPool(new MivuDownloadRunable(this, job)); });
}

void MivuDownloadFileManager::jobEnded() {
    {
        std::unique_lock<std::mutex> g(lock_);
        --runningCount_;
        ended_.notify_all();
    }
    downloads_.leave();
}

void MivuDownloadFileManager::cancelDownload(qint64 localId) {
    std::unique_lock<std::mutex> g(lock_);
    cancelled_[localId] = true;
    MvProtocolConfig::instance()->markTransferCancelled(localId);
    MivuCache::instance()->removeFileDownloading(localId);
}

void MivuDownloadFileManager::clearCancelFlag(qint64 localId) {
    std::unique_lock<std::mutex> g(lock_);
    cancelled_.remove(localId);
    MvProtocolConfig::instance()->clearTransferCancelled(localId);
}

bool MivuDownloadFileManager::isCancelled(qint64 localId) const {
    std::unique_lock<std::mutex> g(lock_);
    return cancelled_.value(localId, false);
}

void MivuDownloadFileManager::setRangeProgress(qint64 localId, int range, qint64 bytes) {
    std::unique_lock<std::mutex> g(lock_);
    auto it = progress_.find(localId);
    if (it == progress_.end() || it->total <= 0)
        return;
    qint64& counted = it->rangeDone[range];
    it->done += bytes - counted;
    counted = bytes;
    const int percent = int(std::min<qint64>(100, it->done * 100 / it->total));
    if (percent > it->lastPercent + 1) {
        it->lastPercent = percent;
        filesContext()->show(it->targetId, it->isGroup, ViewEvent::FileProgress, new message_status_st(localId, percent));
        MivuModel::instance()->cacheShareFileProgress(localId, percent);
    }
}

void MivuDownloadFileManager::downloadRanges(const QString& url, const QString& sidePath, qint64 size,
                                             qint64 transferId, bool progress, qint64 timeLimitMs,
                                             std::function<void(const RangeDownloadResult&)> done) {
    const qint64 deadline = timeLimitMs > 0 ? MvTimeUtilities::currentMSecsSinceEpoch() + timeLimitMs : 0;
    auto r = std::make_shared<RangeRun>(url, sidePath, size, transferId, progress, deadline, std::move(done));
    if (size < 0 || !r->file.open(QIODevice::ReadWrite | QIODevice::Truncate) || !r->file.resize(size)) {
        r->file.close();
        QFile::remove(sidePath);
        RangeDownloadResult out;
        out.unusable = true;
        r->done(out);
        return;
    }
    const int wanted = rangeCount();
    r->plan = RangePlan::of(size, wanted);
    r->state.assign(std::size_t(r->plan.parts), 0);
    // Each range writes its own bytes of the file as they arrive, so no range
    // is held in memory and the writes overlap the transfers. `wanted` lanes
    // take the ranges in file order, so the file fills from its start and
    // each range is hashed once it and those before it have landed: when the
    // last range arrives, little is left to hash.
    r->fd = r->file.handle();
    const int lanes = std::min(r->plan.parts, std::max(1, wanted));
    if (lanes == 0)
        return r->finish();
    r->lanesLeft = lanes;
    for (int t = 0; t < lanes; ++t)
        rangeLanes_.enter([this, r] {
            startLane([this, r] {
                for (int i = r->next++; i < r->plan.parts; i = r->next++) {
                    const bool ok = !r->failed && MivuDoDownLoadFile(this, r->url, r->side, r->fd, r->plan, r->size,
                                                                     i, r->transferId, r->progress, r->deadline)
                                                      .run();
                    if (!ok)
                        r->failed = true; // the download has failed: the ranges left end at once
                    r->ended(i, ok);
                }
                if (--r->lanesLeft == 0)
                    r->finish();
                rangeLanes_.leave();
            });
        });
}

void MivuDownloadFileManager::report(const download_file_request_st& job, int code) {
    filesContext()->show(job.targetId, job.isGroup, ViewEvent::FileProgress, new message_status_st(job.localId, code));
    MivuModel::instance()->cacheShareFileProgress(job.localId, code);
}

void MivuDownloadFileManager::runDownload(download_file_request_st* request) {
    std::shared_ptr<download_file_request_st> job(request);
    const qint64 localId = job->localId;
    {
        std::unique_lock<std::mutex> g(lock_);
        if (stopping_) {
            g.unlock();
            return jobEnded();
        }
        DownloadProgress p;
        p.isGroup = job->isGroup;
        p.targetId = job->targetId;
        p.total = job->size;
        progress_.insert(localId, p);
    }
    // The outcome reported, the download is over.
    auto end = [this, job](int code) {
        report(*job, code);
        if (code != FileStatus::TargetUnusable || !job->localPath.isEmpty())
            MivuDbUtils::UpdateErrorCodeShareFile(job->localId, code);
        {
            std::unique_lock<std::mutex> g(lock_);
            progress_.remove(job->localId);
        }
        jobEnded();
    };
    if (job->localPath.isEmpty() || job->size < 0)
        return end(FileStatus::TargetUnusable);
    // The file is written beside the target and put in place only when it is
    // right: a file already at the target survives a failed download.
    const QString side = job->localPath + QStringLiteral(".part");
    // One file, one download: a silent download of the same file gives way
    // (cancelled, and waited for, so that the two never write its target at once).
    SilentDownloadQueue* silent = SilentDownloadQueue::instance();
    MivuCache* cache = MivuCache::instance();
    cache->setFileDownloading(localId);
    silent->remove(localId);
    silent->waitFor(localId);
    auto listed = std::make_shared<std::unique_ptr<ListedSideFile>>(std::make_unique<ListedSideFile>(side));
    setRangeProgress(localId, 0, 0);
    // The user's own download has no total time: the user sees its progress,
    // and a cancel frees its slot at once.
    downloadRanges(job->link, side, job->size, localId, true, 0,
                   [this, job, side, listed, end](const RangeDownloadResult& r) {
                       const qint64 localId = job->localId;
                       MivuCache* cache = MivuCache::instance();
                       cache->removeFileDownloading(localId);
                       const int code = landed(r, isCancelled(localId) || r.cancelled, side, *job);
                       if (code == FileStatus::Downloaded && job->kind == TransferKind::PathNotRecorded) {
                           const QString cachePath = MivuMisc::GetLocalPathForCacheFile(job->link);
                           if (!cachePath.isEmpty() && !FileUtils::fileExists(cachePath))
                               FileUtils::copy(job->localPath, cachePath, false);
                       } else if (code == FileStatus::Downloaded) {
                           MivuDbUtils::UpdateUrlShareFile(localId, QStringLiteral("LocalId"), job->localPath,
                                                           QStringLiteral("FilePath"));
                           MivuDbUtils::UpdateUrlShareFile(localId, QStringLiteral("LocalId"),
                                                           MivuUtil::getFileNameFromURL(job->localPath),
                                                           QStringLiteral("Body"));
                       }
                       listed->reset();
                       end(code);
                   });
}

namespace {
// The silent downloads' transfer ids are a range of their own, far from the
// local ids (the user's downloads and uploads) and the polls' and sign-in
// waits' ids: a mark on one (cancelled) never reaches the user's download of
// the same file, nor the reverse.
constexpr qint64 kSilentTransferIds = -(qint64(1) << 48);
qint64 silentTransferId(qint64 localId) { return kSilentTransferIds - localId; }
} // namespace

SilentDownloadQueue* SilentDownloadQueue::instance() {
    static SilentDownloadQueue* const q = new SilentDownloadQueue; // kept until exit
    return q;
}

SilentDownloadQueue::SilentDownloadQueue() = default;

void SilentDownloadQueue::add(download_file_request_st* job) {
    if (!job)
        return;
    {
        std::unique_lock<std::mutex> g(lock_);
        queue_.append(job);
    }
    startNext();
}

void SilentDownloadQueue::start() {
    {
        std::unique_lock<std::mutex> g(lock_);
        started_ = true;
    }
    startNext();
}

void SilentDownloadQueue::remove(qint64 localId) {
    std::unique_lock<std::mutex> g(lock_);
    for (int i = queue_.size() - 1; i >= 0; --i)
        if (queue_[i]->localId == localId)
            delete queue_.takeAt(i);
    // A running one is cancelled: it ends at its ranges' next progress
    // callback, and its end is counted as any other (waitFor waits for it).
    if (running_ > 0 && runningId_ == localId)
        MvProtocolConfig::instance()->markTransferCancelled(silentTransferId(localId));
}

void SilentDownloadQueue::waitFor(qint64 localId) {
    std::unique_lock<std::mutex> g(lock_);
    while (running_ > 0 && runningId_ == localId)
        ended_.wait(g);
}

void SilentDownloadQueue::clear() {
    std::unique_lock<std::mutex> g(lock_);
    qDeleteAll(queue_);
    queue_.clear();
}

void SilentDownloadQueue::stop() {
    std::unique_lock<std::mutex> g(lock_);
    qDeleteAll(queue_);
    queue_.clear();
    if (running_ == 0)
        return;
    // The running download ends at its ranges' next progress callback.
    MvProtocolConfig::instance()->markTransferCancelled(silentTransferId(runningId_));
    while (running_ > 0)
        ended_.wait(g);
}

void SilentDownloadQueue::wait() {
    std::unique_lock<std::mutex> g(lock_);
    while (running_ > 0)
        ended_.wait(g);
}

std::vector<qint64> SilentDownloadQueue::queued() const {
    std::unique_lock<std::mutex> g(lock_);
    std::vector<qint64> out;
    for (const download_file_request_st* j : queue_)
        out.push_back(j->localId);
    return out;
}

// The job of one silent download: the download's end starts the queue's
// next one.
class SilentDownloadRunable : public RequestJob {
public:
    SilentDownloadRunable(SilentDownloadQueue* queue, download_file_request_st* request)
        : RequestJob(request), queue_(queue) {}

private:
    void handOn(download_file_request_st* job) override { queue_->run(job); }
    SilentDownloadQueue* queue_;
};

void SilentDownloadQueue::startNext() {
    download_file_request_st* job = nullptr;
    {
        std::unique_lock<std::mutex> g(lock_);
        if (!started_ || running_ >= 1 || queue_.isEmpty())
            return;
        job = queue_.takeFirst();
        ++running_;
        runningId_ = job->localId;
    }
    filesContext()->taskFactory().startOnPool(new SilentDownloadRunable(this, job));
}

void SilentDownloadQueue::ended() {
    {
        std::unique_lock<std::mutex> g(lock_);
        // A cancel of the download that ended is spent with it.
        MvProtocolConfig::instance()->clearTransferCancelled(silentTransferId(runningId_));
        --running_;
        ended_.notify_all();
    }
    startNext();
}

void SilentDownloadQueue::run(download_file_request_st* request) {
    std::shared_ptr<download_file_request_st> job(request);
    // One file, one download: the user's download of it, when it runs, is the one.
    if (job->localPath.isEmpty() || MivuCache::instance()->getListFileDownloading().contains(job->localId))
        return ended();
    const QString side = job->localPath + QStringLiteral(".bak");
    auto listed = std::make_shared<std::unique_ptr<ListedSideFile>>(std::make_unique<ListedSideFile>(side));
    // The queue runs one file at a time: a slow host holds the files behind it
    // no longer than a file's total time.
    MivuDownloadFileManager::instance()->downloadRanges(
        job->link, side, job->size, silentTransferId(job->localId), false,
        DownloadPolicy::totalMs(DownloadPolicy::Kind::File),
        [this, job, side, listed](const RangeDownloadResult& r) {
            const int code = landed(r, r.cancelled, side, *job);
            if (code != FileStatus::Downloaded && code != FileStatus::DownloadCancelled) {
                // Nobody sees a silent download fail: its one trace is this line.
                if (Mivu::Log::Logger::LOG_CORE.load(std::memory_order_relaxed)) {
                    Mivu::Log::Logger_p* log = Mivu::Log::Logger_p::getInstance();
                    log->initLogFile();
                    log->log(4, "[Error-Silent] [{}] Error {}", job->localId, code);
                }
            }
            listed->reset();
            ended();
        });
}

void cancelAllTransfers() {
    MivuCache* cache = MivuCache::instance();
    MivuSendFileManager* uploads = MivuSendFileManager::instance();
    for (qint64 id : cache->getListFileSending())
        uploads->cancelSendFile(id);
    uploads->stopAndWait();
    MivuDownloadFileManager* downloads = MivuDownloadFileManager::instance();
    for (qint64 id : cache->getListFileDownloading())
        downloads->cancelDownload(id);
    downloads->stop();
    SilentDownloadQueue::instance()->clear();
}

void queueSilentDownload(silent_download_job_st* received) {
    auto* job = new download_file_request_st;
    job->link = received->url;
    job->targetId = received->conversationId;
    job->isGroup = received->isGroup;
    job->localId = received->localId;
    job->localPath = received->localPath;
    job->size = received->fileSize;
    job->checksum = received->checksum;
    delete received;
    SilentDownloadQueue::instance()->add(job);
}
