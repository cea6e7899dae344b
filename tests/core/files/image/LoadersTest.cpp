// The three loaders on their own threads: one final signal each, GIF progress
// per frame, sticker frame order and durations, bytes before files, and the
// caps that stop a picture before it is decoded.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "Logger/Logger.h"
#include "cachemodel/Utils.h"
#include "support/GifWriter.h"
#include "support/SanitizerBuild.h"
#include "config/Config.h"
#include "support/Wait.h"
#include "core/files/MvImageCacheUtils.h"
#include "core/files/image/MvImageLoaders.h"

using namespace imgtest;
using mivutest::writeFile;

namespace {
// Every signal a loader emitted, in order.
struct Seen {
    // The loader's thread writes these records through a direct connection while the test's thread
    // may read them, so add, kinds and last each take the lock.
    std::mutex lock;
    std::vector<std::pair<char, MvImageCacheResponse>> emitted;
    void add(char kind, const MvImageCacheResponse& r) {
        std::lock_guard<std::mutex> hold(lock);
        emitted.emplace_back(kind, r);
    }
    // Joins the kind letters in the order of emission, so a test can compare the whole course of a
    // load with one string: "pppppc" is five progress notices and then a completion.
    std::string kinds() {
        std::lock_guard<std::mutex> hold(lock);
        std::string out;
        for (const auto& s : emitted)
            out += s.first;
        return out;
    }
    // Needs at least one recorded signal, since back() on an empty vector is undefined. The
    // response is copied out while the lock is held.
    MvImageCacheResponse last() {
        std::lock_guard<std::mutex> hold(lock);
        return emitted.back().second;
    }
};

// The direct connection runs the lambda on the thread that emits, so a signal sent from the
// loader's thread is recorded before that thread ends, and no event loop has to deliver it. The
// lambda keeps a reference to `seen`, which must therefore outlive the loader or be cut off from
// it, as runToEnd does on a timeout.
template <class L, class Sig> void watch(L* loader, Sig signal, char kind, Seen& seen) {
    QObject::connect(loader, signal, loader, [&seen, kind](MvImageCacheResponse r) { seen.add(kind, r); },
                     Qt::DirectConnection);
}

// How long a loader may run: the sanitizer builds decode several times slower.
constexpr unsigned long kLoaderWaitMs = mivutest::kSanitizerBuild ? 120000 : 10000;

// Starts the loader, waits for its thread and lets it delete itself. A loader
// still running when the wait gives up no longer reports to the caller's
// (stack) records.
void runToEnd(QThread* loader) {
    // QPointer turns null when the object it points to is destroyed. It is the only way left here
    // to look at the loader once it may have deleted itself; the raw pointer must not be used
    // after that.
    QPointer<QThread> alive(loader);
    loader->start();
    if (!loader->wait(kLoaderWaitMs)) {
        // FAIL returns from this function only. The run helper that called it still goes on to
        // read the kinds, and its `seen` goes away with the test, so the connections have to be
        // cut first.
        QObject::disconnect(loader, nullptr, nullptr, nullptr);
        FAIL() << "the loader did not end";
    }
    // The deletion is a posted DeferredDelete event, which processEvents on its own does not
    // deliver when no event loop is running. It is sent explicitly on each round, until the
    // QPointer shows that the object is gone.
    ASSERT_TRUE(mivutest::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return alive.isNull();
        },
        10000))
        << "the loader did not delete itself";
}

// The loader is created on the heap because it deletes itself, and it is connected before it
// starts so that no early signal is missed. The result holds the signals gathered in `seen`, so a
// caller passes a fresh one for each load.
std::string runImage(const MvImageCacheRequest& r, Seen& seen) {
    auto* loader = new MvImageLoader(r);
    watch(loader, &MvImageLoader::imageLoaded, 'c', seen);
    watch(loader, &MvImageLoader::imageLoadFailed, 'f', seen);
    runToEnd(loader);
    return seen.kinds();
}
// Works as runImage does, but builds the request through the factory's overload for stickers. The
// default effect leaves the frames' size unset.
std::string runSticker(const QString& path, Seen& seen, const MvImageEffect& effect = MvImageEffect()) {
    auto* loader = new MvStickerLoader(
        MvImageCacheRequestFactory::instance()->generateARequest(path, 1, 2, effect, MvImageCacheRequest::High));
    watch(loader, &MvStickerLoader::stickerLoaded, 'c', seen);
    watch(loader, &MvStickerLoader::stickerLoadFailed, 'f', seen);
    runToEnd(loader);
    return seen.kinds();
}
// Also records progress, so the returned string shows both how many notices came and that the
// final signal followed them.
std::string runGif(const MvImageCacheRequest& r, Seen& seen) {
    auto* loader = new MvGifLoader(r);
    watch(loader, &MvGifLoader::progressUpdated, 'p', seen);
    watch(loader, &MvGifLoader::loadCompleted, 'c', seen);
    watch(loader, &MvGifLoader::loadFailed, 'f', seen);
    runToEnd(loader);
    return seen.kinds();
}

