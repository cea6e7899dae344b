/*
 * Plays WAV files by turning each request into a message that runs on the manager's queue, where
 * it opens or releases the entry kept under the file's path. When a file ends, its chain's thread
 * touches no entry; it only queues a sweep, and the queue's thread does the release. Entries are
 * guarded by one mutex, while a second covers the stop flag together with every push, so nothing
 * is queued once stopping has begun.
 */
#include "core/calls/session/MivuSoundManager.h"

#include <QFile>

#include "cachemodel/MivuSetting.h"
#include "cachemodel/Utils.h"
#include "core/calls/CallRecords.h"
#include "core/state/CoreComponents.h"

namespace {

// The timer, the WAV input and the device all get this one interval, so a turn of the chain and
// the block of sound it carries cover the same length.
constexpr double kInterval = 0.020;
constexpr double kBufferTime = 10.0;

// Core starts the manager and stops it at exit.
const bool g_installed = installCoreComponent(
    "MivuSoundManager",
    [] {
        MivuSoundManager::instance()->doStart();
        return true;
    },
    [] { MivuSoundManager::instance()->stop(); });

} // namespace

bool SoundEndTimer::push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) {
    if (!MIPAverageTimer::push(chain, iteration, msg))
        return false;
    // End of file stays true on later turns, so the flag keeps the sweep to one per open.
    if (!told_ && finished_()) {
        told_ = true;
        ended_();
    }
    return true;
}

bool SoundEntry::open(bool loop, const QString& file, int device) {
    path = file;
    input = std::make_unique<MIPWAVInput>();
    output = std::make_unique<MIPWinMMOutput>();
    output->disableFilters();
    chain = std::make_unique<MivuSoundChain>();
    encoder = std::make_unique<MIPSampleEncoder>();
    MIPWAVInput* wav = input.get();
    // The timer's callback holds a bare pointer to the input, so the input must outlive the
    // chain's run; release() stops the chain before it frees either.
    timer = std::make_unique<SoundEndTimer>(kInterval, [wav] { return wav->gotEOF(); },
                                            [] { MivuSoundManager::instance()->sweepSoon(); });

    if (!input->open(QFile::encodeName(file).toStdString(), kInterval, loop, false))
        return false;
    // The configured device is looked up at each open, so a changed setting applies from the next
    // sound on.
    if (device == -1)
        device = Utils::getIDFromNameOutputDevice(MivuSetting::instance()->getAudioOutputDevice());
    if (!output->open(input->getSamplingRate(), input->getNumberOfChannels(), kInterval, kBufferTime, false, device))
        return false;
    if (!encoder->init(MIPSubtype::Raw16LittleEndian))
        return false;
    chain->setChainStart(timer.get());
    chain->addConnection(timer.get(), input.get());
    chain->addConnection(input.get(), encoder.get());
    chain->addConnection(encoder.get(), output.get());
    // Set only once every step has succeeded. After a failed open the entry still counts as
    // stopped, and the next play request for that path may try again.
    stopped = false;
    return true;
}

void SoundEntry::start() {
    if (chain)
        chain->start();
}

void SoundEntry::release() {
    // The chain was given bare pointers to the components, so it stops before they are freed. A
    // repeated release finds only null pointers.
    if (chain)
        chain->stop();
    input.reset();
    output.reset();
    encoder.reset();
    timer.reset();
    chain.reset();
    stopped = true;
}

bool SoundEntry::isFinished() const {
    return !input || input->gotEOF();
}

// A pass over the entries on the manager's queue.
class MivuSoundManager::Sweep : public mivu::mt::Message {
public:
    explicit Sweep(MivuSoundManager* owner) : owner_(owner) {}
    void Handle() override { owner_->sweep(); }

private:
    MivuSoundManager* owner_;
};

// One request on the manager's queue.
class MivuSoundManager::Request : public mivu::mt::Message {
public:
    Request(MivuSoundManager* owner, sound_request_st* request) : owner_(owner), request_(request) {}
    void Handle() override { owner_->handle(*request_); }

private:
    MivuSoundManager* owner_;
    std::unique_ptr<sound_request_st> request_;
};

MivuSoundManager* MivuSoundManager::instance() {
    (void)g_installed;
    return mivu::mt::WorkerQueueAccess::local<MivuSoundManager>();
}

MivuSoundManager::~MivuSoundManager() {
    // At exit without Core's stop: no chain may outlive the manager.
    stop();
}

void MivuSoundManager::addRequest(sound_request_st* request) {
    // Owned from the start, so a request dropped after stop is freed here.
    std::unique_ptr<sound_request_st> owned(request);
    if (!owned)
        return;
    std::lock_guard<std::mutex> hold(stopLock_);
    if (stopped_)
        return;
    PushMessage(new Request(this, owned.release()));
}

void MivuSoundManager::stop() {
    {
        std::lock_guard<std::mutex> hold(stopLock_);
        if (stopped_)
            return;
        // The lock is given up before the waiting below, because a chain's thread may be in
        // sweepSoon() waiting for it while its chain is being stopped.
        stopped_ = true;
    }
    // The queue ends first; otherwise a pending play request could start a sound after
    // releaseAll() had passed.
    Destroy();
    releaseAll();
}

bool MivuSoundManager::isPlaying(const QString& path) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = entries_.find(path);
    // A file that has ended still counts as playing until its entry is released.
    return it != entries_.end() && !it->second->stopped;
}

void MivuSoundManager::handle(const sound_request_st& request) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(request.path);
    if (request.play) {
        if (it != entries_.end() && !it->second->stopped)
            return; // still playing: the request is ignored
        if (it == entries_.end())
            it = entries_.emplace(request.path, std::make_unique<SoundEntry>()).first;
        SoundEntry& entry = *it->second;
        entry.release(); // the components of an earlier open that failed
        if (entry.open(request.loop, request.path, request.output))
            entry.start();
    } else if (it != entries_.end()) {
        it->second->release();
    }
}

void MivuSoundManager::sweepSoon() {
    std::lock_guard<std::mutex> hold(stopLock_);
    if (!stopped_)
        PushMessage(new Sweep(this));
}

// The message names no file, so each entry is checked again: if a file was stopped and restarted
// before the sweep runs, its new input is not at the end and plays on.
void MivuSoundManager::sweep() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& e : entries_)
        if (!e.second->stopped && e.second->isFinished())
            e.second->release();
}

void MivuSoundManager::releaseAll() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& e : entries_)
        e.second->release();
}
