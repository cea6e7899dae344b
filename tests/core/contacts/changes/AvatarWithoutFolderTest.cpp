// The own picture uploaded before a user folder is known (no user has been
// set up in this process): the upload is made and reported, and no copy is
// written, least of all under "/avatar/" at the file-system root.
#include "ChangesFixture.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "core/protocol/ProtocolCodes.h"
#include "core/contacts/AvatarUpload.h"

namespace {
using namespace changestest;

TEST(AvatarWithoutFolder, UploadWritesNoCopy) {
    mivutest::TempHome home;
    testsupport::services();
    Core::instance()->setSession(QString::fromLatin1(testsupport::kSession));
    Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
    MivuMisc::instance()->setMyId(kMe);
    MvProtocolConfig::instance()->setMaxRetries(1);
    MivuCore::Request::ServiceMapManager::getInstance()->setFileUrl(QString::fromStdString(host().service->baseUrl()));
    ASSERT_TRUE(MivuMisc::instance()->getDataDir().isEmpty());

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("nofolder.png"));
    QImage image(32, 10, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(source, "PNG"));
    const QString stray = QStringLiteral("/avatar/tempnofolder.png");
    ASSERT_FALSE(QFile::exists(stray));

    mivutest::FakeFrontEnd front;
    host().service->clearRequests(); // the host lives as long as the program
    MivuChangeAvatarMe(source).Handle();
    size_t sent = 0;
    for (const fakeservice::RecordedRequest& r : host().service->requests())
        sent += r.path == "/api/profile/upavatar";
    EXPECT_EQ(sent, 1u);
    EXPECT_TRUE(front.waitFor(ViewEvent::OwnAvatarUploaded, 2000));
    EXPECT_FALSE(QFile::exists(stray));
    QFile::remove(stray); // a copy that should not be there is not left behind
}

} // namespace