// A frame holds its picture as encoded PNG bytes, not as a QImage, so it is decoded again before
// pixels can be compared. Needs a response with a frame list and an index inside it.
QImage frameImage(const MvImageCacheResponse& r, int i) {
    return QImage::fromData(*r.getFrameList()->getFrame(i).getImage(), "PNG");
}

// Lists the durations in playing order, not in the order of the files. Only for a completed load:
// a failed one has no frame list to read.
std::vector<int> durations(const MvImageCacheResponse& r) {
    std::vector<int> out;
    for (int i = 0; i < r.getFrameList()->size(); ++i)
        out.push_back(r.getFrameList()->getFrame(i).getDuration());
    return out;
}

// A picture of a given width whose first pixel tells which frame it is.
QByteArray taggedPng(int tag) { return encoded(solid(10 + tag, 4, QColor(tag * 40, 0, 0))); }

// A JPEG whose APP1 Exif segment names the orientation (6: turned a quarter).
QByteArray jpegWithOrientation(const QImage& image, quint16 orientation) {
    // The lengths are passed explicitly here and below because the data contains zero bytes, at
    // which a plain C string would end.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff.append("\x01\0", 2);
    tiff.append("\x12\x01\x03\0\x01\0\0\0", 8);
    // Only the low byte of the orientation is written; the zeros appended next fill up the rest of
    // the field.
    tiff.append(char(orientation));
    tiff.append("\0\0\0\0\0\0\0", 7);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    // A JPEG segment states its length high byte first and counts the two length bytes themselves.
    // The payload is 6 + 26 = 32 bytes, so 34 is written, as 0 and 34.
    segment.append(char((payload.size() + 2) >> 8));
    segment.append(char((payload.size() + 2) & 0xff));
    segment.append(payload);
    const QByteArray jpeg = encoded(image, "jpg");
    // The first two bytes are the marker that opens every JPEG. The segment must come right after
    // it and before the rest of the encoded picture.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Matches any part of a line, and only among the lines the logger still keeps. A test that relies
// on a text being absent has to clear them first, which FileLog does.
bool logged(const char* text) {
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// Switches file logging on for the length of a scope and drops lines left by earlier tests, which
// could otherwise satisfy logged(). The destructor sets the switch to false whatever it was
// before.
struct FileLog {
    FileLog() {
        Mivu::Log::Logger::LOG_FILE = true;
        Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    }
    ~FileLog() { Mivu::Log::Logger::LOG_FILE = false; }
};
} // namespace

TEST(ImageLoader, StillPictures) {
    home();
    FileLog log;
    QTemporaryDir dir;
    const QString file = writeFile(dir, "photo.png", encoded(solid(40, 20, Qt::blue)));

    const QByteArray redBytes = encoded(solid(30, 30, Qt::red));
    struct Case {
        const char* name;
        QString path;
        QByteArray bytes;
        bool downloaded;
        std::string kinds;
        QColor colour; // invalid: no picture
        MvImageCacheResponse::Status status;
    };
    // Bytes win over the file even when they are useless: the junk case names a readable file and
    // still fails, with no fallback to it. The downloaded flag decides which of the two success
    // statuses is given.
    const Case cases[] = {
        {"file", file, {}, false, "c", Qt::blue, MvImageCacheResponse::LoadedFromFile},
        {"downloaded file", file, {}, true, "c", Qt::blue, MvImageCacheResponse::LoadedAfterDownload},
        {"bytes before the file", file, redBytes, true, "c", Qt::red, MvImageCacheResponse::LoadedAfterDownload},
        {"bytes that are no picture", file, "junk", true, "f", {}, MvImageCacheResponse::Invalid},
        {"missing file", dir.filePath("none.png"), {}, false, "f", {}, MvImageCacheResponse::Invalid},
        {"broken file", writeFile(dir, "broken.png", "not a picture"), {}, false, "f", {}, MvImageCacheResponse::Invalid},
    };
    for (const Case& c : cases) {
        Seen seen;
        const MvImageCacheRequest r = ImageCacheTestAccess::withBytes(
            request(c.path, QString(), SizeBoundImage, MvImageEffect(QSize(100, 100))), c.bytes, c.downloaded);
        // One letter is expected in full, so a second final signal, or both a completion and a
        // failure, would show as a mismatch.
        EXPECT_EQ(runImage(r, seen), c.kinds) << c.name;
        const MvImageCacheResponse answer = seen.last();
        EXPECT_EQ(answer.getStatus(), c.status) << c.name;
        if (c.colour.isValid()) {
            // The sources are 40 x 20 and 30 x 30, so a result of exactly 100 x 100 shows that the
            // layout ran on the loader's picture.
            EXPECT_EQ(answer.getImage()->size(), QSize(100, 100)) << c.name;
            EXPECT_EQ(answer.getImage()->pixelColor(50, 50), c.colour) << c.name;
        } else {
            EXPECT_FALSE(answer.getImage()) << c.name;
        }
        // Checked for failures as well: the answer carries its request with the effect's size
        // unchanged.
        EXPECT_EQ(answer.getRequest().getImageEffect().getSize(), QSize(100, 100)) << c.name;
    }
    // Has to stand before the load of "gone.png" below, which is marked as downloaded and logs
    // this very text.
    EXPECT_FALSE(logged("File is downloaded but not existed")) << "a missing file not yet downloaded is no news";
    EXPECT_TRUE(logged("Local existed but not valid"));
    EXPECT_TRUE(logged("Downloaded image isn't valid"));
    Seen gone;
    runImage(ImageCacheTestAccess::withBytes(request(dir.filePath("gone.png")), {}, true), gone);
    EXPECT_TRUE(logged("File is downloaded but not existed"));

    // A JPEG is turned upright by its orientation.
    const QString turned = writeFile(dir, "turned.jpg", jpegWithOrientation(solid(40, 20, Qt::blue), 6));
    Seen upright;
    EXPECT_EQ(runImage(request(turned), upright), "c");
    // Orientation 6 is a quarter turn, so the stored 40 x 20 comes out as 20 x 40.
    EXPECT_EQ(upright.last().getImage()->size(), QSize(20, 40));
}

// A JPEG may be decoded smaller than stored (at the decoder's fast scales,
// down to an eighth short of the layout's size); the result must look like
// the whole picture laid out: the same size, the same transparency (crop,
// placing and border), colours within a small difference.
TEST(ImageLoader, DecodingSmallerKeepsTheLayout) {
    home();
    QTemporaryDir dir;
    // Colour bands across, so a shifted crop shows.
    const auto bands = [](int w, int h) {
        // The hue runs from 0 to 299 across the width and so does not come round to red again. The
        // brightness rises slowly downwards, from 160 to 219 at a height of 480, so a vertical
        // shift changes colours too.
        QImage img(w, h, QImage::Format_RGB32);
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                img.setPixelColor(x, y, QColor::fromHsv((x * 300 / w), 255, 160 + y / 8));
        return img;
    };
    // Camera-like: gradients with grain in every pixel, the worst case for a
    // smaller decode.
    QImage grain(640, 480, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < grain.height(); ++y)
        for (int x = 0; x < grain.width(); ++x) {
            // The unsigned multiplication wraps by design, and the fixed seed gives the same grain
            // on every run. The top 5 bits are used below, a grain of 0 to 31.
            seed = seed * 1103515245u + 12345u;
            const int g = int(seed >> 27);
            // Green can pass 255 and wraps: in the last row 479 / 2 + 31 = 270 becomes 14. This
            // adds hard jumps between neighbouring pixels to the smooth gradient.
            grain.setPixel(x, y, qRgb((x / 3 + g) & 0xff, (y / 2 + g) & 0xff, (x + y + g) / 5 & 0xff));
        }
    const struct {
        const char* name;
        QString file;
        bool whole; // decoded as it is: the very same result
    } files[] = {
        {"bands jpeg", writeFile(dir, "bands.jpg", encoded(bands(640, 480), "jpg")), false},
        {"bands png", writeFile(dir, "bands.png", encoded(bands(640, 480))), true},
        {"odd-sized bands jpeg", writeFile(dir, "odd.jpg", encoded(bands(601, 451), "jpg")), false},
        {"grain jpeg", writeFile(dir, "grain.jpg", encoded(grain, "jpg")), false},
    };
    const struct {
        MvImageEffect::MvResizeMode mode;
        QSize size;
    } cases[] = {
        {MvImageEffect::CropCenter, {256, 256}},  // a half falls short by a sixteenth in height
        {MvImageEffect::CropCenter, {100, 300}},  //
        {MvImageEffect::CropCenter, {310, 256}},  // the odd-sized half is short in both sides: it would be fitted
        {MvImageEffect::CropCenter, {150, 110}},  // a quarter covers
        {MvImageEffect::AlignCenter, {120, 90}},  //
        {MvImageEffect::AlignCenter, {256, 256}}, // a half short in one side would place it otherwise
        {MvImageEffect::Stretch, {50, 200}},      //
        {MvImageEffect::Stretch, {300, 230}},     //
        {MvImageEffect::FitInside, {200, 200}},   //
        {MvImageEffect::CropCenter, {800, 800}},  // larger than the picture
    };
    for (const auto& f : files)
        for (const auto& c : cases) {
            const std::string name = std::string(f.name) + " " + std::to_string(c.size.width()) + "x" +
                                     std::to_string(c.size.height()) + " mode " + std::to_string(int(c.mode));
            // Made anew for each pair because processImageLayout takes the effect by reference and
            // may write a changed size back. The request is built from it before the reference
            // picture is laid out.
            MvImageEffect effect(c.size, QSize(-1, -1), c.mode, RoundedBorder);
            // This loader is never started as a thread. loadImage is called directly and runs on
            // the test's thread, so the loader can live on the stack.
            MvImageLoader loader(request(f.file, QString(), SizeBoundImage, effect));
            const QSharedPointer<QImage> loaded = loader.loadImage();
            // The yardstick: the file decoded at full size and then put through the same layout
            // the loader has to reproduce.
            QImage whole = Utils::readImage(f.file);
            MvImageCacheUtils::processImageLayout(whole, effect);
            ASSERT_TRUE(MvImageCacheUtils::isValidImage(loaded)) << name;
            ASSERT_EQ(loaded->size(), whole.size()) << name;
            EXPECT_EQ(loaded->format(), whole.format()) << name;
            qint64 diff = 0, alphaDiffs = 0;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x) {
                    const QColor a = loaded->pixelColor(x, y), b = whole.pixelColor(x, y);
                    diff += qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
                    alphaDiffs += a.alpha() != b.alpha();
                }
            // Transparency must match exactly, because a single differing pixel means that the
            // picture was placed, cropped or rounded differently, which a mean colour difference
            // could hide.
            EXPECT_EQ(alphaDiffs, 0) << name;
            // The mean difference per colour channel must stay below 3 of 255 levels. For a 256 x
            // 256 result that is a sum below 256 * 256 * 3 * 3 = 589824.
            EXPECT_LT(double(diff) / (whole.width() * whole.height() * 3), 3.0) << name;
            if (f.whole) {
                EXPECT_EQ(diff, 0) << name;
            }
        }
}

