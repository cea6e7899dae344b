/*
 * Runs connected components in rounds, either on the chain's own thread or a fixed number of times
 * on the caller's. prepareOrder turns the connections into a processing order and feedback paths;
 * runOne then lets the start component wait, moves messages along every connection and finally
 * passes feedback back against the flow. The wiring can change only while the chain is not
 * running. The first component that fails ends the run, and its name and error text are kept for
 * the exit hook.
 */
#include "media/MIPComponentChain.h"

#include <algorithm>
#include <set>

MIPComponentChain::MIPComponentChain(std::string name) : name_(std::move(name)) {}

// Destroying a std::thread that is still joinable would terminate the process.
MIPComponentChain::~MIPComponentChain() { stop(); }

bool MIPComponentChain::setChainStart(MIPComponent* start) {
    if (running_)
        return fail("Chain is running");
    if (!start)
        return fail("No chain start");
    start_ = start;
    return true;
}

bool MIPComponentChain::addConnection(MIPComponent* from, MIPComponent* to, bool feedback, std::uint32_t allowedType,
                                      std::uint32_t allowedSubtypes) {
    if (running_)
        return fail("Chain is running");
    if (!from || !to || from == to)
        return fail("Bad connection");
    // Only pointers are stored and nothing here deletes a component, so each must outlive its use
    // by the chain.
    connections_.push_back({from, to, feedback, allowedType, allowedSubtypes});
    return true;
}

bool MIPComponentChain::clearChain() {
    if (running_)
        return fail("Chain is running");
    connections_.clear();
    order_.clear();
    outgoing_.clear();
    feedbackPaths_.clear();
    start_ = nullptr;
    return true;
}

// Components reachable from the start, each after every component that feeds
// it (Kahn's order; ties in the order the connections were added).
bool MIPComponentChain::prepareOrder() {
    if (!start_)
        return fail("No chain start");
    // outgoing_ holds pointers into connections_, which adding a connection can invalidate, so
    // everything derived is rebuilt before each run.
    outgoing_.clear();
    order_.clear();
    feedbackPaths_.clear();
    std::set<MIPComponent*> reachable{start_};
    // Repeats until a pass adds nothing, because connections may have been added in any order.
    for (bool grown = true; grown;) {
        grown = false;
        for (const Connection& c : connections_)
            if (reachable.count(c.from) && reachable.insert(c.to).second)
                grown = true;
    }
    std::map<MIPComponent*, int> incoming;
    // Connections from unreachable components are left out; their count in incoming would never
    // fall to 0 and would block the target.
    for (const Connection& c : connections_) {
        if (!reachable.count(c.from))
            continue;
        outgoing_[c.from].push_back(&c);
        ++incoming[c.to];
    }
    if (incoming[start_] != 0)
        return fail("The chain start has an incoming connection");
    std::vector<MIPComponent*> ready{start_};
    while (!ready.empty()) {
        MIPComponent* c = ready.front();
        ready.erase(ready.begin());
        order_.push_back(c);
        for (const Connection* o : outgoing_[c])
            if (--incoming[o->to] == 0)
                ready.push_back(o->to);
    }
    // Components on a loop never reach an incoming count of 0 and so are missing from order_.
    if (order_.size() != reachable.size())
        return fail("The connections form a loop");

    // Feedback paths: from every component that starts one, along the first
    // feedback connection of each component.
    std::set<MIPComponent*> feedbackTargets;
    for (const Connection& c : connections_)
        if (c.feedback && reachable.count(c.from))
            feedbackTargets.insert(c.to);
    for (MIPComponent* c : order_) {
        if (feedbackTargets.count(c))
            continue;
        std::vector<MIPComponent*> path{c};
        // This walk ends because feedback connections are ordinary connections too, and loops were
        // refused above.
        for (MIPComponent* at = c; at;) {
            MIPComponent* next = nullptr;
            for (const Connection* o : outgoing_[at])
                if (o->feedback) {
                    next = o->to;
                    break;
                }
            if (next)
                path.push_back(next);
            at = next;
        }
        if (path.size() > 1)
            feedbackPaths_.push_back(std::move(path));
    }
    return true;
}

