// The user's own photos, sent and converted through the engine as it ships
// (support/SignedInEngine.h) with its own photo limits (2 MB sent as it is,
// up to 7 MB shrunk first): pictures past the caps meant for pictures from
// outside (48 megapixels, a side past 16384, formats Qt's reader here does not
// read, a large metadata packet) are shrunk and sent, and converted by
// command 1163; a file that cannot be read, or whose pixels pass what the
// shrink decodes, is shown "not sent" with its notice. A send refused before
// it goes out (a photo, a file, a GIF, a link) is the conversation's newest
// message all the same: its stored preview names the failed row.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/PreviewEvent.h"
#include "cachemodel/StringHelper.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendContext.h"
#include "core/send/SendQueue.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "mvutils/StopToken.h"
#include "fakeservice/Scenario.h"
#include "support/HostilePictures.h"
#include "support/SignedInEngine.h"
#include "support/Wait.h"

namespace {

using fakeservice::Scenario;

mivutest::SignedInEngine* g_engine = nullptr;
mivutest::FakeFrontEnd& front() { return g_engine->front(); }
qint64 g_ownLocalId = 93000; // rising across repeats of the tests beside the one engine

constexpr qint64 kMiB = 1048576;

// A picture of w x h: one colour with a block of noise of `noise` x `noise`
// in a corner, which sets how far it compresses; padded with zero bytes past
// its end up to `padTo` (decoders stop at the picture's end).
QByteArray picture(const char* format, int w, int h, int noise, qint64 padTo = 0) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor(40, 90, 160));
    QRandomGenerator rng(11);
    for (int y = 0; y < noise; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < noise * 3; ++x)
            line[x] = uchar(rng.generate());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, QByteArray(format) == "JPG" ? 90 : -1);
    if (bytes.size() < padTo)
        bytes += QByteArray(int(padTo - bytes.size()), '\0');
    return bytes;
}

std::vector<fakeservice::RecordedRequest> photoUploads() {
    std::vector<fakeservice::RecordedRequest> out;
    for (const fakeservice::RecordedRequest& r : g_engine->chat().requests())
        if (r.path == "/api/message/photo")
            out.push_back(r);
    return out;
}

// The same picture made by OpenCV in a format Qt's reader here does not read
// (".webp", ".tiff"), padded as above.
QByteArray cvPicture(const char* ext, int w, int h, int noise, qint64 padTo = 0) {
    cv::Mat image(h, w, CV_8UC3, cv::Scalar(160, 90, 40));
    if (noise > 0) {
        cv::Mat block = image(cv::Rect(0, 0, noise, noise));
        cv::randu(block, cv::Scalar::all(0), cv::Scalar::all(256));
    }
    std::vector<uchar> encoded;
    if (!cv::imencode(ext, image, encoded))
        return QByteArray();
    QByteArray bytes(reinterpret_cast<const char*>(encoded.data()), int(encoded.size()));
    if (bytes.size() < padTo)
        bytes += QByteArray(int(padTo - bytes.size()), '\0');
    return bytes;
}

// A PNG carrying an XMP packet of `packet` bytes (as editing tools write
// them: an uncompressed international text chunk) before its pixels.
QByteArray pngWithXmp(int w, int h, int noise, int packet) {
    const QByteArray plain = picture("PNG", w, h, noise);
    const QByteArray xmp = QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" +
                           QByteArray(packet, ' ') + "</x:xmpmeta>";
    return plain.left(8 + 25) + hostilepictures::pngChunk("iTXt", xmp) + plain.mid(8 + 25);
}

// A TIFF whose one directory names an 8-bit grey picture of w x h in one
// uncompressed strip that is not there, padded to `padTo` bytes.
QByteArray tiffHeaderOnly(int w, int h, qint64 padTo) {
    using hostilepictures::le16;
    using hostilepictures::le32;
    const auto entry = [](int tag, int type, int value) {
        return le16(tag) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
    };
    QByteArray b = QByteArray("II*\0", 4) + le32(8) + le16(9);
    b += entry(256, 4, w) + entry(257, 4, h) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) +
         entry(273, 4, 200) + entry(277, 3, 1) + entry(278, 4, h) + entry(279, 4, w * h);
    b += le32(0);
    return b + QByteArray(int(padTo - b.size()), '\0');
}

