#pragma once
// The image cache's answer: a copy of the request, a still picture or a list
// of PNG-encoded animation frames, how the picture was obtained and, after a
// final failure, when the key may be loaded again.
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>

#include "core/files/MvImageCacheRequest.h"
#include "core/core_export.h"

class MvImageLoader;
class MvStickerLoader;
class MvGifLoader;

// One frame: the encoded picture (PNG) and how long it shows, in ms.
class MIVU_CORE_EXPORT MvAnimationFrame {
public:
    MvAnimationFrame() = default;
    MvAnimationFrame(QSharedPointer<QByteArray> image, int duration) : image_(image), duration_(duration) {}

    QSharedPointer<QByteArray> getImage() const { return image_; }
    int getDuration() const { return duration_; }

private:
    QSharedPointer<QByteArray> image_;
    int duration_ = 0;
};

// An ordered list of frames. It has no lock: a list handed out is never
// appended to again (the GIF loader hands out copies as it goes).
class MIVU_CORE_EXPORT MvAnimationFrameList {
public:
    void addFrame(MvAnimationFrame frame) { frames_.append(frame); }
    // index must lie in 0 .. size() - 1.
    MvAnimationFrame getFrame(int index) const { return frames_.at(index); }
    // An index outside the list is ignored.
    void removeFrame(int index) {
        if (index >= 0 && index < frames_.size())
            frames_.removeAt(index);
    }
    void clear() { frames_.clear(); }
    int size() const { return frames_.size(); }

private:
    QList<MvAnimationFrame> frames_;
};

class MIVU_CORE_EXPORT MvImageCacheResponse {
public:
    enum Status {
        Invalid = -1,            // nothing obtained (failures, sticker and GIF results)
        LoadedFromMemory = 0,
        LoadedFromFile = 2,
        Downloading = 3,         // the notice that a download for the request started
        LoadedAfterDownload = 4
    };

    MvImageCacheResponse() = default;

    MvImageCacheRequest getRequest() const { return request_; }
    QString getKey() const { return request_.getRequestKey(); }
    ImageType getType() const { return request_.getType(); }
    QSharedPointer<QImage> getImage() const { return image_; }
    QSharedPointer<MvAnimationFrameList> getFrameList() const { return frameList_; }
    // Milliseconds since the epoch before which the key is not loaded again; 0 when unset.
    qint64 getRetryTime() const { return retryTime_; }
    Status getStatus() const { return status_; }

private:
    friend class MvImageCache;
    friend class MvImageLoader;
    friend class MvStickerLoader;
    friend class MvGifLoader;

    void setRequest(MvImageCacheRequest request) { request_ = request; }
    void setImage(QSharedPointer<QImage> image) { image_ = image; }
    void setFrameList(QSharedPointer<MvAnimationFrameList> frames) { frameList_ = frames; }
    void setIsDownloaded(bool on) { request_.setIsDownloaded(on); }
    void setRetryTime(qint64 ms) { retryTime_ = ms; }
    void setStatus(Status status) { status_ = status; }

    MvImageCacheRequest request_;
    QSharedPointer<QImage> image_;
    QSharedPointer<MvAnimationFrameList> frameList_;
    qint64 retryTime_ = 0;
    Status status_ = Invalid;
};

Q_DECLARE_METATYPE(MvImageCacheResponse)
