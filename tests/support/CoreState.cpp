// The core's parts of the engine state that tests change, put back by the
// guard of support/EngineState.h in every program that links the core.
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/send/AutoParseMsgControl.h"
#include "core/send/SendSteps.h"
#include "core/state/Core.h"
#include "core/session/Login.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/contacts/ProfileControl.h"
#include "core/stickers/StickerSuggestions.h"
#include "support/EngineState.h"

namespace {

// An engine signed in for a whole suite or program keeps running between its
// tests (its long polls move the cursors and the clock): its values are put
// back only once it no longer runs.
bool engineRuns(Core* core) { return core->httpLongPollThread() || core->httpLongPollingControlThread(); }
bool anEngineRuns() {
    Core* core = Core::existing();
    return core && engineRuns(core);
}

// A part that an engine keeps running leaves alone: `save` is called only
// while none runs, and the restore it returns is skipped if one runs by then.
template <typename Save> mivutest::RestoreState unlessAnEngineRuns(Save save) {
    if (anEngineRuns())
        return {};
    return [restore = save()] {
        if (!anEngineRuns())
            restore();
    };
}

// Every value Core holds, once Core exists (a program that never used it is
// not made to build it).
const bool kCore = mivutest::addEngineStatePart("Core", []() -> mivutest::RestoreState {
    Core* core = Core::existing();
    if (!core) {
        // Built by the test: its values go back to those of a fresh Core.
        return [] {
            if (Core* built = Core::existing(); built && !engineRuns(built))
                built->restoreValues(*Core::initialValues());
        };
    }
    if (engineRuns(core))
        return {};
    return [core, saved = core->saveValues()] {
        if (!engineRuns(core))
            core->restoreValues(*saved);
    };
});

} // namespace

namespace {

// The transport's settings, its exit state and its failure count (a count
// above zero cannot be put back: it starts from zero again).
QString proxyText(const MvProtocolConfig* c) { return c->proxy().isValid() ? c->proxy().forCurl() : QString(); }

const bool kTransport = mivutest::addEngineStatePart("transport", [] {
    MvProtocolConfig* c = MvProtocolConfig::instance();
    struct Values {
        int timeout, retries, clientType, networkState, proxyType;
        bool exiting, qos, customDns, failures;
        QString sessionKey, userAgent, proxy, proxyUser, proxyPassword;
    };
    const Values saved{c->timeout(),        c->maxRetries(),  c->clientType(), c->networkState(),
                       c->proxyType(),      c->exiting(),     c->qosEnabled(), c->customDns(),
                       c->failureCount() > 0, c->sessionKey(), c->userAgent(),  proxyText(c),
                       c->proxyUser(),      c->proxyPassword()};
    return mivutest::RestoreState([c, saved] {
        c->setTimeout(saved.timeout);
        c->setMaxRetries(saved.retries);
        c->setClientType(saved.clientType);
        c->setNetworkState(saved.networkState);
        c->setQosEnabled(saved.qos);
        c->setCustomDns(saved.customDns);
        if (c->exiting() != saved.exiting)
            c->setExiting(saved.exiting);
        if (!saved.failures)
            c->resetFailures();
        if (c->sessionKey() != saved.sessionKey)
            c->setSessionKey(saved.sessionKey);
        if (c->userAgent() != saved.userAgent)
            c->setUserAgent(saved.userAgent);
        if (proxyText(c) != saved.proxy || c->proxyUser() != saved.proxyUser ||
            c->proxyPassword() != saved.proxyPassword || c->proxyType() != saved.proxyType) {
            if (saved.proxy.isEmpty())
                c->clearProxy();
            else
                c->setProxy(saved.proxy, saved.proxyUser, saved.proxyPassword, saved.proxyType);
        }
    });
});

// The stop and cancel marks of transfers by local id: a test's failed upload
// leaves its id stopped, and a later test with the same id would end before
// its first post (those of an engine that keeps running stay).
const bool kTransferMarks = mivutest::addEngineStatePart("transfer marks", [] {
    return unlessAnEngineRuns([] {
        MvProtocolConfig* c = MvProtocolConfig::instance();
        return [c, saved = c->transferMarks()] { c->restoreTransferMarks(saved); };
    });
});

} // namespace

namespace {

// The sign-in state holder: its pending code, texts and profile retries
// (those of a fresh one when the test made it).
const bool kLogin = mivutest::addEngineStatePart("Login", []() -> mivutest::RestoreState {
    Login* login = Login::existing();
    const Login::Values saved = login ? login->saveValues() : Login::Values();
    return [saved] {
        if (Login* made = Login::existing(); made && !anEngineRuns())
            made->restoreValues(saved);
    };
});

} // namespace

namespace {

// The cache's media, sticker, GIF and link tables that a test's lists,
// searches and downloads fill, its identifier tables and the model's facts by
// local id (statuses) that its sends and receipts fill, the model's sticker
// categories that its catalogue and category requests fill,
// and the chat numbers, seen ids and group times of the core's own caches
// (those of an engine that keeps running stay).
const bool kCacheTables = mivutest::addEngineStatePart("cache tables", [] {
    return unlessAnEngineRuns([] {
        MivuCache* cache = MivuCache::instance();
        MivuModel* model = MivuModel::instance();
        return [cache, model, media = cache->saveMediaValues(), ids = cache->saveIdValues(),
                messages = model->saveMessageValues(), stickers = model->saveStickerCategories(),
                caches = MivuMisc::instance()->saveCacheValues()] {
            cache->restoreMediaValues(*media);
            cache->restoreIdValues(*ids);
            model->restoreMessageValues(*messages);
            model->restoreStickerCategories(*stickers);
            // Into the instance there is now: a test may have destroyed the one saved.
            MivuMisc::instance()->restoreCacheValues(*caches);
        };
    });
});

} // namespace

namespace {

// The status each send was last shown at: a later test's send of the same
// local id is shown afresh (those of an engine that keeps running stay).
const bool kShownStatuses = mivutest::addEngineStatePart("shown send statuses", [] {
    return unlessAnEngineRuns([] {
        return [saved = sendsteps::shownStatusValues()] { sendsteps::restoreShownStatusValues(saved); };
    });
});

} // namespace

namespace {

// The links the probes classified and the probes waiting (the send tests
// probe fixed links).
const bool kLinkProbes = mivutest::addEngineStatePart("link probes", [] {
    using Mivu::Controls::AutoParseMsgControl;
    AutoParseMsgControl* probes = AutoParseMsgControl::instance();
    return mivutest::RestoreState([probes, saved = probes->saveValues()] { probes->restoreValues(saved); });
});

} // namespace

namespace {

// The sticker keywords the suggestion answers added to the process-wide list.
const bool kStickerKeywords = mivutest::addEngineStatePart("sticker keywords", []() -> mivutest::RestoreState {
    return [saved = MivuGetStickerSuggestKeywords::knownKeywords()] {
        MivuGetStickerSuggestKeywords::restoreKnownKeywords(saved);
    };
});

} // namespace

namespace {

// The profile directory: the profiles its fetches and friend lists added (those
// of an engine that keeps running stay).
const bool kProfileDirectory = mivutest::addEngineStatePart("profile directory", [] {
    return unlessAnEngineRuns([] {
        auto* directory = Mivu::Controls::ProfileControl::instance();
        return [directory, saved = directory->saveValues()] { directory->restoreValues(*saved); };
    });
});

} // namespace