// The picture OpenCV decodes from `bytes` (empty when it decodes none).
cv::Mat decoded(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return cv::Mat();
    return cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sends the photo at `path` as the front end does.
void pushPhoto(const QString& path, qint64 localId) {
    auto* send = new send_message_cmd_st;
    send->contentType = int(ContentType::Photo);
    send->localIds << localId;
    send->contents << path;
    send->captions << QString();
    mivutest::FakeFrontEnd::push(Command::SendMessage, Scenario::kContact, false, send);
}

// The statuses shown for the send of `localId` once it has one.
QList<int> statusesOnceShown(qint64 localId) {
    QList<int> statuses;
    mivutest::waitUntil(
        [&] {
            front().drain();
            statuses = front().statuses(localId);
            return !statuses.isEmpty();
        },
        120000, mivutest::JustPause{}, 10);
    return statuses;
}

bool writePhoto(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The user's own photo in every shape it comes in (a format Qt's reader here
// reads or only OpenCV does, with a large metadata packet or none) meets the
// photo send's size limits (2 MB sent as it is, up to 7 MB shrunk first, more
// refused) and the pixel bound, whatever it carries, on the send (1018) and
// the conversion (1163) alike.
TEST(OwnPhotos, SentAndConvertedWithinThePhotoLimits) {
    const QString folder = g_engine->folder() + QStringLiteral("/own photos");
    ASSERT_TRUE(QDir().mkpath(folder));
    enum Outcome { AsItIs, Shrunk, TooLarge, Unreadable };
    struct Case {
        const char* name;
        const char* file;
        std::function<QByteArray()> bytes;
        Outcome outcome;
    };
    const Case cases[] = {
        {"a 48 MP JPEG", "big.jpg", [] { return picture("JPG", 8000, 6000, 1400); }, Shrunk},
        {"a 48 MP PNG", "big.png", [] { return picture("PNG", 8000, 6000, 1000); }, Shrunk},
        {"a 20000 x 1000 PNG", "wide.png", [] { return picture("PNG", 20000, 1000, 0, 3 * kMiB); }, Shrunk},
        {"a 2000 x 1500 WebP", "photo.webp", [] { return cvPicture(".webp", 2000, 1500, 900, 3 * kMiB); }, Shrunk},
        {"a 2000 x 1500 TIFF", "photo.tiff", [] { return cvPicture(".tiff", 2000, 1500, 900, 3 * kMiB); }, Shrunk},
        {"a PNG with an XMP packet of 2 MiB", "xmp.png", [] { return pngWithXmp(2000, 1500, 300, 2 * kMiB); }, Shrunk},
        {"a JPEG with 2 MiB of comments", "comments.jpg",
         [] {
             const QByteArray plain = picture("JPG", 2000, 1500, 300);
             QByteArray comments;
             for (int i = 0; i < 33; ++i)
                 comments += QByteArray("\xff\xfe\xff\xff", 4) + QByteArray(65533, 'c');
             return plain.left(2) + comments + plain.mid(2);
         },
         Shrunk},
        {"a WebP under the limit", "small.webp", [] { return cvPicture(".webp", 600, 400, 100); }, AsItIs},
        {"a TIFF over the limit", "over.tiff", [] { return cvPicture(".tiff", 2000, 1500, 0, 8 * kMiB); }, TooLarge},
        {"no picture", "broken.jpg", [] { return QByteArray(3 * kMiB, 'x'); }, Unreadable},
        {"a WebP without its picture", "broken.webp",
         [] { return cvPicture(".webp", 600, 400, 100).left(40) + QByteArray(3 * kMiB, 'x'); }, Unreadable},
        {"a 20000 x 20000 PNG (what the shrink decodes is passed)", "huge.png",
         [] {
             const QByteArray png = hostilepictures::png(20000, 20000);
             return png + QByteArray(int(3 * kMiB - png.size()), '\0');
         },
         Unreadable},
        {"a 20000 x 20000 TIFF (what the shrink decodes is passed)", "huge.tiff",
         [] { return tiffHeaderOnly(20000, 20000, 3 * kMiB); }, Unreadable},
        {"a JPEG whose scan is repeated past the bound (a decode of minutes at full size)", "scans.jpg",
         [] {
             const QByteArray jpeg = hostilepictures::jpegWithScans(101);
             return jpeg + QByteArray(int(3 * kMiB - jpeg.size()), '\0');
         },
         Unreadable},
        {"the same behind an empty application segment (which the decoder reads past)", "hidden-scans.jpg",
         [] {
             const QByteArray jpeg =
                 hostilepictures::afterJpegStart(hostilepictures::jpegWithScans(101), QByteArray("\xff\xe3\x00\x00", 4));
             return jpeg + QByteArray(int(3 * kMiB - jpeg.size()), '\0');
         },
         Unreadable},
    };
    for (const Case& c : cases) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(c.file);
        const QByteArray bytes = c.bytes();
        // The fixture has the shape its case names.
        switch (c.outcome) {
        case AsItIs:
            ASSERT_LE(bytes.size(), 2 * kMiB) << c.name;
            break;
        case TooLarge:
            ASSERT_GT(bytes.size(), 7 * kMiB) << c.name;
            break;
        default:
            ASSERT_GT(bytes.size(), 2 * kMiB) << c.name;
            ASSERT_LT(bytes.size(), 7 * kMiB) << c.name;
        }
        if (c.outcome != Unreadable)
            ASSERT_FALSE(decoded(bytes).empty()) << c.name;
        ASSERT_TRUE(writePhoto(path, bytes)) << c.name;
        const bool sendable = c.outcome == AsItIs || c.outcome == Shrunk;

        // Sent.
        front().drain();
        front().clear();
        const size_t uploadsBefore = photoUploads().size();
        const qint64 localId = ++g_ownLocalId;
        pushPhoto(path, localId);
        const QList<int> statuses = statusesOnceShown(localId);
        ASSERT_FALSE(statuses.isEmpty()) << c.name << ": no status";
        const std::vector<fakeservice::RecordedRequest> uploads = photoUploads();
        if (sendable) {
            EXPECT_GE(statuses.first(), int(SendStatus::Sent)) << c.name;
            EXPECT_EQ(uploads.size(), uploadsBefore + 1) << c.name;
            QByteArray sent;
            if (uploads.size() > uploadsBefore)
                for (const fakeservice::FormPart& part : uploads.back().parts)
                    if (part.name == "fileContent")
                        sent = QByteArray::fromStdString(part.bytes);
            EXPECT_LE(sent.size(), 2 * kMiB) << c.name;
            const cv::Mat shrunk = decoded(sent);
            EXPECT_FALSE(shrunk.empty()) << c.name;
            if (c.outcome == AsItIs) {
                EXPECT_TRUE(sent == bytes) << c.name;
            } else {
                // Shrunk to the send's width (a landscape picture keeps its shape).
                EXPECT_LE(shrunk.cols, 1920) << c.name;
                EXPECT_LE(shrunk.rows, 1920) << c.name;
            }
            EXPECT_EQ(front().notices(), QStringList()) << c.name;
        } else {
            EXPECT_EQ(statuses, QList<int>{int(SendStatus::Failed)}) << c.name;
            EXPECT_EQ(uploads.size(), uploadsBefore) << c.name;
            EXPECT_EQ(front().notices(), QStringList{c.outcome == TooLarge ? StringHelper::noticeText(859).arg(7)
                                                                   : StringHelper::noticeText(860)})
                << c.name;
        }

        // Converted (kind 2: a copy in the temporary folder).
        const qint64 convertId = ++g_ownLocalId;
        auto* convert = new convert_image_cmd_st;
        convert->mode = 2;
        convert->id = convertId;
        convert->path = path;
        mivutest::FakeFrontEnd::push(Command::ConvertImage, Scenario::kContact, false, convert);
        const converted_image_event_st* result = nullptr;
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                front().drain();
                for (const mivutest::RecordedEvent& e : front().eventsWith(ViewEvent::ImageConverted))
                    if (auto* p = e.payloadAs<converted_image_event_st>(); p && p->localId == convertId)
                        result = p;
                return result != nullptr;
            },
            60000, mivutest::JustPause{}, 10))
            << c.name << ": no conversion event";
        EXPECT_EQ(result->success, sendable) << c.name;
        if (sendable) {
            EXPECT_FALSE(decoded(fileBytes(result->path)).empty()) << c.name;
            QFile::remove(result->path);
        }
        QFile::remove(path);
    }
}