TEST(ImageLoader, StillCapsStopADecodeBeforeItStarts) {
    home();
    QTemporaryDir dir;
    // One pixel over the side cap; the file itself is small and decodes.
    const QString wide = writeFile(dir, "wide.png", encoded(solid(16385, 1)));
    const QString fits = writeFile(dir, "fits.png", encoded(solid(16384, 1)));
    Seen over, within;
    EXPECT_EQ(runImage(request(wide), over), "f");
    // The cap itself is still allowed: 16384 passes where 16385 failed.
    EXPECT_EQ(runImage(request(fits), within), "c");
    // Calling loadImage without the thread shows that the refusal also holds for direct callers,
    // not only for a started loader.
    MvImageLoader direct(request(wide));
    EXPECT_FALSE(MvImageCacheUtils::isValidImage(direct.loadImage()));

    // The pixel count is a setting, read from the header before decoding.
    Mivu::Config::setOverride("download/max_megapixels", 1);
    // With the limit at one megapixel, 1001 x 1000 = 1001000 pixels is refused and 1000 x 1000,
    // exactly the limit, is accepted. Both sides are far below the side cap, so only the pixel
    // count can decide.
    const QString many = writeFile(dir, "many.png", encoded(solid(1001, 1000)));
    const QString million = writeFile(dir, "million.png", encoded(solid(1000, 1000)));
    Seen tooMany, oneMillion;
    EXPECT_EQ(runImage(request(many), tooMany), "f");
    EXPECT_EQ(runImage(request(million), oneMillion), "c");
    Mivu::Config::setOverride("download/max_megapixels", 40);
}

