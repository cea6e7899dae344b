#include "MediaFixture.h"

#include <gtest/gtest.h>

#include "cachemodel/MivuSetting.h"
#include "core/Core.h"
#include "core/MivuMisc.h"
#include "core/ServiceMap.h"
#include "fakeservice/World.h"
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
        Core* core = Core::instance();
        core->setSession(QString::fromLatin1(testsupport::kSession));
        core->setDbKey(QString::fromLatin1(kDbKey));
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
    return *e;
}

} // namespace mediatest
