#pragma once
// The engine as it ships, in this process: the fake service's scenario (an
// API host and a chat host over HTTPS on 127.0.0.1, reached through their
// relays), the engine configured through its ini file only, signed in by QR
// code with both long polls running. Tests push the front end's commands
// onto the control queue and read the view queue through `front()`.
//
// Such a test program has no main of its own: it makes its engine (before
// anything reads the configuration) and hands it to `runBesideTheEngine`,
// which runs the application and the engine on the main thread and the tests
// on another once the engine signed in.
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "fakeservice/FakeService.h"
#include "fakeservice/Scenario.h"
#include "support/FakeFrontEnd.h"

namespace mivutest {

class SignedInEngine {
public:
    struct Options {
        std::string signingConstant = "S1gn#ed";
        std::string extraIni; // further ini sections, after the service's and the TLS ones
        // The front end loads the friend list once signed in, as a graphical
        // front end does (its success lets the engine start up); otherwise the
        // list is only marked loaded.
        bool loadFriendList = false;
    };
    explicit SignedInEngine(const Options& options);
    ~SignedInEngine();
    SignedInEngine(const SignedInEngine&) = delete;
    SignedInEngine& operator=(const SignedInEngine&) = delete;

    // Blocks until the engine signed in and its long polls run (false on time-out).
    bool signIn();

    fakeservice::FakeService& api();
    fakeservice::FakeService& chat();
    fakeservice::Scenario& scenario();
    // The options of the chat host (trusted TLS, the shared world, no
    // signature required): further hosts of the same service are made with them.
    const fakeservice::FakeService::Options& hostOptions() const;
    FakeFrontEnd& front();
    // The run's temporary folder (the engine's home is below it).
    QString folder() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Runs the program's tests beside the engine: the application and the engine
// on this thread, the tests on another once the engine signed in, then the
// engine's exit. The tests' result is the exit code.
int runBesideTheEngine(int argc, char** argv, SignedInEngine& engine);

} // namespace mivutest
