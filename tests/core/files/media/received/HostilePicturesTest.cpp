// Pictures whose headers understate what their decoder allocates or reads
// (a GIF's logical screen behind a 1 x 1 frame, a screen with a side of 0 that
// the decoder takes from its frames, frames past their screen, an icon's
// embedded PNG behind a 16 x 16 entry, a drawing embedding such a GIF, a 1 x 1
// PNG carrying megabytes of compressed text, a JPEG whose scans make its
// decoder pass over its blocks more often than its bound, Huffman- or
// arithmetic-coded, a GIF whose frames decode past the animation's budget), a
// plain PNG past the cap, a PNG of 16 bits a sample within the cap in pixels
// but not in bytes, and PGM/PBM headers two readers read differently,
// through every decoder a received picture reaches: the model's image helpers,
// its GIF and suggested-sticker jobs, the image cache's loads of a local file
// and of a link's bytes (still, sticker and GIF), the header reads of a send,
// and the two re-encodings of a forwarded or re-sent picture. Each is refused
// without its pixels being allocated (or, for a header read, its size read
// only where that reads a bounded amount); the PGM/PBM are decoded at the
// size the check read, by the reader that read it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "MediaFixture.h"
#include "bench/support/ProcessMemory.h"
#include "MivuUtils/ImageUtils.h"
#include "cachemodel/BackgroundWorker.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/PictureCaps.h"
#include "cachemodel/StringHelper.h"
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
#include "support/Wait.h"

using namespace mediatest;
using namespace hostilepictures;

// A request carrying a link's downloaded bytes, as the cache hands it to its loaders.
struct ImageCacheTestAccess {
    static MvImageCacheRequest withBytes(MvImageCacheRequest r, const QByteArray& bytes) {
        r.setByteData(bytes);
        r.setIsDownloaded(true);
        return r;
    }
};

