#pragma once
// A chain of components. Each iteration pushes the wait message into the chain
// start (which returns when the iteration is due: a timer, a capture device),
// then walks the components in connection order from the start: everything a
// component hands out is pushed into each connected component whose filter
// accepts the message's type and subtype (subtype filters are bit masks).
// Components are pulled even when nothing was pushed into them, so a source
// such as the mixer gives its frame every iteration. Last comes the feedback
// pass: along every path of connections made with the feedback flag, a fresh
// feedback record goes from the path's last component back to its first.
//
// A component that fails ends the run; the chain keeps "<component>: <text>".
// The thread runs from start() until stop() or a failure; runIterations()
// runs iterations on the caller's thread instead (tests, a driver of its own).
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "media/MIPComponent.h"

class MIPComponentChain : public MIPErrorBase {
public:
    explicit MIPComponentChain(std::string name);
    virtual ~MIPComponentChain();
    MIPComponentChain(const MIPComponentChain&) = delete;
    MIPComponentChain& operator=(const MIPComponentChain&) = delete;

    const std::string& getName() const { return name_; }

    bool setChainStart(MIPComponent* start);
    bool addConnection(MIPComponent* from, MIPComponent* to, bool feedback = false,
                       std::uint32_t allowedType = MIPKind::All, std::uint32_t allowedSubtypes = MIPSubtype::All);
    bool clearChain();

    bool start();
    // Ends the thread (waking the start component) and joins it; true when it ran.
    bool stop();
    bool isRunning() const { return running_; }

    // Runs `count` iterations now, on this thread; false with the error text
    // when a component fails. Not while the thread runs.
    bool runIterations(int count);
    std::int64_t getIteration() const { return iteration_; }
    // The running iteration began this long after its due time, the chain
    // start having given up catching up (a hold-up: the time it missed is
    // not played); 0 for an iteration on time or one catching up.
    double heldUpSeconds() const { return heldUp_; }

protected:
    // Called on the chain's thread when it ends: `error` when a component failed.
    virtual void onThreadExit(bool error, const std::string& component, const std::string& errorText);
    // Called once an iteration has run through the whole chain, on the thread
    // that ran it, before the next iteration's wait.
    virtual void onIterationDone(std::int64_t iteration);

private:
    struct Connection {
        MIPComponent* from;
        MIPComponent* to;
        bool feedback;
        std::uint32_t type;
        std::uint32_t subtypes;
    };
    bool prepareOrder();
    bool runOne(const std::atomic<bool>* stopFlag);
    bool failWith(MIPComponent* c);
    void threadBody();

    std::string name_;
    MIPComponent* start_ = nullptr;
    std::vector<Connection> connections_;
    std::vector<MIPComponent*> order_;
    std::map<MIPComponent*, std::vector<const Connection*>> outgoing_;
    std::vector<std::vector<MIPComponent*>> feedbackPaths_;
    std::int64_t iteration_ = 0;
    double heldUp_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::string failedComponent_;
};
