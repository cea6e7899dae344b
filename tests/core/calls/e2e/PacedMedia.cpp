#include "PacedMedia.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/calls/MivuDoCall.h"
#include "media/MIPTimer.h"

namespace calle2e {

using namespace std::chrono_literals;

// The stepped time: its present, and the times the clocks' waits wait for.
// Every wait on it is made of short slices that look again: a wake-up the
// system loses (seen here: a waiter left asleep for seconds with its time
// reached) costs a slice, not the call.
struct MediaPacer::State {
    std::mutex lock;
    std::condition_variable moved;   // the present moved on (the clocks' waits)
    std::condition_variable waiting_; // a wait began (the metronome)
    double now = 0;
    std::multiset<double> waiting;
    bool stopping = false;
};

namespace {

constexpr auto kSlice = 10ms;

// One component's clock on the stepped time; a wait ends when the metronome
// reaches its time, or at once once interrupted (its chain stops).
class SteppedClock : public MIPClock {
public:
    explicit SteppedClock(std::shared_ptr<MediaPacer::State> state) : s_(std::move(state)) {}
    double now() override {
        std::lock_guard<std::mutex> g(s_->lock);
        return s_->now;
    }
    bool waitUntil(double t) override {
        std::unique_lock<std::mutex> lk(s_->lock);
        if (interrupted_)
            return false;
        if (t <= s_->now)
            return true;
        const auto at = s_->waiting.insert(t);
        s_->waiting_.notify_all();
        while (!interrupted_ && s_->now < t)
            s_->moved.wait_for(lk, kSlice);
        s_->waiting.erase(at);
        return !interrupted_;
    }
    void interrupt() override {
        {
            std::lock_guard<std::mutex> g(s_->lock);
            interrupted_ = true;
        }
        s_->moved.notify_all();
    }
    void resume() override {
        std::lock_guard<std::mutex> g(s_->lock);
        interrupted_ = false;
    }

private:
    std::shared_ptr<MediaPacer::State> s_;
    bool interrupted_ = false; // under s_->lock
};

int localPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET)
        return -1;
    return ntohs(a.sin_port);
}

// The process's IPv4 sockets by local port.
std::map<std::uint16_t, int> socketsByPort() {
    std::map<std::uint16_t, int> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return out;
    for (int i = 0; i < 4096; ++i) {
        const dirent* e = ::readdir(dir);
        if (!e)
            break;
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir))
            continue;
        int type = 0;
        socklen_t len = sizeof type;
        if (::getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM)
            continue;
        const int port = localPort(int(fd));
        if (port > 0)
            out[std::uint16_t(port)] = int(fd);
    }
    ::closedir(dir);
    return out;
}

} // namespace

MediaPacer::MediaPacer(fakeservice::MediaRelay& relay, const QString& wav)
    : relay_(relay), clock_(std::make_shared<State>()) {
    audio_.useManualClock();
    QString error;
    if (!audio_.setCaptureFile(wav, error))
        std::fprintf(stderr, "paced capture file: %s\n", qPrintable(error));
    thread_ = std::thread([this] { loop(); });
}

MediaPacer::~MediaPacer() {
    setOn(false);
    {
        std::lock_guard<std::mutex> g(clock_->lock);
        clock_->stopping = true;
    }
    clock_->waiting_.notify_all();
    thread_.join();
}

void MediaPacer::setOn(bool on) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (on_ == on)
            return;
        on_ = on;
    }
    if (on) {
        std::shared_ptr<State> state = clock_;
        MivuDoCall::setMediaClocksForTests([state] { return std::make_shared<SteppedClock>(state); });
    } else {
        MivuDoCall::setMediaClocksForTests({});
    }
    relay_.setManualBeat(on);
}

bool MediaPacer::isOn() const {
    std::lock_guard<std::mutex> g(lock_);
    return on_;
}

int MediaPacer::playedSamples() {
    auto record = audio_.record();
    std::lock_guard<std::mutex> g(record->lock);
    return record->samples.size();
}

