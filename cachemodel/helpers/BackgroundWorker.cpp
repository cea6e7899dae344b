// The two dispatcher threads of the background loaders.
#include "cachemodel/BackgroundWorker.h"
#include "cachemodel/MivuModel.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <cstdlib>

namespace {

BackgroundWorker* g_worker = nullptr;
LoaderMedia* g_media = nullptr;
std::mutex g_instanceLock; // guards the two pointers above and the one-time hooks

int dispatchLimit() { return qMax(1, QThread::idealThreadCount()); }

// Stops the dispatchers and lets the jobs already started end while the
// application (fonts, the view queue's consumer) still exists.
void stopAtQuit() {
    BackgroundWorker::stopDispatchers();
    if (QThreadPool* pool = QThreadPool::globalInstance())
        pool->waitForDone();
}

// At process exit the pool may be gone already: only the dispatchers stop.
void stopAtExit() { BackgroundWorker::stopDispatchers(); }

// At quit (the event loop has ended), else when the application object goes,
// else at process exit.
void registerStopHooks() {
    static bool hooked = false;
    static bool quitHooked = false;
    if (!quitHooked && QCoreApplication::instance()) {
        quitHooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, stopAtQuit);
    }
    if (hooked)
        return;
    hooked = true;
    qAddPostRoutine(stopAtQuit);
    std::atexit(stopAtExit);
}

template <typename T>
T* takeFront(QList<T*>& list, std::mutex& lock) {
    std::lock_guard<std::mutex> guard(lock);
    return list.isEmpty() ? nullptr : list.takeFirst();
}

template <typename T>
int removeGifs(QList<T*>& list, qint64 key, int kind, const QString& name, int index, bool all) {
    int removed = 0;
    for (int i = 0; i < list.size();) {
        if (list.at(i)->sameGif(key, kind, name, index)) {
            delete list.takeAt(i);
            ++removed;
            if (!all)
                break;
        } else {
            ++i;
        }
    }
    return removed;
}

// Creates a dispatcher once and starts its thread. Not at idle priority: on
// Linux that is SCHED_IDLE, which starves the dispatcher whenever the machine
// is busy and is inherited by every pool thread it creates, so every job of
// the global pool would wait for an idle machine. The dispatcher sleeps
// until there is something to do, so normal priority costs nothing.
template <typename D, typename Make>
D* startOnce(D*& slot, Make make) {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!slot) {
        registerStopHooks();
        slot = make();
        slot->start();
    }
    return slot;
}

// The dispatch loop: while fewer jobs run than allowed, hand the next job to
// the pool; when at the limit or idle, sleep until a job is added or ends.
template <typename CountFn, typename TakeFn>
void dispatch(const std::atomic<bool>& stop, LoaderWakeup& wakeup, int allowed, CountFn running, TakeFn next) {
    while (!stop) {
        QRunnable* job = running() < allowed ? next() : nullptr;
        if (job)
            QThreadPool::globalInstance()->start(job, 0);
        else
            wakeup.wait();
    }
}

int readCount(std::mutex& lock, const int& count) {
    std::lock_guard<std::mutex> guard(lock);
    return count;
}

// A count going down frees a slot: the dispatcher looks again.
void changeCount(std::mutex& lock, int& count, bool up, LoaderWakeup& wakeup) {
    {
        std::lock_guard<std::mutex> guard(lock);
        count += up ? 1 : -1;
    }
    if (!up)
        wakeup.poke();
}

} // namespace

void LoaderWakeup::poke() {
    std::lock_guard<std::mutex> guard(lock_);
    poked_ = true;
    cond_.notify_all();
}

void LoaderWakeup::wait() {
    std::unique_lock<std::mutex> guard(lock_);
    cond_.wait(guard, [this] { return poked_; });
    poked_ = false;
}

// ---- BackgroundWorker

BackgroundWorker* BackgroundWorker::instance() { return startOnce(g_worker, [] { return new BackgroundWorker(); }); }

BackgroundWorker::BackgroundWorker() = default;

BackgroundWorker::~BackgroundWorker() {
    stop_ = true;
    wakeup_.poke();
    wait();
    qDeleteAll(images_);
    qDeleteAll(gifs_);
    qDeleteAll(suggestions_);
    delete urgent_;
}

void BackgroundWorker::stopDispatchers() {
    BackgroundWorker* worker;
    LoaderMedia* media;
    {
        std::lock_guard<std::mutex> guard(g_instanceLock);
        worker = g_worker;
        media = g_media;
    }
    for (QThread* t : {static_cast<QThread*>(worker), static_cast<QThread*>(media)}) {
        if (!t)
            continue;
        if (t == worker) {
            worker->stop_ = true;
            worker->wakeup_.poke();
        } else {
            media->stop_ = true;
            media->wakeup_.poke();
        }
        if (QThread::currentThread() != t)
            t->wait();
    }
}

void BackgroundWorker::addLoadImage(ImageLoadItem* item) {
    if (!item)
        return;
    std::lock_guard<std::mutex> guard(imageLock_);
    remLoadImage(item->localId, false);
    MivuModel::instance()->setThumbReading(item->localId, true);
    images_.prepend(item);
    wakeup_.poke();
}

