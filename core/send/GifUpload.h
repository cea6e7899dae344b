#pragma once
// The uploads of a GIF send to the file service, and the pieces of a GIF file
// send that can be checked on their own.
//
// MivuSendGifChunk: one chunk of at most kGifChunkBytes of the file, posted
// as the multipart part "chunkContent" ("application/gzip", the bytes as they
// are) to "/api/message/gif" or "/api/group/gif" with the description of the
// whole message sealed in the query. The answer's opened data must carry
// "error_code" 0; "msgId" and "href" are read from it at any depth. A failure
// without a service code keeps -1 and names itself ("Encrypt data fail",
// "create form data fail", "send form data fail", "parse json fail",
// "Decrypt response fail").
//
// GifThumbUploader: the first frame of a GIF as PNG, posted as the part
// "fileContent" to "/api/message/upthumb"; the link ("url") or empty.
//
// A file's chunks go out at once, driven together by the sending thread over
// shared connections (sendGifChunks); the send counts only when every chunk
// of the file was read, started and accepted and a message id came back
// (collectGifChunks).
#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/protocol/ServiceCall.h"
#include "core/protocol/UploadForm.h"

constexpr qint64 kGifChunkBytes = 524288;
constexpr int kGifUploadTimeoutSeconds = 120;

// Number of chunks of a file of `size` bytes.
int gifChunkCount(qint64 size);

// What one chunk reported.
struct GifChunkResult {
    int chunkId = 0;
    bool started = false; // read and started
    int errorCode = -1;
    QString errorMessage;
    QString href;
    qint64 msgId = -1;
};

// Where the pool jobs of one send (its thumbnail upload) report their end;
// the sending task waits here until every started job has ended.
class GifJobBoard {
public:
    void finished();
    // Waits until `count` jobs have called finished().
    void waitFor(int count);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int finished_ = 0;
};

class MivuSendGifChunk {
public:
    MivuSendGifChunk(const QByteArray& data, int chunkId, int totalChunk, qint64 totalSize, const QString& checksum,
                     qint64 toId, bool isGroup, qint64 clientId, const QString& text, const QString& fileName);
    void setThumbInfo(int width, int height, const QString& thumbUrl);
    // Builds the chunk's request: its description sealed under `key` and its
    // form. False, with the failure named, when it cannot be built.
    bool prepare(const QString& key);
    const ServiceRequest& request() const { return request_; }
    // Reads the service's answer to request().
    void takeResult(const ServiceResult& result);
    // What the chunk reported (started: it was read and handed over).
    GifChunkResult result() const;

private:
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
    std::unique_ptr<UploadForm> form_;
    ServiceRequest request_;
};

// Sends the chunks of one file at once from the calling thread
// (callServiceTogether) and gives what each reported, in the given order. A
// chunk whose request could not be built is not sent; it reports its failure.
QList<GifChunkResult> sendGifChunks(const std::vector<std::unique_ptr<MivuSendGifChunk>>& chunks);

class GifThumbUploader {
public:
    GifThumbUploader(const QByteArray& data, const QString& fileName) : data_(data), fileName_(fileName) {}
    // The thumbnail's link; empty on any failure.
    QString upload();

private:
    QByteArray data_;
    QString fileName_;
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
