// Image helpers: reading with the true type and orientation, encoding, crops
// and fits, rounded and group avatars, thumbnails, the drag picture and the
// seasonal cover. Everything works on QImage internally so that it may run on
// pool threads; pixmaps are made only at the end where the interface asks.
#include "cachemodel/Utils.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/DefaultFont.h"
#include "cachemodel/PictureCaps.h"
#include "cachemodel/helpers/Utils_images_p.h"

#include <config/Config.h>
#include <MivuUtils/ImageUtils.h>
#include <PicProbe/PicProbe.h>

#include <QBuffer>
#include <QFile>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QTime>

#include <algorithm>

namespace {

constexpr int ThumbLimit = 338;
constexpr int GifThumbMin = 200;

QImage canvas(int width, int height) {
    QImage img(width, height, QImage::Format_ARGB32);
    if (!img.isNull())
        img.fill(Qt::transparent);
    return img;
}

// Decodes a picture file, nothing past the picture caps; one reader reads
// its header for the check and the decode.
QImage readWithProbe(const QString& path) {
    const QByteArray format =
        PicProbe::getTypeEnum(path) == PicProbe::Unknown ? QByteArray() : PicProbe::getTypeStr(path).toLocal8Bit();
    QImageReader reader(path, format);
    return mivu_images::readWithinCaps(reader);
}

QImage readFileWithinCaps(const QString& path, const char* format) {
    QImageReader reader(path, format);
    return mivu_images::readWithinCaps(reader);
}

// Fills the circle in `rect` with `image`, its top-left pixel at the corner.
void fillCircle(QPainter& p, const QImage& image, const QRect& rect) {
    QBrush brush(image);
    brush.setTransform(QTransform::fromTranslate(rect.x(), rect.y()));
    p.setBrush(brush);
    p.drawEllipse(rect);
}

QImage squareOf(QImage image, int side) {
    Utils::scaleAndCropCenter(image, side);
    return image;
}

QImage centredOn(const QImage& outcome, int width, int height) {
    if (outcome.width() >= width && outcome.height() >= height)
        return outcome;
    QImage c = canvas(width, height);
    if (c.isNull())
        return outcome;
    QPainter p(&c);
    p.drawImage((width - outcome.width()) / 2, (height - outcome.height()) / 2, outcome);
    return c;
}

QRect centredStrip(int w, int h, int stripW, int stripH) {
    return QRect((w - stripW) / 2, (h - stripH) / 2, stripW, stripH);
}

} // namespace