void BackgroundWorker::addLoadImage(qint64 conversationId, bool isGroup, qint64 localId, const QString& path,
                                    int videoDuration, bool rounded) {
    addLoadImage(new ImageLoadItem(conversationId, isGroup, localId, path, videoDuration, rounded));
}

bool BackgroundWorker::remLoadImage(qint64 localId, bool lock) {
    if (lock)
        imageLock_.lock();
    bool removed = false;
    for (int i = 0; i < images_.size();) {
        if (images_.at(i)->localId == localId) {
            MivuModel::instance()->setThumbReading(localId, false);
            delete images_.takeAt(i);
            removed = true;
        } else {
            ++i;
        }
    }
    if (lock)
        imageLock_.unlock();
    return removed;
}

void BackgroundWorker::addLoadGif(qint64 key, int kind, const QString& path, const QString& name, int index,
                                  int width, int height, bool thumbFirst) {
    std::lock_guard<std::mutex> guard(gifLock_);
    remLoadGif(key, kind, name, index, false);
    MivuModel::instance()->setGifLoading(kind, key, name, index);
    const qint64 jobId = kind == 0 ? createId() : -1;
    gifs_.append(new GifLoadItem(thumbFirst, kind, width, height, index, key, jobId, name, path));
    wakeup_.poke();
}

bool BackgroundWorker::remLoadGif(qint64 key, int kind, const QString& name, int index, bool lock) {
    MivuModel::instance()->removeGifLoading(kind, key, name, index);
    if (lock)
        gifLock_.lock();
    const bool removed = removeGifs(gifs_, key, kind, name, index, true) > 0;
    if (lock)
        gifLock_.unlock();
    return removed;
}

void BackgroundWorker::addLoadLanguage() {
    std::lock_guard<std::mutex> guard(slotLock_);
    delete urgent_;
    urgent_ = new LanguageItem();
    wakeup_.poke();
}

void BackgroundWorker::addLoadSuggestSticker(const QString& path, int width, int height) {
    std::lock_guard<std::mutex> guard(suggestionLock_);
    remLoadSuggestSticker(path, false);
    suggestions_.prepend(new SuggestStickerItem(path, width, height));
    wakeup_.poke();
}

bool BackgroundWorker::remLoadSuggestSticker(const QString& path, bool lock) {
    if (lock)
        suggestionLock_.lock();
    bool removed = false;
    for (int i = 0; i < suggestions_.size(); ++i) {
        if (suggestions_.at(i)->path.compare(path, Qt::CaseInsensitive) == 0) {
            delete suggestions_.takeAt(i);
            removed = true;
            break;
        }
    }
    if (lock)
        suggestionLock_.unlock();
    return removed;
}

int BackgroundWorker::getCountThread() { return readCount(countLock_, running_); }

void BackgroundWorker::modifyCountThread(bool up) { changeCount(countLock_, running_, up, wakeup_); }

QRunnable* BackgroundWorker::takeNext() {
    {
        std::lock_guard<std::mutex> guard(slotLock_);
        if (urgent_) {
            QRunnable* job = urgent_;
            urgent_ = nullptr;
            return job;
        }
    }
    if (QRunnable* job = takeFront(images_, imageLock_))
        return job;
    if (QRunnable* job = takeFront(suggestions_, suggestionLock_))
        return job;
    return takeFront(gifs_, gifLock_);
}

// Starts a job only while fewer than the limit run.
void BackgroundWorker::run() {
    dispatch(stop_, wakeup_, dispatchLimit(), [this] { return getCountThread(); }, [this] { return takeNext(); });
}

// ---- LoaderMedia

LoaderMedia* LoaderMedia::instance() { return startOnce(g_media, [] { return new LoaderMedia(); }); }

LoaderMedia::LoaderMedia() = default;

LoaderMedia::~LoaderMedia() {
    stop_ = true;
    wakeup_.poke();
    wait();
    qDeleteAll(gifs_);
}

qint64 LoaderMedia::addItemLoader(qint64 key, int kind, const QString& path, const QString& name, int index,
                                  int width, int height, bool thumbFirst) {
    std::lock_guard<std::mutex> guard(listLock_);
    remItemLoader(key, kind, name, index, false);
    MivuModel* model = MivuModel::instance();
    model->setGifLoading(kind, key, name, index);
    qint64 jobId = -1;
    if (kind == 0) {
        jobId = createId();
        model->setExitThreadLoadGif(jobId, 1);
    }
    gifs_.append(new GifLoadItem(thumbFirst, kind, width, height, index, key, jobId, name, path));
    wakeup_.poke();
    return jobId;
}

bool LoaderMedia::remItemLoader(qint64 key, int kind, const QString& name, int index, bool lock) {
    MivuModel::instance()->removeGifLoading(kind, key, name, index);
    if (lock)
        listLock_.lock();
    const bool removed = removeGifs(gifs_, key, kind, name, index, false) > 0;
    if (lock)
        listLock_.unlock();
    return removed;
}

int LoaderMedia::getCountThread() { return readCount(countLock_, running_); }

void LoaderMedia::modifyCountThread(bool up) { changeCount(countLock_, running_, up, wakeup_); }

// Starts a job while at most the limit run (one more than BackgroundWorker).
void LoaderMedia::run() {
    dispatch(stop_, wakeup_, dispatchLimit() + 1, [this] { return getCountThread(); },
             [this]() -> QRunnable* { return takeFront(gifs_, listLock_); });
}
