#pragma once
// The typed download queue: fetches the media of received messages after the
// message is stored (voice clips, photos and GIFs, videos with their
// thumbnails, link thumbnails, pictures to a given path), newest record
// first, on one thread. Each file's path and link go to the database, the
// cache and the model, the front end hears of it (1050, or 1155 for another
// requester's thumbnail), and every failed download becomes a retry entry on
// MivuRetry, which it starts and stops.
#include <QList>

#include <memory>
#include <mutex>

struct download_item_st;

class MivuStackDownload {
public:
    // The process-wide queue, kept until exit.
    static MivuStackDownload* instance();
    MivuStackDownload();
    ~MivuStackDownload();
    MivuStackDownload(const MivuStackDownload&) = delete;
    MivuStackDownload& operator=(const MivuStackDownload&) = delete;

    // Starts the queue's thread (once) and the retry queue.
    void doStart();
    // Takes the record (any thread); it is handled after every record added
    // after it that is waiting at the same time.
    void addDownload(download_item_st* item);
    // Ends the queue (records still waiting are dropped), then the retry queue.
    void Destroy();

private:
    class Queue;
    void drain();
    void handle(download_item_st& item);
    void voice(const download_item_st& item);
    void photo(const download_item_st& item);
    void video(const download_item_st& item);
    void thumbnail(const download_item_st& item);
    void plain(const download_item_st& item);

    std::mutex lock_;
    QList<download_item_st*> pending_;
    bool stopped_ = false;
    std::unique_ptr<Queue> queue_;
};