// The shrink's passes of one send, as the send area is told of them; the
// engine's own context again at the end.
struct PassRecorder {
    explicit PassRecorder(std::function<void(int pass)> then = {}) {
        SendContext context;
        context.shrinkPass = [this, then](int pass, int width, int, qint64 bytes) {
            passes.push_back({width, bytes});
            ++count;
            if (then)
                then(pass);
        };
        setSendContext(context);
    }
    ~PassRecorder() { setSendContext({}); }
    // Read once the send has ended (sendqueue::waitForSends).
    std::vector<std::pair<int, qint64>> passes; // width, bytes written
    std::atomic<int> count{0};
};

// A 2600 x 1950 WebP photo of 4.3 MB, whose lossless encoding at the send's
// width (1920) is still past the 2 MB sent as they are: a lossy pass fits.
QByteArray webpPhoto() { return cvPicture(".webp", 2600, 1950, 1200); }

TEST(OwnPhotos, AWebPPhotoIsShrunkLossilyInOnePass) {
    const QByteArray bytes = webpPhoto();
    ASSERT_GT(bytes.size(), 2 * kMiB);
    ASSERT_LT(bytes.size(), 7 * kMiB);
    const QString path = g_engine->folder() + QStringLiteral("/own photos/lossy.webp");
    ASSERT_TRUE(writePhoto(path, bytes));
    front().drain();
    front().clear();
    const size_t uploadsBefore = photoUploads().size();
    PassRecorder recorder;
    const qint64 localId = ++g_ownLocalId;
    pushPhoto(path, localId);
    const QList<int> statuses = statusesOnceShown(localId);
    ASSERT_FALSE(statuses.isEmpty()) << "no status";
    ASSERT_TRUE(sendqueue::waitForSends(60000));
    EXPECT_GE(statuses.first(), int(SendStatus::Sent));
    const std::vector<fakeservice::RecordedRequest> uploads = photoUploads();
    ASSERT_EQ(uploads.size(), uploadsBefore + 1);
    ASSERT_EQ(recorder.passes.size(), 1u) << "passes: the last at width " << recorder.passes.back().first;
    EXPECT_EQ(recorder.passes.front().first, 1920);
    QByteArray sent;
    for (const fakeservice::FormPart& part : uploads.back().parts)
        if (part.name == "fileContent")
            sent = QByteArray::fromStdString(part.bytes);
    EXPECT_EQ(sent.size(), recorder.passes.front().second);
    EXPECT_EQ(decoded(sent).cols, 1920);
    QFile::remove(path);
}

