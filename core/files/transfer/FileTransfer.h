#pragma once
// File transfers of conversations: the upload queue (512 KiB chunks posted in
// parallel), the download queue (parallel byte ranges checked by MD5) and the
// silent queue that fetches small received files into the media cache.
//
// Threads: the upload queue's passes run one after the other on its own
// worker queue, started by start() and joined by stopAndWait(). Everything
// else runs on the global thread pool: an upload (MivuDoSendFile) and its
// chunk lanes (MivuSendFile), a download (MivuDownloadRunable) and its range
// lanes (MivuDoDownLoadFile), the silent download (SilentDownloadRunable).
// TransferGate keeps the caps as counts: at most kMaxUploads uploads,
// kMaxDownloads downloads and kMaxRangeLanes range lanes at once; the others
// wait in their gate, holding no thread (the silent queue keeps its own count
// of one download at a time). No pool thread
// ever waits for another: an upload's job is its first lane, a download's job
// only starts its lanes, and the transfer ends (reports, frees its slot) on
// whichever lane ends last, so every transfer finishes however few threads
// the pool has.
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/protocol/ProtocolCodes.h"
#include "core/state/ChatMessage.h"

struct silent_download_job_st;

// One file to upload; the queue owns it from addSendFile on.
struct send_file_request_st {
    bool isGroup = false;
    bool resumed = false; // a resend of an existing file message (1093), not a new send (1018)
    QString path;
    qint64 targetId = 0;
    qint64 localId = 0;
    qint64 clientMsgId = 0; // drawn when the send's command is taken (0: when its pass takes it)
};

// One file to download; the job that runs it owns it.
struct download_file_request_st {
    QString link;
    qint64 targetId = 0;
    bool isGroup = false;
    qint64 localId = 0;
    QString localPath;
    qint64 size = 0;
    int kind = 0;     // TransferKind::PathNotRecorded: the message row keeps no path; the file is also copied into the media cache
    QString name;
    QString checksum; // hex MD5 the message announced
};

// Whether a queue takes a job handed to it: a stopping queue deletes it.
template <typename Job> bool admitJob(Job* job, bool stopping) {
    if (job && stopping) {
        delete job;
        return false;
    }
    return job != nullptr;
}

// A count of slots: at most `cap` holders at once. A holder that cannot have
// a slot waits here, in the order it came, and its start runs (on the thread
// that frees a slot) once one is free; nothing blocks. A start only hands
// work on (to the pool); the work frees its slot with leave() when it ends.
class TransferGate {
public:
    explicit TransferGate(int cap) : cap_(cap) {}
    void enter(std::function<void()> start);
    void leave();

private:
    const int cap_;
    mutable std::mutex lock_;
    std::deque<std::function<void()>> waiting_;
    int held_ = 0;
};

// Starts `piece`, a lane of a running transfer, on the global pool. Lanes go
// to the pool itself, not through a task factory: a transfer whose lane never
// ran would never end.
void startLane(std::function<void()> piece);

// The state of one running upload.
struct SendFileTransfer {
    bool active = true;
    bool resend = false;
    bool isGroup = false;
    bool started = false; // the job computed size and MD5
    int lastPercent = 0;
    qint64 localId = 0;
    qint64 size = 0;
    qint64 msgId = -1;
    qint64 targetId = 0;
    qint64 messageTime = 0;
    qint64 clientMsgId = 0;
    qint64 startMs = 0, endMs = 0;
    QString path, url, checksum;
    bool finalUrl = false;        // `url` came from the answer that finished the file
    QHash<int, qint64> chunkSent; // bytes counted per chunk (its latest attempt)
    qint64 sent() const;
};

