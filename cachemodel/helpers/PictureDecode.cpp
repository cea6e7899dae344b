// Decoding pictures from outside within what their decoder counts as it
// works: a JPEG by the engine's own use of the JPEG library, whose progress
// monitor sees every scan and every row of blocks it decodes, whatever the
// coding; other formats by Qt's reader, checked on that same reader.
#include "cachemodel/PictureCaps.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "cachemodel/helpers/Utils_images_p.h"

namespace PictureCaps {

namespace {

constexpr size_t kSourcePiece = 64 * 1024;

// Reads the JPEG from a device, a piece at a time; past its end the decoder
// is given an end marker (it then fills what is missing, as for a partial
// download).
struct DeviceSource {
    jpeg_source_mgr pub;
    QIODevice* device;
    JOCTET buffer[kSourcePiece];
};

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr info) {
    auto* source = reinterpret_cast<DeviceSource*>(info->src);
    const qint64 n = source->device->read(reinterpret_cast<char*>(source->buffer), qint64(kSourcePiece));
    if (n <= 0) {
        source->buffer[0] = JOCTET(0xff);
        source->buffer[1] = JOCTET(JPEG_EOI);
        source->pub.bytes_in_buffer = 2;
    } else {
        source->pub.bytes_in_buffer = size_t(n);
    }
    source->pub.next_input_byte = source->buffer;
    return TRUE;
}

void skipInput(j_decompress_ptr info, long count) {
    auto* source = reinterpret_cast<DeviceSource*>(info->src);
    while (count > 0 && source->pub.bytes_in_buffer < size_t(count)) {
        count -= long(source->pub.bytes_in_buffer);
        fillInput(info);
    }
    if (count > 0) {
        source->pub.next_input_byte += count;
        source->pub.bytes_in_buffer -= size_t(count);
    }
}

void termSource(j_decompress_ptr) {}

// A fault, a refusal by the bounds or a stop ends the decode here.
struct Failure {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

void onMessage(j_common_ptr, int) {}

// Counts what the decoder does while it reads the scans in: it is called
// before each step of its input (a row of blocks of the scan at hand, or the
// markers up to the next scan), and the rows of the scan it has decoded so
// far are public. Each row costs its blocks in every component of the scan;
// their sum is held to the picture's bound, and the decode stops as soon as
// it is passed or the caller's stop says so.
struct Monitor {
    jpeg_progress_mgr pub;
    Failure* failure;
    const std::function<bool()>* stop;
    bool counting = false;
    int scan = 0;
    JDIMENSION rows = 0;
    qint64 blocks = 1;
    qint64 blocksDone = 0;
    JpegCount* count;
};

void onProgress(j_common_ptr common) {
    auto* monitor = reinterpret_cast<Monitor*>(common->progress);
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (*monitor->stop && (*monitor->stop)()) {
        monitor->count->stopped = true;
        std::longjmp(monitor->failure->jump, 1);
    }
    if (!monitor->counting)
        return;
    if (info->input_scan_number != monitor->scan) {
        monitor->scan = info->input_scan_number;
        monitor->rows = 0;
    }
    if (info->input_iMCU_row > monitor->rows) {
        qint64 row = 0;
        for (int i = 0; i < info->comps_in_scan; ++i)
            row += qint64(info->cur_comp_info[i]->width_in_blocks) * info->cur_comp_info[i]->v_samp_factor;
        monitor->blocksDone += row * (info->input_iMCU_row - monitor->rows);
        monitor->rows = info->input_iMCU_row;
    }
    monitor->count->scans = info->input_scan_number;
    monitor->count->passes = double(monitor->blocksDone) / double(monitor->blocks);
    if (monitor->blocksDone > monitor->blocks * kMaxJpegPasses) {
        monitor->count->refused = true;
        std::longjmp(monitor->failure->jump, 1);
    }
}

// The blocks of every component: what one pass over the picture decodes.
qint64 blocksOf(j_decompress_ptr info) {
    qint64 blocks = 0;
    for (int i = 0; i < info->num_components; ++i)
        blocks += qint64(info->comp_info[i].width_in_blocks) * info->comp_info[i].height_in_blocks;
    return blocks;
}

// The largest of the decoder's own scales (an eighth, a quarter, a half)
// whose result still covers `wanted`.
int scaleDenominator(const QSize& stored, const QSize& wanted) {
    if (!wanted.isValid() || wanted.isEmpty())
        return 1;
    for (int d : {8, 4, 2})
        if ((stored.width() + d - 1) / d >= wanted.width() &&
            (stored.height() + d - 1) / d >= wanted.height())
            return d;
    return 1;
}

// The decode itself; the image is null when it failed, was refused or stopped.
// Nothing here has a destructor that the jump back past it would skip (what
// it allocates beside the image is the decoder's own).
void decodeJpegInto(jpeg_decompress_struct& info, Monitor& monitor, const QSize& wanted, qint64 maxBytes,
                    QImage& image) {
    jpeg_read_header(&info, TRUE);
    const QSize stored(int(info.image_width), int(info.image_height));
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        break;
    default:
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        info.out_color_space = JCS_EXT_BGRX;
#else
        info.out_color_space = JCS_EXT_XRGB;
#endif
        break;
    }
    info.scale_num = 1;
    info.scale_denom = unsigned(scaleDenominator(stored, wanted));
    jpeg_calc_output_dimensions(&info);
    const QImage::Format format =
        info.out_color_space == JCS_GRAYSCALE ? QImage::Format_Grayscale8 : QImage::Format_RGB32;
    const qint64 bytes =
        qint64(info.output_width) * info.output_height * (format == QImage::Format_Grayscale8 ? 1 : 4);
    if (info.output_width == 0 || info.output_height == 0 || bytes > maxBytes) {
        monitor.count->refused = true;
        return;
    }
    // What the decoder keeps beside the picture (a progressive picture's
    // coefficients, two bytes each: 6 bytes a pixel for full colour) is
    // bounded by twice the picture's bytes.
    info.mem->max_memory_to_use = long(qMin<qint64>(2 * maxBytes, LONG_MAX));
    monitor.blocks = qMax<qint64>(1, blocksOf(&info));
    monitor.counting = true;
    jpeg_start_decompress(&info);
    monitor.counting = false;
    image = QImage(int(info.output_width), int(info.output_height), format);
    if (image.isNull())
        return;
    // A CMYK row is read into the decoder's own memory (freed with it).
    JSAMPROW cmyk = info.out_color_space == JCS_CMYK
                        ? (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                    info.output_width * 4, 1)[0]
                        : nullptr;
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        JSAMPROW row = cmyk ? cmyk : reinterpret_cast<JSAMPROW>(image.scanLine(y));
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
        if (cmyk) {
            // Stored inverted, as the common writers of such pictures do.
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (JDIMENSION x = 0; x < info.output_width; ++x) {
                const int k = cmyk[x * 4 + 3];
                out[x] = qRgb(k * cmyk[x * 4] / 255, k * cmyk[x * 4 + 1] / 255, k * cmyk[x * 4 + 2] / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
}

// Decodes the JPEG on `device` from where it stands.
QImage decodeJpeg(QIODevice& device, const QSize& wanted, qint64 maxBytes, const std::function<bool()>& stop,
                  JpegCount* count) {
    jpeg_decompress_struct info;
    Failure failure;
    info.err = jpeg_std_error(&failure.pub);
    failure.pub.error_exit = onError;
    failure.pub.emit_message = onMessage;
    auto source = std::make_unique<DeviceSource>();
    Monitor monitor;
    monitor.pub.progress_monitor = onProgress;
    monitor.failure = &failure;
    monitor.stop = &stop;
    monitor.count = count;
    QImage image;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return QImage();
    }
    jpeg_create_decompress(&info);
    source->device = &device;
    source->pub.init_source = initSource;
    source->pub.fill_input_buffer = fillInput;
    source->pub.skip_input_data = skipInput;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = termSource;
    source->pub.bytes_in_buffer = 0;
    source->pub.next_input_byte = nullptr;
    info.src = &source->pub;
    info.progress = &monitor.pub;
    decodeJpegInto(info, monitor, wanted, maxBytes, image);
    jpeg_destroy_decompress(&info);
    if (count->refused || count->stopped)
        return QImage();
    if (!image.isNull() && wanted.isValid() && !wanted.isEmpty() && image.size() != wanted)
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Runs `decode` on the reader's source from its start: its own file, or its
// device when that can seek (put back where it was afterwards).
template <typename Decode> QImage fromStart(QImageReader& reader, Decode decode) {
    if (!reader.fileName().isEmpty()) {
        QFile file(reader.fileName());
        return file.open(QIODevice::ReadOnly) ? decode(file) : QImage();
    }
    QIODevice* device = reader.device();
    if (!device || !device->isOpen() || device->isSequential())
        return QImage();
    const qint64 at = device->pos();
    const QImage image = device->seek(0) ? decode(*device) : QImage();
    device->seek(at);
    return image;
}

thread_local JpegCount lastCount;

} // namespace

JpegCount lastJpegCount() {
    return lastCount;
}

QImage read(QImageReader& reader) {
    return mivu_images::readBounded(reader, maxPixels() * kMaxBytesPerPixel, {});
}

QImage readStill(QImageReader& reader) {
    lastCount = JpegCount();
    return stillWithinCaps(reader) ? read(reader) : QImage();
}

bool AnimationBudget::take(const QImage& frame) {
    if (frame.isNull())
        return bytes_ <= kMaxAnimationBytes;
    bytes_ += qMax<qint64>(frame.sizeInBytes(), qint64(frame.width()) * frame.height() * kMaxBytesPerPixel);
    return bytes_ <= kMaxAnimationBytes;
}

} // namespace PictureCaps

namespace mivu_images {

void forgetJpegCount() {
    PictureCaps::lastCount = PictureCaps::JpegCount();
}

QImage readBounded(QImageReader& reader, qint64 maxBytes, const std::function<bool()>& stop) {
    using namespace PictureCaps;
    lastCount = JpegCount();
    // Where the reader would decode with its JPEG handler (asked for "jpg" or
    // "jpeg", or by the content), the bounded decoder decodes instead.
    const QByteArray format = reader.format().toLower();
    if (format != "jpeg" && format != "jpg")
        return reader.read();
    const QSize wanted = reader.scaledSize();
    return fromStart(
        reader, [&](QIODevice& device) { return decodeJpeg(device, wanted, maxBytes, stop, &lastCount); });
}

} // namespace mivu_images