int MediaPacer::atNextStep(const std::function<void()>& action) {
    struct Ran {
        bool started = false, done = false, cancelled = false;
        int played = -1;
    };
    auto ran = std::make_shared<Ran>();
    std::unique_lock<std::mutex> lk(lock_);
    once_.push_back([this, action, ran] {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (ran->cancelled)
                return;
            ran->started = true;
        }
        action();
        std::lock_guard<std::mutex> g(lock_);
        ran->done = true;
        ran->played = playedAtStep_;
    });
    // Not taken by a step in time: it never runs.
    if (!done_.wait_for(lk, 15s, [&] { return ran->done; }) && !ran->started)
        ran->cancelled = true;
    else
        done_.wait_for(lk, 15s, [&] { return ran->done; });
    return ran->done ? ran->played : -1;
}

double MediaPacer::now() const {
    std::lock_guard<std::mutex> g(clock_->lock);
    return clock_->now;
}

void MediaPacer::everyStep(std::function<void()> action) {
    std::lock_guard<std::mutex> g(lock_);
    every_ = std::move(action);
}

void MediaPacer::loop() {
    for (;;) {
        double due = 0;
        {
            std::unique_lock<std::mutex> lk(clock_->lock);
            for (int i = 0; i < 20 && !clock_->stopping && clock_->waiting.empty(); ++i)
                clock_->waiting_.wait_for(lk, kSlice);
            if (clock_->stopping)
                return;
            if (clock_->waiting.empty())
                continue;
            due = *clock_->waiting.begin();
        }
        step(due);
    }
}

void MediaPacer::step(double due) {
    keepToRealTime(due);
    bool on = false;
    std::deque<std::function<void()>> once;
    std::function<void()> every;
    const int played = playedSamples();
    {
        std::lock_guard<std::mutex> g(lock_);
        on = on_;
        once.swap(once_);
        every = every_;
        playedAtStep_ = played;
    }
    if (on)
        relay_.beat();
    if (every)
        every();
    for (auto& action : once)
        action();
    done_.notify_all();
    waitDelivered();

    // To the time the earliest wait waits for now: the wait `due` was read
    // from may have ended meanwhile (its chain stopped) and a new call's
    // first wait begun, for a time of its own.
    double now = 0;
    {
        std::lock_guard<std::mutex> g(clock_->lock);
        now = clock_->now;
        if (!clock_->waiting.empty())
            due = *clock_->waiting.begin();
        due = std::max(due, now);
    }
    audio_.advance(std::chrono::microseconds(std::llround((due - now) * 1e6)));
    {
        std::lock_guard<std::mutex> g(clock_->lock);
        clock_->now = due;
    }
    clock_->moved.notify_all();
    {
        // The iteration ends when its chain waits for a later time (a chain
        // that stops meanwhile never does: bounded).
        std::unique_lock<std::mutex> lk(clock_->lock);
        for (int i = 0; i < 200 && !clock_->stopping &&
                        (clock_->waiting.empty() || *clock_->waiting.begin() <= clock_->now);
             ++i)
            clock_->waiting_.wait_for(lk, kSlice);
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        ++stepsRun_;
    }
    done_.notify_all();
}

void MediaPacer::keepToRealTime(double due) {
    // The call's own time never runs ahead of the machine's: the parts of
    // the call that keep the machine's time (the RTP session's arrival
    // times, its reports) see at least as much time pass as the call plays.
    // Behind it (a busy machine, or a new call after a pause), it goes on
    // from where it is.
    const auto now = std::chrono::steady_clock::now();
    const auto at = anchorWall_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(due - anchorTime_));
    if (!anchored_ || at <= now) {
        anchored_ = true;
        anchorWall_ = now;
        anchorTime_ = due;
        return;
    }
    std::this_thread::sleep_until(at);
}

void MediaPacer::waitDelivered() {
    std::vector<std::uint16_t> ports;
    for (const auto& p : relay_.parties())
        ports.push_back(ntohs(p.rtp.sin_port));
    bool scanned = false;
    // Until the engine's sockets have taken what the step sent: on a busy
    // machine their reading thread may wait its turn for a long while, and a
    // datagram read after the playout wanted it would count as lost. Bounded
    // for a socket that no thread reads any more.
    const auto until = std::chrono::steady_clock::now() + 2s;
    for (std::uint16_t port : ports) {
        auto it = sockets_.find(port);
        if ((it == sockets_.end() || localPort(it->second) != port) && !scanned) {
            sockets_ = socketsByPort();
            scanned = true;
            it = sockets_.find(port);
        }
        if (it == sockets_.end())
            continue;
        int pending = 0;
        while (::ioctl(it->second, FIONREAD, &pending) == 0 && pending > 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100us);
    }
}

} // namespace calle2e