class MivuSendFileManager : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kChunkSize = 524288;
    static constexpr int kMaxUploads = 2;
    // An upload's chunks go out from up to kLanes threads at once, each
    // sending the next chunk not yet taken: the job's own thread and, for a
    // file of more chunks, further lanes on the pool. At most kLanes chunks
    // are in flight, their bytes held meanwhile.
    static constexpr int kLanes = 8;

    static MivuSendFileManager* instance();

    // What the chunks of one upload share (defined with the upload).
    struct ChunkSource;

    // The row of a new file message (not a resend) until its upload is
    // examined: no size yet, transfer state UploadCancelled, so that an upload
    // a run left unfinished can be sent again. Stored when the send is taken
    // and again by the pass that takes the job, under the job's client id.
    static ChatMessage waitingRow(const send_file_request_st& job, qint64 time);
    // The client id of the next file sent: at least `now`, spaced from the
    // last file's as the service asks, and never one another send has.
    qint64 newClientId(qint64 now);
    // Takes the job; it is examined on the queue's next pass.
    void addSendFile(send_file_request_st* job);
    void cancelSendFile(qint64 localId);
    void clearCancelFlag(qint64 localId);
    // Runs queued passes; false when stopped.
    bool start();
    // Refuses new files, drops the queued ones and waits until every running upload ended.
    void stopAndWait();

    // Copies of the files waiting for the next pass.
    std::vector<send_file_request_st> pending() const;
    bool isCancelled(qint64 localId) const;
    bool isActive(qint64 localId) const;
    // A chunk failed: the transport aborts the id's chunks in flight.
    void stopTransfer(qint64 localId);
    // Progress of one chunk: its bytes counted so far in its latest attempt.
    void setChunkProgress(qint64 localId, int chunkId, qint64 bytes);
    // A chunk was accepted with `msgId` (-1 when none); `url` is its answer's link.
    void chunkAccepted(qint64 localId, int chunkId, qint64 chunkBytes, qint64 msgId, const QString& url,
                       bool isFinish);
    // Ends the transfers that are over (sent, cancelled, failed).
    void onCheckSendFile();

    // The icon resource of a file name.
    static QString fileTypeIcon(const QString& fileName);
    // Client message ids for `count` files at `now`, each at least `interval`
    // above the previous and above `last`; `last` becomes the final one.
    static QList<qint64> clientIds(qint64 now, qint64 interval, int count, qint64& last);

private:
    friend class MivuDoSendFile;
    class PassQueue;
    MivuSendFileManager();
    ~MivuSendFileManager() override;
    // Queues a pass on the pass queue (under the lock).
    void queuePass();
    void pass();
    void examine(send_file_request_st* job, qint64 clientMsgId, qint64 now);
    void runUpload(std::shared_ptr<SendFileTransfer> t, int chatId, QString fileName);
    // One lane of an upload: sends chunks until none is left or the upload
    // stopped; the last lane to end ends the upload.
    void lane(const std::shared_ptr<ChunkSource>& source);
    void sendChunks(ChunkSource& source);
    // The upload is over: the finishing pass reports it and its slot frees.
    void uploadEnded(const std::shared_ptr<SendFileTransfer>& t, bool timed);
    void finish(qint64 localId, SendFileTransfer& t, int code);
    void jobEnded(qint64 localId);

    mutable std::mutex lock_;
    QList<send_file_request_st*> pending_;
    QMap<qint64, std::shared_ptr<SendFileTransfer>> tracked_;
    QHash<qint64, bool> cancelled_;
    QHash<qint64, int> running_; // local id -> jobs started and not ended
    std::condition_variable ended_; // woken by every job that ends
    int runningCount_ = 0;
    qint64 lastClientId_ = 0;
    bool started_ = false;
    bool stopping_ = false;
    std::unique_ptr<PassQueue> passes_; // one thread: passes run one after the other
    TransferGate uploads_{kMaxUploads};
};

struct DownloadProgress {
    bool isGroup = false;
    qint64 targetId = 0;
    int lastPercent = 0;
    qint64 total = 0;
    QHash<int, qint64> rangeDone; // bytes per range, latest attempt
    qint64 done = 0;              // the sum of rangeDone
};

// How a file is cut into ranges: the wanted count of equal ranges (the last
// takes the remainder), never more ranges than bytes, at least one range for
// a file that has bytes, none for an empty file. Ranges are at most
// kMaxRangeBytes: a larger file is cut into more ranges of that size, taken
// in file order by the wanted count of range threads.
struct RangePlan {
    static constexpr qint64 kMaxRangeBytes = 1 << 20;
    int parts = 0;
    qint64 rangeSize = 0;
    qint64 first(int i) const { return rangeSize * i; }
    qint64 last(int i, qint64 size) const { return i == parts - 1 ? size - 1 : rangeSize * (i + 1) - 1; }
    static RangePlan of(qint64 size, int wanted);
};

