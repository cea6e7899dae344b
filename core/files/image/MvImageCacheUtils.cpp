/*
 * Turns a link into a cache file name and path, and turns a decoded picture into the one to be
 * shown. The naming methods build on each other: generateLocalPath joins the folder to a name made
 * of prefix, link digest and extension. processImageLayout takes a picture through blur, size,
 * minimum, maximum, badge and border, each step working on the result of the one before. No state
 * is kept between calls: what a step needs comes from the picture and the effect, and a picture
 * that cannot be made comes out as a null image.
 */
#include "core/files/MvImageCacheUtils.h"

#include <QCryptographicHash>
#include <QFontMetrics>
#include <QPainter>
#include <QTime>
#include <cstring>
#include <vector>

#include "cachemodel/DefaultFont.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/UtilDir.h"
#include "cachemodel/Utils.h"

namespace {
constexpr Qt::TransformationMode kSmooth = Qt::SmoothTransformation;

// A side of 0 or -1 counts as not given, and the layout then skips the step that asks.
bool bothAtLeastOne(const QSize& s) { return s.width() >= 1 && s.height() >= 1; }

// Minimum and maximum steps: scale to the width or the height they name.
QImage toWidth(const QImage& image, int w) { return image.scaledToWidth(w, kSmooth); }
QImage toHeight(const QImage& image, int h) { return image.scaledToHeight(h, kSmooth); }

// Premultiplied: the painter draws into it without converting every pixel.
QImage transparentCanvas(int w, int h) {
    QImage canvas(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so whatever the picture does not cover must be
    // cleared first.
    canvas.fill(Qt::transparent);
    return canvas;
}

// x and y may be negative: the canvas clips what falls outside, which is how resizeAndCropCenter
// cuts the overflow off.
void drawOn(QImage& canvas, int x, int y, const QImage& picture) {
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.drawImage(x, y, picture);
}

// The "mm:ss" of a duration as a time of day: one hour wraps, a day or more
// gives no text.
QString badgeText(int ms) {
    // 83000 ms gives "01:23", and 3725000 ms (1:02:05) gives "02:05".
    const QTime t = QTime::fromMSecsSinceStartOfDay(ms);
    return t.isValid() ? t.toString(QStringLiteral("mm:ss")) : QString();
}

// Button and text form one block of height bh, centred in the picture. A duration of 0 still gets
// a badge, "00:00".
void drawVideoBadge(QImage& image, int durationMs) {
    const QString text = badgeText(durationMs);
    const QImage button(QStringLiteral(":/image/res/video_btn_play.png"));
    const DefaultFont font(15, DefaultFont::Bold);
    const int th = QFontMetrics(font).height();
    const int bh = button.height() + th + 8;
    // A picture too small for the block is centred on a larger, half-transparent black canvas.
    // With a 48x48 button and th = 18, bh is 74, so a 40x30 picture lands at (4, 22) of a 48x74
    // canvas.
    if (image.width() < button.width() || image.height() < bh) {
        const int W = qMax(image.width(), button.width());
        const int H = qMax(image.height(), bh);
        QImage canvas(W, H, QImage::Format_ARGB32);
        canvas.fill(QColor(0, 0, 0, 128));
        {
            // The inner block ends this painter before the canvas is handed to image, on which a
            // second painter opens below.
            QPainter p(&canvas);
            p.drawImage((W - image.width()) / 2, (H - image.height()) / 2, image);
        }
        image = canvas;
    }
    // Measured only now, because image may have become the larger canvas.
    const int iw = image.width(), ih = image.height();
    const int y0 = (ih - bh) / 2;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (!button.isNull())
        p.drawImage((iw - button.width()) / 2, y0, button);
    if (!text.isEmpty()) {
        p.setFont(font);
        p.setPen(QColor(QStringLiteral("white")));
        p.drawText(QRect(0, y0 + bh - th, iw, th), Qt::AlignCenter, text);
    }
}
} // namespace

// A given folder wins, then the model's download folder, then the home folder. The folder is also
// asked to be created, so generateLocalPath touches the disk too.
QString MvImageCacheUtils::generateDownloadFolder(const QString& folder) {
    QString result = folder;
    if (result.isEmpty()) {
        const QString downloads = MivuModel::instance()->getUrlFolderDownload();
        result = downloads.isEmpty() ? UtilDir::getHomeDir() + QStringLiteral("/temp")
                                     : downloads + QStringLiteral("/Cache");
    }
    Utils::CheckAndCreateFolder(result);
    return result;
}

QString MvImageCacheUtils::generateFileExtension(const QString& link) {
    // Cutting to the last path segment first keeps a dot in a folder or host from counting:
    // "a.b/pic.png" gives ".png", "a.b/pic" gives nothing. Without a slash, lastIndexOf returns -1
    // and the whole link is taken.
    const QString tail = link.mid(link.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = tail.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : tail.mid(dot);
}

// The MD5 digest is 32 hex digits whatever the link's length, with no character a path could trip
// over. The same link and prefix give the same name, which lets a cached file be found again.
QString MvImageCacheUtils::generateFileName(const QString& link, QString prefix) {
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(link.toLatin1(), QCryptographicHash::Md5).toHex());
    return prefix.isEmpty() ? digest : prefix + QLatin1Char('_') + digest;
}

QString MvImageCacheUtils::generateCacheFileName(const QString& link, const QString& prefix, QString extension) {
    // A given extension wins over the link's, with or without its dot: "png" and ".png" name the
    // same file.
    if (!extension.isEmpty()) {
        if (!extension.contains(QLatin1Char('.')))
            extension.prepend(QLatin1Char('.'));
    } else {
        extension = generateFileExtension(link);
        if (extension.isEmpty())
            extension = QStringLiteral(".jpg");
    }
    return generateFileName(link, prefix) + extension;
}

QString MvImageCacheUtils::generateLocalPath(const QString& folder, const QString& link, QString prefix,
                                             QString extension) {
    return generateDownloadFolder(folder) + QLatin1Char('/') + generateCacheFileName(link, prefix, extension);
}

bool MvImageCacheUtils::isValidImage(QSharedPointer<QImage> image) {
    return image && !image->isNull() && image->width() >= 1 && image->height() >= 1;
}

// The order matters: the badge is drawn after the scaling so that it keeps its own size, and the
// border comes last so that it shapes the final picture, badge included.
void MvImageCacheUtils::processImageLayout(QImage& image, MvImageEffect& effect) {
    // 1. Blur on a copy at a quarter of the target width.
    if (effect.getBlurLevel() > 0) {
        // For a target width of 200 the blur runs on a 50-pixel-wide copy, enlarged to 200
        // afterwards: far fewer pixels to work on, and each pixel of spread counts for four. A
        // width below 4 has no quarter and gives a null image.
        const int W = bothAtLeastOne(effect.getSize()) ? effect.getSize().width() : image.width();
        if (W / 4 < 1) {
            image = QImage();
        } else {
            image = imageBlur(toWidth(image, W / 4), effect.getBlurLevel());
            image = image.isNull() ? image : toWidth(image, W);
        }
    }

    // 2. Size; the size used is written back.
    int w = effect.getSize().width(), h = effect.getSize().height();
    // Two given sides go by the resize mode; a side of -1 follows the other in proportion; other
    // values leave the picture as it is.
    if (w >= 1 && h >= 1) {
        switch (effect.getResizeMode()) {
        case MvImageEffect::CropCenter:
            image = resizeAndCropCenter(image, w, h);
            break;
        case MvImageEffect::AlignCenter:
            image = resizeAndAlignCenter(image, w, h);
            break;
        case MvImageEffect::Stretch:
            image = image.scaled(w, h, Qt::IgnoreAspectRatio, kSmooth);
            break;
        default:
            // Capping the box at the picture's own sides means this mode never enlarges. A 400x300
            // picture in a 200x600 box gets the box 200x300 and becomes 200x150.
            w = qMin(w, image.width());
            h = qMin(h, image.height());
            image = image.scaled(w, h, Qt::KeepAspectRatio, kSmooth);
            break;
        }
    } else if (w == -1 && h >= 1) {
        image = toHeight(image, h);
    } else if (w >= 1 && h == -1) {
        image = toWidth(image, w);
    }
    // This is the box, not the picture's final size: 200x300 in the example above, and a side of
    // -1 stays -1.
    effect.setSize(QSize(w, h));

    // 3. Minimum.
    if (bothAtLeastOne(effect.getMinSize())) {
        // A 50x40 picture with a minimum of 100x100 is scaled by height to 125x100; by width it
        // would stay only 80 high.
        const int iw = image.width(), ih = image.height();
        const int mw = effect.getMinSize().width(), mh = effect.getMinSize().height();
        if (iw < mw)
            image = (ih >= mh || iw < ih) ? toWidth(image, mw) : toHeight(image, mh);
        else if (ih < mh)
            image = toHeight(image, mh);
    }

    // 4. Maximum.
    if (bothAtLeastOne(effect.getMaxSize())) {
        // The mirror of the minimum: 400x300 with a maximum of 200x200 is scaled by width to
        // 200x150, as by height it would stay too wide.
        const int iw = image.width(), ih = image.height();
        const int mw = effect.getMaxSize().width(), mh = effect.getMaxSize().height();
        if (iw > mw)
            image = (ih <= mh || iw > ih) ? toWidth(image, mw) : toHeight(image, mh);
        else if (ih > mh)
            image = toHeight(image, mh);
    }

    // 5. Video badge.
    if (effect.getVideoDuration() >= 0 && !image.isNull())
        drawVideoBadge(image, effect.getVideoDuration());

    // 6. Border.
    if (effect.getBorderType() == CircleBorder)
        image = Utils::getRoundedImage(QList<QImage>{image}, image.width(), -1);
    else if (effect.getBorderType() == RoundedBorder)
        image = Utils::getRoundedImage(image, effect.getRoundedBorderRadius());
}

QImage MvImageCacheUtils::resizeAndCropCenter(QImage image, int w, int h) {
    if (image.isNull() || w < 1 || h < 1)
        return QImage();
    const int iw = image.width(), ih = image.height();
    // How many times the picture's side holds the target's. For 400x200 into 100x100 these are 4
    // and 2, so it is scaled by height to 200x100 and drawn at x = -50.
    const float rw = float(iw) / float(w), rh = float(ih) / float(h);
    // If either side reaches the target, the side chosen leaves the other one covering. A picture
    // smaller in both is fitted inside instead: 50x20 into 100x100 becomes 100x40 between
    // transparent bands.
    bool byWidth;
    if (iw >= w && ih >= h)
        byWidth = rh > rw;
    else if (iw >= w)
        byWidth = false;
    else if (ih >= h)
        byWidth = true;
    else
        byWidth = rw > rh;
    const QImage scaled = byWidth ? toWidth(image, w) : toHeight(image, h);
    QImage canvas = transparentCanvas(w, h);
    if (scaled.width() > w)
        drawOn(canvas, (w - scaled.width()) / 2, 0, scaled);
    else
        drawOn(canvas, 0, (h - scaled.height()) / 2, scaled);
    return canvas;
}

QImage MvImageCacheUtils::resizeAndAlignCenter(QImage image, int w, int h) {
    if (image.isNull() || w < 1 || h < 1)
        return QImage();
    const int iw = image.width(), ih = image.height();
    // A picture smaller than the target in both sides keeps its size and is just centred.
    QImage placed = image;
    if (iw >= w && ih >= h) {
        // The largest centred square is cut out and scaled to w by h: 400x200 gives the 200x200
        // square starting at x = 100.
        const int side = qMin(iw, ih);
        placed = image.copy((iw - side) / 2, (ih - side) / 2, side, side)
                     .scaled(w, h, Qt::IgnoreAspectRatio, kSmooth);
    } else if (iw >= w) {
        // qMax guards the integer division: 300x2 at width 100 gives 2 * 100 / 300 = 0, and a
        // height of 0 would lose the picture.
        placed = image.scaled(w, qMax(1, ih * w / iw), Qt::IgnoreAspectRatio, kSmooth);
    } else if (ih >= h) {
        placed = image.scaled(qMax(1, iw * h / ih), h, Qt::IgnoreAspectRatio, kSmooth);
    }
    QImage canvas = transparentCanvas(w, h);
    drawOn(canvas, (w - placed.width()) / 2, (h - placed.height()) / 2, placed);
    return canvas;
}

// Spreads the four bytes of a pixel over 16-bit lanes, so one 64-bit addition sums all four
// channels: bytes 1, 2, 3, 4 become 0x0004000300020001.
quint64 MvImageCacheUtils::blurGetColors(const unsigned char* p) {
    return quint64(p[0]) | (quint64(p[1]) << 16) | (quint64(p[2]) << 32) | (quint64(p[3]) << 48);
}

namespace {
// Each 16-bit lane divided by 16, truncated.
inline quint64 lanesOver16(quint64 v) { return (v >> 4) & 0x0fff0fff0fff0fffULL; }

// One line of the 7-tap triangle (1 2 3 4 3 2 1) with its ends repeated:
// in[i * stride] -> out[i * stride], n values. The triangle is kept by
// running sums: T(x+1) = T(x) + box(x+1..x+4) - box(x-3..x).
template <class Get, class Put> void blurLine(int n, Get in, Put out) {
    auto at = [&](int i) { return in(i < 0 ? 0 : (i >= n ? n - 1 : i)); };
    // The weights add up to 16, so a lane reaches at most 16 * 255 = 4080 and never carries into
    // its neighbour.
    quint64 t = 0;
    static const int weights[7] = {1, 2, 3, 4, 3, 2, 1};
    for (int k = -3; k <= 3; ++k)
        t += at(k) * quint64(weights[k + 3]);
    quint64 right = at(1) + at(2) + at(3) + at(4); // box(x+1..x+4) for x = 0
    quint64 left = at(-3) + at(-2) + at(-1) + at(0); // box(x-3..x) for x = 0
    // t must move on before the boxes, as it needs them for the current x. A line of seven with
    // 160 in the middle and 0 elsewhere comes out as 10 20 30 40 30 20 10.
    for (int x = 0; x < n; ++x) {
        out(x, lanesOver16(t));
        t = t + right - left;
        right = right + at(x + 5) - at(x + 1);
        left = left + at(x + 1) - at(x - 3);
    }
}
} // namespace

// Each level is one pass along the rows and one down the columns. A level of 0 or less blurs
// nothing.
QImage MvImageCacheUtils::imageBlur(QImage image, int level) {
    // The passes read four bytes per pixel. Premultiplied colours can be averaged directly, since
    // a transparent pixel then adds no colour of its own.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int pass = 0; pass < level; ++pass) {
        // A side of 7 or less is left unblurred; the size does not change between passes, so the
        // remaining ones skip too.
        if (image.isNull() || image.width() <= 7 || image.height() <= 7)
            continue;
        if (image.hasAlphaChannel()) {
            // Room for the blur to spread into a 3-pixel transparent margin.
            QImage redrawn(image.size(), image.format());
            // Without memory for the copy, the result of the passes done so far is returned.
            if (redrawn.isNull())
                return image;
            redrawn.fill(Qt::transparent);
            QPainter p(&redrawn);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // Both corners are inclusive: a width of 100 is drawn from 3 to 96, 94 pixels wide.
            // This happens again on each pass.
            p.drawImage(QRect(QPoint(3, 3), QPoint(image.width() - 4, image.height() - 4)), image);
            p.end();
            image = redrawn;
        }
        const int w = image.width(), h = image.height();
        // The rows go to a separate buffer because blurLine still reads at(x - 3) after out has
        // been called for that place.
        std::vector<quint64> buffer(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y) {
            const unsigned char* row = image.constScanLine(y);
            quint64* dst = buffer.data() + size_t(y) * size_t(w);
            blurLine(
                w, [row](int x) { return blurGetColors(row + 4 * x); }, [dst](int x, quint64 v) { dst[x] = v; });
        }
        // bits() detaches the image from copies sharing its pixels, so the caller's picture keeps
        // its own.
        unsigned char* bits = image.bits();
        const qsizetype bpl = image.bytesPerLine();
        for (int x = 0; x < w; ++x) {
            const quint64* col = buffer.data() + x;
            blurLine(
                h, [col, w](int y) { return col[size_t(y) * size_t(w)]; },
                [bits, bpl, x](int y, quint64 v) {
                    unsigned char* px = bits + y * bpl + 4 * x;
                    px[0] = uchar(v & 0xff);
                    px[1] = uchar((v >> 16) & 0xff);
                    px[2] = uchar((v >> 32) & 0xff);
                    px[3] = uchar((v >> 48) & 0xff);
                });
        }
    }
    return image;
}
