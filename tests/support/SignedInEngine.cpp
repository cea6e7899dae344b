/*
 * Starts a scenario of two fake hosts, describes it to the engine through an ini file and
 * environment variables, and signs in as a user with a phone would. The constructor only prepares
 * this surrounding; the engine itself starts in runBesideTheEngine. There the main thread runs the
 * event loop while a second thread calls signIn, runs the tests and then queues the engine's exit.
 * State is kept in Parts, which the accessors hand out by reference, so those references end with
 * the SignedInEngine.
 */
#include "support/SignedInEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "QrSignIn.h"
#include "cachemodel/MivuEvent.h"
#include "core/contacts/HTTPGetListFriend.h"
#include "core/engine/MivuMain.h"
#include "core/protocol/ProtocolCodes.h"
#include "support/SanitizerBuild.h"
#include "support/Wait.h"

namespace mivutest {

// Member order matters: members are destroyed from last to first, so the hosts go before the
// options and the authority that the options point to.
struct SignedInEngine::Parts {
    QTemporaryDir dir;
    fakeservice::TestAuthority authority = fakeservice::TestAuthority::generate("Mivu engine CA");
    fakeservice::FakeService::Options hostOptions;
    std::unique_ptr<fakeservice::FakeService> api, chat;
    std::unique_ptr<fakeservice::Scenario> scenario;
    FakeFrontEnd front;
    bool loadFriendList = false;
};

SignedInEngine::SignedInEngine(const Options& options) : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.loadFriendList = options.loadFriendList;
    const std::string caFile = p.dir.path().toStdString() + "/ca.pem";
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is handed on.
    std::ofstream(caFile) << p.authority.caPem;
    fakeservice::FakeService::Options& o = p.hostOptions;
    o.tls = true;
    o.authority = &p.authority;
    o.signingConstant = options.signingConstant;
    o.world = std::make_shared<fakeservice::World>();
    p.api = std::make_unique<fakeservice::FakeService>(o);
    // Changed between the two hosts: the API host is made before this line, the chat host after
    // it. hostOptions() returns this later state.
    o.signatureRequired = false;
    p.chat = std::make_unique<fakeservice::FakeService>(o);
    fakeservice::Scenario::Options so;
    so.scanDelayMs = 100;
    so.confirmDelayMs = 100;
    p.scenario = std::make_unique<fakeservice::Scenario>(*p.api, *p.chat, so);

    // The engine's configuration and folders, as for any front end.
    const QString home = p.dir.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    const std::string ini = p.dir.path().toStdString() + "/mivu.ini";
    // extraIni follows the [tls] section, so it must open with a section header of its own or its
    // keys land in [tls].
    std::ofstream(ini) << "[service]\napi_base=" << p.scenario->apiBaseUrl() << "\nsign_constant="
                       << o.signingConstant << "\n[tls]\nca_file=" << caFile << "\n"
                       << options.extraIni;
    // These must be set before the engine first reads its configuration, so the object has to be
    // made before MivuMain::instance().
    setenv("MIVU_CONFIG", ini.c_str(), 1);
    setenv("HOME", home.toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The scenario was built on references to both hosts, so it goes first, while they still exist.
SignedInEngine::~SignedInEngine() {
    parts_->scenario.reset();
    parts_->api->stop();
    parts_->chat->stop();
}

bool SignedInEngine::signIn() {
    FakeFrontEnd& f = parts_->front;
    // The steps run in order and the first failure ends them. The two waits add up to at most 50
    // s, or 200 s in a sanitizer build, where waitBound multiplies by 4.
    if (!f.waitFor(ViewEvent::ShowSignInRemembered, waitBound(20000)) ||
        !queueQrSignIn(QString::fromStdString(parts_->scenario->qrCodeUrl())) ||
        !f.waitFor(ViewEvent::SignedIn, waitBound(30000))) {
        std::fprintf(stderr, "the engine did not sign in against the scenario\n");
        return false;
    }
    // The front end's friend list loaded: the long polls start.
    if (parts_->loadFriendList) {
        HTTPGetListFriend friends; // off the application's thread, as a front end runs it
        friends.Handle();
    } else {
        // Runs on the application's thread, so it takes effect only while that thread's event loop
        // is running.
        QMetaObject::invokeMethod(qApp, [] { MivuMain::instance()->SetStateLoadFriend(true); }, Qt::QueuedConnection);
    }
    // The contact's greetings came through the long poll.
    const bool polling = waitUntil(
        [&f] {
            // Counted afresh at each check over the UserUpdated events of the scenario's contact;
            // one greeting is not enough, two are.
            int greetings = 0;
            for (const auto& e : f.eventsWith(ViewEvent::UserUpdated))
                greetings += e.id == fakeservice::Scenario::kContact ? 1 : 0;
            return greetings >= 2;
        },
        30000, [&f] { f.drain(); }, 10);
    if (!polling)
        std::fprintf(stderr, "the long polls did not start\n");
    return polling;
}

fakeservice::FakeService& SignedInEngine::api() { return *parts_->api; }
fakeservice::FakeService& SignedInEngine::chat() { return *parts_->chat; }
fakeservice::Scenario& SignedInEngine::scenario() { return *parts_->scenario; }
const fakeservice::FakeService::Options& SignedInEngine::hostOptions() const { return parts_->hostOptions; }
FakeFrontEnd& SignedInEngine::front() { return parts_->front; }
QString SignedInEngine::folder() const { return parts_->dir.path(); }

int runBesideTheEngine(int argc, char** argv, SignedInEngine& engine) {
    // The application object comes first and on this thread, because the engine made next and the
    // calls queued to qApp rely on it.
    QCoreApplication app(argc, argv);
    MivuMain::instance();
    // Starts as a failure, so a sign-in that fails gives exit code 1 without running a test.
    std::atomic<int> result{1};
    std::thread tests([&result, &engine] {
        if (engine.signIn())
            result = RUN_ALL_TESTS();
        // Queued whether or not the sign-in worked, since otherwise exec would never return. The
        // exit must run on the application's thread, not on this one.
        QMetaObject::invokeMethod(qApp, [] {
            MivuMain::instance()->onExitMivu();
            // The engine ends the application; this is the bound if it does not.
            QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(2); });
        }, Qt::QueuedConnection);
    });
    const int loop = app.exec();
    tests.join();
    // A test failure wins over the loop's code. Passing tests give 2 if the 20 s bound ended the
    // loop, and 0 for any other loop code.
    return result != 0 ? result.load() : (loop == 2 ? 2 : 0);
}

} // namespace mivutest