// Outcome of downloading ranges into a side file.
struct RangeDownloadResult {
    bool cancelled = false;
    bool failed = false;
    bool unusable = false; // the side file could not be created
    QString md5;           // hex MD5 of the side file when every range arrived (empty: not computed)
};

class MivuDownloadFileManager : public QObject {
    Q_OBJECT
public:
    // Downloads running at once; more wait in the queue.
    static constexpr int kMaxDownloads = 4;
    // Ranges fetched at once by all downloads (the silent one included).
    static constexpr int kMaxRangeLanes = 16;

    static MivuDownloadFileManager* instance();

    // Takes the job; it starts at once once the queue runs.
    void addDownload(download_file_request_st* job);
    void cancelDownload(qint64 localId);
    void clearCancelFlag(qint64 localId);
    // Starts the downloads handed in so far and every later one; false when stopped.
    bool start();
    // Copies of the downloads handed in before start.
    std::vector<download_file_request_st> pending() const;
    // Refuses new downloads and waits for the running ones (cancel them first).
    void stop();
    bool isCancelled(qint64 localId) const;
    // The number of ranges per file; 0: the machine's thread count (4 when unknown).
    void setRangeCount(int n) { rangeCount_ = n; }
    int rangeCount() const;

    void setRangeProgress(qint64 localId, int range, qint64 bytes);

    // Downloads `url` in ranges into `sidePath` (created, sized), reporting
    // progress when `progress` is set; `done` gets the outcome, on the thread
    // of the range that ended last (on the caller's when there is none).
    // Shared by the silent queue.
    // Every range has ended `timeLimitMs` after the start (0: no such
    // bound); a range not whole by then fails the download.
    void downloadRanges(const QString& url, const QString& sidePath, qint64 size, qint64 transferId, bool progress,
                        qint64 timeLimitMs, std::function<void(const RangeDownloadResult&)> done);

private:
    friend class MivuDownloadRunable;
    MivuDownloadFileManager();
    // Runs the download (owned from here on); its end calls jobEnded.
    void runDownload(download_file_request_st* job);
    void launch(download_file_request_st* job); // under the lock
    void jobEnded();
    void report(const download_file_request_st& job, int code);

    mutable std::mutex lock_;
    QHash<qint64, bool> cancelled_;
    QHash<qint64, DownloadProgress> progress_;
    std::atomic<int> rangeCount_{0};
    QList<download_file_request_st*> pending_;
    bool started_ = false;
    bool stopping_ = false;
    int runningCount_ = 0;
    std::condition_variable ended_;
    TransferGate downloads_{kMaxDownloads};
    TransferGate rangeLanes_{kMaxRangeLanes};
};

// Background downloads of small received files into the media cache, one at a time.
class SilentDownloadQueue {
public:
    static SilentDownloadQueue* instance();
    // Takes the job; downloads begin once the queue runs.
    void add(download_file_request_st* job);
    void start();
    // Drops the queued job of `localId` and cancels a running one (its end is
    // counted as any other: waitFor).
    void remove(qint64 localId);
    // Waits until no silent download of `localId` runs.
    void waitFor(qint64 localId);
    void clear();
    // Drops the queued jobs and cancels the running download, waiting until
    // it ended (exit and sign-out: nothing of it is left on the pool).
    void stop();
    // Waits for the running download.
    void wait();
    std::vector<qint64> queued() const;

private:
    friend class SilentDownloadRunable;
    SilentDownloadQueue();
    void startNext();
    // Runs the download (owned from here on); its end calls ended.
    void run(download_file_request_st* job);
    void ended();

    mutable std::mutex lock_;
    QList<download_file_request_st*> queue_;
    int running_ = 0;
    qint64 runningId_ = 0; // the local id of the running download
    bool started_ = false;
    std::condition_variable ended_;
};

// The exit path: every transfer cancelled, the queues stopped.
void cancelAllTransfers();
// Hands a received shared file to the silent queue (the record is taken and deleted).
void queueSilentDownload(silent_download_job_st* received);
