#pragma once
// The loader threads of the image cache, one per request it cannot answer
// from memory: MvImageLoader for still pictures, MvStickerLoader for sticker
// frames (a folder of frame pictures or one animated file), MvGifLoader for
// animated GIFs. A loader reads the request's bytes or its local file (it
// never downloads), lays every picture out with the request's effect, emits
// exactly one final signal and deletes itself when its thread ends. Animated
// results are PNG-encoded frames with their durations.
#include <QImageReader>
#include <QThread>

#include "core/files/MvImageCacheResponse.h"

class MvImageLoader : public QThread {
    Q_OBJECT
public:
    explicit MvImageLoader(const MvImageCacheRequest& request);
    ~MvImageLoader() override;
    // The whole load without a signal; usable on a loader never started.
    QSharedPointer<QImage> loadImage();

signals:
    void imageLoaded(MvImageCacheResponse response);
    void imageLoadFailed(MvImageCacheResponse response);

protected:
    void run() override;

private:
    MvImageCacheRequest request;
};

class MvStickerLoader : public QThread {
    Q_OBJECT
public:
    explicit MvStickerLoader(const MvImageCacheRequest& request);
    ~MvStickerLoader() override;

signals:
    void readyToRead(MvImageCacheResponse response); // declared for listeners; never emitted
    void stickerLoaded(MvImageCacheResponse response);
    void stickerLoadFailed(MvImageCacheResponse response);

protected:
    void run() override;

private:
    void loadFolder(const QString& folder);
    void loadAnimation(const QString& base);
    void addFrame(QImage image, int duration);

    MvImageCacheRequest request;
    QSharedPointer<MvAnimationFrameList> frames;
};

class MvGifLoader : public QThread {
    Q_OBJECT
public:
    explicit MvGifLoader(const MvImageCacheRequest& request);
    ~MvGifLoader() override;

signals:
    // After every frame; the response holds every frame read so far.
    void progressUpdated(MvImageCacheResponse response);
    void loadCompleted(MvImageCacheResponse response);
    void loadFailed(MvImageCacheResponse response);

protected:
    void run() override;

private:
    void readFrames(QImageReader& reader);
    // The response with a copy of the frames read so far: the receiver reads
    // it while this thread goes on appending to its own list.
    MvImageCacheResponse snapshot();

    MvImageCacheRequest request;
    QSharedPointer<MvAnimationFrameList> frames;
    MvImageCacheResponse response;
};