// The exit's cut-off (the send area's stop token) comes while a photo is
// shrunk: the shrink ends at its next step, nothing is uploaded, nothing is
// reported (its row stays as taken, failed at the next start), so the photo
// thread is joined at once.
TEST(OwnPhotos, TheExitCutsAShrinkOffAtItsNextStep) {
    const QString path = g_engine->folder() + QStringLiteral("/own photos/cut.webp");
    ASSERT_TRUE(writePhoto(path, webpPhoto()));
    front().drain();
    front().clear();
    const size_t uploadsBefore = photoUploads().size();
    mivu::mt::StopToken exit;
    {
        PassRecorder recorder([&exit](int) { exit.stop(); });
        SendContext context = sendContext();
        context.stop = &exit;
        setSendContext(context);
        const qint64 localId = ++g_ownLocalId;
        pushPhoto(path, localId);
        // Its first pass has ended (the send was taken), then the send.
        ASSERT_TRUE(mivutest::waitUntil([&] { return recorder.count.load() > 0; }, 60000, mivutest::JustPause{}, 10));
        ASSERT_TRUE(sendqueue::waitForSends(120000)) << "the send did not end";
        EXPECT_EQ(recorder.passes.size(), 1u);
        front().drain();
        EXPECT_EQ(front().statuses(localId), QList<int>());
    }
    EXPECT_EQ(photoUploads().size(), uploadsBefore);
    EXPECT_EQ(front().notices(), QStringList());
    QFile::remove(path);
}