bool MIPComponentChain::failWith(MIPComponent* c) {
    failedComponent_ = c->getComponentName();
    return fail(c->getComponentName() + ": " + c->getErrorString());
}

bool MIPComponentChain::runOne(const std::atomic<bool>* stopFlag) {
    ++iteration_;
    MIPSystemMessage wait(MIPSubtype::SystemWait);
    if (!start_->push(*this, iteration_, &wait))
        return failWith(start_);
    // Read after the wait and before any other component runs, so all of them see the same hold-up
    // in this iteration.
    heldUp_ = start_->heldUpSeconds();
    // stop() interrupts the wait, and the round ends here without moving messages. It returns true
    // because a requested stop is not a failure.
    if (stopFlag && *stopFlag)
        return true;
    for (MIPComponent* c : order_) {
        auto out = outgoing_.find(c);
        if (out == outgoing_.end())
            continue;
        for (const Connection* conn : out->second) {
            // Each connection pulls until it gets null, so a component with two connections has to
            // offer its messages again after that null. Messages the filter rejects are still
            // consumed.
            for (;;) {
                MIPMessage* m = nullptr;
                if (!c->pull(*this, iteration_, &m))
                    return failWith(c);
                if (!m)
                    break;
                if (conn->type != MIPKind::All && m->getMessageType() != conn->type)
                    continue;
                // Subtypes are bit masks; one shared bit is enough to pass.
                if ((m->getMessageSubtype() & conn->subtypes) == 0)
                    continue;
                if (!conn->to->push(*this, iteration_, m))
                    return failWith(conn->to);
            }
        }
    }
    for (std::size_t i = 0; i < feedbackPaths_.size(); ++i) {
        MIPFeedback feedback;
        const auto& path = feedbackPaths_[i];
        // One feedback object travels from the last component to the first, so what a later one
        // writes, such as the mixer's playback time, reaches those before it. The path's number,
        // counted from 1, identifies it.
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            if (!(*it)->processFeedback(*this, std::int64_t(i + 1), &feedback))
                return failWith(*it);
    }
    onIterationDone(iteration_);
    return true;
}

bool MIPComponentChain::runIterations(int count) {
    if (running_)
        return fail("Chain is running");
    if (!prepareOrder())
        return false;
    for (int i = 0; i < count; ++i)
        if (!runOne(nullptr))
            return false;
    return true;
}

bool MIPComponentChain::start() {
    if (running_)
        return fail("Chain is already running");
    // A thread that ended by itself after a failure is still joinable, and assigning over it would
    // terminate the process.
    if (thread_.joinable())
        thread_.join();
    if (!prepareOrder())
        return false;
    stop_ = false;
    failedComponent_.clear();
    start_->resumeWait();
    // Set before the thread exists, since a thread that fails at once sets it to false and must
    // have the last word.
    running_ = true;
    thread_ = std::thread([this] { threadBody(); });
    return true;
}

void MIPComponentChain::threadBody() {
    bool ok = true;
    while (!stop_ && ok)
        ok = runOne(&stop_);
    running_ = false;
    // The hook runs on the chain's own thread, so it must not call start or stop, which would make
    // the thread join itself.
    onThreadExit(!ok, ok ? std::string() : failedComponent_, ok ? std::string() : getErrorString());
}

bool MIPComponentChain::stop() {
    if (!thread_.joinable())
        return false;
    // The flag goes first so that the thread, once woken from its wait, already finds it set. A
    // thread that had ended by itself is joined here too and gives true.
    stop_ = true;
    if (start_)
        start_->interruptWait();
    thread_.join();
    return true;
}

void MIPComponentChain::onThreadExit(bool, const std::string&, const std::string&) {}

void MIPComponentChain::onIterationDone(std::int64_t) {}
