// Pictures whose headers understate what their decoder allocates (a GIF's
// logical screen behind a 1 x 1 frame, an icon's embedded PNG behind a 16 x 16
// entry, a drawing embedding such a GIF) and a plain PNG past the cap, through
// every decoder a received picture reaches: the model's image helpers, the
// image cache's load of a local file, and the two re-encodings of a forwarded
// or re-sent picture. Each is refused without its pixels being allocated.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <atomic>
#include <functional>

#include "MediaFixture.h"
#include "bench/support/ProcessMemory.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/Utils.h"
#include "core/files/MvImageCache.h"
#include "core/files/MvImageCacheRequest.h"
#include "core/files/image/MvImageLoaders.h"
#include "core/files/media/MivuConvertImg.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/HTTPPictureMsg.h"
#include "core/state/Core.h"
#include "support/HostilePictures.h"
#include "support/SanitizerBuild.h"

using namespace mediatest;
using namespace hostilepictures;

namespace {

constexpr qint64 kMiB = 1048576;
// Each file is padded past the chat-photo limit (1 MiB below), so that a send
// re-encodes it; the padding lies past the picture's end.
constexpr int kPaddedTo = int(kMiB + kMiB / 2);
// Peak memory a refused picture may add: decoded, each takes 256 MB or more
// (the icon's 1-bit PNG aside, whose decoded size shows instead). The address
// checker keeps freed blocks aside (256 MB).
constexpr double kPeakMb = mivutest::kSanitizerBuild ? 48 + 256 : 48;

QByteArray padded(QByteArray bytes) { return bytes + QByteArray(qMax(0, kPaddedTo - bytes.size()), '\0'); }

class HostilePictures : public ::testing::Test {
protected:
    void SetUp() override {
        env();
        useTasks(&tasks_);
        env().front->drain();
        env().front->clear();
        Core::instance()->setMaxSizeChatPhoto(1);
        Core::instance()->setMaxSizeResizePhoto(2);
    }
    void TearDown() override { useTasks(nullptr); }
    AreaTasks tasks_;
};

int uploads() {
    int n = 0;
    for (const fakeservice::RecordedRequest& r : env().host->requests())
        n += r.path.find("photo") != std::string::npos;
    return n;
}

TEST_F(HostilePictures, EveryDecoderRefusesWhatItsHeaderUnderstates) {
    const QImage defaultAvatar = Utils::getAvatarImage(env().dataDir + "/no such avatar");
    struct File {
        const char* name;
        QByteArray bytes;
    };
    const File files[] = {
        {"GIF, 16000 x 16000 screen", padded(gif(16000, 16000))},
        {"GIF, 8000 x 8000 screen", padded(gif(8000, 8000))},
        {"icon holding an 8000 x 8000 PNG", padded(icon(png(8000, 8000)))},
        {"drawing embedding the 16000 x 16000 GIF", drawing(gif(16000, 16000), kPaddedTo)},
        {"PNG of 16000 x 16000", padded(png(16000, 16000))},
    };
    // Each path says whether it refused the file at `path`.
    struct Path {
        const char* name;
        std::function<bool(const QString& path, const QByteArray& bytes, qint64 id)> refused;
    };
    const Path paths[] = {
        {"Utils::readImage", [](const QString& p, const QByteArray&, qint64) { return Utils::readImage(p).isNull(); }},
        {"Utils::getAvatarImage",
         [&](const QString& p, const QByteArray&, qint64) { return Utils::getAvatarImage(p) == defaultAvatar; }},
        {"Utils::isValidImageData",
         [](const QString&, const QByteArray& b, qint64) { return !Utils::isValidImageData(b); }},
        {"Utils::getThumbData",
         [](const QString& p, const QByteArray&, qint64) { return Utils::getThumbData(p, -1, false).isEmpty(); }},
        {"Utils::getDataFirstFrameGif",
         [](const QString& p, const QByteArray&, qint64) { return Utils::getDataFirstFrameGif(p).isEmpty(); }},
        {"image cache, local file",
         [](const QString& p, const QByteArray&, qint64) {
             MvImageLoader loader(MvImageCacheRequestFactory::instance()->generateARequest(
                 p, QString(), QString(), SizeBoundImage, MvImageEffect(), MvImageCacheRequest::High, QString()));
             const QSharedPointer<QImage> image = loader.loadImage();
             return !image || image->isNull();
         }},
        {"image cache, animation of a local file",
         [](const QString& p, const QByteArray&, qint64) {
             // Deleted on this thread once it has ended (its own connection).
             auto* loader = new MvGifLoader(MvImageCacheRequestFactory::instance()->generateARequest(
                 p, QString(), QString(), GifImage, MvImageEffect(), MvImageCacheRequest::High, QString()));
             std::atomic<bool> failed{false};
             QObject::connect(loader, &MvGifLoader::loadFailed, [&failed] { failed = true; });
             loader->start();
             loader->wait();
             return failed.load();
         }},
        {"conversion of a received picture",
         [](const QString& p, const QByteArray&, qint64 id) {
             MivuConvertImg(p, id, kFriend, false, MivuConvertImg::kCopyKind).run();
             env().front->drain();
             for (const mivutest::RecordedEvent& e : env().front->eventsWith(ViewEvent::ImageConverted))
                 if (auto* c = e.payloadAs<converted_image_event_st>(); c && c->localId == id)
                     return !c->success;
             return false;
         }},
        {"photo send of a received picture",
         [](const QString& p, const QByteArray&, qint64 id) {
             const int before = uploads();
             HTTPPictureMsg send(p, QString(), kFriend);
             send.setLocalId(id);
             send.Handle();
             return uploads() == before && env().front->statuses(id) == QList<int>{SendStatus::Failed};
         }},
    };
    ASSERT_TRUE(QDir().mkpath(env().dataDir + QStringLiteral("/MivuDownloads")));
    qint64 id = 900;
    for (const File& f : files) {
        ASSERT_GT(f.bytes.size(), kMiB) << f.name;
        const QString path = env().dataDir + QStringLiteral("/MivuDownloads/hostile%1.png").arg(++id);
        ASSERT_TRUE(writeAll(path, f.bytes)) << f.name;
        for (const Path& p : paths) {
            benchsupport::PeakRise peak;
            EXPECT_TRUE(p.refused(path, f.bytes, ++id)) << p.name << ": " << f.name;
            EXPECT_LT(peak.megabytes(), kPeakMb) << p.name << ": " << f.name;
        }
    }
}

} // namespace