namespace mivu_images {

QImage readWithinCaps(QImageReader& reader) { return PictureCaps::readStill(reader); }

QImage readProbed(const QString& path) { return readWithProbe(path); }

QImage adjustImageHeight(const QImage& image, int W, int H) {
    if (image.isNull())
        return QImage();
    const int w = image.width(), h = image.height();
    QImage out;
    if (w >= W && h >= H) {
        const float rw = float(w) / float(W), rh = float(h) / float(H);
        const QRect strip = rw >= rh ? centredStrip(w, h, int(W * rh), h) : centredStrip(w, h, w, int(H * rw));
        out = image.copy(strip).scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (w >= W) {
        out = image.copy(centredStrip(w, h, W, h));
    } else if (h >= H) {
        out = image.copy(centredStrip(w, h, w, H));
    } else {
        out = image;
    }
    return centredOn(out, W, H);
}

QImage adjustSizeImage(const QImage& image, int W, int H) {
    if (image.isNull())
        return QImage();
    const int w = image.width(), h = image.height();
    QImage out;
    if (w >= W && h >= H) {
        const int side = qMin(w, h);
        out = image.copy(centredStrip(w, h, side, side))
                  .scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (w >= W) {
        int nh = W * h / w;
        if (nh == 0 && h != 0)
            nh = 1;
        out = image.scaled(W, nh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (h >= H) {
        int nw = H * w / h;
        if (nw == 0 && w != 0)
            nw = 1;
        out = image.scaled(nw, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        out = image;
    }
    return centredOn(out, W, H);
}

} // namespace mivu_images

void Utils::rorateImageLookCorrect(QImage* image, int orientation) {
    if (!image || image->isNull())
        return;
    auto rotate = [image](qreal degrees) {
        *image = image->transformed(QTransform().rotate(degrees), Qt::FastTransformation);
    };
    switch (orientation) {
    case 2: *image = image->mirrored(true, false); break;
    case 3: rotate(-180); break;
    case 4: *image = image->mirrored(false, true); break;
    case 5: *image = image->mirrored(false, true); rotate(90); break;
    case 6: rotate(90); break;
    case 7: *image = image->mirrored(false, true); rotate(-90); break;
    case 8: rotate(-90); break;
    default: break;
    }
}

QImage Utils::readImage(QString path) {
    QImage image = readWithProbe(path);
    rorateImageLookCorrect(&image, Mivu::Utility::ImageUtils::getExifOrientation(path));
    return image;
}

QPixmap Utils::readPixmap(QString path) { return QPixmap::fromImage(readWithProbe(path)); }

QString Utils::getImageFormat(const QString& path) { return PicProbe::getTypeStr(path); }

QImage Utils::getAvatarImage(const QString& path) {
    // A picture past the caps is never decoded: the default avatar instead.
    for (const char* format : {static_cast<const char*>(nullptr), "png", "jpg", "gif"}) {
        const QImage image = readFileWithinCaps(path, format);
        if (isValidImage(image))
            return image;
    }
    return QImage(QStringLiteral(":/image/res/avatar_user_default.svg"));
}

QImage Utils::getImageFromSvg(const QString& path, int width, int height) {
    QImage c = canvas(width, height);
    if (c.isNull())
        return c;
    QImageReader reader(path, "svg");
    reader.setScaledSize(QSize(width, height));
    const QImage rendered = reader.read();
    if (!rendered.isNull()) {
        QPainter p(&c);
        p.drawImage(QRect(0, 0, width, height), rendered);
    }
    return c;
}

QByteArray Utils::getDataFirstFrameGif(const QString& path) {
    return getImageData(readFileWithinCaps(path, "png"), QStringLiteral("png"));
}

QSize Utils::getSizeGif(QString path) {
    const QSize none(-1, -1);
    if (path.isEmpty())
        return none;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return none;
    const QByteArray head = file.read(10);
    if (head.size() < 10 || (!head.startsWith("GIF87a") && !head.startsWith("GIF89a")))
        return none;
    auto u16 = [&head](int at) { return int(quint8(head[at])) | (int(quint8(head[at + 1])) << 8); };
    return QSize(u16(6), u16(8));
}

namespace {
QString valueAfter(const QString& text, const QString& marker, QChar end) {
    const int at = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    const int from = at + marker.size();
    const int stop = text.indexOf(end, from);
    return text.mid(from, stop < 0 ? -1 : stop - from);
}
} // namespace

QString Utils::getImageFromHtml(const QString& html) {
    return valueAfter(html, QStringLiteral("src=\""), QLatin1Char('"'));
}

QString Utils::getImageFromUrl(const QString& url) {
    return valueAfter(url, QStringLiteral("imgurl="), QLatin1Char('&'));
}

bool Utils::isValidImage(const QImage& image) { return !image.isNull() && image.width() > 0 && image.height() > 0; }

bool Utils::isValidPixmap(const QPixmap& pixmap) {
    return !pixmap.isNull() && pixmap.width() > 0 && pixmap.height() > 0;
}

bool Utils::isValidImageData(const QByteArray& data) {
    if (data.isNull())
        return false;
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return isValidImage(mivu_images::readWithinCaps(reader));
}

QByteArray Utils::getImageData(const QImage& image, const QString& format) {
    QByteArray bytes;
    if (!image.isNull()) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        const int quality = format == QLatin1String("JPG") ? 95 : -1;
        if (!image.save(&buffer, format.toLocal8Bit().constData(), quality))
            bytes.clear();
    }
    if (bytes.isEmpty() || qint64(bytes.capacity() - bytes.size() - 1) * 10 / bytes.size() > 0)
        bytes.squeeze();
    return bytes;
}

QByteArray Utils::getThumbData(const QString& path, int durationMs, bool rounded) {
    QString outFormat = QStringLiteral("JPG");
    QImage thumb = readFileWithinCaps(path, "JPG");
    if (!isValidImage(thumb)) {
        thumb = readFileWithinCaps(path, "PNG");
        outFormat = QStringLiteral("PNG");
    }
    if (!isValidImage(thumb))
        return getImageData(QImage(), outFormat);

    if (thumb.width() > ThumbLimit) {
        thumb = (thumb.height() <= ThumbLimit || thumb.height() < thumb.width())
                    ? thumb.scaledToWidth(ThumbLimit, Qt::SmoothTransformation)
                    : thumb.scaledToHeight(ThumbLimit, Qt::SmoothTransformation);
    } else if (thumb.height() > ThumbLimit) {
        thumb = thumb.scaledToHeight(ThumbLimit, Qt::SmoothTransformation);
    }

    if (durationMs >= 0) {
        const QString text = QTime(0, 0).addMSecs(durationMs).toString(QStringLiteral("mm:ss"));
        const QImage icon(QStringLiteral(":/image/res/video_btn_play.png"));
        const DefaultFont font(15, DefaultFont::Bold);
        const int th = QFontMetrics(font).height();
        const int block = icon.height() + th + 8;
        if (thumb.width() < icon.width() || thumb.height() < block) {
            QImage back(qMax(thumb.width(), icon.width()), qMax(thumb.height(), block), QImage::Format_ARGB32);
            back.fill(QColor(0, 0, 0, 128));
            QPainter p(&back);
            p.drawImage((back.width() - thumb.width()) / 2, (back.height() - thumb.height()) / 2, thumb);
            p.end();
            thumb = back;
        }
        const int y0 = (thumb.height() - block) / 2;
        QPainter p(&thumb);
        p.drawImage((thumb.width() - icon.width()) / 2, y0, icon);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, y0 + block - th, thumb.width(), th), Qt::AlignCenter, text);
    }
    if (rounded)
        return getImageData(getRoundedImage(thumb, 5), QStringLiteral("PNG"));
    return getImageData(thumb, outFormat);
}

QByteArray Utils::getThumbGifData(QImage image, int width, int height, bool rounded) {
    if (image.isNull())
        return QByteArray();
    int W = width == -1 ? image.width() : width;
    int H = height == -1 ? image.height() : height;
    if (W > 0 && W < GifThumbMin) {
        H = int((float(GifThumbMin) / float(W)) * float(H));
        W = GifThumbMin;
    }
    if (H > 0 && H < GifThumbMin) {
        W = int((float(GifThumbMin) / float(H)) * float(W));
        H = GifThumbMin;
    }
    if (W <= ThumbLimit && H <= ThumbLimit) {
        image = image.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else if (W <= ThumbLimit) {
        image = image.scaledToHeight(ThumbLimit, Qt::SmoothTransformation);
    } else if (H <= ThumbLimit) {
        image = image.scaledToWidth(ThumbLimit, Qt::SmoothTransformation);
    } else if (float(W) / float(ThumbLimit) > float(H) / float(ThumbLimit)) {
        image = image.scaledToWidth(ThumbLimit, Qt::SmoothTransformation);
    } else {
        image = image.scaledToHeight(ThumbLimit, Qt::SmoothTransformation);
    }
    if (rounded)
        image = getRoundedImage(image, 8);
    return getImageData(image, QStringLiteral("PNG"));
}

void Utils::scaleAndCropCenter(QImage& image, int size) {
    const int w = image.width(), h = image.height();
    if (w == size && h == size)
        return;
    if (w == h) {
        image = image.scaled(size, size, Qt::IgnoreAspectRatio);
        return;
    }
    const QRect square = w > h ? QRect((w - h) / 2, 0, h, h) : QRect(0, (h - w) / 2, w, w);
    image = image.copy(square).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QPixmap Utils::adjustImageHeight(const QImage& image, int width, int height) {
    return QPixmap::fromImage(mivu_images::adjustImageHeight(image, width, height));
}

QPixmap Utils::adjustSizeImage(const QImage& image, int width, int height) {
    return QPixmap::fromImage(mivu_images::adjustSizeImage(image, width, height));
}

QPixmap Utils::getAlignCenterPixmap(const QImage& image, int width, int height) {
    QImage c = canvas(width, height);
    if (c.isNull())
        return QPixmap();
    QPainter p(&c);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage((width - image.width()) / 2, (height - image.height()) / 2, image);
    p.end();
    return QPixmap::fromImage(c);
}

QImage Utils::getRoundedImage(const QImage& image, int radius) {
    if (image.isNull())
        return image;
    QImage c = canvas(image.width(), image.height());
    QPainter p(&c);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(image));
    p.drawRoundedRect(QRect(0, 0, image.width(), image.height()), radius, radius, Qt::AbsoluteSize);
    return c;
}

QImage Utils::getRoundedImage(const QList<QImage>& images, int size, int count) {
    if (count < 0)
        count = images.size();
    const int needed = count >= 5 ? 3 : count;
    if (count == 0 || images.size() < needed || size <= 0)
        return QImage();
    if (images.first().isNull())
        return QImage();
    if (count >= 3) {
        for (int i = 0; i < needed; ++i) {
            if (images.at(i).isNull())
                return QImage();
        }
    }

    const int half = size / 2;
    const int s = size / 2 + size % 2 - 1;
    const int t = int(2.0 * size / 3.414213562373);
    DefaultFont badgeFont(size > 50 ? 13 : 11, DefaultFont::Semibold);
    badgeFont.setStyleStrategy(QFont::PreferAntialias);
    const QBrush badge{QColor(QStringLiteral("#7ABFE7"))};

    QImage c = canvas(size, size);
    QPainter p(&c);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setFont(badgeFont);
    auto badgeText = [&p](const QRect& rect, const QString& text) {
        p.setPen(Qt::white);
        p.drawText(rect, Qt::AlignCenter, text);
    };

    if (count == 1) {
        fillCircle(p, squareOf(images.first(), size), QRect(0, 0, size, size));
    } else if (count == 2) {
        const QImage first = squareOf(images.at(0), t);
        if (!images.at(1).isNull()) {
            fillCircle(p, first, QRect(0, size - t, t, t));
            fillCircle(p, squareOf(images.at(1), t), QRect(size - t, 0, t, t));
        } else {
            p.setBrush(badge);
            p.drawEllipse(QRect(0, size - t, t, t));
            badgeText(QRect(1, size - t - 1, t, t), QStringLiteral("1"));
            fillCircle(p, first, QRect(size - t, 0, t, t)); // keeps the white pen: a thin outline
        }
    } else if (count == 3) {
        const QRect rects[] = {QRect(size / 4 + 1, 2, s, s), QRect(0, half - 1, s, s), QRect(half + 1, half - 1, s, s)};
        for (int i = 0; i < 3; ++i)
            fillCircle(p, squareOf(images.at(i), s), rects[i]);
    } else {
        const QRect rects[] = {QRect(0, 0, s, s), QRect(half + 1, 0, s, s), QRect(0, half + 1, s, s),
                               QRect(half + 1, half + 1, s, s)};
        for (int i = 0; i < needed; ++i)
            fillCircle(p, squareOf(images.at(i), s), rects[i]);
        if (count >= 5) {
            p.setBrush(badge);
            p.drawEllipse(rects[3]);
            badgeText(QRect(half + 1, half, s, s), QString::number(count));
        }
    }
    return c;
}

QImage Utils::getImageTransparent(const QImage& image, double opacity) {
    if (image.isNull())
        return image;
    QImage c = canvas(image.width(), image.height());
    QPainter p(&c);
    p.setOpacity(opacity);
    p.drawImage(image.rect(), image);
    return c;
}

QImage Utils::getImageThumbLoadDefaultGiphy(int width, int height, float opacity) {
    QImage tile(width, height, QImage::Format_ARGB32);
    if (!tile.isNull())
        tile.fill(QColor(0, 0, 0, int(opacity * 255)));
    return tile;
}

QImage Utils::markLogoOnImage(QImage image, QImage logo) {
    if (image.isNull())
        return QImage();
    QImage c = canvas(image.width(), image.height());
    QPainter p(&c);
    p.drawImage(c.rect(), image);
    p.drawImage(0, image.height() - logo.height(), logo);
    return c;
}

QImage Utils::drawImageToDrag(const QStringList& names, const QColor& background, const QPixmap& icon) {
    if (names.isEmpty())
        return QImage();
    const DefaultFont font(11, DefaultFont::Bold);
    const QFontMetrics fm(font);
    QStringList shown;
    int maxw = 0;
    for (const QString& name : names) {
        shown << (name.size() > 30 ? name.left(30) + QStringLiteral("...") : name);
        maxw = qMax(maxw, fm.horizontalAdvance(shown.last()));
    }
    const int h = fm.height();
    const int n = shown.size();

    QImage c;
    if (n == 1 && !icon.isNull()) {
        c = QImage(icon.width() + maxw + 25, icon.height() + 10, QImage::Format_ARGB32);
        c.fill(background);
        QPainter p(&c);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawPixmap(10, 5, icon);
        p.drawText(QRect(icon.width() + 20, icon.height() / 2, c.width(), c.height()), Qt::AlignLeft, shown.first());
    } else {
        c = QImage(maxw + 20, n * (h + 5) + 5, QImage::Format_ARGB32);
        c.fill(background);
        QPainter p(&c);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(font);
        p.setPen(Qt::black);
        for (int i = 0; i < n; ++i)
            p.drawText(QRect(15, 5 + i * (h + 5), maxw + 20, c.height()), Qt::AlignLeft, shown.at(i));
    }
    return c;
}

QString Utils::doGetCoverSeason() {
    const int month = MvTimeUtilities::currentDateTimeUtc().toLocalTime().date().month();
    if (month >= 2 && month <= 5)
        return QStringLiteral(":/image/res/cover_spring.png");
    if (month >= 6 && month <= 8)
        return QStringLiteral(":/image/res/cover_summer.png");
    if (month >= 9 && month <= 11)
        return QStringLiteral(":/image/res/cover_autumn.png");
    return QStringLiteral(":/image/res/cover_winter.png");
}

QString Utils::getCoverDefault() { return doGetCoverSeason(); }

QPixmap Utils::getImageCoverProfileDefault() { return QPixmap(getCoverDefault()); }

namespace PictureCaps {

qint64 maxPixels() {
    return qint64(std::max(1, Mivu::Config::number(QStringLiteral("download/max_megapixels"), 40))) * 1000000;
}

bool stillWithinCaps(const QSize& size) {
    if (!size.isValid())
        return true;
    return size.width() <= kMaxStillSide && size.height() <= kMaxStillSide &&
           qint64(size.width()) * size.height() <= maxPixels();
}

namespace {

bool sidesWithinCaps(qint64 width, qint64 height) {
    return width <= kMaxStillSide && height <= kMaxStillSide && width * height <= maxPixels();
}

// The bytes a pixel of the reader's picture decodes to, as its reader says
// (read from the header the decode follows); 4 when it says nothing.
int bytesPerPixel(QImageReader& reader) {
    const QImage::Format format = reader.imageFormat();
    if (format == QImage::Format_Invalid)
        return kMaxBytesPerPixel;
    return qMax(1, int(QImage::toPixelFormat(format).bitsPerPixel() + 7) / 8);
}

// The picture's size as its reader decodes it, in bytes, within `most`.
bool decodedBytesWithin(QImageReader& reader, const QSize& size, qint64 most) {
    return !size.isValid() || qint64(size.width()) * size.height() * bytesPerPixel(reader) <= most;
}

// Reads what a reader reads, from given offsets: its own file, or its device
// when that can seek (put back where it was after each read, so that the
// reader's own reads go on where they were).
class Source {
public:
    explicit Source(QImageReader& reader) {
        if (!reader.fileName().isEmpty()) {
            own_.setFileName(reader.fileName());
            if (own_.open(QIODevice::ReadOnly))
                device_ = &own_;
        } else if (QIODevice* device = reader.device(); device && device->isOpen() && !device->isSequential()) {
            device_ = device;
        }
    }
    bool readable() const { return device_ != nullptr; }
    QByteArray at(qint64 offset, qint64 length) {
        if (!device_)
            return QByteArray();
        const qint64 back = device_->pos();
        const QByteArray bytes = device_->seek(offset) ? device_->read(length) : QByteArray();
        if (device_ != &own_)
            device_->seek(back);
        return bytes;
    }

private:
    QFile own_;
    QIODevice* device_ = nullptr;
};

quint32 le16(const QByteArray& b, int at) { return quint32(quint8(b[at])) | (quint32(quint8(b[at + 1])) << 8); }
quint32 le32(const QByteArray& b, int at) { return le16(b, at) | (le16(b, at + 2) << 16); }
quint32 be32(const QByteArray& b, int at) {
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8) |
           quint32(quint8(b[at + 3]));
}

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// An icon (or cursor) decodes an embedded PNG at the PNG's own size, whatever
// its directory entry says (an embedded bitmap decodes at the entry's size, at
// most 256 a side): every entry's PNG is checked.
bool iconWithinCaps(Source& source, const QByteArray& head) {
    const int count = int(le16(head, 4));
    const QByteArray directory = source.at(6, qint64(count) * 16);
    if (directory.size() < count * 16)
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray png = source.at(le32(directory, i * 16 + 12), 24);
        if (png.size() == 24 && png.startsWith(kPngSignature) && !sidesWithinCaps(be32(png, 16), be32(png, 20)))
            return false;
    }
    return true;
}

bool isIcon(const QByteArray& head) {
    return head.size() >= 6 && head[0] == 0 && head[1] == 0 && (head[2] == 1 || head[2] == 2) && head[3] == 0 &&
           le16(head, 4) > 0;
}

bool isGif(const QByteArray& head) { return head.startsWith("GIF87a") || head.startsWith("GIF89a"); }

// What a GIF's decoder allocates for every frame: its logical screen, where a
// side of 0 is taken from the frames (the decoder takes the first frame's
// extent), and no smaller than any frame's extent, wherever the screen ends;
// and how many frames it holds. Read by walking its blocks, nothing decoded.
struct GifCanvas {
    qint64 width = 0;
    qint64 height = 0;
    int frames = 0;
};

GifCanvas gifCanvas(Source& source) {
    GifCanvas canvas;
    const QByteArray head = source.at(0, 13);
    if (head.size() < 13)
        return canvas;
    canvas.width = le16(head, 6);
    canvas.height = le16(head, 8);
    const quint8 flags = quint8(head[10]);
    qint64 at = 13 + ((flags & 0x80) ? 3 * (qint64(2) << (flags & 7)) : 0);
    // Skips data sub-blocks from `at`; false at the file's end.
    const auto skipBlocks = [&source, &at] {
        for (;;) {
            const QByteArray length = source.at(at, 1);
            if (length.isEmpty())
                return false;
            at += 1 + quint8(length[0]);
            if (length[0] == 0)
                return true;
        }
    };
    for (;;) {
        const QByteArray kind = source.at(at, 1);
        if (kind.isEmpty() || kind[0] == ';')
            return canvas;
        if (kind[0] == '!') {
            // The decoder reads a graphic control or application extension's
            // first block by its size even when that is 0 (which elsewhere
            // ends the blocks), then its sub-blocks.
            const QByteArray label = source.at(at + 1, 2);
            at += 2;
            if (label.size() == 2 && (quint8(label[0]) == 0xf9 || quint8(label[0]) == 0xff))
                at += 1 + quint8(label[1]);
        } else if (kind[0] == ',') {
            const QByteArray frame = source.at(at + 1, 9);
            if (frame.size() < 9)
                return canvas;
            ++canvas.frames;
            canvas.width = std::max<qint64>(canvas.width, qint64(le16(frame, 0)) + le16(frame, 4));
            canvas.height = std::max<qint64>(canvas.height, qint64(le16(frame, 2)) + le16(frame, 6));
            const quint8 local = quint8(frame[8]);
            at += 10 + ((local & 0x80) ? 3 * (qint64(2) << (local & 7)) : 0) + 1;
        } else {
            return canvas; // the decoder stops at what it does not know
        }
        if (!skipBlocks())
            return canvas;
    }
}

// The still checks on a reader's source, with the GIF's canvas when it is one.
bool decodedWithinCaps(QImageReader& reader, Source& source, const QByteArray& head, GifCanvas* gif) {
    const QSize size = reader.size();
    if (!stillWithinCaps(size) || !decodedBytesWithin(reader, size, maxPixels() * kMaxBytesPerPixel))
        return false;
    if (isGif(head)) {
        *gif = gifCanvas(source);
        return sidesWithinCaps(gif->width, gif->height);
    }
    if (isIcon(head))
        return iconWithinCaps(source, head);
    return true;
}

} // namespace

// The cap is checked against what the decoder allocates, read from the
// headers the decoder follows: the reader's size is a GIF's first frame (its
// canvas is allocated, from the screen and the frames' extents) and an icon's
// directory entry (its embedded PNG is decoded at its own size). Nothing of
// the header is asked before its metadata is known to be bounded.
bool stillWithinCaps(QImageReader& reader) {
    if (!Mivu::Utility::ImageUtils::headerIsBounded(reader))
        return false;
    Source source(reader);
    if (!source.readable())
        return false;
    const QByteArray head = source.at(0, 10);
    GifCanvas gif;
    return decodedWithinCaps(reader, source, head, &gif);
}

bool animationWithinCaps(QImageReader& reader) {
    if (!Mivu::Utility::ImageUtils::headerIsBounded(reader))
        return false;
    Source source(reader);
    if (!source.readable())
        return false;
    const QByteArray head = source.at(0, 10);
    GifCanvas gif;
    if (!decodedWithinCaps(reader, source, head, &gif))
        return false;
    const int frames = std::max(reader.imageCount(), gif.frames);
    if (isGif(head))
        return animationWithinCaps(QSize(int(gif.width), int(gif.height)), frames);
    return animationWithinCaps(reader.size(), frames);
}

namespace {
// A reader of `buffer` for a format both OpenCV and the check read; false
// for any other.
bool sharedFormat(QBuffer& buffer, QByteArray* format) {
    static const QByteArray kShared[] = {"bmp", "jpeg", "png", "pbm", "pgm", "ppm"};
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    *format = QImageReader::imageFormat(&buffer);
    return std::find(std::begin(kShared), std::end(kShared), *format) != std::end(kShared);
}

bool rasterReaderWithinCaps(QImageReader& reader, bool own) {
    if (!own)
        return stillWithinCaps(reader) && reader.size().isValid();
    if (!Mivu::Utility::ImageUtils::ownHeaderIsBounded(reader))
        return false;
    const QSize size = reader.size();
    return size.isValid() && size.width() <= kMaxOwnSide && size.height() <= kMaxOwnSide &&
           qint64(size.width()) * size.height() <= kMaxOwnPixels &&
           decodedBytesWithin(reader, size, kMaxOwnPixels * kMaxBytesPerPixel);
}

bool rasterWithinCaps(const QByteArray& data, bool own) {
    QBuffer buffer;
    buffer.setData(data);
    QByteArray format;
    if (!sharedFormat(buffer, &format))
        return false;
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(true);
    return rasterReaderWithinCaps(reader, own);
}
} // namespace

bool rasterDataWithinCaps(const QByteArray& data) { return rasterWithinCaps(data, false); }

bool ownRasterDataWithinCaps(const QByteArray& data) {
    const mivu_images::HeaderSize header = mivu_images::webpOrTiffSize(data);
    if (!header.format)
        return rasterWithinCaps(data, true);
    if (header.width <= 0 || header.height <= 0 || header.width > kMaxOwnSide || header.height > kMaxOwnSide)
        return false;
    const qint64 pixels = header.width * header.height;
    return pixels <= kMaxOwnPixels && pixels * header.bytesPerPixel <= kMaxBytesPerPixel * kMaxOwnPixels;
}

QImage decodeRaster(const QByteArray& data, bool own, const std::function<bool()>& stop, bool* otherDecoder) {
    *otherDecoder = false;
    mivu_images::forgetJpegCount();
    if (own && mivu_images::webpOrTiffSize(data).format) {
        *otherDecoder = ownRasterDataWithinCaps(data);
        return QImage();
    }
    // One reader reads the header checked and decodes: a header two readers
    // read differently (a PGM comment ended by a carriage return) is decoded
    // at the size checked.
    QBuffer buffer;
    buffer.setData(data);
    QByteArray format;
    if (!sharedFormat(buffer, &format))
        return QImage();
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(true);
    if (!rasterReaderWithinCaps(reader, own))
        return QImage();
    return mivu_images::readBounded(reader, (own ? kMaxOwnPixels : maxPixels()) * kMaxBytesPerPixel, stop);
}

bool stillFileWithinCaps(const QString& path) {
    QImageReader reader(path);
    return stillWithinCaps(reader);
}

bool stillDataWithinCaps(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return stillWithinCaps(reader);
}

bool animationWithinCaps(const QSize& screen, int frames) {
    if (frames > kMaxAnimationFrames)
        return false;
    if (!screen.isValid())
        return true;
    return screen.width() <= kMaxAnimationSide && screen.height() <= kMaxAnimationSide &&
           qint64(screen.width()) * screen.height() * kMaxBytesPerPixel * qMax(frames, 1) <= kMaxAnimationBytes;
}

} // namespace PictureCaps
