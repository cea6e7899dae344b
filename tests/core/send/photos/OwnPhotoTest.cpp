// The user's own photos, sent and converted through the engine as it ships
// (support/SignedInEngine.h) with its own photo limits (2 MB sent as it is,
// up to 7 MB shrunk first): pictures past the caps meant for pictures from
// outside (48 megapixels, a side past 16384) are shrunk and sent, and
// converted by command 1163; a file that cannot be read, or whose pixels pass
// what the shrink decodes, is shown "not sent" with its notice.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <functional>
#include <string>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/StringHelper.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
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

QStringList notices() {
    QStringList out;
    for (const mivutest::RecordedEvent& e : front().eventsWith(ViewEvent::Notice))
        if (auto* p = e.payloadAs<text_event_st>(); p && p->code == -1)
            out << p->text;
    return out;
}

TEST(OwnPhotos, SentAndConvertedWithinThePhotoLimits) {
    const QString folder = g_engine->folder() + QStringLiteral("/own photos");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char* name;
        const char* file;
        std::function<QByteArray()> bytes;
        bool readable;
    };
    const Case cases[] = {
        {"a 48 MP JPEG", "big.jpg", [] { return picture("JPG", 8000, 6000, 1400); }, true},
        {"a 48 MP PNG", "big.png", [] { return picture("PNG", 8000, 6000, 1000); }, true},
        {"a 20000 x 1000 PNG", "wide.png", [] { return picture("PNG", 20000, 1000, 0, 3 * kMiB); }, true},
        {"no picture", "broken.jpg", [] { return QByteArray(3 * kMiB, 'x'); }, false},
        {"a 20000 x 20000 PNG (what the shrink decodes is passed)", "huge.png",
         [] {
             const QByteArray png = hostilepictures::png(20000, 20000);
             return png + QByteArray(int(3 * kMiB - png.size()), '\0');
         },
         false},
    };
    for (const Case& c : cases) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(c.file);
        const QByteArray bytes = c.bytes();
        // Between the limit of a photo sent as it is and that of one shrunk.
        ASSERT_GT(bytes.size(), 2 * kMiB) << c.name;
        ASSERT_LT(bytes.size(), 7 * kMiB) << c.name;
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size()) << c.name;
        }

        // Sent.
        front().drain();
        front().clear();
        const size_t uploadsBefore = photoUploads().size();
        const qint64 localId = ++g_ownLocalId;
        auto* send = new send_message_cmd_st;
        send->contentType = int(ContentType::Photo);
        send->localIds << localId;
        send->contents << path;
        send->captions << QString();
        mivutest::FakeFrontEnd::push(Command::SendMessage, Scenario::kContact, false, send);
        QList<int> statuses;
        ASSERT_TRUE(mivutest::waitUntil(
            [&] {
                front().drain();
                statuses = front().statuses(localId);
                return !statuses.isEmpty();
            },
            60000, mivutest::JustPause{}, 10))
            << c.name << ": no status";
        const std::vector<fakeservice::RecordedRequest> uploads = photoUploads();
        if (c.readable) {
            EXPECT_GE(statuses.first(), int(SendStatus::Sent)) << c.name;
            EXPECT_EQ(uploads.size(), uploadsBefore + 1) << c.name;
            QByteArray sent;
            if (uploads.size() > uploadsBefore)
                for (const fakeservice::FormPart& part : uploads.back().parts)
                    if (part.name == "fileContent")
                        sent = QByteArray::fromStdString(part.bytes);
            EXPECT_LE(sent.size(), 2 * kMiB) << c.name;
            const QImage shrunk = QImage::fromData(sent);
            EXPECT_FALSE(shrunk.isNull()) << c.name;
            // Shrunk to the send's width (a landscape picture keeps its shape).
            EXPECT_LE(shrunk.width(), 1920) << c.name;
            EXPECT_LE(shrunk.height(), 1920) << c.name;
            EXPECT_EQ(notices(), QStringList()) << c.name;
        } else {
            EXPECT_EQ(statuses, QList<int>{int(SendStatus::Failed)}) << c.name;
            EXPECT_EQ(uploads.size(), uploadsBefore) << c.name;
            EXPECT_EQ(notices(), QStringList{StringHelper::noticeText(860)}) << c.name;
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
        EXPECT_EQ(result->success, c.readable) << c.name;
        if (c.readable) {
            EXPECT_FALSE(QImage(result->path).isNull()) << c.name;
            QFile::remove(result->path);
        }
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
