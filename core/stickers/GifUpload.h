#pragma once
// The uploads of a GIF send to the file service, and the pieces of a GIF file
// send that can be checked on their own.
//
// MivuSendGifChunk (pool job, not auto-deleted): one chunk of at most
// kGifChunkBytes of the file, posted as the multipart part "chunkContent"
// ("application/gzip", the bytes as they are) to "/api/message/gif" or
// "/api/group/gif" with the description of the whole message sealed in the
// query. The answer's opened data must carry "error_code" 0; "msgId" and
// "href" are read from it at any depth. A failure without a service code
// keeps -1 and names itself ("Encrypt data fail", "create form data fail",
// "send form data fail", "parse json fail", "Decrypt response fail"). The
// job ends, on every path, by setting its done flag and waking its board.
//
// GifThumbUploader: the first frame of a GIF as PNG, posted as the part
// "fileContent" to "/api/message/upthumb"; the link ("url") or empty.
//
// A file's chunks are sent in parallel; the send counts only when every chunk
// of the file was read, started and accepted and a message id came back
// (collectGifChunks).
#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QRunnable>
#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

constexpr qint64 kGifChunkBytes = 524288;
constexpr int kGifUploadTimeoutSeconds = 120;

// Number of chunks of a file of `size` bytes.
int gifChunkCount(qint64 size);

// Where the chunk jobs of one send report their end; the sending task waits
// here until every started job has ended.
class GifChunkBoard {
public:
    void finished();
    // Waits until `count` jobs have called finished().
    void waitFor(int count);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int finished_ = 0;
};

class MivuSendGifChunk : public QRunnable {
public:
    MivuSendGifChunk(const QByteArray& data, int chunkId, int totalChunk, qint64 totalSize, const QString& checksum,
                     qint64 toId, bool isGroup, qint64 clientId, const QString& text, const QString& fileName);
    void setThumbInfo(int width, int height, const QString& thumbUrl);
    void setBoard(std::shared_ptr<GifChunkBoard> board) { board_ = std::move(board); }
    void run() override;

    // Read by the sending task once isDone() is true.
    bool isDone() const { return done_.load(std::memory_order_acquire); }
    int chunkId() const { return chunkId_; }
    int errorCode() const { return errorCode_; }
    QString errorMessage() const { return errorMessage_; }
    QString href() const { return href_; }
    qint64 msgId() const { return msgId_; }

private:
    void upload();

    QByteArray data_;
    int chunkId_;
    int totalChunk_;
    int errorCode_ = -1;
    int width_ = -1;
    int height_ = -1;
    qint64 totalSize_;
    qint64 toId_;
    qint64 clientId_;
    qint64 msgId_ = -1;
    QString href_;
    QString checksum_;
    QString errorMessage_;
    QString text_;
    QString fileName_;
    QString thumbUrl_;
    bool isGroup_;
    std::atomic<bool> done_{false};
    std::shared_ptr<GifChunkBoard> board_;
};

class GifThumbUploader {
public:
    GifThumbUploader(const QByteArray& data, const QString& fileName) : data_(data), fileName_(fileName) {}
    // The thumbnail's link; empty on any failure.
    QString upload();

private:
    QByteArray data_;
    QString fileName_;
};

// What one chunk reported.
struct GifChunkResult {
    int chunkId = 0;
    bool started = false; // read and started
    int errorCode = -1;
    QString errorMessage;
    QString href;
    qint64 msgId = -1;
};

// The outcome of a file's chunks: error code 0 only when all `totalChunk`
// chunks were started and accepted and a message id above 0 came back;
// otherwise the first failing chunk's code and message (by chunk number; -1
// for a chunk that was never started, or when no id came back).
struct GifChunkOutcome {
    int errorCode = -1;
    QString errorMessage;
    QString href;
    qint64 msgId = -1;
};
GifChunkOutcome collectGifChunks(const QList<GifChunkResult>& results, int totalChunk);

// The size a GIF of width x height is shrunk to so that it fits in
// maxWidth x maxHeight: steps of 10 pixels in width, the height following the
// aspect ratio (truncated), each side at least 1. An invalid size for a
// non-positive width, height or limit.
QSize gifResizeSize(int width, int height, int maxWidth, int maxHeight);

// The shrinking program: the configured "tools/gifsicle" (which must exist
// and be executable), else "gifsicle" on PATH; empty when there is none.
QString gifShrinkerProgram();
// Runs the shrinker on `source` into `target` at `size`; true when it ended
// normally with status 0 and the target exists.
bool runGifShrinker(const QString& source, const QString& target, QSize size);