TEST(StickerLoader, FolderFramesOrderAndDurations) {
    home();
    // The brackets balance and fkey is 1, so if this were read the order would be 1, 2, 3, 0. The
    // plain order expected below shows that the metadata is dropped as a whole.
    const std::string deep = R"({"fkey":1,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    struct Case {
        const char* name;
        const char* metadata; // nullptr: no file
        std::vector<int> order;
        std::vector<int> durations;
    };
    // fkey names the entry to start from, and the rest follow with wrap-around; one outside the
    // entries counts as 0. Durations belong to the entry, not the playing position, and the last
    // one repeats. In the first case entry 0 has 100 and entries 1 to 3 have 200, so the order 2,
    // 3, 0, 1 gives 200, 200, 100, 200. An entry that is no whole number gives 0, and without
    // usable metadata each frame gets 300.
    const Case cases[] = {
        {"fkey 2 and two durations", R"({"duration":[100,200],"fkey":2})", {2, 3, 0, 1}, {200, 200, 100, 200}},
        {"no metadata", nullptr, {0, 1, 2, 3}, {300, 300, 300, 300}},
        {"fkey past the entries", R"({"duration":[50],"fkey":10})", {0, 1, 2, 3}, {50, 50, 50, 50}},
        {"not an object", "[1,2]", {0, 1, 2, 3}, {300, 300, 300, 300}},
        {"negative fkey, text duration", R"({"duration":["x",70],"fkey":-3})", {0, 1, 2, 3}, {0, 70, 70, 70}},
        {"whole numbers written as fractions", R"({"duration":[40.0,2.5],"fkey":1.0})", {1, 2, 3, 0}, {0, 0, 0, 40}},
        {"nested too deep", deep.c_str(), {0, 1, 2, 3}, {300, 300, 300, 300}},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("sticker"));
        for (int i = 0; i < 4; ++i)
            writeFile(dir, QStringLiteral("sticker/%1.png").arg(i), taggedPng(i));
        // A null pointer leaves the metadata file out altogether, which differs from a file with
        // unusable content.
        if (c.metadata)
            writeFile(dir, "sticker/metadata", c.metadata);
        Seen seen;
        // The path's extension is dropped to find the folder.
        ASSERT_EQ(runSticker(dir.filePath("sticker.webp"), seen, MvImageEffect(QSize(-1, 8))), "c") << c.name;
        const MvImageCacheResponse r = seen.last();
        std::vector<int> order;
        for (int i = 0; i < r.getFrameList()->size(); ++i) {
            const QImage frame = frameImage(r, i);
            EXPECT_EQ(frame.height(), 8) << c.name << ": frames pass through the layout";
            // Undoes taggedPng: red is the tag times 40, so 80 gives 2. This works after scaling
            // and PNG encoding because each picture is of one flat colour.
            order.push_back(frame.pixelColor(0, 0).red() / 40);
        }
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(durations(r), c.durations) << c.name;
    }
}

