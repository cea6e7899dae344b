#include "MediaFixture.h"

#include <gtest/gtest.h>

#include "cachemodel/MivuSetting.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ServiceMap.h"
#include "fakeservice/World.h"
#include "support/EngineState.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"

namespace mediatest {

Env& env() {
    static Env* e = [] {
        auto* made = new Env;
        const mivutest::TempHome& home = mivutest::runHome();
        made->host = testsupport::httpsSessionHost(kMe).release(); // kept until exit
        fakeservice::World& w = made->host->world();
        w.addAccount({kMe, "Me", "84900000042", "", {kFriend}, {}});
        w.addAccount({kFriend, "Friend", "84900000006", "", {kMe}, {}});
        made->base = made->host->baseUrl();
        // The host is one of the service's, as a login answer names it.
        MivuCore::Request::ServiceMapManager::getInstance()->setFileUrl(QString::fromStdString(made->base));
        MivuMisc::instance()->setMyId(kMe);
        made->dataDir = MivuMisc::instance()->getDataDir(kMe);
        EXPECT_TRUE(testsupport::openUserDatabases(home.path(), kMe));
        made->audio = new Mivu::Os::NullAudioBackend;
        Mivu::Os::setAudioBackendForTests(made->audio);
        made->front = new mivutest::FakeFrontEnd;
        // As Core starts them.
        for (const char* row : {"MivuAudioProtector", "MivuStackDownload", "MivuAudioThread"})
            EXPECT_TRUE(startRow(row)) << row;
        return made;
    }();
    // Core's session and database key again after each save of the engine
    // state, which the guard puts back once the test or the suite has ended.
    static int applied = -1;
    if (mivutest::firstUseSinceSave(&applied)) {
        Core::instance()->setSession(QString::fromLatin1(testsupport::kSession));
        Core::instance()->setDbKey(QString::fromLatin1(kDbKey));
    }
    return *e;
}

} // namespace mediatest