namespace {

constexpr qint64 kMiB = 1048576;
// Each file is padded past the chat-photo limit (1 MiB below), so that a send
// re-encodes it; the padding lies past the picture's end.
constexpr int kPaddedTo = int(kMiB + kMiB / 2);
// Peak memory a refused picture may add: decoded, each takes 256 MB or more
// (the icon's 1-bit PNG aside, whose decoded size shows instead). The address
// checker keeps freed blocks aside (256 MB).
constexpr double kPeakMb = mivutest::kSanitizerBuild ? 48 + 256 : 48;

// An ordinary colour photo's shape: a gradient, chroma halved both ways, ten scans.
JpegShape colourJpeg(bool arithmetic) {
    JpegShape shape;
    shape.side = 1024;
    shape.colour = true;
    shape.uniform = false;
    shape.arithmetic = arithmetic;
    return shape;
}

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

// The model's job for a GIF of a message: true when it reported a failure.
bool gifJobFailed(const QString& path, qint64 key) {
    const qint64 job = LoaderMedia::instance()->addItemLoader(key, 0, path, QString(), 0, -1, -1, false);
    if (job < 0)
        return false;
    int status = -1;
    mivutest::waitUntil(
        [&] {
            env().front->drain();
            for (const mivutest::RecordedEvent& e : env().front->eventsWith(ViewEvent::GifFrames))
                if (auto* f = e.payloadAs<gif_frames_event_st>(); f && f->key == key)
                    status = f->status;
            return status >= 0 && !MivuModel::instance()->getGifLoading(0, key, QString(), 0);
        },
        60000, mivutest::JustPause{}, 5);
    MivuModel::instance()->takePixmapsGifMsg(job);
    MivuModel::instance()->takeDelaysGifMsg(job);
    return status == 3;
}

// The model's suggested-sticker job: true when it loaded nothing.
bool suggestedStickerRefused(const QString& path) {
    env().front->drain();
    env().front->clear();
    BackgroundWorker::instance()->addLoadSuggestSticker(path, -1, -1);
    bool loaded = true;
    const bool done = mivutest::waitUntil(
        [&] {
            env().front->drain();
            for (const mivutest::RecordedEvent& e : env().front->eventsWith(ViewEvent::StickerLoaded))
                if (auto* p = e.payloadAs<sticker_load_event_st>()) {
                    loaded = p->loaded;
                    return true;
                }
            return false;
        },
        60000, mivutest::JustPause{}, 5);
    MivuModel::instance()->takeSuggestStickerItem(path.left(path.lastIndexOf(QLatin1Char('.'))));
    return done && !loaded;
}

MvImageCacheRequest cacheRequest(const QString& path, ImageType type) {
    return MvImageCacheRequestFactory::instance()->generateARequest(path, QString(), QString(), type, MvImageEffect(),
                                                                    MvImageCacheRequest::High, QString());
}

// Runs one loader thread of the image cache to its end; true when it failed.
template <typename Loader, typename Signal> bool loaderFailed(Loader* loader, Signal failure) {
    // Deleted on this thread once it has ended (its own connection).
    std::atomic<bool> failed{false};
    QObject::connect(loader, failure, [&failed] { failed = true; });
    loader->start();
    loader->wait();
    return failed.load();
}

TEST_F(HostilePictures, EveryDecoderRefusesWhatItsHeaderUnderstates) {
    const QImage defaultAvatar = Utils::getAvatarImage(env().dataDir + "/no such avatar");
    // What a file costs its decoders: pixels past the cap (refused on every
    // path that decodes), frames past the animation's budget (refused where
    // frames are decoded; a still decode of its first frame is within the
    // cap), or a header whose reading is itself past its bound (refused on
    // every path, also where only the size is read); and controls beside
    // them, just within those bounds, which every path decodes that reads
    // their format (OpenCV reads no GIF; the first frame of a GIF is read as
    // a GIF or a PNG only). A JPEG's passes over its blocks are counted by
    // its decoder as it decodes: refused wherever it is decoded, its size
    // read where only that is asked.
    // A PGM or PBM control is read by every still path but the thumbnail's
    // (JPEG and PNG only).
    enum Cost { Pixels, Frames, Header, Passes, Control, GifControl, StillControl, PnmControl };
    struct File {
        std::string name;
        QByteArray bytes;
        Cost cost;
        // What the decoder may hold beside the picture while it counts (a
        // progressive picture's coefficients: 2 bytes a pixel).
        double decoderMb = 0;
    };
    std::vector<File> files = {
        {"GIF, 16000 x 16000 screen", padded(gif(16000, 16000)), Pixels},
        {"GIF, 8000 x 8000 screen", padded(gif(8000, 8000)), Pixels},
        {"GIF, 0 x 16000 screen, a 16000 x 1 frame", padded(gif(0, 16000, 16000, 1)), Pixels},
        {"GIF, 16000 x 0 screen, a 1 x 16000 frame", padded(gif(16000, 0, 1, 16000)), Pixels},
        {"GIF, 0 x 8000 screen, an 8000 x 1 frame", padded(gif(0, 8000, 8000, 1)), Pixels},
        {"GIF, 0 x 16000 screen, a 1 x 1 frame at x 15999", padded(gif(0, 16000, 1, 1, 1, 15999)), Pixels},
        {"GIF, 1 x 1 screen, a 16000 x 16000 frame", padded(gif(1, 1, 16000, 16000)), Pixels},
        {"GIF, 0 x 4096 screen, 1000 frames of 4096 x 1", padded(gif(0, 4096, 4096, 1, 1000)), Frames},
        {"icon holding an 8000 x 8000 PNG", padded(icon(png(8000, 8000))), Pixels},
        {"drawing embedding the 16000 x 16000 GIF", drawing(gif(16000, 16000), kPaddedTo), Header},
        {"PNG of 16000 x 16000", padded(png(16000, 16000)), Pixels},
        {"1 x 1 PNG, 100 zTXt of 256 KiB before its pixels", padded(pngWithText("zTXt", 100, 256 * 1024, false)),
         Header},
        {"1 x 1 PNG, 100 iTXt of 256 KiB after its pixels", padded(pngWithText("iTXt", 100, 256 * 1024, true)),
         Header},
        {"1 x 1 JPEG, 32 comments of 64 KiB", padded(jpegWithComments(32)), Header},
        {"32 x 32 progressive JPEG, a scan repeated to 101 scans", padded(jpegWithScans(101)), Passes},
        {"6000 x 6000 arithmetic-coded progressive JPEG of one grey, its AC scan repeated to 100 scans",
         padded(arithmeticScansJpeg()), Passes, 72},
        {"2000 x 2000 arithmetic-coded progressive JPEG, DC and 12 AC scans", padded(arithmeticScansJpeg(2000, 13)),
         Passes},
        {"6324 x 6324 PNG, RGBA of 16 bits a sample", padded(deepPng(6324, 6324)), Pixels},
        {"GIF, 500 x 500 screen, 999 frames", padded(gif(500, 500, 1, 1, 999)), Frames},
        {"PGM, a comment ended by CR hiding 20000 x 20000", padded(pnmWithCrComment("P5", 20000, 20000)),
         PnmControl},
        {"PBM, a comment ended by CR hiding 56000 x 1000", padded(pnmWithCrComment("P4", 56000, 1000)), PnmControl},
        {"icon holding the 1 x 1 PNG with 100 zTXt", padded(icon(pngWithText("zTXt", 100, 256 * 1024, false))), Header},
        {"control: GIF, 0 x 0 screen, 3 frames of 40 x 30", padded(gif(0, 0, 40, 30, 3)), GifControl},
        {"control: 1 x 1 PNG, 3 zTXt of 256 KiB", padded(pngWithText("zTXt", 3, 256 * 1024, false)), Control},
        {"control: 1 x 1 JPEG, 8 comments of 64 KiB", padded(jpegWithComments(8)), StillControl},
        {"control: 2000 x 2000 arithmetic-coded progressive JPEG, DC and 11 AC scans",
         padded(arithmeticScansJpeg(2000, 12)), StillControl},
        {"control: 300 x 200 PNG, RGBA of 16 bits a sample", padded(deepPng(300, 200, true)), Control},
        {"control: 1024 x 1024 colour arithmetic-coded JPEG, the library's own progression",
         padded(libraryJpeg(colourJpeg(true))), StillControl},
        {"control: 1024 x 1024 colour Huffman-coded JPEG, the library's own progression",
         padded(libraryJpeg(colourJpeg(false))), StillControl},
        // A graphic control or application extension whose first block has
        // a size of 0: the decoder reads the byte after it as a block size
        // and reads on to the frames past their bound.
        {"GIF, a graphic control extension with a first block of 0, then frames past the bound",
         padded(gifAfterExtension(10001, QByteArray("\x21\xf9\x00\x03xyz\x00", 8))), Header},
        {"GIF, an application extension with a first block of 0, then frames past the bound",
         padded(gifAfterExtension(10001, QByteArray("\x21\xff\x00\x03xyz\x00", 8))), Header},
        {"GIF, 1 x 1 screen, a 1 x 1 frame, a graphic control extension with a first block of 0, an 8000 x 8000 "
         "frame",
         padded(gif(1, 1, 1, 1, 1).chopped(1) + QByteArray("\x21\xf9\x00\x03xyz\x00", 8) +
                gif(1, 1, 8000, 8000).mid(13 + 6)),
         Pixels},
    };
    // Segments whose length field is below 2, which the decoder reads past
    // (an application segment or a comment), just after the start and just
    // before the scans repeated past their bound.
    for (const char* segment : {"\xff\xe3\x00\x00", "\xff\xfe\x00\x01", "\xff\xe0\x00\x01", "\xff\xee\x00\x00"}) {
        const QByteArray bytes(segment, 4);
        const std::string shape = "JPEG, " + bytes.toHex(' ').toUpper().toStdString();
        files.push_back({shape + " after its start, 101 scans", padded(afterJpegStart(jpegWithScans(101), bytes)), Passes});
        files.push_back({shape + " before its repeated scans, 101 scans", padded(jpegWithScans(101, bytes)), Passes});
    }
    // Each path says whether it refused the file at `path` (`bytes` are its
    // content): a still decode (Qt's, the thumbnail's, of a GIF's first frame,
    // or the one a photo send or conversion makes), an animation's, or a
    // header read alone.
    enum Kind { Still, Thumbnail, FirstFrame, OpenCv, Animation, HeaderOnly };
    struct Path {
        const char* name;
        Kind kind;
        std::function<bool(const QString& path, const QByteArray& bytes, qint64 id)> refused;
    };
    const Path paths[] = {
        {"Utils::readImage", Still,
         [](const QString& p, const QByteArray&, qint64) { return Utils::readImage(p).isNull(); }},
        {"Utils::getAvatarImage", Still,
         [&](const QString& p, const QByteArray&, qint64) { return Utils::getAvatarImage(p) == defaultAvatar; }},
        {"Utils::isValidImageData", Still,
         [](const QString&, const QByteArray& b, qint64) { return !Utils::isValidImageData(b); }},
        {"Utils::getThumbData", Thumbnail,
         [](const QString& p, const QByteArray&, qint64) { return Utils::getThumbData(p, -1, false).isEmpty(); }},
        {"Utils::getDataFirstFrameGif", FirstFrame,
         [](const QString& p, const QByteArray&, qint64) { return Utils::getDataFirstFrameGif(p).isEmpty(); }},
        {"the model's GIF job", Animation,
         [](const QString& p, const QByteArray&, qint64 id) { return gifJobFailed(p, id); }},
        {"the model's suggested sticker", Animation,
         [](const QString& p, const QByteArray&, qint64) { return suggestedStickerRefused(p); }},
        {"image cache, local file", Still,
         [](const QString& p, const QByteArray&, qint64) {
             MvImageLoader loader(cacheRequest(p, SizeBoundImage));
             const QSharedPointer<QImage> image = loader.loadImage();
             return !image || image->isNull();
         }},
        {"image cache, a link's bytes", Still,
         [](const QString&, const QByteArray& b, qint64 id) {
             MvImageLoader loader(ImageCacheTestAccess::withBytes(
                 cacheRequest(QStringLiteral("/nowhere/%1.png").arg(id), SizeBoundImage), b));
             const QSharedPointer<QImage> image = loader.loadImage();
             return !image || image->isNull();
         }},
        {"image cache, animation of a local file", Animation,
         [](const QString& p, const QByteArray&, qint64) {
             return loaderFailed(new MvGifLoader(cacheRequest(p, GifImage)), &MvGifLoader::loadFailed);
         }},
        {"image cache, animation of a link's bytes", Animation,
         [](const QString&, const QByteArray& b, qint64 id) {
             return loaderFailed(new MvGifLoader(ImageCacheTestAccess::withBytes(
                                     cacheRequest(QStringLiteral("/nowhere/%1.gif").arg(id), GifImage), b)),
                                 &MvGifLoader::loadFailed);
         }},
        {"image cache, sticker of a local file", Animation,
         [](const QString& p, const QByteArray&, qint64) {
             return loaderFailed(new MvStickerLoader(cacheRequest(p, StickerImage)), &MvStickerLoader::stickerLoadFailed);
         }},
        {"the size a send reads", HeaderOnly,
         [](const QString& p, const QByteArray&, qint64) {
             return Mivu::Utility::ImageUtils::getImageSize(p) == QSize(0, 0);
         }},
        {"conversion of a received picture", OpenCv,
         [](const QString& p, const QByteArray&, qint64 id) {
             MivuConvertImg(p, id, kFriend, false, MivuConvertImg::kCopyKind).run();
             env().front->drain();
             for (const mivutest::RecordedEvent& e : env().front->eventsWith(ViewEvent::ImageConverted))
                 if (auto* c = e.payloadAs<converted_image_event_st>(); c && c->localId == id) {
                     if (c->success)
                         QFile::remove(c->path);
                     return !c->success;
                 }
             return false;
         }},
        {"photo send of a received picture", OpenCv,
         [](const QString& p, const QByteArray&, qint64 id) {
             // Refused before the upload, saying it cannot be read or is over
             // the size limit (an upload that fails says nothing).
             const int before = uploads();
             env().front->drain();
             env().front->clear();
             HTTPPictureMsg send(p, QString(), kFriend);
             send.setLocalId(id);
             send.Handle();
             env().front->drain();
             bool unreadable = false;
             for (const mivutest::RecordedEvent& e : env().front->eventsWith(ViewEvent::Notice))
                 if (auto* t = e.payloadAs<text_event_st>();
                     t && (t->text == StringHelper::noticeText(860) ||
                           t->text == StringHelper::noticeText(859).arg(Core::instance()->getMaxSizeResizePhoto())))
                     unreadable = true;
             return uploads() == before && unreadable && env().front->statuses(id) == QList<int>{SendStatus::Failed};
         }},
    };
    ASSERT_TRUE(QDir().mkpath(env().dataDir + QStringLiteral("/MivuDownloads")));
    qint64 id = 900;
    for (const File& f : files) {
        ASSERT_GT(f.bytes.size(), kMiB) << f.name;
        const QString path = env().dataDir + QStringLiteral("/MivuDownloads/hostile%1.png").arg(++id);
        ASSERT_TRUE(writeAll(path, f.bytes)) << f.name;
        for (const Path& p : paths) {
            // A still decode of an animation within the still cap, or a size
            // read from a header that holds nothing past its bound, is allowed.
            const bool control =
                f.cost == Control || f.cost == GifControl || f.cost == StillControl || f.cost == PnmControl;
            if ((f.cost == Frames && p.kind != Animation) ||
                (p.kind == HeaderOnly && (f.cost == Pixels || f.cost == Frames || f.cost == Passes)) ||
                (f.cost == GifControl && p.kind == OpenCv) ||
                ((f.cost == StillControl || f.cost == Passes || f.cost == PnmControl) && p.kind == FirstFrame) ||
                (f.cost == PnmControl && p.kind == Thumbnail))
                continue;
            benchsupport::PeakRise peak;
            EXPECT_EQ(p.refused(path, f.bytes, ++id), !control) << p.name << ": " << f.name;
            EXPECT_LT(peak.megabytes(), kPeakMb + f.decoderMb) << p.name << ": " << f.name;
        }
    }
    // A refused conversion keeps no copy.
    EXPECT_EQ(QDir(env().dataDir + QStringLiteral("/MivuDownloads/tmp")).entryList({QStringLiteral("convert_hostile*")}),
              QStringList());
}

// A JPEG decode for a send or a conversion ends at the step where its
// caller's stop (the exit's) is first seen, whether in its first scan or a
// later one, and decodes whole when it never is: judged by the steps the
// decoder took and what it counted, never by time.
TEST_F(HostilePictures, AJpegDecodeEndsAtTheStepItsCallerStopsIt) {
    const QByteArray jpeg = arithmeticScansJpeg(2000, PictureCaps::kMaxJpegPasses); // within the bound
    struct Case {
        const char* name;
        int stopAt; // the decoder's step at which the stop is seen; 0 never
        bool own;
    };
    const Case cases[] = {
        {"never stopped", 0, false},
        {"stopped at its first step", 1, false},
        {"stopped in its second scan", 400, false},
        {"the user's own, stopped in its second scan", 400, true},
    };
    for (const Case& c : cases) {
        int steps = 0;
        bool otherDecoder = true;
        const QImage image = PictureCaps::decodeRaster(
            jpeg, c.own, [&] { return ++steps == c.stopAt; }, &otherDecoder);
        const PictureCaps::JpegCount count = PictureCaps::lastJpegCount();
        EXPECT_FALSE(otherDecoder) << c.name;
        EXPECT_FALSE(count.refused) << c.name;
        if (c.stopAt == 0) {
            EXPECT_EQ(image.size(), QSize(2000, 2000)) << c.name;
            EXPECT_FALSE(count.stopped) << c.name;
            EXPECT_EQ(count.scans, PictureCaps::kMaxJpegPasses) << c.name;
            continue;
        }
        EXPECT_TRUE(image.isNull()) << c.name;
        EXPECT_TRUE(count.stopped) << c.name;
        EXPECT_EQ(steps, c.stopAt) << c.name;
        EXPECT_LT(count.passes, 2) << c.name;
    }
}

// Ordinary JPEGs (grey, colour and CMYK, Huffman- and arithmetic-coded,
// whole and at half their size) decode to the very image Qt's own JPEG
// reader makes of them.
TEST_F(HostilePictures, OrdinaryJpegsDecodeAsQtsReaderDecodesThem) {
    struct Case {
        const char* name;
        JpegShape shape;
        QSize scaled;
    };
    std::vector<Case> cases;
    for (bool arithmetic : {false, true})
        for (int kind = 0; kind < 3; ++kind)
            for (const QSize& scaled : {QSize(), QSize(128, 128)}) {
                JpegShape shape;
                shape.side = 256;
                shape.uniform = false;
                shape.dcThenAc = false;
                shape.arithmetic = arithmetic;
                shape.colour = kind == 1;
                shape.cmyk = kind == 2;
                cases.push_back({kind == 0 ? "grey" : kind == 1 ? "colour" : "CMYK", shape, scaled});
            }
    for (const Case& c : cases) {
        const QByteArray bytes = libraryJpeg(c.shape);
        const std::string name = std::string(c.name) + (c.shape.arithmetic ? ", arithmetic" : ", Huffman") +
                                 (c.scaled.isValid() ? ", at half" : "");
        QBuffer ours(const_cast<QByteArray*>(&bytes));
        QBuffer qts(const_cast<QByteArray*>(&bytes));
        ASSERT_TRUE(ours.open(QIODevice::ReadOnly) && qts.open(QIODevice::ReadOnly)) << name;
        QImageReader oursReader(&ours);
        QImageReader qtsReader(&qts, "jpeg");
        oursReader.setScaledSize(c.scaled);
        qtsReader.setScaledSize(c.scaled);
        const QImage expected = qtsReader.read();
        ASSERT_FALSE(expected.isNull()) << name;
        const QImage decoded = PictureCaps::readStill(oursReader);
        EXPECT_EQ(decoded.format(), expected.format()) << name;
        EXPECT_TRUE(decoded == expected) << name;
        EXPECT_LE(PictureCaps::lastJpegCount().passes, 6.5) << name;
    }
}

} // namespace