TEST(StickerLoader, AnimatedFilesAndFailures) {
    home();
    QTemporaryDir dir;
    // No folder: the same base with ".png", then ".gif".
    giftest::GifSpec spec;
    // Three frames with a delay of 7 hundredths of a second each, the unit GIF files use, must
    // come out as 70 milliseconds apiece.
    spec.frames = 3;
    spec.delayCs = 7;
    ASSERT_TRUE(giftest::writeGif(dir.filePath("anim.gif"), spec));
    Seen gif;
    EXPECT_EQ(runSticker(dir.filePath("anim.webp"), gif), "c");
    EXPECT_EQ(durations(gif.last()), (std::vector<int>{70, 70, 70}));

    writeFile(dir, "still.png", encoded(solid(5, 5)));
    Seen still;
    // A path without an extension is used as the base as it stands, and a still picture becomes a
    // list of one frame.
    EXPECT_EQ(runSticker(dir.filePath("still"), still), "c");
    EXPECT_EQ(still.last().getFrameList()->size(), 1);

    Seen none;
    EXPECT_EQ(runSticker(dir.filePath("missing.webp"), none), "f");
    EXPECT_FALSE(none.last().getFrameList());
    // The folder exists but holds no frames, and there is no "empty.png" or "empty.gif" beside it
    // either, so the load fails instead of completing with an empty list.
    QDir().mkpath(dir.filePath("empty"));
    Seen empty;
    EXPECT_EQ(runSticker(dir.filePath("empty.png"), empty), "f");
}

