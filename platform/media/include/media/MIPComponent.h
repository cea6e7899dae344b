#pragma once
// The component base of the media chains. A chain runs iterations: in each it
// hands messages to a component (push) and takes the component's output
// (pull), then passes a feedback record backwards along its feedback paths.
// A component reports a failure by keeping an error text and returning false;
// the chain then stops with that text.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/MIPMessages.h"

class MIPComponentChain;

class MIPErrorBase {
public:
    virtual ~MIPErrorBase() = default;
    const std::string& getErrorString() const { return error_; }

protected:
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    void setErrorString(std::string text) { error_ = std::move(text); }

private:
    std::string error_;
};

// Passed from the end of a feedback path to its beginning: the playback
// position the playback side reports (stream seconds of the next frame it plays).
class MIPFeedback {
public:
    bool hasPlaybackStreamTime() const { return hasPlayback_; }
    double getPlaybackStreamTime() const { return playback_; }
    void setPlaybackStreamTime(double t) {
        playback_ = t;
        hasPlayback_ = true;
    }

private:
    bool hasPlayback_ = false;
    double playback_ = 0;
};

class MIPComponent : public MIPErrorBase {
public:
    explicit MIPComponent(std::string name) : name_(std::move(name)) {}
    MIPComponent(const MIPComponent&) = delete;
    MIPComponent& operator=(const MIPComponent&) = delete;

    const std::string& getComponentName() const { return name_; }

    // `msg` stays owned by the caller and is valid during the call only.
    virtual bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) = 0;
    // Hands out the current iteration's messages one by one, then nullptr
    // (after which the next pull starts again at the first one). Messages stay
    // owned by the component until its next iteration.
    virtual bool pull(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage** msg) = 0;
    virtual bool processFeedback(const MIPComponentChain& chain, std::int64_t feedbackChainId, MIPFeedback* feedback) {
        (void)chain, (void)feedbackChainId, (void)feedback;
        return true;
    }
    // A chain start component waits in its push of the wait message; this ends
    // that wait (and any later one) so that the chain can stop.
    virtual void interruptWait() {}
    virtual void resumeWait() {}
    // A chain start component: how far past its due time the iteration it
    // has just started began, when it gave up catching up on the time it
    // missed (the process or the machine was held up); 0 otherwise.
    virtual double heldUpSeconds() const { return 0; }

    // Guards state that another thread than the chain's touches.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::string name_;
    std::recursive_mutex mutex_;
};

// The output of one iteration: deleted when the next iteration begins, handed
// out in order by pull.
class MIPOutputQueue {
public:
    // True when `iteration` is a new one (the previous output is then deleted).
    bool beginIteration(std::int64_t iteration) {
        if (iteration == previous_)
            return false;
        previous_ = iteration;
        clear();
        return true;
    }
    void reset() {
        previous_ = -1;
        clear();
    }
    void clear() {
        messages_.clear();
        position_ = 0;
    }
    void add(std::unique_ptr<MIPMessage> m) {
        messages_.push_back(std::move(m));
        position_ = 0;
    }
    MIPMessage* next() {
        if (position_ >= messages_.size()) {
            position_ = 0;
            return nullptr;
        }
        return messages_[position_++].get();
    }
    std::size_t size() const { return messages_.size(); }

private:
    std::int64_t previous_ = -1;
    std::vector<std::unique_ptr<MIPMessage>> messages_;
    std::size_t position_ = 0;
};

// A component whose output is a queue of the current iteration's messages,
// handed out by pull. Ready: initialised or opened; otherwise push and pull
// fail with the component's not-ready text.
class MIPQueueComponent : public MIPComponent {
public:
    MIPQueueComponent(std::string name, std::string notReadyText = "Not initialized")
        : MIPComponent(std::move(name)), notReady_(std::move(notReadyText)) {}
    bool pull(const MIPComponentChain&, std::int64_t iteration, MIPMessage** msg) override {
        if (!isReady())
            return fail(notReady_);
        output_.beginIteration(iteration);
        *msg = output_.next();
        return true;
    }

protected:
    virtual bool isReady() const = 0;
    // The start of every push: the not-ready failure, or a new iteration
    // (which deletes the previous one's output).
    bool startPush(std::int64_t iteration) {
        if (!isReady())
            return fail(notReady_);
        output_.beginIteration(iteration);
        return true;
    }
    MIPOutputQueue& output() { return output_; }

private:
    std::string notReady_;
    MIPOutputQueue output_;
};