// Every own send refused before it goes out stores its failed row, which is
// the conversation's newest message: the stored preview names it with its
// failed status, and the front end is told so (1041), as after an answered
// send. One row per early end of each kind of send.
TEST(RefusedSends, TheFailedRowIsTheConversationsPreview) {
    const QString folder = g_engine->folder() + QStringLiteral("/refused sends");
    ASSERT_TRUE(QDir().mkpath(folder));
    const qint64 gifLimit = qint64(Core::instance()->getMaxSizeGif()) * 1024;
    struct Case {
        const char* name;
        int contentType;
        const char* file;                  // written with `bytes` unless null
        std::function<QByteArray()> bytes; // none: the path names nothing
        std::string refusedPath = {};      // the service refuses the send there
        bool unanswered = false;           // ... with HTTP 500 instead of a refusal in its answer
        int fileCode = 0;                  // a file: its transfer's end (1094), shown instead of 1049
    };
    const Case cases[] = {
        {"a photo whose file is gone", int(ContentType::Photo), "gone.jpg", nullptr},
        {"a photo past the size a photo is shrunk from", int(ContentType::Photo), "large.jpg",
         [] { return picture("JPG", 400, 300, 0, 8 * kMiB); }},
        {"a photo that is no picture", int(ContentType::Photo), "none.jpg", [] { return QByteArray(3 * kMiB, 'x'); }},
        {"a photo whose scans pass the bound behind an empty segment", int(ContentType::Photo), "scans.jpg",
         [] {
             const QByteArray jpeg =
                 hostilepictures::afterJpegStart(hostilepictures::jpegWithScans(101), QByteArray("\xff\xe3\x00\x00", 4));
             return jpeg + QByteArray(int(3 * kMiB - jpeg.size()), '\0');
         }},
        {"an empty file", int(ContentType::File), "empty.txt", [] { return QByteArray(); }, {}, false,
         int(FileStatus::Empty)},
        {"a folder sent as a file", int(ContentType::File), "a folder", nullptr, {}, false, int(FileStatus::Refused)},
        {"a GIF past its size", int(ContentType::Gif), "large.gif",
         [gifLimit] { return QByteArray("GIF89a") + QByteArray(int(gifLimit + 1024), '\0'); }},
        {"a link the service refuses", int(ContentType::LinkMiddle), nullptr, nullptr, "/api/message/link"},
        {"a link the service does not answer", int(ContentType::LinkMiddle), nullptr, nullptr, "/api/message/link",
         true},
    };
    const int chatId = MivuMisc::instance()->getChatId(Scenario::kContact, false);
    ASSERT_GT(chatId, 0);
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (const Case& c : cases) {
        const QString path = c.file ? folder + QLatin1Char('/') + QLatin1String(c.file) : QString();
        if (c.file && c.bytes)
            ASSERT_TRUE(writePhoto(path, c.bytes())) << c.name;
        else if (c.contentType == int(ContentType::File))
            ASSERT_TRUE(QDir().mkpath(path)) << c.name;
        if (!c.refusedPath.empty()) {
            fakeservice::Script refusal;
            if (c.unanswered)
                refusal.status = 500;
            else
                refusal.errorCode = 1;
            g_engine->chat().script(c.refusedPath, refusal); // every try, until cleared below
        }
        front().drain();
        front().clear();
        const qint64 localId = ++g_ownLocalId;
        auto* send = new send_message_cmd_st;
        send->contentType = c.contentType;
        send->localIds << localId;
        if (c.contentType == int(ContentType::LinkMiddle)) {
            send->text = QStringLiteral("http://127.0.0.1/card %1").arg(localId);
            send->href = QStringLiteral("http://127.0.0.1/card");
            send->title = QStringLiteral("A card");
        } else {
            send->contents << path;
            send->captions << QString();
        }
        mivutest::FakeFrontEnd::push(Command::SendMessage, Scenario::kContact, false, send);

        // The send ends with the preview's event (bounded: a send that never
        // tells it fails the checks below).
        const int shownBy = c.fileCode ? int(ViewEvent::FileProgress) : int(ViewEvent::MessageStatus);
        QList<int> previewStatuses;
        mivutest::waitUntil(
            [&] {
                front().drain();
                previewStatuses.clear();
                for (const mivutest::RecordedEvent& e : front().eventsWith(ViewEvent::Preview))
                    if (auto* p = e.payloadAs<_preview_event>(); p && p->localId == localId)
                        previewStatuses << p->status;
                return !previewStatuses.isEmpty() && !front().statuses(localId, shownBy).isEmpty();
            },
            20000, mivutest::JustPause{}, 10);
        sendqueue::waitForSends(20000);
        if (!c.refusedPath.empty())
            g_engine->chat().clearScript(c.refusedPath);
        EXPECT_EQ(front().statuses(localId, shownBy), QList<int>{c.fileCode ? c.fileCode : int(SendStatus::Failed)})
            << c.name;
        EXPECT_EQ(previewStatuses, QList<int>{int(SendStatus::Failed)}) << c.name << ": the previews told";

        QList<QStringList> rows;
        ASSERT_TRUE(db->GetChatMessage(chatId, 1, rows) && !rows.isEmpty()) << c.name;
        EXPECT_EQ(rows.first().value(MessageColumn::LocalId).toLongLong(), localId) << c.name << ": the newest row";
        EXPECT_EQ(rows.first().value(MessageColumn::Status).toInt(), int(SendStatus::Failed)) << c.name;
        const QStringList preview = db->GetPreview(chatId);
        constexpr int kPreviewMessage = 4, kPreviewStatus = 7; // DbUtils::GetPreview's columns
        EXPECT_EQ(preview.value(kPreviewMessage).toLongLong(), localId) << c.name << ": the stored preview names "
                                                                         << preview.value(kPreviewMessage).toStdString();
        EXPECT_EQ(preview.value(kPreviewStatus).toInt(), int(SendStatus::Failed)) << c.name;
        if (c.file && c.contentType == int(ContentType::File) && !c.bytes)
            QDir(path).removeRecursively();
        else if (c.file)
            QFile::remove(path);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mivutest::SignedInEngine engine{mivutest::SignedInEngine::Options{}}; // before the engine reads its configuration
    g_engine = &engine;
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
