#pragma once
// Background loaders of the front end: two dispatcher threads hand load jobs
// (message thumbnails and scaled images, GIF frames, the second language,
// suggested stickers) to the global thread pool. Jobs store their results in
// the model or the keyed image cache and report on the view queue:
//   1050 image job done (local_file_event_st, kind = status 0/1/3)
//   1165 no thumbnail for an existing still image (local_path_event_st)
//   1196 GIF frames stored (gif_frames_event_st, status 5, or 3 for no frame
//        or media over the caps)
//   1213 first-frame GIF thumbnail stored (gif_thumb_event_st)
//   1214 one more frame of a streamed message GIF (gif_frames_event_st)
//   1226 suggested sticker done (sticker_load_event_st)
//   1235 second language loaded (no payload)
// Both dispatchers are stopped and joined when the application object goes.
#include <QList>
#include <QRunnable>
#include <QSize>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/cachemodel_export.h"

struct MIVU_CACHEMODEL_EXPORT local_path_event_st : base_event_st {
    local_path_event_st(qint64 localId, const QString& path, int videoDuration)
        : videoDuration(videoDuration), localId(localId), path(path) {}
    int videoDuration;
    qint64 localId;
    QString path;
};

struct MIVU_CACHEMODEL_EXPORT gif_frames_event_st : base_event_st {
    gif_frames_event_st(qint64 key, int kind, const QString& name, int index, int status, int frameCount,
                        qint64 jobId)
        : kind(kind), status(status), index(index), frameCount(frameCount), jobId(jobId), key(key), name(name) {}
    int kind;
    int status;
    int index;
    int frameCount;
    qint64 jobId;
    qint64 key;
    QString name;
};

struct MIVU_CACHEMODEL_EXPORT gif_thumb_event_st : base_event_st {
    gif_thumb_event_st(const QString& path, int kind) : kind(kind), path(path) {}
    int kind;
    QString path;
};

struct MIVU_CACHEMODEL_EXPORT sticker_load_event_st : base_event_st {
    sticker_load_event_st(const QString& path, bool loaded) : loaded(loaded), path(path) {}
    bool loaded;
    QString path;
};

// Thumbnail of a message's photo or video frame into the model, or (with
// setLoadThumb) the picture fitted to `size` into the keyed image cache.
class MIVU_CACHEMODEL_EXPORT ImageLoadItem : public QRunnable {
public:
    ImageLoadItem(qint64 conversationId, bool isGroup, qint64 localId, const QString& path, int videoDuration,
                  bool rounded);
    ImageLoadItem(const ImageLoadItem& other);
    ImageLoadItem& operator=(const ImageLoadItem& other);
    void setLoadThumb(bool on) { loadThumb = on; }
    void setPath(const QString& p) { path = p; }
    void setSize(const QSize& s) { size = s; }
    void run() override;

    qint64 conversationId;
    bool rounded;
    bool isGroup;
    qint64 localId;
    QString path;
    int videoDuration; // negative for a still image
    bool loadThumb = false;
    QSize size;
};

// Frames of a GIF: kind 0 of a message (by key and job id), 1 a preview slot
// (index), 2 a Giphy result (name).
class MIVU_CACHEMODEL_EXPORT GifLoadItem : public QRunnable {
public:
    GifLoadItem(bool thumbFirst, int kind, int width, int height, int index, qint64 key, qint64 jobId,
                const QString& name, const QString& path);
    void run() override;
    bool sameGif(qint64 key, int kind, const QString& name, int index) const;

    bool thumbFirst;
    int kind;
    int width;
    int height;
    int index;
    qint64 key;
    qint64 jobId;
    QString name;
    QString path;
};

// Texts of the interface language that was not chosen at install time.
class MIVU_CACHEMODEL_EXPORT LanguageItem : public QRunnable {
public:
    void run() override;
};

// Key frame (frame folder) or all frames (animation file) of a suggested sticker.
class MIVU_CACHEMODEL_EXPORT SuggestStickerItem : public QRunnable {
public:
    SuggestStickerItem(const QString& path, int width, int height) : width(width), height(height), path(path) {}
    void run() override;
    // Backslashes become "/" and the extension of the last segment goes.
    static QString normalisePath(QString path);

    int width;
    int height;
    QString path;
};

// What makes an idle dispatcher look again: a job added, a job ended (a slot
// freed), or the stop. A dispatcher with nothing to start sleeps until then.
class MIVU_CACHEMODEL_EXPORT LoaderWakeup {
public:
    void poke();
    // Returns at once when poked since the last wait, else when poked.
    void wait();

private:
    // Standard ones, so that the thread checker sees the hand-over.
    std::mutex lock_;
    std::condition_variable cond_;
    bool poked_ = false;
};

// Dispatches image, suggestion, GIF and language jobs: the language job first,
// then images and suggestions newest first, GIFs oldest first, while fewer
// jobs run than the machine has cores.
class MIVU_CACHEMODEL_EXPORT BackgroundWorker : public QThread {
    Q_OBJECT
public:
    static BackgroundWorker* instance();
    ~BackgroundWorker() override;

    void addLoadImage(ImageLoadItem* item);
    void addLoadImage(qint64 conversationId, bool isGroup, qint64 localId, const QString& path, int videoDuration,
                      bool rounded);
    bool remLoadImage(qint64 localId, bool lock);
    void addLoadGif(qint64 key, int kind, const QString& path, const QString& name, int index, int width, int height,
                    bool thumbFirst);
    bool remLoadGif(qint64 key, int kind, const QString& name, int index, bool lock);
    void addLoadLanguage();
    void addLoadSuggestSticker(const QString& path, int width, int height);
    bool remLoadSuggestSticker(const QString& path, bool lock);

    int getCountThread();
    void modifyCountThread(bool up);

    // Stops both dispatchers and waits for them; jobs already started still
    // run to their end. Called when the application object goes; idempotent.
    static void stopDispatchers();

protected:
    void run() override;

private:
    BackgroundWorker();
    qint64 createId() { return ++jobIdCounter_; }
    QRunnable* takeNext();

    QList<ImageLoadItem*> images_;
    QList<GifLoadItem*> gifs_;
    QList<SuggestStickerItem*> suggestions_;
    LanguageItem* urgent_ = nullptr;
    // Standard locks, which the thread checker sees.
    std::mutex imageLock_, countLock_, gifLock_, suggestionLock_, slotLock_;
    int running_ = 0;
    qint64 jobIdCounter_ = -1;
    std::atomic<bool> stop_{false};
    LoaderWakeup wakeup_;
};

// Dispatches GIF jobs only, oldest first. A message GIF added here gets a
// stop flag in the model (set it to 2 to stop the job between frames).
class MIVU_CACHEMODEL_EXPORT LoaderMedia : public QThread {
public:
    static LoaderMedia* instance();
    ~LoaderMedia() override;

    // Job id for kind 0 (fresh from 0 up), -1 for the other kinds.
    qint64 addItemLoader(qint64 key, int kind, const QString& path, const QString& name, int index, int width,
                         int height, bool thumbFirst);
    bool remItemLoader(qint64 key, int kind, const QString& name, int index, bool lock);

    int getCountThread();
    void modifyCountThread(bool up);

protected:
    void run() override;

private:
    friend class BackgroundWorker;
    LoaderMedia();
    qint64 createId() { return ++jobIdCounter_; }

    QList<GifLoadItem*> gifs_;
    std::mutex listLock_, countLock_; // standard locks, which the thread checker sees
    int running_ = 0;
    qint64 jobIdCounter_ = -1;
    std::atomic<bool> stop_{false};
    LoaderWakeup wakeup_;
};