TEST(GifLoader, ProgressPerFrameOnSnapshots) {
    home();
    QTemporaryDir dir;
    giftest::GifSpec spec;
    spec.frames = 5;
    const QByteArray gif = giftest::makeGif(spec);
    const QString file = writeFile(dir, "a.gif", gif);

    Seen seen;
    // An ASSERT, because the loop below indexes the first five records and needs them to be there.
    // Reading `emitted` without the lock is fine by then, as the loader's thread has ended.
    ASSERT_EQ(runGif(request(file, QString(), GifImage), seen), "pppppc");
    for (size_t i = 0; i < 5; ++i) {
        // Each notice holds every frame read before it, and keeps holding
        // just those after the loader went on.
        EXPECT_EQ(seen.emitted[i].second.getFrameList()->size(), int(i + 1));
        EXPECT_TRUE(seen.emitted[i].second.getRequest().getIsDownloaded()) << "read from its file";
    }
    EXPECT_EQ(seen.last().getFrameList()->size(), 5);
    // A completed GIF still answers with the status Invalid, so its success is told by the signal
    // and the frame list and not by the status.
    EXPECT_EQ(seen.last().getStatus(), MvImageCacheResponse::Invalid);

    // Bytes without a file (the first bytes of a download): frames, not marked
    // downloaded; a file, when there is one, comes first.
    const MvImageCacheRequest missing = request(dir.filePath("none.gif"), QStringLiteral("http://h/a.gif"), GifImage);
    Seen fromBytes;
    // Only the last letter is compared, since how many frames fit into half of the bytes depends
    // on the encoding. The checks below accept 1 to 4 frames.
    EXPECT_EQ(runGif(ImageCacheTestAccess::withBytes(missing, gif.left(gif.size() / 2), false), fromBytes).back(), 'c');
    EXPECT_GE(fromBytes.last().getFrameList()->size(), 1);
    EXPECT_LT(fromBytes.last().getFrameList()->size(), 5);
    EXPECT_FALSE(fromBytes.last().getRequest().getIsDownloaded());
    Seen fileFirst;
    // The order is the reverse of still pictures: the junk bytes are ignored because the file can
    // be read.
    runGif(ImageCacheTestAccess::withBytes(request(file, QString(), GifImage), "junk", false), fileFirst);
    EXPECT_EQ(fileFirst.last().getFrameList()->size(), 5);

    // Created only now, so the lines searched below come from the two failing loads and not from
    // those above.
    FileLog log;
    Seen nothing, junk;
    EXPECT_EQ(runGif(ImageCacheTestAccess::withBytes(missing, {}, true), nothing), "f");
    EXPECT_TRUE(logged("Image error: 1002"));
    EXPECT_EQ(runGif(ImageCacheTestAccess::withBytes(missing, "junk", false), junk), "f");
    EXPECT_TRUE(logged("Image error: 1001"));
}

TEST(GifLoader, CapsFailWithoutDecoding) {
    home();
    QTemporaryDir dir;
    // One frame over the limit, each of a single pixel, so that the frame count and not the size
    // of the picture causes the failure.
    giftest::GifSpec manyFrames;
    manyFrames.width = manyFrames.height = 1;
    manyFrames.frames = 1001;
    giftest::GifSpec wideScreen;
    // One over in the screen's width alone; the frames keep the default size of the spec.
    wideScreen.screenWidth = 4097;
    giftest::GifSpec atCaps;
    atCaps.width = atCaps.height = 1;
    atCaps.frames = 1000;
    const struct {
        const char* name;
        giftest::GifSpec spec;
        std::string kinds;
    } cases[] = {
        {"1001 frames", manyFrames, "f"},
        {"screen 4097 wide", wideScreen, "f"},
    };
    for (const auto& c : cases) {
        Seen seen;
        const QString file = writeFile(dir, QString(c.name) + ".gif", giftest::makeGif(c.spec));
        // Exactly "f" means that no progress notice came first, so the caps are applied before a
        // frame is reported.
        EXPECT_EQ(runGif(request(file, QString(), GifImage), seen), c.kinds) << c.name;
    }
    Seen full;
    const QString file = writeFile(dir, "full.gif", giftest::makeGif(atCaps));
    runGif(request(file, QString(), GifImage), full);
    // The limit of 1000 frames itself is allowed, and the final answer holds them all.
    EXPECT_EQ(full.last().getFrameList()->size(), 1000);
}
